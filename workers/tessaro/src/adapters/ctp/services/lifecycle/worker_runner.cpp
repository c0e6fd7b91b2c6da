#include "adapters/ctp/services/lifecycle/worker_runner.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <variant>

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/services/authentication/login.hpp"
#include "adapters/ctp/services/lifecycle/authenticated_session.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "api/events/event_writers.hpp"
#include "main/worker_identity.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/login_user_details.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/lifecycle/worker_disconnect.hpp"

OZMIRA_CODEC_EXTERN(
    ozmira_shared::nats::NatsAck<ozmira_shared::nats::nats_payload::LoginUserDetails>);

namespace tessaro::adapters::ctp::services::lifecycle::worker_runner {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace nats = ozmira_shared::nats;
namespace disconnect = tessaro::services::lifecycle::worker_disconnect;
using deadline::run_ctp_stage;
namespace stages = deadline::stages;
using nats::nats_client::NatsClient;
using nats::nats_client::NatsMessage;
using nats::nats_client::NatsSubscription;

namespace {

constexpr std::chrono::seconds kFlushLimit{5};

// The bridge check of start-up: load and check the bridge on a blocking thread, keep nothing.
asio::awaitable<Result<void>> check_bridge(std::filesystem::path executable) {
    const auto check = [executable = std::move(executable)]() -> Result<void> {
        auto dir = native::resolve_ctp_native_dir(executable);
        if (!dir) return Err(std::move(dir).error());
        auto library = native::load_ctp_bridge(*dir);
        if (!library) return Err(std::move(library).error());
        return Ok;  // the library is unloaded here
    };
    auto checked = co_await async::spawn_blocking(check);
    if (!checked) co_return Err(ctp_error("nativeFailure"));
    co_return std::move(*checked);
}

asio::awaitable<Result<NatsSubscription>> subscribe(NatsClient client, std::string subject) {
    auto subscription = client.subscribe(subject);
    if (!subscription) co_return Err(ctp_error("nativeFailure"));
    co_return std::move(*subscription);
}

asio::awaitable<Result<void>> flush(NatsClient client) {
    const bool flushed = co_await infra::messaging::flush_within(std::move(client), kFlushLimit);
    if (!flushed) co_return Err(ctp_error("nativeFailure"));
    co_return Ok;
}

// Publishes one bare acknowledgement; the CTP replies report their failures under CT0001.
template <class T>
asio::awaitable<Result<void>> reply(NatsClient client, std::string subject, nats::NatsAck<T> ack) {
    co_return nats::reply::publish_request_payload(client, subject, ack, "CT0001");
}

template <class T>
asio::awaitable<Result<void>> reply_in_stage(const NatsClient& client, const std::string& subject,
                                             nats::NatsAck<T> ack,
                                             const deadline::CtpLogSpan& span) {
    auto sent =
        co_await run_ctp_stage(stages::kNatsAck, reply(client, subject, std::move(ack)), span);
    if (!sent) co_return Err(std::move(sent).error());
    co_return std::move(*sent);
}

// The login's answer: the stage "nats_login_ack" whose work is the reply under its own "nats_ack".
template <class T>
asio::awaitable<Result<void>> reply_login_in_stage(const NatsClient& client,
                                                   const std::string& subject, nats::NatsAck<T> ack,
                                                   const deadline::CtpLogSpan& span) {
    auto sent = co_await run_ctp_stage(stages::kNatsLoginAck,
                                       reply_in_stage(client, subject, std::move(ack), span), span);
    if (!sent) co_return Err(std::move(sent).error());
    co_return std::move(*sent);
}

// A login refused after its validation: answered, then the runner ends (Ok once the answer left).
asio::awaitable<Result<void>> refuse_login(const NatsClient& client, const std::string& reply_to,
                                           ozmira_shared::error::ApiError error,
                                           const deadline::CtpLogSpan& span,
                                           bool login_answer = false) {
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    auto ack = nats::NatsAck<nats::EmptyData>::failure(std::move(error));
    if (login_answer)
        co_return co_await reply_login_in_stage(client, reply_to, std::move(ack), span);
    co_return co_await reply_in_stage(client, reply_to, std::move(ack), span);
}

// One subscription of the session under `stage`, then `flush_stage` when it is the last of its
// group; a refused one is CT0001.nativeFailure.
asio::awaitable<Result<NatsSubscription>> subscribe_in_stage(const NatsClient& client,
                                                             Result<std::string> subject,
                                                             const deadline::CtpStage& stage,
                                                             const deadline::CtpLogSpan& span) {
    if (!subject) co_return Err(std::move(subject).error());
    auto subscribed = co_await run_ctp_stage(stage, subscribe(client, std::move(*subject)), span);
    if (!subscribed) co_return Err(std::move(subscribed).error());
    co_return std::move(*subscribed);
}

asio::awaitable<Result<void>> flush_in_stage(const NatsClient& client,
                                             const deadline::CtpStage& stage,
                                             const deadline::CtpLogSpan& span) {
    auto flushed = co_await run_ctp_stage(stage, flush(client), span);
    if (!flushed) co_return Err(std::move(flushed).error());
    co_return std::move(*flushed);
}

// The four market subjects with the two empty subscription engines, and the account-session
// subject, in order, each group flushed.
asio::awaitable<Result<void>> subscribe_session_subjects(const NatsClient& client,
                                                         const WorkerIdentity& identity,
                                                         CtpSessionContext& context,
                                                         const deadline::CtpLogSpan& span) {
    const std::array builders = {
        nats::metadata_product_list_req_subject, nats::metadata_contract_list_req_subject,
        nats::mktdata_subscribe_req_subject, nats::mktdata_dom_subscribe_req_subject};
    for (std::size_t i = 0; i < builders.size(); ++i) {
        auto subscribed = co_await subscribe_in_stage(client, builders[i](identity),
                                                      stages::kMarketSubscribe, span);
        if (!subscribed) co_return Err(std::move(subscribed).error());
        context.market_subscriptions[i] = std::move(*subscribed);
    }
    // The owners' wanted sets start empty with every login.
    context.market.price_subscriptions = std::make_unique<marketdata::SubscriptionApi>();
    context.market.dom_subscriptions = std::make_unique<marketdata::SubscriptionApi>();
    auto market_flushed = co_await flush_in_stage(client, stages::kMarketSubscriptionFlush, span);
    if (!market_flushed) co_return market_flushed;
    auto account = co_await subscribe_in_stage(client, nats::account_session_req_subject(identity),
                                               stages::kAccountSessionSubscribe, span);
    if (!account) co_return Err(std::move(account).error());
    context.account_session_subscription = std::move(*account);
    co_return co_await flush_in_stage(client, stages::kAccountSessionFlush, span);
}

// The session's subjects subscribed while the login's callbacks are still read as its stages
// read them: the front goes on sending an instrument status for each of its instruments after
// the login, at its line's pace, and the subscriptions and their flushes take round trips to the
// server in which nobody else would take them off the lane, which holds only 1,024. A disconnect
// or a fault meanwhile is the answer.
asio::awaitable<Result<void>> subscribe_while_reading_the_login(const NatsClient& client,
                                                                const WorkerIdentity& identity,
                                                                CtpSessionContext& context,
                                                                native::CtpNativeSession& session,
                                                                const deadline::CtpLogSpan& span) {
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    // No callback has kind 0: the read ends only with a failure.
    auto read = authentication::on_ctp_login_callback(*session.callback_state, 0, 0, 0, span,
                                                      &session.instrument_statuses);
    auto raced = co_await async::select(subscribe_session_subjects(client, identity, context, span),
                                        std::move(read));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    auto failed = std::get<1>(std::move(raced));
    if (!failed) co_return Err(std::move(failed).error());
    co_return Err(ctp_error("nativeFailure"));
}

// The end of an authenticated session: the outcome step once more, then "disconnected" on
// sys.conn.evt and a flush. The session's error wins, then the outcome's; a failed announcement
// wins over both.
asio::awaitable<Result<void>> end_ctp_session(const NatsClient& client,
                                              const WorkerIdentity& identity,
                                              const WorkerRuntimeIdentity& worker,
                                              CtpSessionContext& context, Result<void> session,
                                              const deadline::CtpLogSpan& span) {
    auto outcome =
        co_await authenticated_session::publish_ctp_order_outcome(context, client, identity, span);
    const nats::nats_payload::AuthDisconnectRequest target{
        worker.adapter_type, worker.connection_id, worker.worker_generation};
    auto status = api::events::event_writers::serialize_target_status(
        target, nats::nats_payload::ConnectionStatus::disconnected);
    if (!status) co_return Err(ctp_error("nativeFailure"));
    auto subject = nats::sys_conn_evt_subject(identity);
    if (!subject) co_return Err(std::move(subject).error());
    const auto announce = [](NatsClient c, std::string to,
                             std::string body) -> asio::awaitable<Result<void>> {
        if (!c.publish(to, body)) co_return Err(ctp_error("nativeFailure"));
        co_return Ok;
    };
    auto announcing = announce(client, std::move(*subject), std::move(*status));
    auto published =
        co_await run_ctp_stage(stages::kNatsDisconnectStatus, std::move(announcing), span);
    if (!published) co_return Err(std::move(published).error());
    if (!*published) co_return std::move(*published);
    auto flushed = co_await flush_in_stage(client, stages::kNatsDisconnectFlush, span);
    if (!flushed) co_return flushed;
    if (!session) co_return session;
    co_return outcome;
}

}  // namespace

asio::awaitable<Result<void>> run_ctp_worker(
    NatsClient client, const AppConfig& config, const infra::process::TerminationSignal& signal,
    std::optional<native::CtpNativeSession>& native_session, deadline::CtpLogSpan span,
    CtpWorkerSetup setup) {
    const CtpSessionSteps& steps =
        setup.steps != nullptr ? *setup.steps : program_ctp_session_steps();
    auto identity = build_worker_identity(config.tessaro, config.broker_instance);
    if (!identity) co_return Err(std::move(identity).error());
    auto worker = read_worker_runtime_identity(config);
    if (!worker) co_return Err(std::move(worker).error());
    if (!setup.executable) {
        auto executable = native::current_executable_path();
        if (!executable) co_return Err(std::move(executable).error());
        setup.executable = std::move(*executable);
    }

    auto bridge =
        co_await run_ctp_stage(stages::kNativeLibraryLoad, check_bridge(*setup.executable), span);
    if (!bridge) co_return Err(std::move(bridge).error());
    if (!*bridge) co_return Err(std::move(*bridge).error());

    auto listener =
        co_await run_ctp_stage(stages::kNatsDisconnectSubscribe,
                               disconnect::subscribe_shared_disconnect(client, config), span);
    if (!listener) co_return Err(std::move(listener).error());
    if (!*listener) co_return Err(std::move(*listener).error());

    std::vector<NatsSubscription> subscriptions;
    for (auto build : {nats::sys_ready_req_subject, nats::auth_login_req_subject}) {
        auto subject = build(*identity);
        if (!subject) co_return Err(std::move(subject).error());
        auto subscribed = co_await run_ctp_stage(stages::kNatsSubscribe,
                                                 subscribe(client, std::move(*subject)), span);
        if (!subscribed) co_return Err(std::move(subscribed).error());
        if (!*subscribed) co_return Err(std::move(*subscribed).error());
        subscriptions.push_back(std::move(**subscribed));
    }
    NatsSubscription& ready = subscriptions[0];
    NatsSubscription& logins = subscriptions[1];

    auto flushed = co_await run_ctp_stage(stages::kNatsSubscriptionFlush, flush(client), span);
    if (!flushed) co_return Err(std::move(flushed).error());
    if (!*flushed) co_return Err(std::move(*flushed).error());

    deadline::log_ctp_event(span, logging::Level::Info, kTarget,
                            "CTP worker ready; native initialization requires consent");

    // What a login leaves for the session's end, which runs after the race whichever branch won.
    std::optional<login::CtpValidatedLogin> validated;
    std::optional<CtpSessionContext> context;
    bool authenticated = false;

    // The login procedure of one validated login; Ok once a refusal was answered, else the
    // phase's error, or the authenticated phase's result.
    const auto run_login = [&](std::string reply_to) -> asio::awaitable<Result<void>> {
        auto started = co_await native_session::start_ctp_native_session_for(
            validated->configuration, *setup.executable, span);
        if (!started) {
            auto refusal = std::move(started).error();
            co_return co_await refuse_login(client, reply_to, std::move(refusal), span);
        }
        native_session.emplace(std::move(*started));

        auto login_result = co_await steps.run_ctp_login_stages(*native_session, *validated, span);
        if (!login_result) {
            auto refusal = std::move(login_result).error();
            co_return co_await refuse_login(client, reply_to, std::move(refusal), span,
                                            /*login_answer=*/true);
        }

        context.emplace();
        auto subscribed = co_await subscribe_while_reading_the_login(client, *identity, *context,
                                                                     *native_session, span);
        if (!subscribed) {
            // The login is answered with the cause rather than left to its caller's deadline.
            auto refusal = subscribed.error();
            auto sent = co_await refuse_login(client, reply_to, std::move(refusal), span);
            if (!sent) co_return sent;
            co_return subscribed;
        }

        native_session->login_result = *login_result;
        authenticated_session::CtpSessionRun run{*context, client,     *identity, *native_session,
                                                 *worker,  *validated, steps,     span};
        run.accounts = setup.accounts;
        auto accounts = co_await authenticated_session::bring_up_ctp_session(run);
        if (!accounts) {
            auto refusal = std::move(accounts).error();
            co_return co_await refuse_login(client, reply_to, std::move(refusal), span);
        }

        nats::nats_payload::LoginUserDetails details{std::move(*accounts)};
        auto ack = nats::NatsAck<nats::nats_payload::LoginUserDetails>::success(std::move(details));
        auto acknowledged = co_await reply_login_in_stage(client, reply_to, std::move(ack), span);
        if (!acknowledged) co_return acknowledged;
        authenticated = true;
        co_return co_await authenticated_session::run_ctp_authenticated_phase(run, ready, logins);
    };

    // Readiness and login requests are served by a loop of their own, so the disconnect handler
    // runs as one wait for the whole run: an accepted request whose acknowledgement has left must
    // end the run even when commands keep arriving while the client is flushed.
    const auto serve_commands = [&]() -> asio::awaitable<Result<void>> {
        for (;;) {
            auto which = co_await async::select(ready.next(), logins.next());
            if (which.index() == 0) {
                auto message = std::get<0>(std::move(which));
                if (!message) co_return Err(ctp_error("nativeFailure"));
                if (message->reply.empty()) continue;
                auto sent = co_await reply_in_stage(
                    client, message->reply,
                    nats::NatsAck<nats::EmptyData>::success(nats::EmptyData{}), span);
                if (!sent) co_return sent;
                continue;
            }
            auto message = std::get<1>(std::move(which));
            if (!message) co_return Err(ctp_error("nativeFailure"));
            if (message->reply.empty()) continue;
            if (native_session) {
                auto refusal = ctp_error("alreadyConnected");
                auto sent = co_await refuse_login(client, message->reply, std::move(refusal), span);
                if (!sent) co_return sent;
                continue;
            }
            auto checked = login::validate_ctp_login_request(
                message->payload, *worker, login::ctp_profile_sources_for(*setup.executable));
            if (!checked) {
                auto refusal = std::move(checked).error();
                auto sent = co_await refuse_login(client, message->reply, std::move(refusal), span);
                if (!sent) co_return sent;
                continue;
            }
            validated.emplace(std::move(*checked));
            // A worker serves one validated login: from here it enters the session or ends.
            co_return co_await run_login(std::move(message->reply));
        }
    };

    auto ended = co_await async::select(disconnect::handle_shared_disconnect_request(**listener),
                                        signal.received(), serve_commands());
    Result<void> session = Ok;
    switch (ended.index()) {
        case 0:
            session = std::get<0>(std::move(ended));
            break;
        case 1:
            break;
        default:
            session = std::get<2>(std::move(ended));
            break;
    }
    if (!authenticated) co_return session;
    co_return co_await end_ctp_session(client, *identity, *worker, *context, std::move(session),
                                       span);
}

}  // namespace tessaro::adapters::ctp::services::lifecycle::worker_runner

// The login acknowledgement with its trader accounts.
OZMIRA_CODEC_INSTANTIATE(
    ozmira_shared::nats::NatsAck<ozmira_shared::nats::nats_payload::LoginUserDetails>);
