/*
 * Turns a trader's new, cancel or amend request into one CQG order request and sends it on the
 * session's socket. run_cqg_outright_order drives the path: check the route, build the request
 * from the session's cached contracts, accounts and order identities, register it as pending under
 * its request id, encode it, mark the operation dispatched, write the frame. Each step that fails
 * returns its error at once, and up to the write that means nothing went out. The builders either
 * return a complete request or refuse; they never round a price or send without one the order type
 * needs. The pending entry has to exist before the write, because the coroutine suspends there and
 * CQG's verdict is matched by request id.
 */
#include "adapters/cqg/services/session/outright_orders.hpp"

#include <fmt/format.h>

#include <cmath>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/domain/orders/order_dm.hpp"
#include "adapters/cqg/domain/orders/price_units.hpp"
#include "adapters/cqg/services/session/contract_cache.hpp"
#include "adapters/cqg/services/session/order_checks.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace payload = ozmira_shared::nats::nats_payload;
namespace logging = ozmira_shared::utils::logging;
namespace registry = ::tessaro::services::orders::operation_registry;
using domain::accounts::CqgAccountDirectory;
using ozmira_shared::domain::orders::OperationAction;
using ozmira_shared::domain::orders::order_error;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;
using state::orders::CqgOrderFillCache;
using state::orders::CqgOrderIdentity;

// Every refusal made through here carries the same code, so callers tell them apart by the key
// alone; two refusals sharing a key look the same to them.
ApiError cqg_order_entry_error(std::string_view message, std::string_view key) {
    return api_error_from_code(kCqgOrderCheckCode).with_message(message).with_key(key);
}

// Stands for more than one case: no cached identity for the order, the same client order id under
// two accounts when none was named, and an amend whose order has no snapshot or a snapshot without
// an order type.
ApiError cqg_route_unavailable(std::string_view client_order_id) {
    return cqg_order_entry_error(
               fmt::format("CQG order route for '{}' is not available yet", client_order_id),
               "OR2104.orderRouteUnavailable")
        .with_field("client_order_id", client_order_id);
}

// Returned both when the trader account cannot be resolved and when the directory gives the
// order's account id another name.
ApiError cqg_account_mismatch(std::string_view client_order_id, std::string_view trader_account) {
    return cqg_order_entry_error(
               fmt::format("CQG order '{}' does not belong to trader account '{}'", client_order_id,
                           trader_account),
               "OR2104.orderAccountMismatch")
        .with_field("client_order_id", client_order_id)
        .with_field("trader_account", trader_account);
}

// Without a known scale a price cannot be sent; an order or amend going out without the price
// it names would be a different order, so it is refused.
ApiError cqg_price_scale_unknown() {
    return cqg_order_entry_error("CQG contract price scale is unknown", "OR2104.priceScaleUnknown");
}

// A price CQG's 64-bit scaled field cannot carry at the contract's scale; saturating it would
// send another order (4500 at a scale of 1e-300 went out as the largest limit there is).
ApiError cqg_price_out_of_range(double price, double scale) {
    // fmt's plain "{}" gives the shortest text that reads back as the same double, so 4500.1 is
    // reported as 4500.1 without a tail of binary digits.
    const std::string shown = fmt::format("{}", price);
    return cqg_order_entry_error(
               fmt::format("CQG price {} does not fit the contract's price scale {}", shown, scale),
               "OR2104.priceOutOfRange")
        .with_field("price", shown);
}

// A price between two ticks: rounding it to one would send a price the trader did not enter.
ApiError cqg_price_off_tick(double price, double tick) {
    // Price and tick go out as text for the same reason as in cqg_price_out_of_range; the tick
    // reported may be the price scale when the contract has no positive tick.
    const std::string shown = fmt::format("{}", price);
    const std::string tick_text = fmt::format("{}", tick);
    return cqg_order_entry_error(
               fmt::format("CQG price {} is not a whole number of ticks of {}", shown, tick_text),
               "OR2104.priceOffTick")
        .with_field("price", shown)
        .with_field("tick_size", tick_text);
}

// Only a stop-limit order can end here: it is the one type that needs price2.
ApiError cqg_limit_price_missing() {
    return cqg_order_entry_error("CQG stop-limit order needs a limit price",
                                 "OR2104.limitPriceMissing");
}

