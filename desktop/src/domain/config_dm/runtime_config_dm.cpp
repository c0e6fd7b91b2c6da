#include "domain/config_dm/runtime_config_dm.hpp"

#include <optional>
#include <string_view>

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::config_dm::AdapterInstanceConfig);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::config_dm::RuntimeConfig);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity);

namespace ozmira_halvo::domain::config_dm {

namespace {
std::optional<std::string_view> configured_environment(const AdapterInstanceConfig& instance) {
    auto found = instance.configuration.find("environment");
    if (found == instance.configuration.end()) return std::nullopt;
    return found->second;
}
}  // namespace

bool endpoint_settings_differ(const AdapterInstanceConfig& a, const AdapterInstanceConfig& b) {
    return a.endpoint != b.endpoint || a.market_data_endpoint != b.market_data_endpoint ||
           configured_environment(a) != configured_environment(b);
}

}  // namespace ozmira_halvo::domain::config_dm
