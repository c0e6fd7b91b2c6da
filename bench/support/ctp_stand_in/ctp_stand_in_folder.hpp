// A private folder holding a copy of the CTP bridge stand-in and the scenario a benchmark gives
// it, named to the stand-in for the folder's lifetime; no call log (its file writes are not what
// a benchmark measures). OZMIRA_CTP_BRIDGE_STAND_IN comes with the library.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace ozmira_bench {

struct CtpStandInFolder {
    std::filesystem::path path;

    explicit CtpStandInFolder(const std::string& scenario) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "ozmira-bench-ctp-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path = pattern;
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN,
                      path / tessaro::adapters::ctp::native::kBridgeFileName);
        std::ofstream(path / "scenario.json") << scenario;
        ::setenv("OZMIRA_CTP_STAND_IN_SCENARIO", (path / "scenario.json").c_str(), 1);
        ::unsetenv("OZMIRA_CTP_STAND_IN_CALLS");
    }
    CtpStandInFolder(const CtpStandInFolder&) = delete;
    CtpStandInFolder& operator=(const CtpStandInFolder&) = delete;
    ~CtpStandInFolder() {
        ::unsetenv("OZMIRA_CTP_STAND_IN_SCENARIO");
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// A native session over the stand-in in `folder`, started on `runtime`; nothing, with the reason
// given to the benchmark, when the folder or the session could not be made.
inline std::optional<tessaro::adapters::ctp::native::CtpNativeSession> start_ctp_stand_in_session(
    benchmark::State& state, const CtpStandInFolder& folder,
    ozmira_shared::async::Runtime& runtime) {
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return std::nullopt;
    }
    auto started = runtime.block_on(
        tessaro::adapters::ctp::native::start_ctp_native_owner(folder.path, 0, std::nullopt));
    if (!started || !*started) {
        state.SkipWithError("the native session did not start");
        return std::nullopt;
    }
    return std::move(**started);
}

}  // namespace ozmira_bench
