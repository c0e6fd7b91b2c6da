#include "adapters/vkm/services/lifecycle/runner.hpp"

#include "infra/messaging/baseline_handler.hpp"
#include "infra/messaging/command_runner.hpp"

namespace tessaro::adapters::vkm::services::lifecycle::runner {
namespace asio = boost::asio;
namespace messaging = ::tessaro::infra::messaging;

asio::awaitable<Result<void, AdapterRunError>> run_vkm_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const ::tessaro::infra::process::TerminationSignal& signal) {
    messaging::CommandRunnerSpec spec;
    spec.log_target = kTarget;
    spec.shutdown_message = "VKM adapter received shutdown signal";
    spec.subjects = messaging::build_vkm_command_subjects;
    spec.start = [](messaging::NatsClient, const WorkerIdentity& identity) {
        // The market-data subscription session and the VKM message handler take this place.
        return messaging::baseline_handler(identity, "vkm");
    };
    spec.stop = []() -> asio::awaitable<void> { co_return; };
    co_return co_await messaging::run_command_adapter(std::move(client), config, signal,
                                                      std::move(spec));
}

}  // namespace tessaro::adapters::vkm::services::lifecycle::runner
