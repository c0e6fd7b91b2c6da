/*
 * Turns an outright order's values into the numbers a CQG request carries, or into a refusal that
 * names the offending value. The single checks do not depend on each other; the combined check
 * runs them one by one and stops at the first error, so a caller gets either a complete set of
 * values or exactly one reason. The two helpers at the end build the cache key of an order status
 * and close a command by sending its one reply.
 */
#include "adapters/cqg/services/session/order_checks.hpp"

#include <fmt/format.h>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

// An "OR2104" refusal: the catalogue has no entry for the code, so the record carries no action.
ApiError order_check_error(std::string_view message, std::string_view key) {
    return api_error_from_code(kCqgOrderCheckCode).with_message(message).with_key(key);
}

// A refused enumeration value, named by its CamelCase variant name in the message and the field.
ApiError unsupported_value_error(std::string_view what, std::string_view name, std::string_view key,
                                 std::string_view field) {
    return order_check_error(
               fmt::format("CQG does not support {} '{}' in outright order flow", what, name), key)
        .with_field(field, name);
}

}  // namespace

Result<std::int32_t> resolve_cqg_trader_account(const CqgAccountDirectory& directory,
                                                std::string_view trader_account) {
    // The map walks ids in ascending order, so a number listed under two ids gives the smaller.
    // An account with a negative id is left out of the trade subscription (the subscription's ids
    // are unsigned), so an order for it would never get a status: it takes none, and a number
    // listed under a negative and a positive id goes by the subscribed one.
    for (const auto& [account_id, account_number] : directory) {
        // With ids -5, 7 and 9 all listed under "A1", -5 fails the sign test and 7 is returned
        // before 9 is reached.
        if (account_id >= 0 && account_number == trader_account) return account_id;
    }
    return Err(
        order_check_error(fmt::format("CQG trader account '{}' is not available", trader_account),
                          "OR2104.traderAccountUnavailable")
            .with_field("trader_account", trader_account));
}

Result<webapi::Decimal> validate_cqg_order_lots(std::int32_t lots) {
    // Zero and negative lots stop here, so the significand below is at least 1. There is no upper
    // limit beyond the range of the integer type.
    if (lots < 1) {
        return Err(
            order_check_error("CQG order lots must be positive", "OR2104.lotsMustBePositive"));
    }
    webapi::Decimal quantity;
    quantity.significand = lots;
    quantity.exponent = 0;
    return quantity;
}

Result<std::uint32_t> map_cqg_order_type(payload::OrderType order_type) {
    using T = payload::OrderType;
    // The switch has no default: each refused type is listed, so a compiler that checks enum
    // switches can point out a newly added one. Refused types break out to the shared error below,
    // and so would a value outside the enumeration.
    switch (order_type) {
        case T::market:
            return 1U;
        case T::limit:
            return 2U;
        case T::stop:
            return 3U;
        case T::stop_limit:
            return 4U;
        case T::float_limit:
        case T::others:
        case T::trailing_stop:
        case T::twap:
        case T::fak_algo:
        case T::parked_limit:
        case T::parked_stop:
        case T::parked_stop_limit:
        case T::pov:
            break;
    }
    return Err(unsupported_value_error("order type", payload::display_name(order_type),
                                       "OR2104.unsupportedOrderType", "order_type"));
}

Result<std::uint32_t> map_cqg_open_close(payload::CanonicalOpenClose open_close) {
    using O = payload::CanonicalOpenClose;
    // Close and close-today both give 2, so the difference between them does not reach the
    // request. A result of 0 is a success meaning "leave unset", not a refusal; callers must test
    // the Result and not the number.
    switch (open_close) {
        case O::open:
            return 1U;
        case O::close:
        case O::close_today:
            return 2U;
        case O::automatic:
        case O::none:
            return 0U;
        case O::open_close:
        case O::close_open:
        case O::auto_oc_split:
            break;
    }
    return Err(unsupported_value_error("open/close flag", payload::display_name(open_close),
                                       "OR2104.unsupportedOpenClose", "open_close"));
}

Result<std::uint32_t> map_cqg_hedge_flag(payload::CanonicalHedgeFlag hedge_flag) {
    using H = payload::CanonicalHedgeFlag;
    // These numbers are spelled out and not cast from the enum, so reordering the canonical enum
    // cannot change what is sent.
    switch (hedge_flag) {
        case H::speculate:
            return 1U;
        case H::arbitrage:
            return 2U;
        case H::hedge:
            return 3U;
        case H::all:
            break;
    }
    return Err(unsupported_value_error("hedge flag", payload::display_name(hedge_flag),
                                       "OR2104.unsupportedHedgeFlag", "hedge_flag"));
}

// Each result is tested before the next check runs, which makes the dereferences in the final
// return valid. The order decides which error is seen: an order with an unknown account and 0 lots
// is refused for the account, and the lots are never looked at.
Result<CqgCheckedOrder> check_cqg_new_order(const CqgAccountDirectory& directory,
                                            const payload::NewOutrightOrder& order) {
    auto account_id = resolve_cqg_trader_account(directory, order.trader_account);
    if (!account_id) return Err(std::move(account_id).error());
    auto order_type = map_cqg_order_type(order.order_type);
    if (!order_type) return Err(std::move(order_type).error());
    auto quantity = validate_cqg_order_lots(order.lots);
    if (!quantity) return Err(std::move(quantity).error());
    auto open_close = map_cqg_open_close(order.open_close);
    if (!open_close) return Err(std::move(open_close).error());
    auto hedge_flag = map_cqg_hedge_flag(order.hedge_flag);
    if (!hedge_flag) return Err(std::move(hedge_flag).error());
    return CqgCheckedOrder{*account_id, *order_type, *quantity, *open_close, *hedge_flag};
}

std::optional<std::string> cqg_order_chain_key(const webapi::OrderStatus& status) {
    // The trimmed view points into the status's own text, so it must be used while the status is
    // alive; the key is a fresh string and outlives it.
    const std::string_view chain_id =
        ozmira_shared::utils::white_space::trim_white_space(status.chain_order_id);
    if (chain_id.empty()) return std::nullopt;
    // Account 12 with chain id " 77 " gives "12:77". The account id keeps equal chain ids of two
    // accounts apart, and as it is a plain number the first colon always ends it.
    return fmt::format("{}:{}", status.account_id, chain_id);
}

// Taking the reply by value means the command is finished here and cannot be answered a second
// time through the same object.
bool reply_cqg_command_result(CqgCommandReply reply, CqgCommandOutcome outcome) {
    if (!outcome) {
        (void)reply.send(Result<void>(Ok));
        return false;
    }
    (void)reply.send(std::move(outcome->second));
    // Only the result half of the pair was moved out, so the flag is still intact and can be read
    // after the send.
    return outcome->first;
}

}  // namespace tessaro::adapters::cqg::services::session
