// The order session's bring-up: the order context of a login, and the three order subjects
// (outright orders, strategy orders, amendment checks) opened one after the other and proven in
// place by a round trip through the message server before the login is acknowledged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::ctp::services::orders {

// The order context: the login's empty registry under the connection, the account (its trader
// account and investor id) and the trading day, with the front's highest order reference as the
// last one handed out. CT0001.accountAuthority for an empty connection id or account or a trading
// day that is not a real YYYYMMDD date of the years 2000 to 2100; then CT0001.invalidOrder for a
// highest order reference of more than 12 characters or anything but decimal digits (an empty one
// passes).
Result<CtpOrderSession> ctp_account_authority_for_order(std::string_view connection_id,
                                                        std::string_view account_id,
                                                        std::string_view trading_day,
                                                        std::string_view max_order_ref);

// The login's authority over its one trading account, the three subscriptions under their stages
// (a refused one CT0001.connectionLost), the round trip (CT0001.connectionLost when it fails) and
// the order context; every failure drops the subscriptions made before it.
boost::asio::awaitable<Result<CtpOrderSession>> subscribe_ctp_order_subjects(
    const lifecycle::CtpAccountState& account_state,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity,
    const native::CtpNativeSession& session, const WorkerRuntimeIdentity& worker,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// The outcome sender, for a session whose native side is gone: the order update of every order
// waiting for publication (the registry's changed orders), in reference order, on trade.order.evt,
// then one flush (a refused publication or flush CT0001.connectionLost). No fill goes out, no
// native state is consulted and nothing is removed.
boost::asio::awaitable<Result<void>> publish_ctp_connection_lost(
    const CtpOrderSession& session, const ozmira_shared::nats::nats_client::NatsClient& client,
    const WorkerIdentity& identity);

// The session's last word on its orders: the registry is no longer reconciled and no reservation
// is held; the order of every request still in flight and every queued order flagged as not
// known, unless it is filled, cancelled or rejected, is marked CT0001.orderUnresolved and queued
// for publication (in reference order; the first failure stops there and publishes nothing). Then
// the changed orders are published under "order_outcome_publication" and, on success, emptied
// together with the requests in flight, so a second run publishes nothing. A failure keeps both for
// a later run.
boost::asio::awaitable<Result<void>> flush_ctp_order_outcomes(
    CtpOrderSession& session, const ozmira_shared::nats::nats_client::NatsClient& client,
    const WorkerIdentity& identity, std::optional<deadline::CtpLogSpan> span = std::nullopt);

// The publication step of a live session: with no changed order and no pending fill only the
// callback state's order lane is checked (`check_ctp_order_lane`); otherwise, under
// "order_publication" (5 s), every changed order in reference order on trade.order.evt, then every
// pending fill in the order it was applied on trade.fill.evt, each after the lane check, then one
// flush and the lane check again. Success empties both lists; any failure (the lane's error, an
// order missing from the registry CT0001.invalidOrder, a fill that cannot be written, a refused
// publication or flush CT0001.connectionLost, the deadline CT0001.nativeTimeout) keeps both
// whole, so the next call publishes them again: an update may go out twice, none is lost.
boost::asio::awaitable<Result<void>> publish_ctp_order(
    CtpOrderSession& session, const ozmira_shared::nats::nats_client::NatsClient& client,
    const WorkerIdentity& identity, const native::CtpCallbackState& callback_state,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// Native order-lane events a call takes from the callback state at most.
inline constexpr std::size_t kCtpOrderLanePops = 1'024;

// The order lane into the registry: the events the market side set aside (`deferred_events`,
// taken whole and left empty), then at most 1,024 events popped from the callback state's order
// lane (its fault ends the call, the taken events dropped), each through
// `handle_ctp_order_event` in order. The first event refused clears `orders_reconciled`, drops
// the rest and is the result; when its error leaves an outcome unknown, what is pending is
// published first (a failed publication's error is then the result).
boost::asio::awaitable<Result<void>> route_ctp_order_event(
    CtpOrderSession& session, std::vector<native::CtpNativeEvent>& deferred_events,
    native::CtpCallbackState& callback_state,
    const domain::marketdata::CtpInstrumentCatalogue& catalogue,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// The events a read query set aside (`deferral_lanes`), replayed in arrival order, the
// trade-control lane before the quote lane: each goes to the market side
// (`route_ctp_native_event`), which publishes a depth record and sets an order event aside in
// `deferred_events`; before a depth record the order lane is routed and published, so no order
// change is older than a price the desktop program sees. The set-aside list is also routed
// whenever it is full, so a long replay never overflows it. With both lanes empty, the market
// side's drain, one more routing and the order lane's check end the call. The first failure is
// the result and ends the replay.
boost::asio::awaitable<Result<void>> poll_ctp_order_event(
    CtpOrderSession& session, native::CtpEventLanes& deferral_lanes,
    marketdata::CtpMarketState& market, std::vector<native::CtpNativeEvent>& deferred_events,
    native::CtpCallbackState& callback_state,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity);

// The registry rebuilt from the front: `orders_reconciled` cleared, the day's orders and then its
// trades read (the `Orders` and `Trades` queries under the registry's broker and investor, other
// owners' events set aside in `deferral_lanes`) and applied as rows (kinds 21 and 22); every order
// still submitted after them is flagged unresolved with CT0001.orderUnresolved and queued for
// publication, unless an earlier reconciliation left it so; then `orders_reconciled` is set. An
// order the reads name as the registry holds it is not queued again. A failed query or row is the
// result, with the flag left clear; one whose outcome is open publishes what is pending first.
boost::asio::awaitable<Result<void>> reconcile_ctp_orders(
    CtpOrderSession& session, native::CtpNativeSession& native_session,
    native::CtpEventLanes& deferral_lanes,
    const domain::marketdata::CtpInstrumentCatalogue& catalogue,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity);

// The registry may take a new order or a cancel: reconciled, no fill the positions miss, no parked
// fill, no unresolved order, and its trading day `trading_day`.
bool ctp_order_registry_ready(const CtpOrderRegistry& registry, std::string_view trading_day);

// A new order the front's current state of its instrument accepts: the catalogue entry and the
// native terms of its insert.
struct CtpCheckedOrder {
    domain::marketdata::CtpCatalogueEntry instrument;
    domain::orders::CtpNativeOrderTerms terms;
};

// A new order held to the front before it is sent: its contract in the catalogue
// (CT0001.invalidOrder); the events waiting in the lanes replayed (a failed replay clears
// `orders_reconciled`); a ready registry (`ctp_order_registry_ready` on `trading_day`, else
// CT0001.reconciliationRequired); the instrument's limit prices of the registry's trading day as
// the market state holds them (`day_limits`, from its ticks and from earlier reads), or else the
// instrument's depth read (`Depth`, other owners' events set aside in `deferral_lanes`), what it
// set aside replayed, the registry ready again, exactly one depth row (CT0001.tradingUnavailable)
// of this instrument, exchange and day (else the registry is no longer reconciled:
// CT0001.reconciliationRequired), its limits then held; then the capability check with the
// entry's limits, those limit prices and continuous trading only for a stored status '2'.
boost::asio::awaitable<Result<CtpCheckedOrder>> check_ctp_new_order(
    CtpOrderSession& session, const payload::NewOutrightOrder& order, std::string_view trading_day,
    native::CtpNativeSession& native_session, native::CtpEventLanes& deferral_lanes,
    marketdata::CtpMarketState& market, std::vector<native::CtpNativeEvent>& deferred_events,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity);

}  // namespace tessaro::adapters::ctp::services::orders
