/*
 * Runs the order side of one login, from its subscriptions to the last outcomes sent when the
 * connection is lost. Subscribing builds the session around a new registry, reconciliation brings
 * it in line with the front's order and trade reads, and native events then change it through the
 * route and poll steps. The registry collects changed orders and pending fills until a publication
 * has sent them and clears both sets. `orders_reconciled` ties the steps together: an event that
 * cannot be applied drops it, a completed reconciliation raises it, and a new order passes its
 * check only while it holds.
 */
#include "adapters/ctp/services/orders/session.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "adapters/ctp/domain/marketdata/depth.hpp"
#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/domain/orders/publication.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "adapters/ctp/services/orders/order_checks.hpp"
#include "adapters/ctp/services/orders/order_events.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/nats/event_listener.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::adapters::ctp::services::orders {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace nats = ozmira_shared::nats;
namespace stages = deadline::stages;
using nats::nats_client::NatsClient;
using nats::nats_client::NatsSubscription;

namespace {

// An order whose outcome the front settled: filled, cancelled or rejected.
bool ctp_order_settled(const CtpOrderEntry& entry) {
    using Status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus;
    const Status status = entry.progress.status;
    // Any other status counts as open, `submitted` included, so such an order can still be turned
    // into "unknown" when the session ends.
    return status == Status::filled || status == Status::cancelled || status == Status::rejected;
}

// One row of the subscription table: the function that builds the subject for a worker, and the
// stage whose time limit the subscribe call runs under.
struct CtpOrderSubject {
    Result<std::string> (*build)(const nats::BrokerSubjectScope&);
    const deadline::CtpStage* stage;
};

// The row order is a contract: the subscribe step keeps the result of row i in `made[i]` and later
// moves 0, 1 and 2 into the outright, strategy and amendment members by position. Swapping two
// rows would still compile and would put amendment checks into an order subscription.
const std::array<CtpOrderSubject, 3> kCtpOrderSubjects = {{
    {nats::outright_order_ops_req_subject, &stages::kOrderSubscribe},
    {nats::strategy_order_ops_req_subject, &stages::kStrategySubscribe},
    {nats::order_amendment_check_req_subject, &stages::kAmendmentSubscribe},
}};

// Client and subject are taken by value, so the coroutine frame owns both for as long as the stage
// drives it. Nothing in here suspends; it is a coroutine so that it can run as a stage.
asio::awaitable<Result<NatsSubscription>> subscribe_order_subject(NatsClient client,
                                                                  std::string subject) {
    auto subscription = client.subscribe(subject);
    if (!subscription) co_return Err(ctp_error("connectionLost"));  // the client's text stays out
    co_return std::move(*subscription);
}

// A NATS subscribe is not acknowledged by itself. One round trip after the last of the three shows
// that the server has taken them all; without it a request could be sent before the server routes
// it here.
asio::awaitable<Result<void>> order_subjects_round_trip(NatsClient client) {
    auto confirmed = co_await nats::event_listener::confirm_subscription_round_trip(client);
    if (!confirmed) co_return Err(ctp_error("connectionLost"));
    co_return Ok;
}

}  // namespace

// Builds the part of a session that needs no connection. The route, broker id, native session
// numbers and subscriptions keep their defaults, and the subscribe step fills them in afterwards.
// Input the registry refuses comes back as its own error.
Result<CtpOrderSession> ctp_account_authority_for_order(std::string_view connection_id,
                                                        std::string_view account_id,
                                                        std::string_view trading_day,
                                                        std::string_view max_order_ref) {
    auto registry = domain::orders::new_ctp_order_registry(
        std::string(connection_id), std::string(account_id), std::string(trading_day),
        std::string(max_order_ref));
    if (!registry) return Err(std::move(registry).error());
    CtpOrderSession context;
    context.registry = std::move(*registry);
    // A CTP login trades its one investor account: the trader account is the investor id.
    context.registry.investor_id = std::string(account_id);
    return context;
}