// CQG's order duration: day 1, good till cancelled 2, good till date 3. A good-till-date order goes
// without a date: the order request carries none to send.
std::uint32_t map_cqg_time_in_force(payload::TimeInForce time_in_force) {
    switch (time_in_force) {
        case payload::TimeInForce::day:
            return 1U;
        case payload::TimeInForce::gtc:
            return 2U;
        case payload::TimeInForce::gtd:
            return 3U;
    }
    // A value the switch does not name goes out as a day order, the shortest of the three
    // durations.
    return 1U;
}

// The scaled limit and stop prices of an order of CQG type `order_type` (1 market, 2 limit,
// 3 stop, 4 stop-limit): a limit's price1 is its limit, a stop's its trigger, a stop-limit's
// price1 its stop and price2 its limit; a market order carries none.
struct CqgScaledPrices {
    // Both count units of the price scale, not currency: 4500.25 at a scale of 0.25 is 18001. An
    // empty one is left unset in the request, which is not the same as a price of 0.
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> stop;
};

// Shared by new orders, with the contract's scale and tick, and by amends, with those kept in the
// order's identity. The first price that does not convert refuses the whole order, so a stop-limit
// never goes out with only one of its two prices.
Result<CqgScaledPrices> cqg_scaled_prices(std::uint32_t order_type, double scale, double tick,
                                          double price1, std::optional<double> price2) {
    CqgScaledPrices out;
    // Has to come before the scale check: a market order needs no scale and must not be refused
    // because the contract's is unknown.
    if (order_type == 1) return out;
    // Checked here so that the dereference of price2 in the default branch below is valid.
    if (order_type == 4 && !price2) return Err(cqg_limit_price_missing());
    // A scale from the server that is not a positive finite number would put the order out at a
    // wrong price (0 for an infinite or NaN one, the other side of zero for a negative one).
    if (!(std::isfinite(scale) && scale > 0.0)) return Err(cqg_price_scale_unknown());
    auto first = scale_cqg_price(price1, scale, tick);
    if (!first) return Err(std::move(first).error());
    switch (order_type) {
        case 2:
            out.limit = *first;
            break;
        case 3:
            out.stop = *first;
            break;
        // Serves type 4, the only type for which price2 was checked above. A further order type
        // needs its own case, or it would read price2 without that check.
        default: {
            auto limit = scale_cqg_price(*price2, scale, tick);
            if (!limit) return Err(std::move(limit).error());
            out.stop = *first;
            out.limit = *limit;
            break;
        }
    }
    return out;
}

// The session's contract for a canonical symbol: by symbol, else the by-id entry carrying it
// (the smallest id when several do, so the choice does not follow the map's order).
std::optional<domain::metadata::CqgResolvedContract> find_cqg_order_contract(
    const domain::metadata::CqgContractCache& contracts, std::string_view symbol) {
    // Returns a copy, not a reference, so the caller may write to the same cache afterwards
    // without losing the contract it found.
    if (auto found = contracts.contracts_by_symbol.find(symbol);
        found != contracts.contracts_by_symbol.end()) {
        return found->second;
    }
    // The scan has to visit every entry, since a later one may have a smaller id: with ids 812 and
    // 455 carrying the symbol, 455 is chosen whichever the map yields first.
    const domain::metadata::CqgResolvedContract* best = nullptr;
    for (const auto& [id, contract] : contracts.contracts_by_id) {
        if (contract.canonical_symbol != symbol) continue;
        if (best == nullptr || id < best->cqg_contract_id) best = &contract;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

// The CQG client order id and account id a request carries, by its kind; none for a request of
// no known kind.
struct CqgRequestKind {
    // The client order id is a pointer into the request it was read from, so this value must not
    // outlive that request or be used after the request is moved.
    OperationAction action;
    const std::string* cl_order_id;
    std::int32_t account_id;
};

// The kinds are tried in the order new, cancel, modify, and the first one present wins. The
// builders set exactly one of them.
std::optional<CqgRequestKind> cqg_request_kind(const webapi::OrderRequest& request) {
    if (request.new_order) {
        return CqgRequestKind{OperationAction::submit, &request.new_order->order.cl_order_id,
                              request.new_order->order.account_id};
    }
    if (request.cancel_order) {
        return CqgRequestKind{OperationAction::cancel, &request.cancel_order->cl_order_id,
                              request.cancel_order->account_id};
    }
    if (request.modify_order) {
        return CqgRequestKind{OperationAction::amend, &request.modify_order->cl_order_id,
                              request.modify_order->account_id};
    }
    return std::nullopt;
}

// Tests the level first, so a disabled line costs no field building. The broker instance and user
// name come first in the fields, followed by the caller's extras in the order given.
void log_cqg_order_line(logging::Level level, std::string_view message,
                        std::string_view broker_instance, std::string_view username,
                        std::vector<logging::LogField> extra = {}) {
    if (!logging::log_enabled(level, kCqgOrderCommandTarget)) return;
    std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(broker_instance)},
        {"username", api::connection::cqg_quoted_username(username)}};
    for (auto& field : extra) fields.push_back(std::move(field));
    logging::log_event(level, kCqgOrderCommandTarget, message, fields);
}

