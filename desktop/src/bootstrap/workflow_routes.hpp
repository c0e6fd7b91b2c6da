// The functions the lower areas reach the services through, registered as managed state: the
// workflow steps of the adapter drivers and the worker supervisor, the sign-in's steps of the
// order journal and the start-up, the catalogue's steps of the start-up
// (`LoginCatalogueSteps`), the own catalogue coordinator's market-data steps
// (`HalvoCatalogSteps`), the driver step of the product preload (`MetadataDriverSteps`), the
// monitoring central task's market-data steps (`MonitoringMarketDataSteps`),
// and the destinations of a broker
// session's worker events, each the service function that owns it. Registered once, before
// anything that starts a worker or a session listener.
#pragma once

#include "adapters/adapter_workflow_steps.hpp"
#include "outbound_events/session_event_routes.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "services/monitor_services/monitor_service.hpp"

namespace ozmira_halvo::bootstrap {

infra::adapters::AdapterWorkflowSteps adapter_workflow_steps();
outbound_events::SessionEventRoutes session_event_routes();
services::config_services::AdapterManagementSteps adapter_management_steps();
services::auth_services::LoginSteps login_steps();
services::config_services::AdapterRetirementSteps adapter_retirement_steps();
// The own catalogue coordinator's reach into the market-data services.
services::metadata_services::HalvoCatalogSteps halvo_catalog_steps();
// The monitoring central task's: the serving provider's route key and its source.
services::monitor_services::MonitoringMarketDataSteps monitoring_market_data_steps();

// Registers every table above (a table already registered is kept).
void register_workflow_routes(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::bootstrap