// Works in three phases: it holds the login against the account state, subscribes and confirms,
// and then builds the session and moves the subscriptions in. The session is returned only after
// all three, so a caller does not get one that lacks a subscription.
asio::awaitable<Result<CtpOrderSession>> subscribe_ctp_order_subjects(
    const lifecycle::CtpAccountState& account_state, const NatsClient& client,
    const WorkerIdentity& identity, const native::CtpNativeSession& session,
    const WorkerRuntimeIdentity& worker, std::optional<deadline::CtpLogSpan> span) {
    // Without a login result there is no trading day, starting order reference or native session
    // number to build on.
    if (!session.login_result) co_return Err(ctp_error("staleSession"));
    const native::CtpLoginResult& login = *session.login_result;
    // Exactly one account, and a state of the login's own trading day: a state left from the day
    // before is refused. The size check is also what makes `accounts.front()` valid further down.
    if (account_state.accounts.size() != 1 || account_state.trading_day != login.trading_day)
        co_return Err(ctp_error("accountAuthority"));

    // Dropping what is made here on any failure unsubscribes it again.
    std::array<std::optional<NatsSubscription>, 3> made;
    for (std::size_t i = 0; i < kCtpOrderSubjects.size(); ++i) {
        auto subject = kCtpOrderSubjects[i].build(identity);
        if (!subject) co_return Err(std::move(subject).error());
        // An asio awaitable starts suspended, so the subscribe call itself happens inside the
        // stage and counts against its limit.
        auto subscribing = subscribe_order_subject(client, std::move(*subject));
        auto subscribed = co_await deadline::run_ctp_stage(*kCtpOrderSubjects[i].stage,
                                                           std::move(subscribing), span);
        // Two results are nested here: the outer one is the stage's, such as a passed time limit,
        // the inner one the subscribe call's. Both must be good before the subscription is read.
        if (!subscribed) co_return Err(std::move(subscribed).error());
        if (!*subscribed) co_return Err(std::move(*subscribed).error());
        made[i] = std::move(**subscribed);
    }
    auto ready = co_await deadline::run_ctp_stage(stages::kOrderSubscribeReady,
                                                  order_subjects_round_trip(client), span);
    if (!ready) co_return Err(std::move(ready).error());
    if (!*ready) co_return Err(std::move(*ready).error());

    auto order_session =
        ctp_account_authority_for_order(worker.connection_id, account_state.accounts.front(),
                                        login.trading_day, login.max_order_ref);
    if (!order_session) co_return Err(std::move(order_session).error());
    // Order updates open with this route, so it has to be in place before the session's first
    // publication.
    order_session->registry.target = payload::AuthDisconnectRequest{
        worker.adapter_type, worker.connection_id, worker.worker_generation};
    order_session->registry.broker_id = account_state.broker_id;
    order_session->login_further = login.further;
    order_session->front_id = login.front_id;
    order_session->session_id = login.session_id;
    order_session->outright_orders = std::move(made[0]);
    order_session->strategy_orders = std::move(made[1]);
    order_session->amendment_checks = std::move(made[2]);
    co_return std::move(*order_session);
}

