#include "adapters/vkm/services/lifecycle/runner.hpp"

#include "adapters/vkm/api/messaging/handler.hpp"
#include "infra/messaging/command_runner.hpp"

namespace tessaro::adapters::vkm::services::lifecycle::runner {
namespace asio = boost::asio;
namespace messaging = ::tessaro::infra::messaging;
namespace handler = ::tessaro::adapters::vkm::api::messaging::handler;

namespace {

// The request branches whose services live in other modules, plugged in one per line; a branch
// left empty refuses its requests.
handler::VkmRequestBranches vkm_runner_branches() {
    handler::VkmRequestBranches branches;
    return branches;
}

}  // namespace

asio::awaitable<Result<void, AdapterRunError>> run_vkm_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const ::tessaro::infra::process::TerminationSignal& signal) {
    messaging::CommandRunnerSpec spec;
    spec.log_target = kTarget;
    spec.shutdown_message = "VKM adapter received shutdown signal";
    spec.subjects = messaging::build_vkm_command_subjects;
    spec.start = [](messaging::NatsClient, const WorkerIdentity&) {
        // The handler builds the identity anew for every message from the configuration.
        handler::VkmHandlerOptions options;
        options.branches = vkm_runner_branches();
        return std::make_shared<handler::VkmRequestHandler>(std::move(options));
    };
    spec.stop = []() -> asio::awaitable<void> { co_return; };
    co_return co_await messaging::run_command_adapter(std::move(client), config, signal,
                                                      std::move(spec));
}

}  // namespace tessaro::adapters::vkm::services::lifecycle::runner
