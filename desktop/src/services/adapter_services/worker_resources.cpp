#include "services/adapter_services/worker_resources.hpp"

#include <system_error>

#include "infra/adapters/cqg/cqg_driver.hpp"
#include "infra/adapters/ctp/driver.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"

namespace ozmira_halvo::services::adapter_services {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kWorkerResourcesLog =
    "ozmira_halvo::services::adapter_services::worker_resources";
}

fs::path ctp_native_folder(const fs::path& program) {
    const auto folder = program.parent_path();
    if (folder.filename() == "workers") return folder.parent_path() / "ctp";
    return folder / "resources" / "bin" / "ctp";
}

bool ctp_native_available(const infra::process::WorkerProgramFolders& folders) {
    const auto program =
        infra::process::resolve_worker_binary(folders, infra::process::kWorkerProgramName);
    if (!program) return false;
    std::error_code ignored;
    return fs::is_regular_file(ctp_native_folder(*program) / kCtpBridgeLibrary, ignored);
}

void verify_packaged_worker_resources(const platform::shell::AppHandle& app,
                                      const infra::process::WorkerProgramFolders& folders) {
    auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
    runtimes->register_driver(std::make_shared<infra::adapters::cqg::CqgAdapterDriver>(app));
    const bool available = ctp_native_available(folders);
    if (!available)
        OZ_LOG_WARN(
            kWorkerResourcesLog,
            "[BrokerWorker] Packaged CTP runtime not found; CTP connections are unavailable.");
    runtimes->register_driver(
        std::make_shared<infra::adapters::ctp::CtpAdapterDriver>(app, available));
}

}  // namespace ozmira_halvo::services::adapter_services
