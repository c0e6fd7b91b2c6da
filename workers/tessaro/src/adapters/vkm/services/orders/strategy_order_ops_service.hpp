// The data of the VKM strategy order commands ("user:trade_order:strategy:add" and ":amend"), and
// the code mappers the outright and strategy commands share: a canonical value becomes the back
// end's code through the session's code tables, or the command is refused before anything is
// sent.
//
// Every builder is given the caller's one copy of the code tables for the whole command (none
// before the first fetch: every mapping then fails).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

namespace tessaro::adapters::vkm::services::orders::strategy_order_ops_service {

namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::error::ApiError;
using Mappings = std::optional<payload::EnumMappings>;

// The back end's order-type label: the type's own name, but "gtc_limit", "gtd_stop", ... for
// limit, stop and stop-limit orders that are not day orders, and "parked_gtc_limit", ... for
// parked orders good till cancelled (a parked order good till a date keeps its plain label).
std::string vkm_order_type_label(payload::OrderType type, payload::TimeInForce tif);

// The refusal of a type and time in force the back end has no label for, although the terminal
// offers them: a trailing stop good till cancelled or till a date would otherwise go out as a day
// order. `code` is the caller's error code; the key is "<code>.timeInForceUnsupported".
Result<void, ApiError> check_vkm_time_in_force(payload::OrderType type, payload::TimeInForce tif,
                                               std::string_view code);

// The refusal of a value the back end's tables give no code for: `code`'s error with the message
// "failed to map canonical <field> '<label>' to VKM code" and no key.
ApiError vkm_mapping_error(std::string_view code, std::string_view field, std::string_view label);

// Each mapper: the code of the value's label in the table `kind`, or `vkm_mapping_error`.
Result<std::int32_t, ApiError> map_vkm_order_type_label_code(const Mappings& mappings,
                                                             std::string_view kind,
                                                             std::string_view label,
                                                             std::string_view code,
                                                             std::string_view field);
Result<std::int32_t, ApiError> map_vkm_order_side_code(const Mappings& mappings,
                                                       std::string_view kind,
                                                       payload::CanonicalOrderSide side,
                                                       std::string_view code,
                                                       std::string_view field);
Result<std::int32_t, ApiError> map_vkm_open_close_code(const Mappings& mappings,
                                                       std::string_view kind,
                                                       payload::CanonicalOpenClose open_close,
                                                       std::string_view code,
                                                       std::string_view field);
Result<std::int32_t, ApiError> map_vkm_hedge_flag_code(const Mappings& mappings,
                                                       std::string_view kind,
                                                       payload::CanonicalHedgeFlag hedge_flag,
                                                       std::string_view code,
                                                       std::string_view field);

// The add data: order type (with its time in force), side and each leg's open/close and hedge
// flag mapped in this order, the first failure (OR1102) refusing the order; a market order
// carries no prices and is never at a fixed price.
Result<ozmira_shared::codec::Value, ApiError> validate_vkm_strategy_order(
    const payload::NewStrategyOrder& order, const Mappings& mappings);

// The amend data: every member written, null when absent.
ozmira_shared::codec::Value build_vkm_strategy_command(const payload::AmendStrategyOrder& amend);

}  // namespace tessaro::adapters::vkm::services::orders::strategy_order_ops_service