// A cancel takes its account from the request's routing account, which may be absent;
// find_cqg_order_ref then searches all accounts. Whatever is neither new nor cancel is read as an
// amend, so a fourth kind of action would make std::get throw std::bad_variant_access until it
// gets its own branch.
Result<CqgBuiltOrderRequest> build_cqg_order_request(CqgOrderSession& session,
                                                     const payload::OutrightOrderRequest& request) {
    if (const auto* order = std::get_if<payload::NewOutrightOrder>(&request.action)) {
        return build_cqg_new_order(session.contracts, session.accounts, session.username, *order,
                                   session.request_ids, session.clock);
    }
    if (const auto* cancel = std::get_if<payload::CancelOutrightOrder>(&request.action)) {
        return build_cqg_cancel_order(session.order_fills, session.accounts,
                                      cancel->client_order_id, request.routing_account,
                                      session.request_ids, session.clock);
    }
    return build_cqg_modify_order(session.order_fills, session.accounts,
                                  std::get<payload::AmendOutrightOrder>(request.action),
                                  session.request_ids, session.clock);
}

}  // namespace

Result<std::int64_t> scale_cqg_price(double price, double scale, double tick) {
    using domain::orders::CqgUnitsOutcome;
    const auto exact_price = domain::orders::cqg_decimal(price);
    const auto exact_scale = domain::orders::cqg_decimal(scale);
    // A zero scale has no digits and would mean a division by zero; a negative one would flip the
    // sign of the price.
    if (!exact_price || !exact_scale || exact_scale->digits == 0 || exact_scale->negative)
        return Err(cqg_price_out_of_range(price, scale));
    const auto units = domain::orders::cqg_units(*exact_price, *exact_scale);
    if (units.outcome == CqgUnitsOutcome::out_of_range)
        return Err(cqg_price_out_of_range(price, scale));
    // Here the price does not even fall on the scale. The error names the tick when there is one,
    // as that is the step a trader knows, and the scale otherwise.
    if (units.outcome == CqgUnitsOutcome::not_whole)
        return Err(cqg_price_off_tick(price, tick > 0.0 ? tick : scale));
    // A price can be whole in scale units and still lie between ticks: with a scale of 0.01 and a
    // tick of 0.25, 4500.10 is 450010 units but no multiple of 0.25, so it is refused, while
    // 4500.25 passes as 450025. A tick that is zero, negative, infinite or NaN counts as unknown
    // and skips this check.
    if (tick > 0.0 && std::isfinite(tick)) {
        const auto exact_tick = domain::orders::cqg_decimal(tick);
        if (exact_tick && exact_tick->digits != 0 &&
            !domain::orders::cqg_whole_multiple(*exact_price, *exact_tick))
            return Err(cqg_price_off_tick(price, tick));
    }
    return units.units;
}

// Splits milliseconds into whole seconds and the rest in nanoseconds: 1700000000123 ms gives
// 1700000000 s and 123000000 ns. The rest is at most 999 ms, so nanos stays below one second and
// fits 32 bits.
webapi::Timestamp cqg_timestamp(std::uint64_t unix_ms) noexcept {
    webapi::Timestamp stamp;
    stamp.seconds = static_cast<std::int64_t>(unix_ms / 1000);
    stamp.nanos = static_cast<std::int32_t>((unix_ms % 1000) * 1'000'000);
    return stamp;
}