// Sends an update for each changed order and waits for the flush, but leaves the registry as it
// is: the caller clears the set once this has succeeded. It takes no callback state and, unlike
// the live publication, does not ask after the order lane.
asio::awaitable<Result<void>> publish_ctp_connection_lost(const CtpOrderSession& session,
                                                          const NatsClient& client,
                                                          const WorkerIdentity& identity) {
    auto subject = nats::trade_order_evt_subject(identity);
    if (!subject) co_return Err(std::move(subject).error());
    // The clock is read once, so all updates of one run carry the same time.
    const std::string now = domain::orders::ctp_timestamp_text_at(
        async::wall_clock_of(co_await asio::this_coro::executor).now_unix_ms());
    for (const std::string& reference : session.registry.changed_orders) {
        auto update = domain::orders::serialize_ctp_order_update(session.registry, reference, now);
        if (!update) co_return Err(std::move(update).error());
        // A NATS publish returns once the client has taken the message, not when the server has
        // it, which is why the updates count as sent only after the flush below.
        if (!client.publish(*subject, *update)) co_return Err(ctp_error("connectionLost"));
    }
    // The stage around this decides a server that does not answer (CT0001.nativeTimeout); the
    // flush's own, longer limit only keeps the wait finite, so it can never answer first.
    const bool flushed = co_await infra::messaging::flush_within(
        client, 2 * stages::kOrderOutcomePublication.deadline);
    if (!flushed) co_return Err(ctp_error("connectionLost"));
    co_return Ok;
}

// Closes the books of a session: it works out which orders have no known outcome, flags them in
// the registry and publishes them together with the changes still waiting.
asio::awaitable<Result<void>> flush_ctp_order_outcomes(CtpOrderSession& session,
                                                       const NatsClient& client,
                                                       const WorkerIdentity& identity,
                                                       std::optional<deadline::CtpLogSpan> span) {
    // Taken down before the first suspension, so a flag raised while the send is awaited survives
    // this run.
    session.outcomes_queued = false;
    CtpOrderRegistry& registry = session.registry;
    // Whatever the session leaves behind can no longer be vouched for against the front, and no
    // replacement can be sent under a reservation any more.
    registry.orders_reconciled = false;
    session.reservations.clear();
    // An order whose request the front never answered, and one already flagged as not known,
    // becomes "unknown" unless it settled meanwhile: a fill, cancellation or rejection keeps its
    // outcome. In reference order, each once.
    std::set<std::string, std::less<>> open;
    for (const auto& [request_id, request] : registry.in_flight_requests) {
        const CtpOrderEntry* entry =
            domain::orders::get_ctp_order_entry(registry, request.order_reference);
        if (entry != nullptr && !ctp_order_settled(*entry)) open.insert(request.order_reference);
    }
    for (const std::string& reference : registry.changed_orders) {
        const CtpOrderEntry* entry = domain::orders::get_ctp_order_entry(registry, reference);
        if (entry != nullptr && entry->unresolved && !ctp_order_settled(*entry))
            open.insert(reference);
    }
    // The references were gathered first because this loop inserts into `changed_orders`, one of
    // the containers searched above. The set also folds duplicates: an order with two requests in
    // flight that is flagged as well is handled once.
    for (const std::string& reference : open) {
        const CtpOrderEntry* entry = domain::orders::get_ctp_order_entry(registry, reference);
        // The new error is built from the entry's current one, so it has to be made before the two
        // registry calls below, which change the entry.
        ApiError unresolved = ctp_order_unresolved(entry->last_error);
        if (auto flagged = flag_ctp_order_entry(registry, reference); !flagged) co_return flagged;
        if (auto stored = store_ctp_order_error(registry, reference, std::move(unresolved));
            !stored)
            co_return stored;
        registry.changed_orders.insert(reference);
    }
    // Besides the orders flagged above, the set may hold changes from before this call; they go
    // out in the same run.
    if (registry.changed_orders.empty()) co_return Ok;
    auto sending = publish_ctp_connection_lost(session, client, identity);
    auto sent = co_await deadline::run_ctp_stage(stages::kOrderOutcomePublication,
                                                 std::move(sending), span);
    if (!sent) co_return Err(std::move(sent).error());
    if (!*sent) co_return std::move(*sent);
    // Cleared only after the confirmed flush. If the send fails, the requests and changes are
    // still there and a repeated call starts from them; updates that did get out are then sent a
    // second time.
    registry.in_flight_requests.clear();
    registry.changed_orders.clear();
    co_return Ok;
}

