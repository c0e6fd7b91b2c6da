// Fills of the VKM back end ("pbFillInfo") as canonical `TradeFill` events on `trade.fill.evt`.
//
// The handler runs on the websocket's read loop and hands the written event to `publish` at once,
// so fills leave in the order the back end sent them; `publish` must not wait (a buffered
// publish). A publication that fails is logged here and the fill is dropped: the back end does not
// send it again, and the handler has nothing to answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"

namespace tessaro::adapters::vkm::api::trades::trade_fill {

using ozmira_shared::error::ApiError;

// Publishes one written event; the error text when it could not.
using PublishEvent = std::function<Result<void, std::string>(std::string event)>;

// Decodes the fill (VKM1002 on failure, also for a "response_code" other than 0), maps it with
// the caller's copy of the code tables (none before the first fetch), stamps
// `latency.vkm_received_ms` and `latency.sent_to_nats_ms`, writes it with the worker's route as
// `target` (VKM1003 when it cannot be written) and publishes it.
Result<void, ApiError> handle_vkm_trade_fill(
    const ozmira_shared::codec::Value& message,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings,
    const PublishEvent& publish);
// The same for a websocket frame (the fill read from its own text when it holds one).
Result<void, ApiError> handle_vkm_trade_fill(
    dtos::decoding::vkm_frame::VkmFrame& frame,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings,
    const PublishEvent& publish);

}  // namespace tessaro::adapters::vkm::api::trades::trade_fill
