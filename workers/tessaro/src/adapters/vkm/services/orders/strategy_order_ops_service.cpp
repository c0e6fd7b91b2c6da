/*
 * Turns new and amended strategy orders into the data of VKM commands, and supplies the label,
 * time in force and code lookups that outright orders use as well. A new order goes through the
 * time in force check, then its type label, side and the per-leg codes are looked up, and only
 * when all have succeeded is a data object filled. Every lookup ends in one function that searches
 * the caller's tables and builds the error when nothing is found. The error code is a parameter of
 * these helpers, so each order family reports failures under its own.
 */
#include "adapters/vkm/services/orders/strategy_order_ops_service.hpp"

#include <utility>
#include <vector>

#include "adapters/vkm/dtos/orders/order_command_dto.hpp"
#include "adapters/vkm/infra/metadata/enum_code_lookup.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::vkm::services::orders::strategy_order_ops_service {

namespace {

namespace command_dto = dtos::orders::order_command_dto;
using OT = payload::OrderType;
using TIF = payload::TimeInForce;

// Used only for strategy orders; outright callers pass their own code to the same helpers.
constexpr std::string_view kStrategyOrderError = "OR1102";

// Maps one value per leg through the given function and keeps the order of the legs, so code i
// belongs to leg i. The first leg that cannot be mapped ends the whole list with its error, and an
// empty list gives an empty result. `kind` serves both as the table to search and as the field
// named in the error.
template <class Enum>
Result<std::vector<std::int32_t>, ApiError> map_leg_codes(
    const Mappings& mappings, const std::vector<Enum>& legs, std::string_view kind,
    Result<std::int32_t, ApiError> (*map)(const Mappings&, std::string_view, Enum, std::string_view,
                                          std::string_view)) {
    std::vector<std::int32_t> codes;
    codes.reserve(legs.size());
    for (const Enum leg : legs) {
        auto code = map(mappings, kind, leg, kStrategyOrderError, kind);
        if (!code) return Err(std::move(code).error());
        codes.push_back(*code);
    }
    return codes;
}

}  // namespace

// For field "order_type" and label "gtc_limit" the message reads: failed to map canonical
// order_type 'gtc_limit' to VKM code. No key is set here, which leaves callers free to add one.
ApiError vkm_mapping_error(std::string_view code, std::string_view field, std::string_view label) {
    std::string message = "failed to map canonical ";
    message.append(field).append(" '").append(label).append("' to VKM code");
    return ozmira_shared::error::api_error_from_code(code).with_message(message);
}

// Folds type and time in force into the single label the code table is searched with: limit with
// gtc gives "gtc_limit", limit with day gives the type's plain wire name.
std::string vkm_order_type_label(OT type, TIF tif) {
    if (tif != TIF::day) {
        // Day is already excluded, so in the switch whatever is not gtc is labelled as gtd.
        const bool gtc = tif == TIF::gtc;
        switch (type) {
            case OT::limit:
                return gtc ? "gtc_limit" : "gtd_limit";
            case OT::stop:
                return gtc ? "gtc_stop" : "gtd_stop";
            case OT::stop_limit:
                return gtc ? "gtc_stop_limit" : "gtd_stop_limit";
            case OT::parked_limit:
                // The parked types have a combined label for gtc only, with "parked" in front of
                // the time in force.
                if (gtc) return "parked_gtc_limit";
                break;
            case OT::parked_stop:
                if (gtc) return "parked_gtc_stop";
                break;
            case OT::parked_stop_limit:
                if (gtc) return "parked_gtc_stop_limit";
                break;
            // Types without combined labels, such as market, leave the switch and get their plain
            // wire name below.
            default:
                break;
        }
    }
    return std::string(payload::wire_name(type));
}

// Trailing stops are accepted for the day only. Their label is the plain wire name whatever the
// time in force, so callers must run this check before making the label, or the request would be
// lost without an error.
Result<void, ApiError> check_vkm_time_in_force(OT type, TIF tif, std::string_view code) {
    if (type != OT::trailing_stop || tif == TIF::day) return {};
    std::string message = "time in force ";
    message.append(payload::wire_name(tif))
        .append(" is not supported for VKM order type ")
        .append(payload::wire_name(type));
    // The key begins with the caller's code, so an outright order gets
    // "OR1002.timeInForceUnsupported" and a strategy order the same with OR1102.
    return Err(ozmira_shared::error::api_error_from_code(code).with_message(message).with_key(
        std::string(code) + ".timeInForceUnsupported"));
}

// Despite its name this is the lookup behind side, open/close and hedge flag too. `kind` selects
// the table, while `field` appears only in the error message.
Result<std::int32_t, ApiError> map_vkm_order_type_label_code(const Mappings& mappings,
                                                             std::string_view kind,
                                                             std::string_view label,
                                                             std::string_view code,
                                                             std::string_view field) {
    const auto found =
        infra::metadata::enum_code_lookup::map_canonical_to_vkm_code(mappings, kind, label);
    if (!found) return Err(vkm_mapping_error(code, field, label));
    return *found;
}

