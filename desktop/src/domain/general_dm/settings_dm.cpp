#include "domain/general_dm/settings_dm.hpp"

#include "domain/general_dm/demo_host.hpp"

namespace ozmira_halvo::domain::general_dm {

const char* const kDemoHost = kBuiltDemoHost;

NetworkSettings default_network_settings() {
    NetworkSettings settings;
    settings.production.trade = {ozmira_shared::nats::nats_payload::default_network_endpoint()};
    settings.production.market_data = {
        ozmira_shared::nats::nats_payload::default_network_endpoint()};
    settings.demo.trade = {NetworkEndpoint::make(kDemoHost, kDemoPort)};
    settings.demo.market_data = {NetworkEndpoint::make(kDemoHost, kDemoPort)};
    return settings;
}

}  // namespace ozmira_halvo::domain::general_dm
