#include "run/run_worker.hpp"

#include <cstdlib>

#include "adapters/cqg/services/lifecycle/runner.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/services/lifecycle/runner.hpp"
#include "adapters/vkm/services/lifecycle/runner.hpp"
#include "api/accounts/snapshot_api.hpp"
#include "main/config_cache.hpp"
#include "main/config_watch.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/orders/operation_registry.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace nats_client = ozmira_shared::nats::nats_client;

namespace {

// One address of the list with its user information replaced.
std::string one_address_for_log(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", authority);
    const std::size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(url);
    return std::string(url.substr(0, authority)) + "***" + std::string(url.substr(at));
}

}  // namespace

std::string url_for_log(std::string_view url) {
    // The setting may list several servers, separated by commas, each with credentials of its own.
    std::string shown;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = url.find(',', begin);
        shown += one_address_for_log(url.substr(begin, comma - begin));
        if (comma == std::string_view::npos) break;
        shown += ',';
        begin = comma + 1;
    }
    return shown;
}

namespace {

// The connection's socket is read on the worker's runtime: a command reaches its handler where it
// was read, with no hand-over from the library's reader and delivery threads.
nats_client::NatsClientSettings client_settings(const AppConfig& config,
                                                const asio::any_io_executor& runtime) {
    nats_client::NatsClientSettings settings;
    settings.url = config.nats_url;
    settings.event_loop = runtime;
    if (const char* secret = std::getenv(std::string(kNatsTokenVariable).c_str())) {
        settings.user = std::string(nats_client::kLocalNatsUser);
        settings.password = secret;
    }
    return settings;
}

// Aborts the responder on every way out of the dispatch.
struct ResponderGuard {
    async::TaskHandle<void> task;
    ~ResponderGuard() { task.abort(); }
};

}  // namespace

asio::awaitable<Result<void, WorkerError>> run_worker(
    const infra::process::TerminationSignal& signal) {
    // Off the runtime's threads and raced with the stop: the file may be slow to read (a pipe, a
    // stalled network folder), and a stop asked for meanwhile must not wait for it.
    auto loading = async::spawn_blocking([] { return load_app_config(); });
    auto loaded = co_await signal.during_start_up(std::move(loading));
    if (!loaded) {
        OZ_LOG_INFO(kTarget, "tessaro received shutdown signal during start-up");
        co_return Ok;
    }
    if (!*loaded) co_return Err(WorkerError::configuration(ConfigError{loaded->error().detail}));
    auto config = std::move(**loaded);
    if (!config) co_return Err(WorkerError::configuration(std::move(config).error()));

    auto runtime_identity = read_worker_runtime_identity(*config);
    if (!runtime_identity)
        co_return Err(WorkerError::nats_client(std::move(runtime_identity).error()));

    auto registry = services::orders::operation_registry::new_operation_registry(*runtime_identity);
    if (!registry) co_return Err(WorkerError::nats_client(std::move(registry).error()));

    if (config->ctp_native_probe) {
        if (config->tessaro != "ctp") {
            co_return Err(WorkerError::ctp_adapter(adapters::ctp::ctp_error("nativeUnavailable")));
        }
        auto probed = co_await adapters::ctp::services::lifecycle::runner::run_ctp_native_probe();
        if (!probed) co_return Err(WorkerError::ctp_adapter(std::move(probed).error()));
        co_return Ok;
    }

    if (logging::log_enabled(logging::Level::Info, kTarget)) {
        const logging::LogField fields[] = {{"tessaro", config->tessaro},
                                            {"broker_instance", config->broker_instance},
                                            {"nats_url", url_for_log(config->nats_url)}};
        logging::log_event(logging::Level::Info, kTarget, "starting tessaro", fields);
    }

    // A hand edit of "config.yaml" reaches the handlers' next message. A folder that cannot be
    // watched leaves the desktop program's endpoints update as the one refresh.
    auto config_watch = ConfigFileWatch::start(process_config_sources().config_file,
                                               [] { process_config_cache().invalidate(); });
    if (!config_watch) {
        OZ_LOG_WARN(kTarget, "config.yaml is not watched error={}", config_watch.error());
    }

    // The worker reconnects without limit and never consults a started-server gate: that check
    // belongs to the desktop program, which owns the server.
    // The executor is taken in a statement of its own: g++ 12 mishandles temporaries of a full
    // expression that also holds a co_await.
    const auto executor = co_await asio::this_coro::executor;
    auto manager =
        nats_client::NatsConnectionManager::new_disconnected(client_settings(*config, executor));
    // A server that does not answer holds each connect attempt for its whole time-out: a stop
    // asked for meanwhile ends the run at once.
    auto connecting = manager->client();
    auto connected = co_await signal.during_start_up(std::move(connecting));
    if (!connected) {
        OZ_LOG_INFO(kTarget, "tessaro received shutdown signal during start-up");
        co_return Ok;
    }
    auto& client = *connected;
    if (!client) co_return Err(WorkerError::nats_client(std::move(client).error()));
    OZ_LOG_INFO(kTarget, "connected to NATS");

    auto identity = build_worker_identity(config->tessaro, config->broker_instance);
    if (!identity) co_return Err(WorkerError::nats_client(std::move(identity).error()));
    auto snapshot_subject = ozmira_shared::nats::account_snapshot_req_subject(*identity);
    if (!snapshot_subject)
        co_return Err(WorkerError::nats_client(std::move(snapshot_subject).error()));
    auto snapshot_subscription = client->subscribe(*snapshot_subject);
    if (!snapshot_subscription) {
        co_return Err(
            WorkerError::nats_client(ozmira_shared::error::api_error_from_code("NT0003")));
    }

    auto& accounts = state::accounts::account_state::process_account_store();
    ResponderGuard responder;
    responder.task = async::spawn(
        executor, api::accounts::snapshot_api::serve_account_snapshot(
                      *client, *snapshot_subject, std::move(*snapshot_subscription), accounts));

    if (config->tessaro == "vkm") {
        auto ran = co_await adapters::vkm::services::lifecycle::runner::run_vkm_adapter(
            *client, *config, signal);
        if (!ran) co_return Err(WorkerError::vkm_adapter(std::move(ran).error()));
    } else if (config->tessaro == "cqg") {
        auto ran = co_await adapters::cqg::services::lifecycle::runner::run_cqg_adapter(
            *client, *config, signal);
        if (!ran) co_return Err(WorkerError::cqg_adapter(std::move(ran).error()));
    } else if (config->tessaro == "ctp") {
        auto ran = co_await adapters::ctp::services::lifecycle::runner::run_ctp_adapter(
            *client, *config, signal, accounts);
        if (!ran) co_return Err(WorkerError::ctp_adapter(std::move(ran).error()));
    } else {
        // A worker that serves nothing must not look like one that ran and ended normally: the
        // desktop program started it for a connection it then cannot reach.
        if (logging::log_enabled(logging::Level::Warn, kTarget)) {
            const logging::LogField fields[] = {{"tessaro", config->tessaro}};
            logging::log_event(logging::Level::Warn, kTarget, "no adapter registered for broker",
                               fields);
        }
        co_return Err(WorkerError::configuration(
            ConfigError{"no adapter registered for broker \"" + config->tessaro + "\""}));
    }
    co_return Ok;
}

}  // namespace tessaro
