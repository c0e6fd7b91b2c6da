#include "adapters/ctp/services/lifecycle/authenticated_session.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "adapters/ctp/domain/accounts/positions.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/services/accounts/session.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "adapters/ctp/services/orders/order_checks.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "api/events/event_writers.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/settlement_request.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::NatsAck<ozmira_shared::dtos::accounts::SettlementSession>);

namespace tessaro::adapters::ctp::services::lifecycle::authenticated_session {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace nats = ozmira_shared::nats;
namespace stages = deadline::stages;
using nats::nats_client::NatsMessage;

namespace {

asio::awaitable<Result<void>> publish_position_packets(const CtpAccountState& state,
                                                       NatsClient client, std::string subject) {
    for (const auto& packet : state.positions) {
        auto written = api::events::event_writers::serialize_positions_packet(packet);
        if (!written) co_return Err(ctp_error("nativeFailure"));
        if (!client.publish(subject, *written)) co_return Err(ctp_error("connectionLost"));
    }
    co_return Ok;
}

asio::awaitable<Result<void>> flush_position_packets(NatsClient client) {
    // The stage around this decides a server that does not answer (CT0001.nativeTimeout); the
    // flush's own, longer limit only keeps the wait finite, so it can never answer first.
    const bool flushed = co_await infra::messaging::flush_within(
        std::move(client), 2 * stages::kPositionPublicationFlush.deadline);
    if (!flushed) co_return Err(ctp_error("connectionLost"));
    co_return Ok;
}

// One acknowledgement published as `stage`.
template <class T>
asio::awaitable<Result<void>> publish_session_ack(const deadline::CtpStage& stage,
                                                  const NatsClient& client,
                                                  const std::string& reply_to, nats::NatsAck<T> ack,
                                                  std::optional<deadline::CtpLogSpan> span) {
    const auto send = [](NatsClient c, std::string to,
                         nats::NatsAck<T> a) -> asio::awaitable<Result<void>> {
        co_return nats::reply::publish_request_payload(c, to, a, "CT0001");
    };
    auto sending = send(client, reply_to, std::move(ack));
    auto sent = co_await deadline::run_ctp_stage(stage, std::move(sending), std::move(span));
    if (!sent) co_return Err(std::move(sent).error());
    co_return std::move(*sent);
}

// Hands the events a step set aside to the market session, the trade-control lane first, each
// lane oldest first; the market session publishes quotes and keeps the rest for the order session.
asio::awaitable<Result<void>> replay_side_lanes(native::CtpEventLanes& side_lanes,
                                                CtpSessionRun& run) {
    for (native::CtpEventLane* lane : {&side_lanes.trade_control, &side_lanes.quote}) {
        while (auto event = lane->pop()) {
            native::CtpNativeEvent set_aside = std::move(*event);
            auto published = co_await run.steps.publish_ctp_market_data(
                std::move(set_aside), run.context, run.client, run.identity, run.session);
            if (!published) co_return published;
        }
    }
    co_return Ok;
}

// Flattens a stage's result around a step's result.
template <class T>
Result<T> position_stage_outcome(Result<Result<T>> staged) {
    if (!staged) return Err(std::move(staged).error());
    return std::move(*staged);
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> bring_up_ctp_session(CtpSessionRun run) {
    if (!run.session.login_result) co_return Err(ctp_error("staleSession"));
    const std::string trading_day = run.session.login_result->trading_day;
    // The instrument statuses the login read wait in the session until the order session takes
    // them over, with those the reads below meet.
    std::optional<native::CtpEventLanes> side_lanes = native::new_ctp_event_lanes();

    auto state = co_await run.steps.run_ctp_account_session(run.session, *side_lanes, run.login,
                                                            trading_day);
    if (!state) co_return Err(std::move(state).error());

    auto replayed = co_await replay_side_lanes(*side_lanes, run);
    if (!replayed) co_return Err(std::move(replayed).error());

    if (!run.context.market.catalogue_loaded) {
        auto loaded =
            co_await run.steps.query_ctp_instruments(run.context, run.session, *side_lanes);
        if (!loaded) co_return Err(std::move(loaded).error());
        auto caught_up = co_await replay_side_lanes(*side_lanes, run);
        if (!caught_up) co_return Err(std::move(caught_up).error());
    }
    side_lanes.reset();
    auto built = run.steps.publish_ctp_account_snapshot(*state, run.context.market.catalogue);
    if (!built) co_return Err(std::move(built).error());
    auto day = co_await accounts::poll_ctp_account_event(run.session, trading_day);
    if (!day) co_return Err(std::move(day).error());
    std::vector<std::string> accounts = state->accounts;

    auto order_session = co_await orders::subscribe_ctp_order_subjects(
        *state, run.client, run.identity, run.session, run.worker, run.span);
    if (!order_session) co_return Err(std::move(order_session).error());
    // What the reconciliation's reads set aside is replayed right after them.
    native::CtpEventLanes order_lanes = native::new_ctp_event_lanes();
    auto outcome = co_await run.steps.poll_ctp_order_outcome(
        *order_session, order_lanes, run.context, run.client, run.identity, run.session);
    if (!outcome) co_return Err(std::move(outcome).error());
    auto events = co_await run.steps.poll_ctp_order_event(*order_session, order_lanes, run.context,
                                                          run.client, run.identity, run.session);
    if (!events) co_return Err(std::move(events).error());

    run.context.order_session = std::move(*order_session);
    run.context.account_state = std::move(*state);
    run.context.positions_dirty = true;
    auto published = co_await publish_ctp_positions(run);
    if (!published) co_return Err(std::move(published).error());
    co_return accounts;
}

asio::awaitable<Result<void>> publish_ctp_positions(CtpSessionRun run) {
    CtpSessionContext& context = run.context;
    auto market =
        co_await run.steps.poll_ctp_market_event(context, run.client, run.identity, run.session);
    if (!market) co_return market;
    if (!context.order_session) {
        // Trade events with nobody to route them to: the order book can no longer be trusted.
        auto deferred = std::move(context.deferred_events);
        context.deferred_events.clear();
        if (!deferred.empty()) co_return Err(ctp_error("reconciliationRequired"));
    } else {
        orders::CtpOrderSession& order_session = *context.order_session;
        auto routed = co_await run.steps.route_ctp_order_event(order_session, context, run.client,
                                                               run.identity, run.session);
        if (!routed) co_return routed;
        for (std::uint32_t pass = 0;; ++pass) {
            if (pass == kMaxCtpRefreshPasses) {
                if (order_session.registry.fills_changed)
                    co_return Err(ctp_error("reconciliationRequired"));
                break;
            }
            if (!order_session.registry.fills_changed) break;
            order_session.registry.fills_changed = false;
            native::CtpEventLanes deferral_lanes = marketdata::new_ctp_publishing_lanes(
                context.market, context.deferred_events, run.client, run.identity);
            if (!context.account_state) co_return Err(ctp_error("accountAuthority"));
            auto refreshed = co_await accounts::refresh_ctp_account_snapshot(
                *context.account_state, run.session, context.market.catalogue, deferral_lanes,
                run.steps);
            if (!refreshed) co_return refreshed;
            context.positions_dirty = true;
            auto replayed = co_await run.steps.poll_ctp_order_event(
                order_session, deferral_lanes, context, run.client, run.identity, run.session);
            if (!replayed) co_return replayed;
        }
        auto orders_published = co_await run.steps.publish_ctp_order(order_session, run.client,
                                                                     run.identity, run.session);
        if (!orders_published) co_return orders_published;
    }
    // Between the front's position queries the rows follow the market's last trades: marked
    // with every rebuild, and at most once a mark interval as prices come. A mark is a new
    // revision of the session's snapshot, which the desktop program's settlement readers take the
    // positions from; it changes no account, so only the packets go out again.
    bool marked = false;
    if (context.account_state &&
        context.account_state->revision < std::numeric_limits<std::uint32_t>::max()) {
        const auto now = async::clock_of(co_await asio::this_coro::executor).now();
        if (context.positions_dirty ||
            now - context.positions_marked_at >= kCtpPositionMarkInterval) {
            context.positions_marked_at = now;
            for (auto& packet : context.account_state->positions)
                marked = domain::accounts::mark_ctp_positions(packet, context.market.last_prices,
                                                              context.market.catalogue) ||
                         marked;
            if (marked) ++context.account_state->revision;
        }
    }
    if (!context.positions_dirty && !marked) co_return Ok;

    if (auto lane = native::check_ctp_order_lane(*run.session.callback_state); !lane)
        co_return lane;
    if (!context.account_state) co_return Err(ctp_error("accountAuthority"));
    auto subject = nats::trade_position_evt_subject(run.identity);
    if (!subject) co_return Err(std::move(subject).error());
    auto publishing =
        publish_position_packets(*context.account_state, run.client, std::move(*subject));
    auto published = position_stage_outcome(co_await deadline::run_ctp_stage(
        stages::kPositionPublication, std::move(publishing), run.span));
    if (!published) co_return published;
    auto flushing = flush_position_packets(run.client);
    auto flushed = position_stage_outcome(co_await deadline::run_ctp_stage(
        stages::kPositionPublicationFlush, std::move(flushing), run.span));
    if (!flushed) co_return flushed;
    if (auto lane = native::check_ctp_order_lane(*run.session.callback_state); !lane)
        co_return lane;
    // The account values reach the process-wide store only once their packets were delivered.
    if (context.positions_dirty && run.accounts != nullptr) {
        auto guard = run.accounts->lock_account_state();
        (void)guard.reset_account_store(context.account_state->account_records);
    }
    context.positions_dirty = false;
    co_return Ok;
}

Result<void> sweep_stale_ctp_orders(orders::CtpOrderSession& order_session,
                                    std::chrono::steady_clock::time_point now) {
    orders::CtpOrderRegistry& registry = order_session.registry;
    std::set<std::string, std::less<>> stale;
    for (const auto& [request_id, request] : registry.in_flight_requests) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - request.sent_at);
        if (waited >= kCtpOutcomeWait) stale.insert(request.order_reference);
    }
    for (const std::string& reference : stale) {
        if (auto flagged = orders::flag_ctp_order_entry(registry, reference); !flagged)
            return flagged;
        if (auto stored = orders::store_ctp_order_error(registry, reference,
                                                        orders::ctp_order_unresolved(std::nullopt));
            !stored)
            return stored;
        registry.changed_orders.insert(reference);
    }
    if (stale.empty()) return Ok;
    return Err(ctp_error("orderUnresolved"));
}

asio::awaitable<Result<void>> reply_ctp_session_ack(Result<void> result, const NatsClient& client,
                                                    const std::string& reply_to,
                                                    std::optional<deadline::CtpLogSpan> span) {
    auto ack = result ? nats::NatsAck<nats::EmptyData>::success(nats::EmptyData{})
                      : nats::NatsAck<nats::EmptyData>::failure(std::move(result).error());
    co_return co_await publish_session_ack(stages::kAccountSessionAck, client, reply_to,
                                           std::move(ack), std::move(span));
}

ozmira_shared::dtos::accounts::SettlementSession ctp_settlement_session(
    const CtpAccountState& state) {
    return {state.session_id, state.revision,  state.trading_day,   state.readiness,
            state.error_key,  state.statement, state.statement_day, state.statement_id,
            state.accounts,   state.positions};
}

namespace {

bool names_this_worker(const nats::nats_payload::AuthDisconnectRequest& target,
                       const WorkerRuntimeIdentity& worker) {
    return target.adapter_type == worker.adapter_type &&
           target.connection_id == worker.connection_id &&
           target.worker_generation == worker.worker_generation;
}

// The request's answer when it cannot be served as asked; the session goes on unless the answer
// itself fails.
asio::awaitable<Result<void>> refuse_account_session_request(CtpReason reason, CtpSessionRun& run,
                                                             const std::string& reply_to) {
    Result<void> refused = Err(ctp_error(reason));
    co_return co_await reply_ctp_session_ack(std::move(refused), run.client, reply_to, run.span);
}

// The account state as it stands, answered only once the pending positions went out, the trading
// day still holds and the callback state is healthy; a failure of any of these ends the session
// unanswered.
asio::awaitable<Result<void>> reply_settlement_snapshot(CtpSessionRun& run,
                                                        const std::string& reply_to) {
    auto published = co_await publish_ctp_positions(run);
    if (!published) co_return published;
    if (!run.context.account_state) co_return Err(ctp_error("reconciliationRequired"));
    auto day = co_await accounts::poll_ctp_account_event(run.session,
                                                         run.context.account_state->trading_day);
    if (!day) co_return day;
    if (auto healthy = native::check_ctp_session_health(*run.session.callback_state); !healthy)
        co_return healthy;
    auto ack = nats::NatsAck<ozmira_shared::dtos::accounts::SettlementSession>::success(
        ctp_settlement_session(*run.context.account_state));
    co_return co_await publish_session_ack(stages::kAccountSessionAck, run.client, reply_to,
                                           std::move(ack), run.span);
}

bool holds_a_position(const CtpAccountState& state) {
    return std::any_of(state.position_records.begin(), state.position_records.end(),
                       [](const CtpPositionRecord& record) { return record.position != 0; });
}

// After a confirmation: what arrived meanwhile goes out in arrival order, the instruments are
// loaded once a position needs them, and the new state's position packet is built and marked for
// the next publication.
asio::awaitable<Result<void>> follow_up_confirmation(native::CtpEventLanes& side_lanes,
                                                     CtpSessionRun& run) {
    CtpSessionContext& context = run.context;
    auto replayed = co_await replay_side_lanes(side_lanes, run);
    if (!replayed) co_return replayed;
    if (!context.market.catalogue_loaded && context.account_state &&
        holds_a_position(*context.account_state)) {
        auto loaded = co_await run.steps.query_ctp_instruments(context, run.session, side_lanes);
        if (!loaded) co_return loaded;
        auto caught_up = co_await replay_side_lanes(side_lanes, run);
        if (!caught_up) co_return caught_up;
    }
    if (!context.account_state) co_return Err(ctp_error("reconciliationRequired"));
    auto built =
        run.steps.publish_ctp_account_snapshot(*context.account_state, context.market.catalogue);
    if (!built) co_return built;
    context.positions_dirty = true;
    co_return Ok;
}

}  // namespace

asio::awaitable<Result<void>> handle_ctp_account_session_request(NatsMessage message,
                                                                 CtpSessionRun run) {
    if (message.reply.empty()) co_return Ok;
    const std::string reply_to = std::move(message.reply);
    // A body past the limit is refused before it is read.
    std::optional<nats::nats_payload::SettlementRequest> request;
    if (message.payload.size() <= kMaxCtpAccountSessionRequestBytes) {
        auto parsed = nats::nats_payload::parse_settlement_request(message.payload);
        if (parsed) request = std::move(*parsed);
    }
    if (!request || !names_this_worker(request->target, run.worker))
        co_return co_await refuse_account_session_request("staleSession", run, reply_to);
    if (!run.context.account_state)
        co_return co_await refuse_account_session_request("reconciliationRequired", run, reply_to);
    if (!request->decision) co_return co_await reply_settlement_snapshot(run, reply_to);

    auto confirm =
        accounts::ctp_stale_account_session(*run.context.account_state, *request->decision);
    if (!confirm) {
        Result<void> refused = Err(std::move(confirm).error());
        co_return co_await reply_ctp_session_ack(std::move(refused), run.client, reply_to,
                                                 run.span);
    }
    if (!*confirm) co_return co_await reply_settlement_snapshot(run, reply_to);

    // The lanes live for this one confirmation; whatever ends it discards them.
    native::CtpEventLanes side_lanes = native::new_ctp_event_lanes();
    auto confirmed = co_await accounts::confirm_ctp_settlement(
        *run.context.account_state, run.session, side_lanes, run.login, run.steps, run.span);
    if (!confirmed) {
        // The session ends with the confirmation's error once the request has it (or with the
        // answer's own error when even that fails).
        ozmira_shared::error::ApiError failure = confirmed.error();
        auto sent =
            co_await reply_ctp_session_ack(std::move(confirmed), run.client, reply_to, run.span);
        if (!sent) co_return sent;
        co_return Err(std::move(failure));
    }
    auto followed = co_await follow_up_confirmation(side_lanes, run);
    if (!followed) co_return followed;
    co_return co_await reply_settlement_snapshot(run, reply_to);
}

namespace {

// A subscription the session does not have: never ready.
asio::awaitable<std::optional<NatsMessage>> never_message() {
    async::Notify never;
    for (;;) co_await never.notified();
}

// The request a race's winner took off its subscription (none for the tick and the wake).
template <class Which>
std::optional<NatsMessage> taken_message(Which& which) {
    std::optional<NatsMessage> message;
    std::visit(
        [&](auto& value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<NatsMessage>>)
                message = std::move(value);
        },
        which);
    return message;
}

// The one-second tick: due at once, then on each whole period after the first; ticks missed while
// the loop was busy are skipped.
class CtpSessionTick {
public:
    explicit CtpSessionTick(async::Clock::time_point start) : next_(start) {}
    asio::awaitable<void> wait(async::Clock& clock) const { co_await clock.sleep_until(next_); }
    void taken(async::Clock::time_point now) {
        const auto behind = now - next_;
        next_ += kCtpTickPeriod * (behind / kCtpTickPeriod + 1);
    }

private:
    async::Clock::time_point next_;
};

std::size_t random_start(std::mt19937& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

}  // namespace

asio::awaitable<Result<void>> run_ctp_authenticated_session(CtpSessionRun run,
                                                            NatsSubscription& ready,
                                                            NatsSubscription& logins) {
    CtpSessionContext& context = run.context;
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    CtpSessionTick tick(clock.now());
    std::mt19937 rng(std::random_device{}());
    std::vector<NatsSubscription*> market;
    for (auto& subscription : context.market_subscriptions) {
        if (!subscription || !context.account_session_subscription)
            co_return Err(ctp_error("staleSession"));
        market.push_back(&*subscription);
    }
    for (;;) {
        if (auto healthy = native::check_ctp_session_health(*run.session.callback_state); !healthy)
            co_return healthy;
        auto published = co_await publish_ctp_positions(run);
        if (!published) co_return published;
        if (context.order_session) {
            auto swept = sweep_stale_ctp_orders(*context.order_session, clock.now());
            if (!swept) {
                auto outcomes = co_await run.steps.publish_ctp_order(
                    *context.order_session, run.client, run.identity, run.session);
                if (!outcomes) co_return outcomes;
                co_return swept;
            }
        }

        std::vector<NatsSubscription*> order_subjects;
        if (context.order_session) {
            for (auto* subscription :
                 {&context.order_session->outright_orders, &context.order_session->strategy_orders,
                  &context.order_session->amendment_checks}) {
                if (*subscription) order_subjects.push_back(&**subscription);
            }
        }
        // Every subscription is a branch of this one race: a request is taken off its
        // subscription only by the branch that wins, so none is taken and then dropped because
        // another source won (a race nested in a branch would take its winner's message and lose
        // it when the outer race went elsewhere). The order and market subjects are tried from a
        // random member on, so a busy one cannot starve the others.
        const std::size_t order_start = random_start(rng, 3);
        const std::size_t market_start = random_start(rng, 4);
        const auto order_member = [&](std::size_t k) {
            return order_subjects.size() == 3 ? order_subjects[(order_start + k) % 3]->next()
                                              : never_message();
        };
        const auto market_member = [&](std::size_t k) {
            return market[(market_start + k) % 4]->next();
        };
        auto wake = run.session.callback_state->notify().notified();
        // The account session requests come before the order subjects: one is answered in a
        // moment, with a deadline of 3 s, while order requests may follow each other at once and
        // hold the session two seconds each (an amendment's checks, at the front's pace), which
        // would keep a settlement read waiting past its deadline.
        auto next = co_await async::select(
            tick.wait(clock), context.account_session_subscription->next(), order_member(0),
            order_member(1), order_member(2), ready.next(), logins.next(), market_member(0),
            market_member(1), market_member(2), market_member(3), std::move(wake));
        const std::size_t which = next.index();
        std::optional<NatsMessage> message = taken_message(next);
        switch (which) {
            case 0: {  // the tick
                tick.taken(clock.now());
                if (!context.account_state) break;
                auto day = co_await accounts::poll_ctp_account_event(
                    run.session, context.account_state->trading_day);
                if (!day) co_return day;
                break;
            }
            case 1: {  // an account session request
                if (!message) co_return Err(ctp_error("connectionLost"));
                NatsMessage request = std::move(*message);
                auto handled = co_await handle_ctp_account_session_request(std::move(request), run);
                if (!handled) co_return handled;
                break;
            }
            case 2:
            case 3:
            case 4: {  // an order request
                if (!message) co_return Err(ctp_error("connectionLost"));
                if (!context.account_state) co_return Err(ctp_error("accountAuthority"));
                NatsMessage request = std::move(*message);
                auto handled = co_await run.steps.handle_ctp_order_message(
                    std::move(request), context, run.client, run.identity, run.session);
                if (!handled) co_return handled;
                break;
            }
            case 5:
            case 6: {  // a readiness probe, a repeated login
                const bool repeated_login = which == 6;
                if (!message) co_return Err(ctp_error("connectionLost"));
                if (message->reply.empty()) break;
                Result<void> answer = Ok;
                if (repeated_login) answer = Err(ctp_error("alreadyConnected"));
                auto sent = co_await reply_ctp_session_ack(std::move(answer), run.client,
                                                           message->reply, run.span);
                if (!sent) co_return sent;
                break;
            }
            case 7:
            case 8:
            case 9:
            case 10: {  // a market request
                if (!message) co_return Err(ctp_error("connectionLost"));
                if (message->reply.empty()) break;
                NatsMessage request = std::move(*message);
                const std::size_t member = (market_start + (which - 7)) % 4;
                const auto kind = static_cast<CtpMarketRequestKind>(member + 1);
                auto handled = co_await run.steps.run_ctp_market_session(
                    std::move(request), kind, context, run.client, run.identity, run.session);
                if (!handled) co_return handled;
                break;
            }
            default: {  // market data waiting in the callback state
                auto polled = co_await run.steps.poll_ctp_market_event(context, run.client,
                                                                       run.identity, run.session);
                if (!polled) co_return polled;
                break;
            }
        }
    }
}

asio::awaitable<Result<void>> publish_ctp_order_outcome(CtpSessionContext& context,
                                                        const NatsClient& client,
                                                        const WorkerIdentity& identity,
                                                        std::optional<deadline::CtpLogSpan> span) {
    if (!context.order_session) co_return Ok;
    co_return co_await orders::flush_ctp_order_outcomes(*context.order_session, client, identity,
                                                        std::move(span));
}

asio::awaitable<Result<void>> run_ctp_authenticated_phase(CtpSessionRun run,
                                                          NatsSubscription& ready,
                                                          NatsSubscription& logins) {
    auto session = co_await run_ctp_authenticated_session(run, ready, logins);
    auto outcome =
        co_await publish_ctp_order_outcome(run.context, run.client, run.identity, run.span);
    if (!session) co_return session;
    co_return outcome;
}

}  // namespace tessaro::adapters::ctp::services::lifecycle::authenticated_session

// The answer of an account session request with the account state.
OZMIRA_CODEC_INSTANTIATE(
    ozmira_shared::nats::NatsAck<ozmira_shared::dtos::accounts::SettlementSession>);
