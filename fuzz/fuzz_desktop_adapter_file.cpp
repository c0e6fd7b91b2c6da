// The user's adapter management file and the CTP bundle manifest on arbitrary bytes.
//
// The file's reader, with a fixed packaged configuration, accepts or refuses without a crash,
// leak or undefined behaviour; a file it accepts writes as JSON and reads back to the same record.
// The manifest comparison takes the bytes as the shipped manifest against a fixed compiled-in one,
// and any JSON text compares equal to itself (numbers as numbers, members in any order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ozmira_shared/codec/api.hpp"
#include "services/adapter_services/ctp_bundle_manifest.hpp"
#include "services/config_services/adapter_management_file.hpp"

namespace {

using ozmira_halvo::domain::config_dm::AdapterEndpointConfig;
using ozmira_halvo::domain::config_dm::AdapterInstanceConfig;
using ozmira_halvo::domain::config_dm::RuntimeConfig;

constexpr std::string_view kFuzzCompiledManifest = R"({
  "version": "6.7.13_20260225", "bridge_abi": 5, "platform": "linux-x86_64",
  "archive_sha256": "5f0c6b1e2d3a4958b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4",
  "files": [{"destination": "thosttraderapi_se.so", "sha256": "00"}]
})";

const RuntimeConfig& fuzz_packaged_config() {
    static const RuntimeConfig config = [] {
        RuntimeConfig made;
        made.runtime_id = "ozmira-halvo-vkm";
        AdapterInstanceConfig vkm;
        vkm.connection_id = "main";
        vkm.adapter_type = "vkm";
        vkm.display_name = "Main";
        vkm.configuration = {{"environment", "demo"}};
        AdapterInstanceConfig cqg;
        cqg.connection_id = "feed";
        cqg.adapter_type = "cqg";
        cqg.display_name = "Feed";
        cqg.endpoint = AdapterEndpointConfig{"api.cqg.com", 443};
        made.adapter_instances = {vkm, cqg};
        return made;
    }();
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace codec = ozmira_shared::codec;
    namespace config_services = ozmira_halvo::services::config_services;
    namespace adapter_services = ozmira_halvo::services::adapter_services;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto file = config_services::parse_adapter_instances_text(text, fuzz_packaged_config());
    if (file) {
        auto written = codec::write_pretty(*file);
        if (!written) std::abort();
        auto again =
            config_services::parse_adapter_instances_text(*written, fuzz_packaged_config());
        if (!again || !(*again == *file)) std::abort();
    }

    (void)adapter_services::ctp_manifest_mismatch(kFuzzCompiledManifest, text);
    if (codec::parse_value(text) && adapter_services::ctp_manifest_mismatch(text, text))
        std::abort();
    return 0;
}
