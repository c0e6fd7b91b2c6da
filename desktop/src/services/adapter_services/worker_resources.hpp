// The start-up step that makes the CQG and CTP connections reachable: it registers the CQG driver,
// checks the packaged CTP runtime once, and registers the CTP driver with the outcome of that
// check (a CTP connect fails with "CT0001.nativeUnavailable" when it did not check out).
#pragma once

#include <filesystem>
#include <optional>

#include "infra/process/broker_worker_process.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::adapter_services {

// The file name of the CTP bridge library the worker loads.
inline constexpr std::string_view kCtpBridgeLibrary = "libozmira_ctp_bridge.so";

// Where the worker of `program` looks for the CTP bridge: "ctp" beside its folder when that folder
// is named "workers", else "resources/bin/ctp" inside it.
std::filesystem::path ctp_native_folder(const std::filesystem::path& program);

// Whether the packaged CTP runtime is there: the worker program is found and the bridge library
// lies where that worker will look for it.
bool ctp_native_available(const infra::process::WorkerProgramFolders& folders);

// Registers the CQG driver, then the CTP driver with the check's outcome, with the application's
// TessaroRuntimeSupervisor.
void verify_packaged_worker_resources(const platform::shell::AppHandle& app,
                                      const infra::process::WorkerProgramFolders& folders);

}  // namespace ozmira_halvo::services::adapter_services
