// A private folder holding a copy of the CTP bridge stand-in and the scenario a benchmark gives
// it, named to the stand-in for the folder's lifetime; no call log (its file writes are not what
// a benchmark measures). OZMIRA_CTP_BRIDGE_STAND_IN comes with the library.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "adapters/ctp/native/bridge_abi.hpp"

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

}  // namespace ozmira_bench
