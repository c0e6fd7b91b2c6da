#include "infra/runtime/named_request_queues.hpp"

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::infra::runtime {

ozmira_shared::error::ApiError request_queue_error_to_product_catalog_error(
    RequestQueueError error) {
    switch (error) {
        case RequestQueueError::Busy:
            return domain::metadata_dm::product_catalog_error("busy");
        case RequestQueueError::Unavailable:
            return domain::metadata_dm::product_catalog_error("unavailable");
        case RequestQueueError::ReplyTimedOut:
        case RequestQueueError::ReplyDropped:
            break;
    }
    return domain::metadata_dm::product_catalog_error("outcomeUnknown");
}

ozmira_shared::error::ApiError request_queue_error_to_settings_commit_error(
    RequestQueueError error) {
    std::string_view key = "IN0001.settingsCommitCoordinatorStopped";
    switch (error) {
        case RequestQueueError::Busy:
            key = "IN0001.settingsCommitAdmissionTimedOut";
            break;
        case RequestQueueError::Unavailable:
            key = "IN0001.settingsCommitCoordinatorUnavailable";
            break;
        case RequestQueueError::ReplyTimedOut:
            key = "IN0001.settingsCommitReplyTimedOut";
            break;
        case RequestQueueError::ReplyDropped:
            break;
    }
    ozmira_shared::error::ApiError out = ozmira_shared::error::api_error_from_code("IN0001");
    out.error_key = std::string(key);
    out.error_action = "RETRY";
    return out;
}

}  // namespace ozmira_halvo::infra::runtime
