/*
 * Maps each queue failure to the product catalogue error that callers see.
 */
#include "infra/runtime/named_request_queues.hpp"

#include "domain/metadata_dm/halvo_product_dm.hpp"

namespace ozmira_halvo::infra::runtime {

ozmira_shared::error::ApiError request_queue_error_to_product_catalog_error(
    RequestQueueError error) {
    switch (error) {
        case RequestQueueError::Busy:
            return domain::metadata_dm::product_catalog_error("busy");
        case RequestQueueError::Unavailable:
            return domain::metadata_dm::product_catalog_error("unavailable");
        // In both cases the caller has no answer although the request may have run, so they share
        // the text that claims neither success nor failure.
        case RequestQueueError::ReplyTimedOut:
        case RequestQueueError::ReplyDropped:
            break;
    }
    return domain::metadata_dm::product_catalog_error("outcomeUnknown");
}

}  // namespace ozmira_halvo::infra::runtime
