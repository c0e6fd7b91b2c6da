/*
 * Takes one fill message through a straight run: decode, map, stamp, write, publish. A parsed
 * value and a websocket frame enter the same template and differ only in the `decode_fill`
 * overload it picks. Errors up to the writing go back to the caller, while a failed publish still
 * ends in success.
 */
#include "adapters/vkm/api/trades/trade_fill.hpp"

#include <utility>

#include "adapters/vkm/domain/orders/code_mapping.hpp"
#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "api/events/event_writers.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::api::trades::trade_fill {

namespace {
constexpr const char* kTradeFillTarget = "tessaro::adapters::vkm::api::trades::trade_fill";

// The decoding entry point of each kind of message.
auto decode_fill(const ozmira_shared::codec::Value& message) {
    return dtos::decoding::payload_decoding::decode_vkm_trade_fill(message, "VKM1002");
}
auto decode_fill(dtos::decoding::vkm_frame::VkmFrame& frame) {
    return dtos::decoding::payload_decoding::decode_vkm_frame_trade_fill(frame, "VKM1002");
}

// One message, parsed or a frame.
template <class Message>
Result<void, ApiError> handle_fill_message(
    Message& message,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings,
    const PublishEvent& publish) {
    auto decoded = decode_fill(message);
    if (!decoded) return Err(std::move(decoded).error());
    auto fill =
        domain::orders::code_mapping::map_vkm_trade_fill(std::move(decoded).value(), mappings);
    // Keeps a receipt time that is already there. The clock is read after decoding and mapping, so
    // that work is not part of the span between the two stamps.
    if (!fill.latency.vkm_received_ms)
        fill.latency.vkm_received_ms = ::tessaro::infra::time::now_unix_ms();
    // Must be set before the event is written, since the stamp travels inside the text; it is
    // therefore the time just before writing, not the time of the publish.
    fill.latency.sent_to_nats_ms = ::tessaro::infra::time::now_unix_ms();
    auto written = ::tessaro::api::events::event_writers::serialize_targeted_trade_fill(fill);
    if (!written)
        return Err(ozmira_shared::error::api_error_from_code("VKM1003").with_message(
            written.error().text()));
    // Not returned as an error, so the caller cannot tell a dropped fill from a published one.
    if (auto published = publish(std::move(written).value()); !published)
        OZ_LOG_WARN(kTradeFillTarget, "failed to publish VKM trade fill error={}",
                    published.error());
    return {};
}

}  // namespace

Result<void, ApiError> handle_vkm_trade_fill(
    const ozmira_shared::codec::Value& message,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings,
    const PublishEvent& publish) {
    return handle_fill_message(message, mappings, publish);
}

Result<void, ApiError> handle_vkm_trade_fill(
    dtos::decoding::vkm_frame::VkmFrame& frame,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings,
    const PublishEvent& publish) {
    return handle_fill_message(frame, mappings, publish);
}

}  // namespace tessaro::adapters::vkm::api::trades::trade_fill
