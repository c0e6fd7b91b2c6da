#include "services/market_data_services/market_data_service_coordinator.hpp"

namespace ozmira_halvo::services::market_data_services {

std::shared_ptr<MarketDataServiceCoordinator> new_price_coordinator(const platform::shell::AppHandle&) {
    return std::make_shared<MarketDataServiceCoordinator>(MarketDataKind::Price);
}

std::shared_ptr<MarketDataDomServiceCoordinator> new_depth_coordinator(const platform::shell::AppHandle&) {
    return std::make_shared<MarketDataDomServiceCoordinator>();
}

}  // namespace ozmira_halvo::services::market_data_services
