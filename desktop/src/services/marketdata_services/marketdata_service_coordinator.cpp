#include "services/marketdata_services/marketdata_service_coordinator.hpp"

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::marketdata_services {

ozmira_shared::Result<void> request_market_data_reconcile(
    MarketDataServiceCoordinator& coordinator) {
    if (coordinator.shutdown_requested())
        return ozmira_shared::Err(
            ozmira_shared::error::api_error_from_code("MD2003")
                .with_message("market-data service coordinator is unavailable")
                .with_key("MD2003.sourceCoordinatorUnavailable"));
    coordinator.leave_reconcile_request();
    return {};
}

std::shared_ptr<MarketDataServiceCoordinator> new_price_coordinator(
    const platform::shell::AppHandle&) {
    return std::make_shared<MarketDataServiceCoordinator>(MarketDataKind::Price);
}

std::shared_ptr<MarketDataDomServiceCoordinator> new_depth_coordinator(
    const platform::shell::AppHandle&) {
    return std::make_shared<MarketDataDomServiceCoordinator>();
}

}  // namespace ozmira_halvo::services::marketdata_services