// A request that names no connection is accepted by whichever session runs it; one that does must
// match this session's broker instance exactly.
Result<void> check_cqg_order_route(const payload::OutrightOrderRequest& request,
                                   std::string_view broker_instance) {
    if (request.connection_id && *request.connection_id != broker_instance) {
        return Err(api_error_from_code(kCqgOrderCheckCode)
                       .with_key("OR2104.orderRouteUnavailable")
                       .with_field("client_order_id", ""));
    }
    return Ok;
}

// Checks run in a fixed order (contract, account, order type, prices, lots, open/close, hedge
// flag), and the first failure is the one reported. The request id is drawn only after all of them
// pass, so a refused new order uses none up.
Result<CqgBuiltOrderRequest> build_cqg_new_order(domain::metadata::CqgContractCache& contracts,
                                                 const CqgAccountDirectory& accounts,
                                                 std::string_view username,
                                                 const payload::NewOutrightOrder& order,
                                                 std::atomic<std::uint32_t>& request_ids,
                                                 const ozmira_shared::async::WallClock& clock) {
    // The key must match the canonical form the contract caches use, joined by single backslashes:
    // exchange EX, contract AB and date 2512 give EX\AB\2512.
    const std::string symbol =
        order.exchange_name + "\\" + order.contract_name + "\\" + order.contract_date;
    auto contract = find_cqg_order_contract(contracts, symbol);
    if (!contract) {
        return Err(cqg_order_entry_error(
                       fmt::format("CQG contract '{}' is not resolved for order entry", symbol),
                       "OR2104.contractNotResolved")
                       .with_field("symbol", symbol));
    }
    // The lookup may have found the contract only by scanning the ids, so it is cached under the
    // symbol as well. This happens before the remaining checks, and so also for an order that is
    // refused further down.
    cache_resolved_cqg_contract(contracts.contracts_by_symbol, contracts.contracts_by_id, symbol,
                                *contract);
    auto account_id = resolve_cqg_trader_account(accounts, order.trader_account);
    if (!account_id) return Err(std::move(account_id).error());
    const std::uint64_t now_ms = clock.now_unix_ms();
    auto order_type = map_cqg_order_type(order.order_type);
    if (!order_type) return Err(std::move(order_type).error());
    const std::uint32_t duration = map_cqg_time_in_force(order.time_in_force);
    auto prices = cqg_scaled_prices(*order_type, contract->correct_price_scale, contract->tick_size,
                                    order.price1, order.price2);
    if (!prices) return Err(std::move(prices).error());
    auto quantity = validate_cqg_order_lots(order.lots);
    if (!quantity) return Err(std::move(quantity).error());
    auto open_close = map_cqg_open_close(order.open_close);
    if (!open_close) return Err(std::move(open_close).error());
    auto hedge_flag = map_cqg_hedge_flag(order.hedge_flag);
    if (!hedge_flag) return Err(std::move(hedge_flag).error());
    std::vector<webapi::UserAttribute> attributes =
        domain::orders::build_cqg_order_comment(order.remarks);
    const std::uint32_t request_id = next_cqg_request_id(request_ids);

    CqgBuiltOrderRequest built;
    built.request.request_id = request_id;
    built.request.field_7 = std::string(username);
    built.request.field_23 = true;
    webapi::NewOrder& new_order = built.request.new_order.emplace();
    new_order.field_2 = false;
    webapi::Order& out = new_order.order;
    out.account_id = *account_id;
    out.contract_id = contract->cqg_contract_id;
    out.cl_order_id = order.client_order_id;
    out.order_type = *order_type;
    out.duration = duration;
    // Buy is 1; any other side goes out as 2.
    out.side = order.order_side == payload::CanonicalOrderSide::buy ? 1U : 2U;
    out.scaled_limit_price = prices->limit;
    out.scaled_stop_price = prices->stop;
    out.user_attributes = std::move(attributes);
    out.when_utc_timestamp.emplace() = cqg_timestamp(now_ms);
    // 0 means no instruction, and the field is then left unset instead of being sent as 0.
    if (*open_close != 0) out.open_close_instruction = *open_close;
    out.speculation_type = *hedge_flag;
    out.qty.emplace() = *quantity;
    out.algo_strategy = order.c_strategy;
    built.cl_order_id = order.client_order_id;
    built.account_id = *account_id;
    return built;
}

