#include "adapters/vkm/infra/metadata/enum_mappings_client.hpp"

#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::infra::metadata::enum_mappings_client {

namespace {
namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::codec::Value;
using ozmira_shared::error::api_error_from_code;
}  // namespace

Result<EnumMappings> read_vkm_enum_mappings_reply(const Value& reply) {
    auto payload = rest::response::parse_vkm_error_response(reply, "VKM0001");
    if (!payload) return Err(std::move(payload).error());
    if (payload->result.is_null())
        return Err(api_error_from_code("MD0005").with_message(
            "VKM enum mappings response missing payload"));
    auto table = ozmira_shared::codec::read_value<EnumMappings>(payload->result);
    if (!table)
        return Err(api_error_from_code("MD0006").with_message(
            "failed to decode VKM enum mappings: " + table.error().text()));
    const auto written = ozmira_shared::codec::write_text(*table);
    OZ_LOG_INFO(kEnumMappingsTarget, "vkm enum_mappings result size in bytes size_bytes={}",
                written ? written->size() : 0);
    return std::move(table).value();
}

asio::awaitable<Result<EnumMappings>> fetch_vkm_enum_mappings(rest::NetworkEndpoint endpoint,
                                                              std::string token) {
    const std::string url = rest::join_vkm_url(endpoint, "/user/metadata/enum_mappings");
    auto client = co_await rest::build_vkm_rest_client(endpoint);
    if (!client) co_return Err(std::move(client).error());
    auto reply = co_await rest::vkm_rest_get(*client, url, std::move(token));
    if (!reply) co_return Err(std::move(reply).error());
    co_return read_vkm_enum_mappings_reply(*reply);
}

}  // namespace tessaro::adapters::vkm::infra::metadata::enum_mappings_client