namespace {

// Steps 1 to 4 of a live publication; reads the session, changes nothing.
asio::awaitable<Result<void>> publish_ctp_orders_and_fills(
    const CtpOrderSession& session, NatsClient client, const WorkerIdentity& identity,
    const native::CtpCallbackState& callback_state) {
    // Orders are published before fills, so a fill is not sent ahead of the waiting update of its
    // own order.
    const CtpOrderRegistry& registry = session.registry;
    // Every change of this step is dated by the step, which follows the events that made them.
    const std::string now = domain::orders::ctp_timestamp_text_at(
        async::wall_clock_of(co_await asio::this_coro::executor).now_unix_ms());
    if (!registry.changed_orders.empty()) {
        auto subject = nats::trade_order_evt_subject(identity);
        if (!subject) co_return Err(std::move(subject).error());
        for (const std::string& reference : registry.changed_orders) {
            // CTP delivers callbacks on a thread of its own, so the lane can fail between two
            // messages; asking before each one stops the batch there. Messages the client already
            // took are not called back, and as the caller then clears nothing, a later publication
            // repeats them.
            if (auto lane = native::check_ctp_order_lane(callback_state); !lane) co_return lane;
            auto update = domain::orders::serialize_ctp_order_update(registry, reference, now);
            if (!update) co_return Err(std::move(update).error());
            if (!client.publish(*subject, *update)) co_return Err(ctp_error("connectionLost"));
        }
    }
    if (!registry.pending_fills.empty()) {
        auto subject = nats::trade_fill_evt_subject(identity);
        if (!subject) co_return Err(std::move(subject).error());
        for (const domain::orders::CtpPendingFill& pending : registry.pending_fills) {
            if (auto lane = native::check_ctp_order_lane(callback_state); !lane) co_return lane;
            auto fill = domain::orders::serialize_ctp_fill_event(registry, pending, now);
            if (!fill) co_return Err(std::move(fill).error());
            if (!client.publish(*subject, *fill)) co_return Err(ctp_error("connectionLost"));
        }
    }
    // As with the outcome sender, the stage decides a server that does not answer.
    const bool flushed =
        co_await infra::messaging::flush_within(client, 2 * stages::kOrderPublication.deadline);
    if (!flushed) co_return Err(ctp_error("connectionLost"));
    // Asked once more because the flush waited. A lane that failed meanwhile makes the step fail
    // although the messages are out, and the caller keeps both sets.
    co_return native::check_ctp_order_lane(callback_state);
}

}  // namespace

// The live publication: the helper above reads and sends, and this function alone clears, so a
// failure at any point leaves the changes waiting in the registry.
asio::awaitable<Result<void>> publish_ctp_order(CtpOrderSession& session, const NatsClient& client,
                                                const WorkerIdentity& identity,
                                                const native::CtpCallbackState& callback_state,
                                                std::optional<deadline::CtpLogSpan> span) {
    CtpOrderRegistry& registry = session.registry;
    // With nothing to send the lane's state is still the result, so a caller learns of a failed
    // lane from a quiet session too.
    if (registry.changed_orders.empty() && registry.pending_fills.empty())
        co_return native::check_ctp_order_lane(callback_state);
    auto publishing = publish_ctp_orders_and_fills(session, client, identity, callback_state);
    auto published =
        co_await deadline::run_ctp_stage(stages::kOrderPublication, std::move(publishing), span);
    if (!published) co_return Err(std::move(published).error());
    if (!*published) co_return std::move(*published);
    // Both sets are emptied whole, not item by item. A change added while the stage was awaited
    // would vanish unpublished, so no other step may run over the session during that wait.
    registry.changed_orders.clear();
    registry.pending_fills.clear();
    co_return Ok;
}

