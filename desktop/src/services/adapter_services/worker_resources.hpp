// The start-up step that makes the CQG and CTP connections reachable: it registers the CQG driver,
// checks the packaged CTP bundle once, records the outcome in PackagedResourcesState and registers
// the CTP driver. CTP instances can be loaded and connected only when the bundle verified; a
// failed check stops nothing, it leaves one warning naming the step that failed.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "infra/process/broker_worker_process.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::adapter_services {

// The file name of the CTP bridge library the worker loads.
inline constexpr std::string_view kCtpBridgeLibrary = "libozmira_ctp_bridge.so";

// The files the CTP bundle must hold in the worker's CTP folder, in the order they are looked for:
// the bridge, the trader and market-data SDK libraries, the shipped manifest.
inline constexpr std::array<std::string_view, 4> kCtpBundleFiles = {
    kCtpBridgeLibrary, "thosttraderapi_se.so", "thostmduserapi_se.so", "manifest.json"};

// Where the worker of `program` looks for the CTP bridge: "ctp" beside its folder when that folder
// is named "workers" (inside it when it has no parent), else "resources/bin/ctp" inside it.
std::filesystem::path ctp_native_folder(const std::filesystem::path& program);

// The CTP check: the worker program is found, each of kCtpBundleFiles is a file in its CTP folder,
// and the shipped manifest matches `compiled_manifest` (ctp_bundle_manifest.hpp). Reads no library
// and computes no digest. The error names the step that failed, for the warning.
ozmira_shared::Result<void, std::string> check_packaged_ctp_bundle(
    const infra::process::WorkerProgramFolders& folders, std::string_view compiled_manifest);

// Registers the CQG driver, runs the CTP check against the compiled-in manifest, records its
// outcome (unless one was recorded before: the first record wins) and registers the CTP driver,
// with the application's TessaroRuntimeSupervisor and PackagedResourcesState.
void verify_packaged_worker_resources(const platform::shell::AppHandle& app,
                                      const infra::process::WorkerProgramFolders& folders);

}  // namespace ozmira_halvo::services::adapter_services
