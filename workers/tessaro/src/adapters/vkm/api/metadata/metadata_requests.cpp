/*
 * Serves the two metadata requests of the worker along one path: a message with nowhere to send an
 * answer is dropped, the body is parsed, the trade endpoint is looked up, the metadata service is
 * awaited, and its data or error goes back in one `Ack`. Each step that fails answers and ends the
 * coroutine, so a later step can rely on what the earlier ones produced. Nothing is kept between
 * requests. The contract request differs only in also passing on the product names it reads from
 * the request's `query`.
 */
#include "adapters/vkm/api/metadata/metadata_requests.hpp"

#include "adapters/vkm/services/metadata/metadata_services.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"

namespace tessaro::adapters::vkm::api::metadata {

namespace {

namespace asio = boost::asio;
namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
namespace nats = ozmira_shared::nats;
namespace payload = ozmira_shared::nats::nats_payload;
using namespace request_support;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

constexpr std::string_view kGetProductLog = "tessaro::adapters::vkm::api::metadata::get_product";
constexpr std::string_view kGetContractsLog =
    "tessaro::adapters::vkm::api::metadata::get_contracts";

// Puts the refusals made in this worker into one shape: the code selects the error, the message is
// its text, and the key names the exact case, since one code covers several (MD0003 stands for an
// invalid product payload as well as an invalid contract payload).
ApiError metadata_refusal(std::string_view code, std::string_view message, std::string_view key) {
    return api_error_from_code(code).with_message(message).with_key(key);
}

// Shared by both handlers, so that a missing endpoint gives the same code, text and key whichever
// list was asked for.
ApiError missing_metadata_trade_endpoint() {
    return metadata_refusal("MD0001", "no trade endpoint configured for tessaro",
                            "MD0001.tradeEndpointMissing");
}

}  // namespace

// An absent query and one that cannot be read give the same empty list, so the caller cannot tell
// them apart: `["A","B"]` gives two names, while `A,B` is not JSON and gives none.
std::vector<std::string> contract_list_products(const std::optional<std::string>& query) {
    if (!query) return {};
    auto products = codec::read_text<std::vector<std::string>>(*query);
    return products ? std::move(*products) : std::vector<std::string>{};
}

// Both parameters are taken by value because they must live in the coroutine's frame: the context
// and the reply subject are used again after the service call has suspended.
asio::awaitable<BranchResult> get_product(VkmRestRequestContext context, NatsMessage message) {
    using Ack = nats::NatsAck<std::vector<payload::Product>>;
    // Comes before the parsing, as even a refusal needs a reply subject. Ending with `Ok` means a
    // dropped message does not count as a failed branch.
    if (drop_unanswerable_vkm_request(message, kGetProductLog, "product_list")) co_return Ok;
    auto request = payload::parse_get_metadata_request(message.payload);
    if (!request) {
        log_vkm_request(logging::Level::Warn, kGetProductLog,
                        "received invalid product list payload",
                        {{"error", request.error().text()}});
        co_return answer_vkm_request(
            context, message.reply,
            Ack::failure(metadata_refusal("MD0003", "invalid product list payload",
                                          "MD0003.invalidProductListPayload")),
            "MD0003", "Failed to send error response for invalid payload");
    }
    log_vkm_request(logging::Level::Info, kGetProductLog, "received product list request");
    // Looked up only after the body has been accepted, so an invalid body is answered with MD0003
    // even when no endpoint is configured.
    auto endpoint = context.trade_endpoint();
    if (!endpoint) {
        log_vkm_request(logging::Level::Warn, kGetProductLog,
                        "no trade endpoint configured for product_list request");
        co_return answer_vkm_request(context, message.reply,
                                     Ack::failure(missing_metadata_trade_endpoint()), "MD0001",
                                     "Failed to send error response for missing trade endpoint");
    }
    // The endpoint and the token are moved into the call and must not be read after this point;
    // the later steps need only the context, the reply subject and the result.
    auto products = co_await services::metadata::metadata_services::get_product_service(
        std::move(*endpoint), std::move(request->token));
    if (!products) {
        // The log line reads the error first, because the answer below moves it out of `products`.
        // The service's error is passed on as it came, with its own code inside the `Ack`.
        log_vkm_request_failure(kGetProductLog, "fetching product list failed", products.error());
        co_return answer_vkm_request(context, message.reply,
                                     Ack::failure(std::move(products).error()), "MD0003",
                                     "Failed to send product list response");
    }
    co_return answer_vkm_request(context, message.reply, Ack::success(std::move(*products)),
                                 "MD0003", "Failed to send product list response");
}

asio::awaitable<BranchResult> get_contracts(VkmRestRequestContext context, NatsMessage message) {
    using Ack = nats::NatsAck<payload::ContractsByProduct>;
    // The same order of checks as in `get_product`; a change to one handler's order makes the two
    // requests refuse the same situation differently.
    if (drop_unanswerable_vkm_request(message, kGetContractsLog, "contract_list")) co_return Ok;
    auto request = payload::parse_get_metadata_request(message.payload);
    if (!request) {
        log_vkm_request(logging::Level::Warn, kGetContractsLog,
                        "received invalid contract list payload",
                        {{"error", request.error().text()}});
        co_return answer_vkm_request(
            context, message.reply,
            Ack::failure(metadata_refusal("MD0003", "invalid contract list payload",
                                          "MD0003.invalidContractListPayload")),
            "MD0003", "Failed to send error response for invalid payload");
    }
    // An unreadable `query` is not refused here: the request goes on with an empty list, and only
    // a body that fails as a whole is answered with MD0003.
    std::vector<std::string> products = contract_list_products(request->query);
    auto endpoint = context.trade_endpoint();
    if (!endpoint) {
        log_vkm_request(logging::Level::Warn, kGetContractsLog,
                        "no trade endpoint configured for contract_list request");
        co_return answer_vkm_request(context, message.reply,
                                     Ack::failure(missing_metadata_trade_endpoint()), "MD0001",
                                     "Failed to send error response for missing trade endpoint");
    }
    // The product list is handed over even when empty, so what an empty list means is decided by
    // the service and not by this handler.
    auto contracts = co_await services::metadata::metadata_services::get_contracts_service(
        std::move(*endpoint), std::move(request->token), std::move(products));
    if (!contracts) {
        log_vkm_request_failure(kGetContractsLog, "fetching contract list failed",
                                contracts.error());
        co_return answer_vkm_request(context, message.reply,
                                     Ack::failure(std::move(contracts).error()), "MD0003",
                                     "Failed to send contract list response");
    }
    co_return answer_vkm_request(context, message.reply, Ack::success(std::move(*contracts)),
                                 "MD0003", "Failed to send contract list response");
}

}  // namespace tessaro::adapters::vkm::api::metadata
