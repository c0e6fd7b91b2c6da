// The checks a canonical outright order passes before the session builds a CQG order request
// from it: the trader account becomes a CQG account id, the lots a CQG quantity, and the order
// type, open/close and hedge flag CQG's numbers. Whatever CQG cannot carry in the outright order
// flow is refused with an "OR2104" error and nothing is sent. Beside them, the key CQG order
// statuses are cached under and the reply that ends every session command. Pure over values the
// session runtime owns and lends: no lock, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/webapi/messages/common.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace tessaro::adapters::cqg::services::session {

using domain::accounts::CqgAccountDirectory;

inline constexpr std::string_view kCqgOrderCheckCode = "OR2104";

// The CQG account id whose account number is `trader_account` byte for byte (no trimming, case
// sensitive); when several ids carry that number, the smallest. A negative id, which the trade
// subscription leaves out, never counts. Else
// "OR2104.traderAccountUnavailable" naming the text in the message and the field
// `trader_account`.
Result<std::int32_t> resolve_cqg_trader_account(const CqgAccountDirectory& directory,
                                                std::string_view trader_account);

// Lots of 1 or more as a CQG quantity (significand = lots, exponent 0); else
// "OR2104.lotsMustBePositive".
Result<webapi::Decimal> validate_cqg_order_lots(std::int32_t lots);

// CQG's order type: market 1, limit 2, stop 3, stop-limit 4; the other types are refused with
// "OR2104.unsupportedOrderType" naming the type ("Twap") in the message and the field
// `order_type`.
Result<std::uint32_t> map_cqg_order_type(ozmira_shared::nats::nats_payload::OrderType order_type);

// CQG's open/close instruction: open 1, close and close-today 2, auto and none 0 (the request
// leaves the field unset); open-close, close-open and the automatic split are refused with
// "OR2104.unsupportedOpenClose" (field `open_close`).
Result<std::uint32_t> map_cqg_open_close(
    ozmira_shared::nats::nats_payload::CanonicalOpenClose open_close);

// CQG's speculation type: speculate 1, arbitrage 2, hedge 3; "all" is refused with
// "OR2104.unsupportedHedgeFlag" (field `hedge_flag`).
Result<std::uint32_t> map_cqg_hedge_flag(
    ozmira_shared::nats::nats_payload::CanonicalHedgeFlag hedge_flag);

// A new outright order's values in CQG's terms.
struct CqgCheckedOrder {
    std::int32_t account_id = 0;
    std::uint32_t order_type = 0;
    webapi::Decimal quantity;
    std::uint32_t open_close = 0;  // 0: leave the request's field unset
    std::uint32_t hedge_flag = 0;
};

// The checks in the order the session applies them to a new order (trader account, order type,
// lots, open/close, hedge flag): the first refusal is the answer.
Result<CqgCheckedOrder> check_cqg_new_order(
    const CqgAccountDirectory& directory,
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order);

// The key of an order status's chain: "<account_id>:<chain_order_id>" with the chain id trimmed of
// white space; none when the trimmed id is empty.
std::optional<std::string> cqg_order_chain_key(const webapi::OrderStatus& status);

// What a command of the session's command task ends with: nothing when its request went out and
// its outcome will arrive as order events, else the flag the runtime acts on and the command's
// result.
using CqgCommandOutcome = std::optional<std::pair<bool, Result<void>>>;

// Ends a command: success and false for nothing to report, else the pair's result and its flag.
// A requester that has gone away does not matter; the result is dropped.
bool reply_cqg_command_result(CqgCommandReply reply, CqgCommandOutcome outcome);

}  // namespace tessaro::adapters::cqg::services::session
