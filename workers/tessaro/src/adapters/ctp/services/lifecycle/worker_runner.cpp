#include "adapters/ctp/services/lifecycle/worker_runner.hpp"

#include <chrono>
#include <variant>

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "main/worker_identity.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/lifecycle/worker_disconnect.hpp"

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
asio::awaitable<Result<void>> check_bridge() {
    const auto check = []() -> Result<void> {
        auto executable = native::current_executable_path();
        if (!executable) return Err(std::move(executable).error());
        auto dir = native::resolve_ctp_native_dir(*executable);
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

}  // namespace

asio::awaitable<Result<void>> run_ctp_worker(
    NatsClient client, const AppConfig& config, const infra::process::TerminationSignal& signal,
    std::optional<native::CtpNativeSession>& native_session, deadline::CtpLogSpan span) {
    (void)native_session;  // the native login procedure is what fills it
    auto identity = build_worker_identity(config.tessaro, config.broker_instance);
    if (!identity) co_return Err(std::move(identity).error());
    auto worker = read_worker_runtime_identity(config);
    if (!worker) co_return Err(std::move(worker).error());

    auto bridge = co_await run_ctp_stage(stages::kNativeLibraryLoad, check_bridge(), span);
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
    NatsSubscription& login = subscriptions[1];

    auto flushed = co_await run_ctp_stage(stages::kNatsSubscriptionFlush, flush(client), span);
    if (!flushed) co_return Err(std::move(flushed).error());
    if (!*flushed) co_return Err(std::move(*flushed).error());

    deadline::log_ctp_event(span, logging::Level::Info, kTarget,
                            "CTP worker ready; native initialization requires consent");

    // Readiness and login requests are served by a loop of their own, so the disconnect handler
    // runs as one wait for the whole run: an accepted request whose acknowledgement has left must
    // end the run even when commands keep arriving while the client is flushed.
    const auto serve_commands = [&]() -> asio::awaitable<Result<void>> {
        for (;;) {
            auto which = co_await async::select(ready.next(), login.next());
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
            // A valid login would start the native session and run the login stages; until that
            // procedure is here, it is refused like an unavailable native runtime.
            auto validated = login::validate_ctp_login_request(
                message->payload, *worker, login::installed_ctp_profile_sources());
            auto refusal =
                validated ? ctp_error("nativeUnavailable") : std::move(validated).error();
            auto sent = co_await reply_in_stage(
                client, message->reply, nats::NatsAck<nats::EmptyData>::failure(std::move(refusal)),
                span);
            if (!sent) co_return sent;
        }
    };

    auto ended = co_await async::select(disconnect::handle_shared_disconnect_request(**listener),
                                        signal.received(), serve_commands());
    switch (ended.index()) {
        case 0:
            co_return std::get<0>(std::move(ended));
        case 1:
            co_return Ok;
        default:
            co_return std::get<2>(std::move(ended));
    }
}

}  // namespace tessaro::adapters::ctp::services::lifecycle::worker_runner
