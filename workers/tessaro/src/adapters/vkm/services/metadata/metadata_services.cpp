#include "adapters/vkm/services/metadata/metadata_services.hpp"

#include "adapters/vkm/dtos/metadata/instrument_dto.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "adapters/vkm/services/metadata/instrument_mapping.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::services::metadata::metadata_services {

namespace {

namespace asio = boost::asio;
namespace codec = ozmira_shared::codec;
namespace instrument_dto = dtos::metadata::instrument_dto;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::error::api_error_from_code;

constexpr std::string_view kProductServiceLog =
    "tessaro::adapters::vkm::services::metadata::get_product_service";

ApiError metadata_decode_failure(std::string_view message, std::string_view key,
                                 const codec::Error& error) {
    return api_error_from_code("MD0002")
        .with_message(std::string(message) + error.text())
        .with_key(key);
}

}  // namespace

std::string vkm_contract_list_body(const std::vector<std::string>& products) {
    codec::Value list = codec::Value::array();
    for (const std::string& product : products) list.push_back(codec::Value(product));
    codec::Value body = codec::Value::object();
    body.set("products", std::move(list));
    return codec::value_text(body);
}

asio::awaitable<Result<std::vector<Product>, ApiError>> get_product_service(
    NetworkEndpoint endpoint, std::string token) {
    const std::string url = infra::rest::join_vkm_url(endpoint, "/user/metadata/product_list");
    auto client = co_await infra::rest::build_vkm_rest_client(endpoint);
    if (!client) co_return Err(std::move(client).error());
    auto reply = co_await infra::rest::vkm_rest_get(*client, url, std::move(token));
    if (!reply) co_return Err(std::move(reply).error());
    auto payload = infra::rest::response::parse_vkm_error_response(*reply, "VKM0001");
    if (!payload) co_return Err(std::move(payload).error());

    std::vector<Product> products;
    if (!payload->result.is_null()) {
        auto records = instrument_dto::read_vkm_product_list(payload->result);
        if (!records) {
            co_return Err(metadata_decode_failure(
                "failed to decode VKM product list: ", "MD0002.productListDecodeFailed",
                records.error()));
        }
        products.reserve(records->size());
        for (instrument_dto::VkmProduct& record : *records) {
            auto product = instrument_mapping::map_vkm_option_type_code(std::move(record));
            if (!product) co_return Err(std::move(product).error());
            products.push_back(std::move(*product));
        }
    }
    if (logging::log_enabled(logging::Level::Info, kProductServiceLog)) {
        std::string written;
        written.reserve(128);
        const std::size_t size = codec::write_text(written, products) ? written.size() : 0;
        const std::vector<logging::LogField> fields{{"size_bytes", std::to_string(size)}};
        logging::log_event(logging::Level::Info, kProductServiceLog,
                           "vkm product_list result size in bytes", fields);
    }
    co_return products;
}

asio::awaitable<Result<ContractsByProduct, ApiError>> get_contracts_service(
    NetworkEndpoint endpoint, std::string token, std::vector<std::string> products) {
    const std::string url = infra::rest::join_vkm_url(endpoint, "/user/metadata/contract_list");
    auto client = co_await infra::rest::build_vkm_rest_client(endpoint);
    if (!client) co_return Err(std::move(client).error());
    std::string body = vkm_contract_list_body(products);
    auto reply =
        co_await infra::rest::vkm_rest_post_json(*client, url, std::move(token), std::move(body));
    if (!reply) co_return Err(std::move(reply).error());
    auto payload = infra::rest::response::parse_vkm_error_response(*reply, "VKM0001");
    if (!payload) co_return Err(std::move(payload).error());

    ContractsByProduct out;
    if (payload->result.is_null()) co_return out;
    auto records = instrument_dto::read_vkm_contracts_by_product(payload->result);
    if (!records) {
        co_return Err(metadata_decode_failure("failed to decode VKM contract list: ",
                                              "MD0002.contractListDecodeFailed", records.error()));
    }
    for (auto& [product_key, contracts] : *records) {
        std::vector<ozmira_shared::nats::nats_payload::Contract> mapped;
        mapped.reserve(contracts.size());
        for (instrument_dto::VkmContract& record : contracts) {
            auto contract = instrument_mapping::map_vkm_c_p_code(std::move(record));
            if (!contract) co_return Err(std::move(contract).error());
            mapped.push_back(std::move(*contract));
        }
        out.contracts_by_product.emplace(product_key, std::move(mapped));
    }
    co_return out;
}

}  // namespace tessaro::adapters::vkm::services::metadata::metadata_services
