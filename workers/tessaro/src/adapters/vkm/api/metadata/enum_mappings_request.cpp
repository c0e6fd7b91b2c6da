/*
 * Answers an enum mappings request from the table kept in the worker, or fetches it from the trade
 * endpoint when none is kept. The login is noted before the fetch and compared when the result is
 * stored, so a table fetched under an earlier login is not kept for a later one. The requester
 * gets the fetched table either way.
 */
#include "adapters/vkm/api/metadata/enum_mappings_request.hpp"

#include "adapters/vkm/infra/metadata/enum_mappings_client.hpp"
// The reply envelope of the enum tables is compiled here, its only writer.
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"

namespace tessaro::adapters::vkm::api::metadata {

namespace {

namespace logging = ozmira_shared::utils::logging;
namespace enum_client = ::tessaro::adapters::vkm::infra::metadata::enum_mappings_client;
using EnumMappingsAck = ozmira_shared::nats::NatsAck<enum_client::EnumMappings>;

// Shared by every answer below and used when the answer itself cannot be sent.
constexpr const char* kEnumMappingsAnswerFailure = "Failed to send enum mappings response";

}  // namespace

// `worker` is used again after the fetch suspends, so it must outlive the coroutine.
boost::asio::awaitable<request_support::BranchResult> get_enum_mappings(
    services::context::VkmWorkerContext& worker, request_support::VkmRestRequestContext context,
    request_support::NatsMessage message) {
    using ozmira_shared::error::api_error_from_code;
    using request_support::answer_vkm_request;
    using request_support::log_vkm_request;
    constexpr std::string_view target = kEnumMappingsServiceTarget;
    if (request_support::drop_unanswerable_vkm_request(message, target, "enum_mappings"))
        co_return tessaro::Ok;

    // The login this request belongs to is the one current now: a table fetched below is kept
    // only if no other login has replaced it by the time the fetch returns.
    const auto login = worker.login_state.snapshot();
    auto cached = worker.enum_mappings.read_vkm_enum_mappings();
    // Read early but tested only after the kept table, so a worker without an endpoint can still
    // answer from memory.
    auto endpoint = context.trade_endpoint();

    // The payload is checked before the kept table is used: a malformed request is refused with
    // MD0006 even when the table is at hand.
    auto request = ozmira_shared::nats::nats_payload::parse_get_metadata_request(message.payload);
    if (!request) {
        log_vkm_request(logging::Level::Warn, target, "received invalid enum mappings payload",
                        {{"error", request.error().text()}});
        co_return answer_vkm_request(
            context, message.reply,
            EnumMappingsAck::failure(api_error_from_code("MD0006")
                                         .with_message("invalid enum mappings payload")
                                         .with_key("MD0006.invalidEnumMappingsPayload")),
            "MD0006", kEnumMappingsAnswerFailure);
    }
    // The first dereference reaches the slot, the second the table in it. An empty slot leads on
    // to the fetch.
    if (*cached) {
        co_return answer_vkm_request(context, message.reply, EnumMappingsAck::success(**cached),
                                     "MD0006", kEnumMappingsAnswerFailure);
    }
    if (!endpoint) {
        log_vkm_request(logging::Level::Warn, target,
                        "no trade endpoint configured for enum_mappings request");
        co_return answer_vkm_request(
            context, message.reply,
            EnumMappingsAck::failure(api_error_from_code("MD0001")
                                         .with_message("no trade endpoint configured for tessaro")
                                         .with_key("MD0001.tradeEndpointMissing")),
            "MD0001", kEnumMappingsAnswerFailure);
    }
    // The coroutine suspends here, and the login may change meanwhile. The requester's own token
    // is used for the fetch.
    auto fetched = co_await enum_client::fetch_vkm_enum_mappings(std::move(*endpoint),
                                                                 std::move(request->token));
    // Nothing is stored on failure, so a later request that finds no table fetches again.
    if (!fetched) {
        request_support::log_vkm_request_failure(target, "fetching enum mappings failed",
                                                 fetched.error());
        co_return answer_vkm_request(context, message.reply,
                                     EnumMappingsAck::failure(std::move(fetched).error()), "MD0006",
                                     kEnumMappingsAnswerFailure);
    }
    // Stored before the answer goes out, so a requester that asks again is answered from memory.
    if (login) worker.login_state.store_mappings_if_current(login->first, *fetched);
    // The table is moved only now, because the store above still needed it. A changed login
    // affects only the storing: this answer goes out all the same.
    co_return answer_vkm_request(context, message.reply,
                                 EnumMappingsAck::success(std::move(*fetched)), "MD0006",
                                 kEnumMappingsAnswerFailure);
}

}  // namespace tessaro::adapters::vkm::api::metadata