// Applies the events deferred by the market side first and then those popped from the live lane,
// in that sequence. Changes are left in the registry; this step publishes them itself only when an
// event fails with an unknown outcome.
asio::awaitable<Result<void>> route_ctp_order_event(
    CtpOrderSession& session, std::vector<native::CtpNativeEvent>& deferred_events,
    native::CtpCallbackState& callback_state,
    const domain::marketdata::CtpInstrumentCatalogue& catalogue, const NatsClient& client,
    const WorkerIdentity& identity, std::optional<deadline::CtpLogSpan> span) {
    // From here the events belong to this call, whether it succeeds or fails, and the caller's
    // list is free to take new ones.
    std::vector<native::CtpNativeEvent> events = std::move(deferred_events);
    deferred_events.clear();
    // The cap keeps a busy front from holding the task in this loop; what is left in the lane
    // waits for the next call. An empty lane ends the loop early and is not an error.
    for (std::size_t popped = 0; popped < kCtpOrderLanePops; ++popped) {
        auto next = native::take_ctp_trade_control_event(callback_state);
        if (!next) co_return Err(std::move(next).error());
        if (!*next) break;
        events.push_back(std::move(**next));
    }
    for (const native::CtpNativeEvent& event : events) {
        auto handled = handle_ctp_order_event(session.registry, event, catalogue);
        if (handled) continue;
        // An event that could not be applied leaves the registry behind the front, and the rest of
        // this batch is not handled either. With the flag down no new order passes its check until
        // a reconciliation has completed.
        session.registry.orders_reconciled = false;
        if (ozmira_shared::domain::orders::has_unknown_outcome(handled.error())) {
            // The desktop program learns of the open outcome before the session acts on it.
            auto published = co_await publish_ctp_order(session, client, identity, callback_state,
                                                        std::move(span));
            // A failed publication is returned in place of the event's error. Otherwise the
            // event's own error goes back below, so publishing does not turn the failure into a
            // success.
            if (!published) co_return published;
        }
        co_return handled;
    }
    co_return Ok;
}

namespace {

// Market depth, the quote lane's one kind.
constexpr std::uint32_t kCtpDepthEventKind = 5;

}  // namespace

// Replays the events set aside in the deferral lanes, drains the live ones and applies the order
// events among them. Changes made after the last replayed depth event are not published here; they
// wait in the registry for the next `publish_ctp_order`.
asio::awaitable<Result<void>> poll_ctp_order_event(
    CtpOrderSession& session, native::CtpEventLanes& deferral_lanes,
    marketdata::CtpMarketState& market, std::vector<native::CtpNativeEvent>& deferred_events,
    native::CtpCallbackState& callback_state, const NatsClient& client,
    const WorkerIdentity& identity) {
    // The outlet is given the same `deferred_events` list that the route step empties, which is
    // how order events met on the market side come back to the registry.
    marketdata::CtpMarketOutlet outlet{client, identity, deferred_events, std::nullopt};
    // The trade lane is replayed in full before the quote lane, so by the first tick of the quote
    // lane the order events set aside have been handed on.
    for (native::CtpEventLane* lane : {&deferral_lanes.trade_control, &deferral_lanes.quote}) {
        while (auto event = lane->pop()) {
            native::CtpNativeEvent replayed = std::move(*event);
            const bool depth = replayed.kind == kCtpDepthEventKind;
            // Two reasons to empty the list before handing over the next event: a tick must not
            // overtake the order events in front of it, and a list at its limit has no room for
            // another one.
            if (depth || deferred_events.size() >= marketdata::kCtpDeferredEventLimit) {
                auto routed = co_await route_ctp_order_event(
                    session, deferred_events, callback_state, market.catalogue, client, identity);
                if (!routed) co_return routed;
            }
            // The orders and fills go out before the tick is handed to the market side, so prices
            // do not run ahead of the order changes that came before them.
            if (depth) {
                auto published =
                    co_await publish_ctp_order(session, client, identity, callback_state);
                if (!published) co_return published;
            }
            if (auto handed =
                    marketdata::route_ctp_native_event(std::move(replayed), market, outlet);
                !handed)
                co_return handed;
        }
    }
    // Draining the live lanes can defer further order events, so the route step has to run once
    // more after it; without that they would lie in the list until the next call.
    if (auto drained = marketdata::drain_ctp_native_events(market, callback_state, outlet);
        !drained)
        co_return drained;
    auto routed = co_await route_ctp_order_event(session, deferred_events, callback_state,
                                                 market.catalogue, client, identity);
    if (!routed) co_return routed;
    co_return native::check_ctp_order_lane(callback_state);
}