// Returns a pointer into the cache, not a copy, so it holds only while the cache is left
// unchanged. The builders use it up within one plain call, with no suspension in between.
Result<const CqgOrderIdentity*> find_cqg_order_ref(
    const CqgOrderFillCache& cache, const CqgAccountDirectory& accounts,
    std::string_view client_order_id, const std::optional<std::string>& trader_account) {
    if (trader_account) {
        auto account_id = resolve_cqg_trader_account(accounts, *trader_account);
        // The resolver's own error is dropped: to the caller, an account that cannot be resolved
        // is one the order does not belong to.
        if (!account_id) return Err(cqg_account_mismatch(client_order_id, *trader_account));
        const auto found = cache.order_identities.find(
            state::orders::CqgOrderIdentityKey{*account_id, std::string(client_order_id)});
        if (found == cache.order_identities.end())
            return Err(cqg_route_unavailable(client_order_id));
        // The directory is read back from id to name, so an order is handed out only if its
        // account id still carries exactly the name the caller gave.
        const auto owner = accounts.find(found->second.account_id);
        if (owner == accounts.end() || owner->second != *trader_account)
            return Err(cqg_account_mismatch(client_order_id, *trader_account));
        return &found->second;
    }
    // Without an account every identity has to be looked at, even after a match, since a second
    // match makes the request ambiguous and refuses it.
    const CqgOrderIdentity* only = nullptr;
    for (const auto& [key, identity] : cache.order_identities) {
        if (identity.stable_client_order_id != client_order_id) continue;
        // The same client order id under two accounts: which one is meant cannot be told.
        if (only != nullptr) return Err(cqg_route_unavailable(client_order_id));
        only = &identity;
    }
    if (only == nullptr) return Err(cqg_route_unavailable(client_order_id));
    return only;
}

// Cancels and amends need a client order id of their own beside that of the order they act on. The
// number keeps repeated ones apart: order A1 with n = 8 gives A1:cancel:8.
std::string cqg_derived_client_order_id(std::string_view client_order_id, std::string_view word,
                                        std::uint32_t n) {
    return fmt::format("{}:{}:{}", client_order_id, word, n);
}

// Needs only the cached identity, no contract, snapshot or price, so an order can be cancelled
// even when its price scale is unknown. Two numbers are drawn from the counter: the first is the
// request id, the second goes into the derived client order id.
Result<CqgBuiltOrderRequest> build_cqg_cancel_order(
    const CqgOrderFillCache& cache, const CqgAccountDirectory& accounts,
    std::string_view client_order_id, const std::optional<std::string>& trader_account,
    std::atomic<std::uint32_t>& request_ids, const ozmira_shared::async::WallClock& clock) {
    auto ref = find_cqg_order_ref(cache, accounts, client_order_id, trader_account);
    if (!ref) return Err(std::move(ref).error());
    const CqgOrderIdentity& identity = **ref;
    const std::uint32_t request_id = next_cqg_request_id(request_ids);
    const std::uint32_t n = next_cqg_request_id(request_ids);
    const std::uint64_t now_ms = clock.now_unix_ms();

    CqgBuiltOrderRequest built;
    built.cl_order_id = cqg_derived_client_order_id(client_order_id, "cancel", n);
    built.account_id = identity.account_id;
    built.request.request_id = request_id;
    built.request.field_23 = true;
    webapi::CancelOrder& cancel = built.request.cancel_order.emplace();
    cancel.order_id = identity.cqg_order_id;
    cancel.account_id = identity.account_id;
    // The order is named by the client order id CQG knows it under, which the identity keeps apart
    // from the stable id the trader uses.
    cancel.orig_cl_order_id = identity.cqg_client_order_id;
    cancel.cl_order_id = built.cl_order_id;
    cancel.when_utc_timestamp.emplace() = cqg_timestamp(now_ms);
    return built;
}

