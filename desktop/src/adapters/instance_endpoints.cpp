#include "adapters/instance_endpoints.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::infra::adapters {

namespace {
std::optional<NetworkEndpoint> usable(
    const std::optional<domain::config_dm::AdapterEndpointConfig>& endpoint) {
    if (!endpoint || endpoint->port == 0 ||
        ozmira_shared::utils::white_space::trim_white_space(endpoint->host).empty())
        return std::nullopt;
    return NetworkEndpoint::make(endpoint->host, endpoint->port);
}
}  // namespace

ozmira_shared::Result<std::pair<NetworkEndpoint, NetworkEndpoint>> validate_adapter_instance_config(
    const domain::config_dm::AdapterInstanceConfig& instance) {
    auto trade = usable(instance.endpoint);
    auto market_data = usable(instance.market_data_endpoint);
    if (instance.adapter_type != "vkm" || !trade || !market_data)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
            "AM0001.invalidConfiguration"));
    return std::make_pair(std::move(*trade), std::move(*market_data));
}

}  // namespace ozmira_halvo::infra::adapters