// Order and trade rows pass through the same handler as live events, so both sources change the
// registry by one set of rules. Orders are read before trades, so that the order a trade row
// belongs to can already be known.
asio::awaitable<Result<void>> reconcile_ctp_orders(
    CtpOrderSession& session, native::CtpNativeSession& native_session,
    native::CtpEventLanes& deferral_lanes,
    const domain::marketdata::CtpInstrumentCatalogue& catalogue, const NatsClient& client,
    const WorkerIdentity& identity) {
    using state::queries::CtpReadQueryKind;
    CtpOrderRegistry& registry = session.registry;
    // Dropped at the start and raised again just before the final return, so each early return
    // leaves the registry unreconciled.
    registry.orders_reconciled = false;
    struct RowQuery {
        CtpReadQueryKind kind;
        std::uint32_t row_kind;
    };
    for (const RowQuery query : {RowQuery{CtpReadQueryKind::Orders, kCtpOrderRowKind},
                                 RowQuery{CtpReadQueryKind::Trades, kCtpTradeRowKind}}) {
        // Events the query meets while it waits go to `deferral_lanes`. They are not replayed
        // here; `poll_ctp_order_event` takes them later.
        auto rows = co_await native::run_ctp_read_query(native_session, deferral_lanes, query.kind,
                                                        registry.broker_id, registry.investor_id);
        if (!rows) co_return Err(std::move(rows).error());
        for (std::vector<std::uint8_t>& row : *rows) {
            const native::CtpNativeEvent event{std::move(row), query.row_kind, 0, 0, true};
            auto handled = handle_ctp_order_event(registry, event, catalogue);
            if (handled) continue;
            // Publishing needs the callback state. Without it the error is returned straight away
            // and the changes stay in the registry.
            if (ozmira_shared::domain::orders::has_unknown_outcome(handled.error()) &&
                native_session.callback_state) {
                auto published = co_await publish_ctp_order(session, client, identity,
                                                            *native_session.callback_state);
                if (!published) co_return published;
            }
            co_return handled;
        }
    }
    // What the front does not know after both reads never reached it, or its fate is lost. One
    // an earlier reconciliation left so is not published again, as nothing about it changed.
    const ApiError unresolved = ctp_order_unresolved(std::nullopt);
    std::vector<std::string> open;
    for (const auto& [reference, entry] : registry.orders) {
        // Three cases: a `submitted` order not yet flagged is taken, one flagged with exactly this
        // error is passed over, and one flagged with a different error is taken, so that its
        // stored error becomes this one.
        if (entry.progress.status == payload::CanonicalOrderStatus::submitted &&
            !(entry.unresolved && entry.last_error == unresolved))
            open.push_back(reference);
    }
    for (const std::string& reference : open) {
        if (auto flagged = flag_ctp_order_entry(registry, reference); !flagged) co_return flagged;
        if (auto stored = store_ctp_order_error(registry, reference, unresolved); !stored)
            co_return stored;
        // Marks the order for publication but sends nothing; the next `publish_ctp_order` does.
        registry.changed_orders.insert(reference);
    }
    // Reconciled is less than ready: the orders flagged just now still count against
    // `ctp_order_registry_ready`.
    registry.orders_reconciled = true;
    co_return Ok;
}

