#include "adapters/ctp/services/lifecycle/runner.hpp"

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "adapters/ctp/services/lifecycle/worker_runner.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::runner {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
using deadline::CtpLogSpan;
using deadline::log_ctp_event;

namespace {
CtpLogSpan probe_span() {
    return CtpLogSpan{"ctp_native_probe", {{"adapter_type", "ctp"}}};
}
}  // namespace

asio::awaitable<Result<void>> run_ctp_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal,
    tessaro::state::accounts::account_state::AccountStateStore& accounts) {
    const CtpLogSpan span{"ctp_worker",
                          {{"adapter_type", "ctp"}, {"connection_id", config.broker_instance}}};
    std::optional<native::CtpNativeSession> native_session;
    worker_runner::CtpWorkerSetup setup;
    setup.accounts = &accounts;
    Result<void> outcome = co_await worker_runner::run_ctp_worker(std::move(client), config, signal,
                                                                  native_session, span, setup);

    {
        auto guard = accounts.lock_account_state();
        (void)guard.reset_account_store({});
    }

    Result<void> released = Ok;
    if (native_session) {
        released = co_await native_session::release_ctp_native(std::move(*native_session), span);
        native_session.reset();
    }
    if (!outcome) co_return outcome;
    co_return released;
}

asio::awaitable<Result<native::CtpNativeSession>> start_ctp_native_probe_session(
    std::filesystem::path native_dir) {
    std::optional<CtpLogSpan> span = probe_span();
    auto session =
        co_await native::start_ctp_native_owner(std::move(native_dir), 1, std::move(span));
    co_return session;
}

asio::awaitable<Result<void>> run_ctp_native_probe() {
    const auto span = probe_span();
    auto executable = native::current_executable_path();
    if (!executable) co_return Err(std::move(executable).error());
    auto native_dir = native::resolve_ctp_native_dir(*executable);
    if (!native_dir) co_return Err(std::move(native_dir).error());

    auto session = co_await start_ctp_native_probe_session(std::move(*native_dir));
    if (!session) co_return Err(std::move(session).error());
    log_ctp_event(
        span, logging::Level::Info, kTarget,
        "CTP native probe created both API objects without Init or login",
        {{"trader_version", session->trader_version}, {"md_version", session->md_version}});

    if (auto healthy = native::check_ctp_session_health(*session->callback_state); !healthy) {
        // The session is dropped without waiting for its release: the owner thread winds down
        // alone.
        co_return Err(std::move(healthy).error());
    }
    auto released = co_await native_session::release_ctp_native(std::move(*session), span);
    if (!released) co_return released;
    log_ctp_event(span, logging::Level::Info, kTarget,
                  "CTP native probe released both API objects");
    co_return Ok;
}

}  // namespace tessaro::adapters::ctp::services::lifecycle::runner
