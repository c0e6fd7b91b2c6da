// The seven decoding entry points between the VKM websocket handlers and the back end's records.
// Each takes the whole parsed message (left as it was) and the caller's error code:
// 1. the reply envelope decides first (a rejection is returned as parse_vkm_error_response
//    builds it);
// 2. `result` is read as the record, object or array form, with the path of a failure kept;
// 3. a failure becomes one ApiError: the caller's code (and the catalogue's action),
//    the message "failed to decode VKM response payload for <record> at <path>: <reader text>",
//    the key "VKM.decodePayloadFailed", the fields `dto` (the record) and `field` (the path).
// The path is written from the outside in: keys as the message wrote them joined by ".", indexes
// as "[i]" ("bid_dom[2].v", "[3]", "TraderAccountPositions[0].buys"); empty is "<root>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/vkm/dtos/accounts/account_dto.hpp"
#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "adapters/vkm/dtos/marketdata/market_data_dom_dto.hpp"
#include "adapters/vkm/dtos/marketdata/market_data_price_dto.hpp"
#include "adapters/vkm/dtos/orders/trade_order_dto.hpp"
#include "adapters/vkm/dtos/trades/trade_fill_dto.hpp"
#include "adapters/vkm/dtos/trades/trader_position_dto.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/detail/core.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::vkm::dtos::decoding::payload_decoding {

using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;

inline constexpr std::string_view kDecodePayloadFailedKey = "VKM.decodePayloadFailed";

Result<orders::trade_order_dto::VkmTradeOrder, ApiError> decode_vkm_trade_order(
    const Value& message, std::string_view code);
Result<orders::trade_order_dto::VkmStrategyTradeOrder, ApiError> decode_vkm_strategy_trade_order(
    const Value& message, std::string_view code);
Result<trades::trade_fill_dto::VkmTradeFill, ApiError> decode_vkm_trade_fill(const Value& message,
                                                                             std::string_view code);
Result<marketdata::market_data_price_dto::VkmMarketDataPrice, ApiError>
decode_vkm_market_data_price(const Value& message, std::string_view code);
Result<marketdata::market_data_dom_dto::VkmMarketDataDomPrice, ApiError> decode_vkm_market_data_dom(
    const Value& message, std::string_view code);
Result<trades::trader_position_dto::VkmTraderAccountPositionsPacket, ApiError>
decode_vkm_positions_packet(const Value& message, std::string_view code);
Result<accounts::account_dto::VkmAccount, ApiError> decode_vkm_account(const Value& message,
                                                                       std::string_view code);

// The same entry points on a websocket frame: the record the frame read from its own text when it
// holds one (handed out once), else the entry point above on the frame's value tree, with its
// results and errors. Each gives exactly what its entry point above gives for the parsed frame.
using vkm_frame::VkmFrame;
Result<orders::trade_order_dto::VkmTradeOrder, ApiError> decode_vkm_frame_trade_order(
    VkmFrame& frame, std::string_view code);
Result<orders::trade_order_dto::VkmStrategyTradeOrder, ApiError>
decode_vkm_frame_strategy_trade_order(VkmFrame& frame, std::string_view code);
Result<trades::trade_fill_dto::VkmTradeFill, ApiError> decode_vkm_frame_trade_fill(
    VkmFrame& frame, std::string_view code);
Result<marketdata::market_data_price_dto::VkmMarketDataPrice, ApiError>
decode_vkm_frame_market_data_price(VkmFrame& frame, std::string_view code);
Result<marketdata::market_data_dom_dto::VkmMarketDataDomPrice, ApiError>
decode_vkm_frame_market_data_dom(VkmFrame& frame, std::string_view code);
Result<trades::trader_position_dto::VkmTraderAccountPositionsPacket, ApiError>
decode_vkm_frame_positions_packet(VkmFrame& frame, std::string_view code);
Result<accounts::account_dto::VkmAccount, ApiError> decode_vkm_frame_account(VkmFrame& frame,
                                                                             std::string_view code);

// The text of a field path ("<root>" when empty).
std::string field_path_text(const std::vector<ozmira_shared::codec::detail::PathSegment>& path);

}  // namespace tessaro::adapters::vkm::dtos::decoding::payload_decoding
