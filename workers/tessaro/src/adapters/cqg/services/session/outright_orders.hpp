// The outright order commands of a CQG session: a new order, a cancel and a modification of a
// working order, each turned into one CQG order request with scaled prices, registered as a
// pending provider result, written on the session's websocket and answered at once. The answer
// means written, not accepted: CQG's verdict arrives later through the order events. A refused
// command writes nothing; a write that fails leaves the order's fate unknown, so the session is
// retired. Everything here runs on the session's runtime task over the caches it lends.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/state/orders/order_fill_cache.hpp"
#include "adapters/cqg/state/orders/provider_results.hpp"
#include "adapters/cqg/webapi/messages/envelopes.hpp"
#include "infra/transport/bounded_sink.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace tessaro::adapters::cqg::services::session {

inline constexpr std::string_view kCqgOrderCommandTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service";

// How many order requests a session keeps waiting for CQG's verdict.
inline constexpr std::size_t kCqgPendingOperationBound = 1024;

// What an order command borrows of its session for the time it runs.
struct CqgOrderSession {
    infra::transport::bounded_sink::WsSink& sink;
    std::string_view broker_instance;
    std::string_view username;
    const ozmira_shared::async::WallClock& clock;
    domain::metadata::CqgContractCache& contracts;
    const domain::accounts::CqgAccountDirectory& accounts;
    state::orders::CqgOrderFillCache& order_fills;
    state::orders::CqgPendingOperations& provider_results;
    std::atomic<std::uint32_t>& request_ids;
};

// One built order request with the CQG client order id and account id it carries.
struct CqgBuiltOrderRequest {
    webapi::OrderRequest request;
    std::string cl_order_id;
    std::int32_t account_id = 0;
};

// price / scale, the integer CQG's scaled price fields carry, when it is one: each float read as
// the decimal it stands for (4500.3 at 0.1 is 45003, not 45002.99...; a scale of 3.4e-28 keeps
// its digits; `domain::orders::cqg_decimal`) and divided exactly, so a price is never moved to the
// nearest unit. Refused, and nothing is sent: a quotient beyond the signed 64-bit range (a price
// far beyond the scale's reach, or a tiny scale) as "OR2104.priceOutOfRange", a price that is not
// a whole number of the scale's units or, when `tick` is above 0, of ticks as
// "OR2104.priceOffTick". `scale` must be a positive finite number (the callers refuse any other as
// an unknown scale before they scale).
Result<std::int64_t> scale_cqg_price(double price, double scale, double tick);

// Unix milliseconds as whole seconds and nanoseconds.
webapi::Timestamp cqg_timestamp(std::uint64_t unix_ms) noexcept;

// OR2104 "OR2104.orderRouteUnavailable" (catalogue text, field `client_order_id` empty) when the
// request names a connection other than `broker_instance`, compared byte for byte.
Result<void> check_cqg_order_route(
    const ozmira_shared::nats::nats_payload::OutrightOrderRequest& request,
    std::string_view broker_instance);

// The new order's request: the contract from the session's cache (by symbol, else the by-id entry
// with that canonical symbol; never resolved here, and cached under the symbol once found), the
// account, one clock reading, the CQG codes and prices (a limit's price1 is its limit, a stop's
// price1 its trigger, a stop-limit's price1 its stop and price2 its limit), the quantity, and a
// request id drawn last.
Result<CqgBuiltOrderRequest> build_cqg_new_order(
    domain::metadata::CqgContractCache& contracts,
    const domain::accounts::CqgAccountDirectory& accounts, std::string_view username,
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order,
    std::atomic<std::uint32_t>& request_ids, const ozmira_shared::async::WallClock& clock);

// The working order a cancel or modify names: with a trader account, the entry of that account's
// id (the account must own it); without one, the only entry carrying the client order id under
// any account. OR2104 "orderAccountMismatch" or "orderRouteUnavailable" otherwise.
Result<const state::orders::CqgOrderIdentity*> find_cqg_order_ref(
    const state::orders::CqgOrderFillCache& cache,
    const domain::accounts::CqgAccountDirectory& accounts, std::string_view client_order_id,
    const std::optional<std::string>& trader_account);

// The client order id of a cancel or modify: "<client order id>:cancel:<n>" or ":amend:<n>".
std::string cqg_derived_client_order_id(std::string_view client_order_id, std::string_view word,
                                        std::uint32_t n);

// A cancel: the lookup, the request id, then n for the new client order id.
Result<CqgBuiltOrderRequest> build_cqg_cancel_order(
    const state::orders::CqgOrderFillCache& cache,
    const domain::accounts::CqgAccountDirectory& accounts, std::string_view client_order_id,
    const std::optional<std::string>& trader_account, std::atomic<std::uint32_t>& request_ids,
    const ozmira_shared::async::WallClock& clock);

// A modification, always looked up under its trader account: n for the new client order id, the
// prices placed by the order type of the order's last snapshot (no snapshot:
// "OR2104.orderRouteUnavailable"), the lots when given, then the request id.
Result<CqgBuiltOrderRequest> build_cqg_modify_order(
    const state::orders::CqgOrderFillCache& cache,
    const domain::accounts::CqgAccountDirectory& accounts,
    const ozmira_shared::nats::nats_payload::AmendOutrightOrder& amend,
    std::atomic<std::uint32_t>& request_ids, const ozmira_shared::async::WallClock& clock);

// One new pending entry under the request's id. At the bound, the entries whose operation
// deadline is before `now_ms` leave first (one WARN with their count); still full, or the id
// already pending: "OR0001.operationBacklogFull". A request of no known kind, an identity of
// another action or not of exactly one account, an account the session does not hold under that
// name, or an empty client order id: "OR0001.operationInvalid".
Result<void> register_cqg_provider_result(
    state::orders::CqgPendingOperations& provider_results,
    const ozmira_shared::domain::orders::OperationIdentity& identity,
    const CqgBuiltOrderRequest& built, const domain::accounts::CqgAccountDirectory& accounts,
    std::uint64_t now_ms, std::string_view broker_instance, std::string_view username);

void remove_cqg_provider_result(state::orders::CqgPendingOperations& provider_results,
                                std::uint32_t request_id);

// What an order command ends with: the reply, and whether the session must be retired (the
// request's write failed, so CQG may or may not have it).
struct CqgOrderCommandOutcome {
    Result<void> reply = Ok;
    bool retire = false;
};

// The whole command: route check, request, registration (with an operation record), encoding,
// dispatch mark, bounded write, sent mark, the INFO line. The reply is not sent here.
boost::asio::awaitable<CqgOrderCommandOutcome> run_cqg_outright_order(CqgOrderSession& session,
                                                                      CqgOutrightOrderWork& work);

}  // namespace tessaro::adapters::cqg::services::session
