/*
 * Registers the CQG and CTP drivers at start-up and checks the CTP bundle on disk between the two
 * registrations. verify_packaged_worker_resources is the entry; check_packaged_ctp_bundle finds
 * the worker program, derives the bundle's folder with ctp_native_folder, looks for the files and
 * compares the manifests. A failed check is logged and recorded, but both drivers are registered
 * either way.
 */
#include "services/adapter_services/worker_resources.hpp"

#include <system_error>

#include "adapters/cqg/cqg_driver.hpp"
#include "adapters/ctp/driver.hpp"
#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/adapter_services/ctp_bundle_manifest.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "state/config_state/packaged_resources_state.hpp"

namespace ozmira_halvo::services::adapter_services {

namespace fs = std::filesystem;
using ozmira_shared::Err;

namespace {
constexpr std::string_view kWorkerResourcesLog =
    "ozmira_halvo::services::adapter_services::worker_resources";
}

// Works on the path text alone and does not touch the disk. /app/workers/w gives /app/ctp, /app/w
// gives /app/resources/bin/ctp, and the relative workers/w, whose folder has no parent, gives
// workers/ctp.
fs::path ctp_native_folder(const fs::path& program) {
    const auto folder = program.parent_path();
    if (folder.filename() == "workers") {
        const auto parent = folder.parent_path();
        return (parent.empty() ? folder : parent) / "ctp";
    }
    return folder / "resources" / "bin" / "ctp";
}

ozmira_shared::Result<void, std::string> check_packaged_ctp_bundle(
    const infra::process::WorkerProgramFolders& folders, std::string_view compiled_manifest) {
    const auto program =
        infra::process::resolve_worker_binary(folders, infra::process::kWorkerProgramName);
    if (!program) return Err(std::string("the worker program was not found"));
    const fs::path native = ctp_native_folder(*program);
    for (const auto name : kCtpBundleFiles) {
        std::error_code ignored;
        // The error code is dropped, so a path that cannot be examined is reported like a missing
        // one. The first such name ends the check.
        if (!fs::is_regular_file(native / name, ignored))
            return Err((native / name).string() + " is not a file");
    }
    const fs::path shipped_path = native / "manifest.json";
    // The loop has already seen manifest.json as a regular file, but opening or reading it can
    // still fail.
    auto shipped = infra::persistence::read_whole_file(shipped_path);
    if (!shipped) {
        return Err(shipped_path.string() +
                   " cannot be read: " + infra::persistence::read_failure_text(shipped.error()));
    }
    if (auto mismatch = ctp_manifest_mismatch(compiled_manifest, *shipped))
        return Err(std::move(*mismatch));
    return ozmira_shared::Ok;
}

void verify_packaged_worker_resources(const platform::shell::AppHandle& app,
                                      const infra::process::WorkerProgramFolders& folders) {
    auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
    runtimes->register_driver(std::make_shared<infra::adapters::cqg::CqgAdapterDriver>(app));
    auto checked = check_packaged_ctp_bundle(folders, compiled_ctp_bundle_manifest());
    if (!checked) {
        OZ_LOG_WARN(kWorkerResourcesLog,
                    "[BrokerWorker] Packaged CTP runtime not verified ({}); CTP connections are "
                    "unavailable.",
                    checked.error());
    }
    // Recorded before the CTP driver is registered, so the outcome is in place by the time the
    // supervisor holds that driver. Success stores an empty reason, failure the same text as the
    // warning.
    app.state<state::config_state::PackagedResourcesState>()->record_ctp_resources_verified(
        checked.has_value(), checked ? std::string() : checked.error());
    runtimes->register_driver(std::make_shared<infra::adapters::ctp::CtpAdapterDriver>(app));
}

}  // namespace ozmira_halvo::services::adapter_services
