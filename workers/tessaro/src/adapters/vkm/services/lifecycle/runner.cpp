#include "adapters/vkm/services/lifecycle/runner.hpp"

#include "adapters/vkm/services/session/ws_session.hpp"
#include "infra/messaging/baseline_handler.hpp"
#include "infra/messaging/command_runner.hpp"

namespace tessaro::adapters::vkm::services::lifecycle::runner {
namespace asio = boost::asio;
namespace messaging = ::tessaro::infra::messaging;

asio::awaitable<Result<void, AdapterRunError>> run_vkm_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const ::tessaro::infra::process::TerminationSignal& signal) {
    // The adapter's lasting state; its task service runs one websocket session per login and is
    // stopped on every way out, so no session outlives the runner.
    std::shared_ptr<context::VkmWorkerContext> context = session::ws::new_vkm_worker_context();
    messaging::CommandRunnerSpec spec;
    spec.log_target = kTarget;
    spec.shutdown_message = "VKM adapter received shutdown signal";
    spec.subjects = messaging::build_vkm_command_subjects;
    spec.start = [](messaging::NatsClient, const WorkerIdentity& identity) {
        // The market-data subscription session and the VKM message handler take this place.
        return messaging::baseline_handler(identity, "vkm");
    };
    spec.stop = [context]() -> asio::awaitable<void> { co_await context->task_service.stop(); };
    spec.stop_on_early_exit = true;
    co_return co_await messaging::run_command_adapter(std::move(client), config, signal,
                                                      std::move(spec));
}

}  // namespace tessaro::adapters::vkm::services::lifecycle::runner
