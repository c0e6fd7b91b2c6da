#include "services/marketdata_services/marketdata_service_coordinator.hpp"

namespace ozmira_halvo::services::marketdata_services {

std::shared_ptr<MarketDataServiceCoordinator> new_price_coordinator(
    const platform::shell::AppHandle&) {
    return std::make_shared<MarketDataServiceCoordinator>(MarketDataKind::Price);
}

std::shared_ptr<MarketDataDomServiceCoordinator> new_depth_coordinator(
    const platform::shell::AppHandle&) {
    return std::make_shared<MarketDataDomServiceCoordinator>();
}

}  // namespace ozmira_halvo::services::marketdata_services