// Scale and tick come from the order's identity and not from the contract cache, so an amend does
// not need the contract to be cached. The number for the derived id is drawn before the price and
// lot checks, so a refused amend can leave a gap in the counter; nothing may rely on the ids being
// consecutive.
Result<CqgBuiltOrderRequest> build_cqg_modify_order(const CqgOrderFillCache& cache,
                                                    const CqgAccountDirectory& accounts,
                                                    const payload::AmendOutrightOrder& amend,
                                                    std::atomic<std::uint32_t>& request_ids,
                                                    const ozmira_shared::async::WallClock& clock) {
    const std::optional<std::string> trader_account = amend.trader_account;
    auto ref = find_cqg_order_ref(cache, accounts, amend.client_order_id, trader_account);
    if (!ref) return Err(std::move(ref).error());
    const CqgOrderIdentity& identity = **ref;
    const std::uint32_t n = next_cqg_request_id(request_ids);
    const std::uint64_t now_ms = clock.now_unix_ms();
    // Which price is the limit and which the stop follows the order's type, known from its last
    // snapshot; without one the amend cannot be placed.
    const auto snapshot = cache.order_snapshots.find(
        state::orders::CqgOrderSnapshotKeyView{&amend.trader_account, amend.client_order_id});
    if (snapshot == cache.order_snapshots.end() || !snapshot->second.order_type)
        return Err(cqg_route_unavailable(amend.client_order_id));
    auto order_type = map_cqg_order_type(*snapshot->second.order_type);
    if (!order_type) return Err(std::move(order_type).error());
    // The prices are those of the amend alone; nothing is filled in from the snapshot. A
    // stop-limit amend must therefore give both prices, even when only one changes.
    auto prices = cqg_scaled_prices(*order_type, identity.price_scale, identity.tick_size,
                                    amend.price1, amend.price2);
    if (!prices) return Err(std::move(prices).error());
    // Stays empty when the amend names no lots, and the request then goes out without a quantity.
    std::optional<webapi::Decimal> quantity;
    if (amend.lots) {
        auto checked = validate_cqg_order_lots(*amend.lots);
        if (!checked) return Err(std::move(checked).error());
        quantity = *checked;
    }
    const std::uint32_t request_id = next_cqg_request_id(request_ids);

    CqgBuiltOrderRequest built;
    built.cl_order_id = cqg_derived_client_order_id(amend.client_order_id, "amend", n);
    built.account_id = identity.account_id;
    built.request.request_id = request_id;
    built.request.field_23 = true;
    webapi::ModifyOrder& modify = built.request.modify_order.emplace();
    modify.order_id = identity.cqg_order_id;
    modify.account_id = identity.account_id;
    modify.orig_cl_order_id = identity.cqg_client_order_id;
    modify.cl_order_id = built.cl_order_id;
    modify.scaled_limit_price = prices->limit;
    modify.scaled_stop_price = prices->stop;
    modify.when_utc_timestamp.emplace() = cqg_timestamp(now_ms);
    if (quantity) modify.qty.emplace() = *quantity;
    return built;
}

// Files the request under its request id, so that a later verdict can be tied to its operation.
// Refuses rather than overwrites, and checks that request, operation and account directory agree
// before it stores anything. The pending count never grows past the bound through this function.
Result<void> register_cqg_provider_result(
    state::orders::CqgPendingOperations& provider_results,
    const ozmira_shared::domain::orders::OperationIdentity& identity,
    const CqgBuiltOrderRequest& built, const CqgAccountDirectory& accounts, std::uint64_t now_ms,
    std::string_view broker_instance, std::string_view username) {
    // Expired entries are swept only when the bound is reached; below it they stay. The test is
    // strict: with a deadline of 10000, an entry is kept at 10000 and goes at 10001.
    if (provider_results.size() >= kCqgPendingOperationBound) {
        // Requests whose operation has expired can no longer be settled by anyone waiting for
        // them; they give way before a live order is refused.
        const std::size_t evicted = std::erase_if(provider_results, [now_ms](const auto& entry) {
            return entry.second.identity.deadline_ms < now_ms;
        });
        if (evicted > 0) {
            log_cqg_order_line(logging::Level::Warn,
                               "CQG pending provider results past their deadline evicted",
                               broker_instance, username, {{"evicted", std::to_string(evicted)}});
        }
    }
    // Measured again, since the sweep may have freed nothing. An id already present has to be
    // refused here, because emplace would silently keep the older entry and the new request would
    // have none of its own.
    if (provider_results.size() >= kCqgPendingOperationBound ||
        provider_results.contains(built.request.request_id)) {
        return Err(order_error("operationBacklogFull"));
    }
    const auto kind = cqg_request_kind(built.request);
    // An operation for one action must not be settled by the verdict on another, so the kinds have
    // to match. Exactly one account is required, as the comparison below looks at the first one
    // only.
    if (!kind || identity.action != kind->action || identity.accounts.size() != 1 ||
        kind->cl_order_id->empty()) {
        return Err(order_error("operationInvalid"));
    }
    // The request holds CQG's numeric account id and the operation holds the account name; the
    // directory ties the two together, and an id it does not know is refused.
    const auto account = accounts.find(kind->account_id);
    if (account == accounts.end() || account->second != identity.accounts.front())
        return Err(order_error("operationInvalid"));
    state::orders::CqgPendingOperation entry;
    entry.identity = identity;
    entry.cl_order_id = *kind->cl_order_id;
    entry.account_id = kind->account_id;
    provider_results.emplace(built.request.request_id, std::move(entry));
    return Ok;
}