bool ctp_order_registry_ready(const CtpOrderRegistry& registry, std::string_view trading_day) {
    // Beyond the flag, no fill may be parked or marked as changed, and the registry must be of the
    // caller's trading day, so a registry carried over midnight into a new trading day is refused.
    if (!registry.orders_reconciled || registry.fills_changed || !registry.parked_fills.empty() ||
        registry.trading_day != trading_day)
        return false;
    // A single unresolved order holds back new orders for the whole login, whatever its
    // instrument. A registry without orders passes, as `none_of` over nothing is true.
    return std::none_of(registry.orders.begin(), registry.orders.end(),
                        [](const auto& item) { return item.second.unresolved; });
}

namespace {

// The limit prices of the instrument's depth read, after the events it set aside are replayed;
// its one row must be of this very instrument, exchange and day, and its limits are then held.
asio::awaitable<Result<domain::orders::CtpOrderLimits>> read_ctp_day_limits(
    CtpOrderSession& session, const domain::marketdata::CtpCatalogueEntry& instrument,
    std::string_view trading_day, native::CtpNativeSession& native_session,
    native::CtpEventLanes& deferral_lanes, marketdata::CtpMarketState& market,
    std::vector<native::CtpNativeEvent>& deferred_events, const NatsClient& client,
    const WorkerIdentity& identity) {
    CtpOrderRegistry& registry = session.registry;
    // The rows are owned by this frame, so the replay further down cannot touch them; they are not
    // looked at until the registry has proved ready.
    auto rows = co_await native::run_ctp_read_query(
        native_session, deferral_lanes, state::queries::CtpReadQueryKind::Depth, registry.broker_id,
        registry.investor_id, instrument.instrument_id);
    if (!rows) co_return Err(std::move(rows).error());
    if (!native_session.callback_state) co_return Err(ctp_error("nativeFailure"));
    auto replayed = co_await poll_ctp_order_event(session, deferral_lanes, market, deferred_events,
                                                  *native_session.callback_state, client, identity);
    if (!replayed) {
        // A replay that broke off may have left events unapplied, so the registry no longer counts
        // as in line with the front.
        registry.orders_reconciled = false;
        co_return Err(std::move(replayed).error());
    }
    // The caller asked this before the read, but the replay since then may have brought a parked
    // fill or an unresolved order, so the earlier answer no longer holds.
    if (!ctp_order_registry_ready(registry, trading_day))
        co_return Err(ctp_error("reconciliationRequired"));
    // No row, or more than one, refuses this order but says nothing against the registry, so
    // `orders_reconciled` stays up, unlike in the mismatch below.
    if (rows->size() != 1) co_return Err(ctp_error("tradingUnavailable"));

    auto depth = domain::marketdata::decode_ctp_depth_record(rows->front());
    if (!depth) co_return Err(std::move(depth).error());
    auto exchange = depth->exchange_id();
    if (!exchange) co_return Err(std::move(exchange).error());
    auto instrument_id = depth->instrument_id();
    if (!instrument_id) co_return Err(std::move(instrument_id).error());
    auto day = depth->trading_day();
    if (!day) co_return Err(std::move(day).error());
    // The exchange may come back empty, as the instrument id and the day must still match; an
    // exchange that is given and differs is refused.
    if (*instrument_id != instrument.instrument_id ||
        (!exchange->empty() && *exchange != instrument.product.exchange_name) ||
        *day != registry.trading_day) {
        // The front answered for something else than was asked: nothing it says can be trusted.
        registry.orders_reconciled = false;
        co_return Err(ctp_error("reconciliationRequired"));
    }
    // Kept so that the next check of this instrument on the same day finds its limits and needs no
    // read.
    domain::marketdata::hold_ctp_day_limits(market.day_limits, instrument, *depth);
    domain::orders::CtpOrderLimits limits;
    limits.lower_price = depth->lower_limit_price();
    limits.upper_price = depth->upper_limit_price();
    co_return limits;
}

}  // namespace

