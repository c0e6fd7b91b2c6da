// A CTP bundle laid out for real in a test's folder: the four files the start-up check looks for,
// with the shipped manifest of the test's choosing (by default the one the program compiles in).
//
//     write_ctp_bundle(folder.path() / "ctp");                  // verifies beside workers/tessaro
//     write_ctp_bundle(folder.path() / "ctp", R"({"version": "other"})");
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "services/adapter_services/ctp_bundle_manifest.hpp"
#include "services/adapter_services/worker_resources.hpp"

namespace ozmira_halvo::test_support {

inline void write_ctp_bundle(
    const std::filesystem::path& native_folder,
    std::string_view manifest = services::adapter_services::compiled_ctp_bundle_manifest()) {
    std::filesystem::create_directories(native_folder);
    for (const auto name : services::adapter_services::kCtpBundleFiles) {
        std::ofstream file(native_folder / name, std::ios::binary);
        if (name == "manifest.json")
            file << manifest;
        else
            file << "library stand-in";
    }
}

}  // namespace ozmira_halvo::test_support