// Erasing an id that is not there does nothing, so callers need not know whether the request was
// ever registered.
void remove_cqg_provider_result(state::orders::CqgPendingOperations& provider_results,
                                std::uint32_t request_id) {
    provider_results.erase(request_id);
}

// Takes session and work by reference, so both must live until the awaitable has finished. The
// flag in the outcome is true only when the write failed, the one case where CQG may hold the
// request although an error is returned. Without an operation the request is still sent, but
// nothing is registered or marked.
asio::awaitable<CqgOrderCommandOutcome> run_cqg_outright_order(CqgOrderSession& session,
                                                               CqgOutrightOrderWork& work) {
    if (auto route = check_cqg_order_route(work.request, session.broker_instance); !route)
        co_return CqgOrderCommandOutcome{Err(std::move(route).error()), false};
    auto built = build_cqg_order_request(session, work.request);
    if (!built) co_return CqgOrderCommandOutcome{Err(std::move(built).error()), false};
    // Copied out now, because the request is moved into the message below while the id is still
    // needed to undo the registration.
    const std::uint32_t request_id = built->request.request_id;
    registry::OperationRecord* operation = work.operation.get();
    if (operation != nullptr) {
        // A modification is reported by CQG under its own client order id.
        if (built->request.modify_order) {
            auto recorded =
                registry::set_operation_provider_reference(*operation, built->cl_order_id);
            if (!recorded)
                co_return CqgOrderCommandOutcome{Err(std::move(recorded).error()), false};
        }
        // Comes before encoding and writing, so the entry is in place by the time a verdict can
        // arrive. Each failure between here and the write has to take it out again, or it would
        // hold a place in the bounded map until swept.
        auto registered = register_cqg_provider_result(
            session.provider_results, operation->identity(), *built, session.accounts,
            session.clock.now_unix_ms(), session.broker_instance, session.username);
        if (!registered)
            co_return CqgOrderCommandOutcome{Err(std::move(registered).error()), false};
    }
    webapi::ClientMsg message;
    message.order_requests.push_back(std::move(built->request));
    std::vector<std::byte> bytes;
    if (auto encoded = webapi::encode_cqg_client_msg(message, bytes); !encoded) {
        // Nothing went out, so nothing is waiting for CQG's verdict.
        remove_cqg_provider_result(session.provider_results, request_id);
        co_return CqgOrderCommandOutcome{Err(ozmira_shared::error::api_error_with_detail(
                                             kCqgOrderCheckCode, encoded.error().render())),
                                         false};
    }
    if (operation != nullptr) {
        // Marked before the write, so the operation already counts as dispatched while the
        // coroutine is suspended in it. If the mark is refused, the request must not go out.
        auto dispatched =
            registry::mark_operation_dispatched(*operation, session.clock.now_unix_ms());
        if (!dispatched) {
            remove_cqg_provider_result(session.provider_results, request_id);
            co_return CqgOrderCommandOutcome{Err(std::move(dispatched).error()), false};
        }
    }
    namespace bounded_sink = infra::transport::bounded_sink;
    // The string is built with an explicit length, since the encoded message is binary and may
    // contain zero bytes.
    bounded_sink::WsFrame frame{
        bounded_sink::WsFrame::Kind::binary,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
        session.sink, std::move(frame), bounded_sink::CqgWriteClass::critical);
    // The request may have reached CQG: its entry stays for a verdict that may still come.
    if (!written) co_return CqgOrderCommandOutcome{Err(std::move(written).error()), true};
    // Set only once the write has succeeded; after a failed write the operation stays at
    // dispatched.
    if (operation != nullptr) registry::mark_operation_provider_sent(*operation);
    log_cqg_order_line(logging::Level::Info, "CQG outright-order request sent",
                       session.broker_instance, session.username);
    co_return CqgOrderCommandOutcome{Ok, false};
}

}  // namespace tessaro::adapters::cqg::services::session
