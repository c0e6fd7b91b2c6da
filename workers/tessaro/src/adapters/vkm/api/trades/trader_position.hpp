// Position packets of the VKM back end ("pbTraderAccountPositionPacket": every open position of
// one trader account) as `TraderAccountPositionsPacket` events on `trade.position.evt`, without a
// route `target` or latency stamps.
//
// Published from the handler at once, in arrival order: each packet replaces the account's
// positions as a whole, so an older packet must never overtake a newer one.
#pragma once

#include <optional>

#include "adapters/vkm/api/trades/trade_fill.hpp"
#include "adapters/vkm/dtos/trades/trader_position_dto.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace tessaro::adapters::vkm::api::trades::trader_position {

using ozmira_shared::error::ApiError;
using trade_fill::PublishEvent;

// Decodes the packet (VKM1202 on failure), converts it, writes it (VKM1203 when it cannot be
// written) and publishes it; a failed publication is logged and the packet dropped.
Result<void, ApiError> handle_vkm_trader_positions(
    const ozmira_shared::codec::Value& message,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings,
    const PublishEvent& publish);
// The same for a websocket frame (the packet read from its own text when it holds one).
Result<void, ApiError> handle_vkm_trader_positions(
    dtos::decoding::vkm_frame::VkmFrame& frame,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings,
    const PublishEvent& publish);

// Every row in the order received, figures unchanged; `last_price` only when non-empty; the
// hedge flag from the code tables (absent without a label); `connection_id` left for the desktop
// program to stamp.
ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket convert_vkm_positions_packet(
    dtos::trades::trader_position_dto::VkmTraderAccountPositionsPacket packet,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings);

}  // namespace tessaro::adapters::vkm::api::trades::trader_position
