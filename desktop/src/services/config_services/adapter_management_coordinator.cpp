#include "services/config_services/adapter_management_coordinator.hpp"

namespace ozmira_halvo::services::config_services {

ozmira_shared::error::ApiError adapter_management_outcome_unknown() {
    return infra::runtime::request_queue_error_to_api_error(
        infra::runtime::RequestQueueError::ReplyDropped);
}

}  // namespace ozmira_halvo::services::config_services
