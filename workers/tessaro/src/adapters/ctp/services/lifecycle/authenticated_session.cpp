#include "adapters/ctp/services/lifecycle/authenticated_session.hpp"

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/services/accounts/session.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "api/events/event_writers.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"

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
    const bool flushed = co_await infra::messaging::flush_within(
        std::move(client), stages::kPositionPublicationFlush.deadline);
    if (!flushed) co_return Err(ctp_error("connectionLost"));
    co_return Ok;
}

// One bare acknowledgement of the session, under "nats_ack".
template <class T>
asio::awaitable<Result<void>> session_reply(const NatsClient& client, const std::string& subject,
                                            nats::NatsAck<T> ack,
                                            const std::optional<deadline::CtpLogSpan>& span) {
    const auto send = [](NatsClient c, std::string to,
                         nats::NatsAck<T> a) -> asio::awaitable<Result<void>> {
        co_return nats::reply::publish_request_payload(c, to, a, "CT0001");
    };
    auto sending = send(client, subject, std::move(ack));
    auto sent = co_await deadline::run_ctp_stage(stages::kNatsAck, std::move(sending), span);
    if (!sent) co_return Err(std::move(sent).error());
    co_return std::move(*sent);
}

// Flattens a stage's result around a step's result.
template <class T>
Result<T> stage_outcome(Result<Result<T>> staged) {
    if (!staged) return Err(std::move(staged).error());
    return std::move(*staged);
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> bring_up_ctp_session(CtpSessionRun run) {
    if (!run.session.login_result) co_return Err(ctp_error("staleSession"));
    const std::string trading_day = run.session.login_result->trading_day;
    std::optional<native::CtpEventLanes> side_lanes = native::new_ctp_event_lanes();

    auto state = co_await run.steps.run_ctp_account_session(run.session, *side_lanes, run.login,
                                                            trading_day);
    if (!state) co_return Err(std::move(state).error());

    for (native::CtpEventLane* lane : {&side_lanes->trade_control, &side_lanes->quote}) {
        while (auto event = lane->pop()) {
            native::CtpNativeEvent set_aside = std::move(*event);
            auto published = co_await run.steps.publish_ctp_market_data(
                std::move(set_aside), run.context, run.client, run.identity, run.session);
            if (!published) co_return Err(std::move(published).error());
        }
    }
    side_lanes.reset();

    if (!run.context.instruments_loaded) {
        auto loaded = co_await run.steps.query_ctp_instruments(run.context, run.session);
        if (!loaded) co_return Err(std::move(loaded).error());
    }
    auto built = run.steps.publish_ctp_account_snapshot(*state, run.context.instrument_catalogue);
    if (!built) co_return Err(std::move(built).error());
    auto day = co_await accounts::poll_ctp_account_event(run.session, trading_day);
    if (!day) co_return Err(std::move(day).error());
    std::vector<std::string> accounts = state->accounts;

    auto order_session = co_await orders::subscribe_ctp_order_subjects(
        *state, run.client, run.identity, run.session, run.worker, run.span);
    if (!order_session) co_return Err(std::move(order_session).error());
    auto outcome = co_await run.steps.poll_ctp_order_outcome(*order_session, run.session);
    if (!outcome) co_return Err(std::move(outcome).error());
    auto events = co_await run.steps.poll_ctp_order_event(*order_session, run.client, run.identity,
                                                          run.session);
    if (!events) co_return Err(std::move(events).error());

    run.context.order_session = std::move(*order_session);
    run.context.account_state = std::move(*state);
    run.context.positions_dirty = true;
    auto published = co_await publish_ctp_positions(run);
    if (!published) co_return Err(std::move(published).error());
    co_return accounts;
}

asio::awaitable<Result<void>> publish_ctp_positions(CtpSessionRun run) {
    if (!run.context.positions_dirty || !run.context.account_state) co_return Ok;
    auto subject = nats::trade_position_evt_subject(run.identity);
    if (!subject) co_return Err(std::move(subject).error());
    auto publishing =
        publish_position_packets(*run.context.account_state, run.client, std::move(*subject));
    auto published = stage_outcome(co_await deadline::run_ctp_stage(
        stages::kPositionPublication, std::move(publishing), run.span));
    if (!published) co_return published;
    auto flushing = flush_position_packets(run.client);
    auto flushed = stage_outcome(co_await deadline::run_ctp_stage(stages::kPositionPublicationFlush,
                                                                  std::move(flushing), run.span));
    if (!flushed) co_return flushed;
    run.context.account_state->positions.clear();
    run.context.positions_dirty = false;
    co_return Ok;
}

asio::awaitable<Result<void>> run_ctp_authenticated_session(CtpSessionRun run,
                                                            NatsSubscription& ready,
                                                            NatsSubscription& logins) {
    if (!run.context.order_session || !run.context.order_session->outright_orders ||
        !run.context.order_session->strategy_orders || !run.context.order_session->amendment_checks)
        co_return Err(ctp_error("staleSession"));
    auto& order_session = *run.context.order_session;
    for (;;) {
        if (auto healthy = native::check_ctp_session_health(*run.session.callback_state); !healthy)
            co_return healthy;
        auto published = co_await publish_ctp_positions(run);
        if (!published) co_return published;

        auto next = co_await async::select(
            order_session.outright_orders->next(), order_session.strategy_orders->next(),
            order_session.amendment_checks->next(), ready.next(), logins.next());
        std::optional<NatsMessage> message;
        std::visit([&](auto& value) { message = std::move(value); }, next);
        if (!message) co_return Err(ctp_error("connectionLost"));
        switch (next.index()) {
            case 0:
            case 1:
            case 2: {
                NatsMessage request = std::move(*message);
                auto handled = co_await run.steps.handle_ctp_order_message(
                    std::move(request), run.context, run.client, run.identity, run.session);
                if (!handled) co_return handled;
                break;
            }
            default: {
                if (message->reply.empty()) break;
                // Named before the co_await: g++ 12 can destroy a temporary of a co_await
                // expression twice.
                auto ack =
                    next.index() == 3
                        ? nats::NatsAck<nats::EmptyData>::success(nats::EmptyData{})
                        : nats::NatsAck<nats::EmptyData>::failure(ctp_error("alreadyConnected"));
                auto sent =
                    co_await session_reply(run.client, message->reply, std::move(ack), run.span);
                if (!sent) co_return sent;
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