Result<std::int32_t, ApiError> map_vkm_order_side_code(const Mappings& mappings,
                                                       std::string_view kind,
                                                       payload::CanonicalOrderSide side,
                                                       std::string_view code,
                                                       std::string_view field) {
    return map_vkm_order_type_label_code(mappings, kind, payload::wire_name(side), code, field);
}

// Keeps the same parameter list as the hedge flag function, apart from the enum, because
// map_leg_codes takes either of them by pointer.
Result<std::int32_t, ApiError> map_vkm_open_close_code(const Mappings& mappings,
                                                       std::string_view kind,
                                                       payload::CanonicalOpenClose open_close,
                                                       std::string_view code,
                                                       std::string_view field) {
    return map_vkm_order_type_label_code(mappings, kind, payload::wire_name(open_close), code,
                                         field);
}

Result<std::int32_t, ApiError> map_vkm_hedge_flag_code(const Mappings& mappings,
                                                       std::string_view kind,
                                                       payload::CanonicalHedgeFlag hedge_flag,
                                                       std::string_view code,
                                                       std::string_view field) {
    return map_vkm_order_type_label_code(mappings, kind, payload::wire_name(hedge_flag), code,
                                         field);
}

// Returns the finished data of the new order and not just a verdict. When several values are bad,
// the first in the order time in force, type, side, open/close, hedge flag is reported.
Result<ozmira_shared::codec::Value, ApiError> validate_vkm_strategy_order(
    const payload::NewStrategyOrder& order, const Mappings& mappings) {
    if (auto supported =
            check_vkm_time_in_force(order.order_type, order.time_in_force, kStrategyOrderError);
        !supported)
        return Err(std::move(supported).error());
    auto order_type = map_vkm_order_type_label_code(
        mappings, "order_type", vkm_order_type_label(order.order_type, order.time_in_force),
        kStrategyOrderError, "order_type");
    if (!order_type) return Err(std::move(order_type).error());
    auto side = map_vkm_order_side_code(mappings, "order_side", order.order_side,
                                        kStrategyOrderError, "order_side");
    if (!side) return Err(std::move(side).error());
    auto open_close =
        map_leg_codes(mappings, order.open_close, "open_close", &map_vkm_open_close_code);
    if (!open_close) return Err(std::move(open_close).error());
    auto hedge_flag =
        map_leg_codes(mappings, order.hedge_flag, "hedge_flag", &map_vkm_hedge_flag_code);
    if (!hedge_flag) return Err(std::move(hedge_flag).error());

    // A generic lambda, because the market and the priced data are separate types with these
    // members in common.
    const auto fill_common = [&](auto& data) {
        data.c_book = order.c_book;
        data.c_strategy = order.c_strategy;
        data.client_order_id = order.client_order_id;
        data.contract_date = order.contract_date;
        data.contract_name = order.contract_name;
        // Moves the codes out of the result captured by reference, as `open_close` does below, so
        // the lambda may run only once per call. Each of the two paths after it calls it once.
        data.hedge_flag = std::move(hedge_flag).value();
        data.is_paused_on_order = order.is_paused_on_order;
        data.lots = order.lots;
        data.lots_multiplier = order.lots_multiplier;
        data.max_vol = order.max_vol;
        data.min_active_vol = order.min_active_vol;
        data.open_close = std::move(open_close).value();
        data.order_side = *side;
        data.order_type = *order_type;
        data.remarks = order.remarks;
        data.scheduled_time_utc = order.scheduled_time_utc;
        data.trader_accounts = order.trader_accounts;
    };
    // A market order's prices are not read, and its own `is_fixed_price` is replaced by false.
    if (order.order_type == OT::market) {
        command_dto::VkmStrategyMarketAddData data;
        fill_common(data);
        data.is_fixed_price = false;
        return command_dto::command_value(data);
    }
    command_dto::VkmStrategyAddData data;
    fill_common(data);
    data.is_fixed_price = order.is_fixed_price;
    data.price1 = order.price1;
    data.price2 = order.price2;
    return command_dto::command_value(data);
}

// Needs no code tables and cannot fail. The order is named by `order_id`, where the outright
// amendment uses the client order id. Values are matched to members by position, so they must stay
// in the order the struct declares.
ozmira_shared::codec::Value build_vkm_strategy_command(const payload::AmendStrategyOrder& amend) {
    return command_dto::command_value(command_dto::VkmStrategyAmendData{
        amend.c_book, amend.c_strategy, amend.lots, amend.order_id, amend.price1, amend.price2,
        amend.remarks});
}

}  // namespace tessaro::adapters::vkm::services::orders::strategy_order_ops_service
