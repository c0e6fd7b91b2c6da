#include "domain/general_dm/settings_dm.hpp"

namespace ozmira_halvo::domain::general_dm {

namespace {
// The demo environment's back end; the port is fixed, the host is this build's setting.
constexpr const char* kDemoHost = "demo.ozmira.com";
constexpr std::uint16_t kDemoPort = 11100;
}  // namespace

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