// Finds the instrument, brings the registry up to date, settles the price limits and then tests
// the order against them all. It is a check alone: the order is not registered or sent here.
asio::awaitable<Result<CtpCheckedOrder>> check_ctp_new_order(
    CtpOrderSession& session, const payload::NewOutrightOrder& order, std::string_view trading_day,
    native::CtpNativeSession& native_session, native::CtpEventLanes& deferral_lanes,
    marketdata::CtpMarketState& market, std::vector<native::CtpNativeEvent>& deferred_events,
    const NatsClient& client, const WorkerIdentity& identity) {
    CtpOrderRegistry& registry = session.registry;
    const std::string key =
        payload::contract_identifier(order.exchange_name, order.contract_name, order.contract_date);
    // An unlisted contract is refused before anything waits or is replayed, so a mistyped order
    // costs no query and leaves the session unchanged.
    const auto listed = market.catalogue.contracts.find(key);
    if (listed == market.catalogue.contracts.end()) co_return Err(ctp_error("invalidOrder"));
    // A copy: the replay below runs over the market state the entry lives in.
    domain::marketdata::CtpCatalogueEntry instrument = listed->second;

    // What the lanes hold goes first: the order events and instrument statuses the registry must
    // have taken, and the newest ticks, whose limits may spare the read.
    if (!native_session.callback_state) co_return Err(ctp_error("nativeFailure"));
    auto replayed = co_await poll_ctp_order_event(session, deferral_lanes, market, deferred_events,
                                                  *native_session.callback_state, client, identity);
    if (!replayed) {
        // The route step drops the flag itself for an event it cannot apply; this covers the other
        // ways a replay ends early, such as a failed publication.
        registry.orders_reconciled = false;
        co_return Err(std::move(replayed).error());
    }
    if (!ctp_order_registry_ready(registry, trading_day))
        co_return Err(ctp_error("reconciliationRequired"));
    // Only limits of the registry's trading day answer for the instrument; else the front is asked.
    domain::orders::CtpOrderLimits limits;
    // Looked up after the replay, as a tick replayed just now may have brought the limits. The
    // prices are copied out at once, so the pointer into the market state is not kept.
    if (const domain::marketdata::CtpDayLimits* held = domain::marketdata::find_ctp_day_limits(
            market.day_limits, instrument, registry.trading_day);
        held != nullptr) {
        limits.lower_price = held->lower_limit;
        limits.upper_price = held->upper_limit;
    } else {
        // The slow path waits on the front and replays and tests the registry again before it
        // answers.
        auto read =
            co_await read_ctp_day_limits(session, instrument, trading_day, native_session,
                                         deferral_lanes, market, deferred_events, client, identity);
        if (!read) co_return Err(std::move(read).error());
        limits = *read;
    }

    // Looked up this late because the depth read replays events too, and one of them may have
    // changed the status.
    const auto status = registry.instrument_statuses.find(
        {instrument.product.exchange_name, instrument.instrument_id});
    limits.hedge_flags = instrument.hedge_flags;
    limits.min_volume = instrument.min_order_volume;
    limits.max_volume = instrument.max_order_volume;
    // A missing status counts as not allowed: an instrument the registry has no status for is
    // treated like one whose status is not '2'.
    limits.trading_allowed = status != registry.instrument_statuses.end() && status->second == '2';
    // By now the limits are complete: prices from the day's depth, hedge flags and volume bounds
    // from the catalogue copy, and the permission from the status.
    auto terms = domain::orders::check_ctp_order_capability(order, registry.trader_account,
                                                            instrument, limits);
    if (!terms) co_return Err(std::move(terms).error());
    // The catalogue copy moves into the result, so the checked order stays valid when the market
    // state changes later.
    co_return CtpCheckedOrder{std::move(instrument), *terms};
}

}  // namespace tessaro::adapters::ctp::services::orders
