/*
 * Computes the payload hash of a targeted outright or strategy order request; both overloads go
 * through one template, so they hash and report failure alike. The codec for the two operation
 * body types is instantiated here too.
 */
#include "ozmira_shared/domain/orders/operation_request.hpp"

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace ozmira_shared::domain::orders {

namespace {
template <class T>
Result<std::string, error::ApiError> hash_of(const T& request) {
    auto hash = codec::payload_hash_of(request);
    // A request that cannot be hashed comes back as an operationInvalid error with the codec's
    // reason as its detail.
    if (!hash)
        return Err(order_error("operationInvalid").with_field("detail", hash.error().text()));
    return std::move(*hash);
}
}  // namespace

Result<std::string, error::ApiError> operation_payload_hash(
    const nats::nats_payload::TargetedOutrightOrderRequest& request) {
    return hash_of(request);
}

Result<std::string, error::ApiError> operation_payload_hash(
    const nats::nats_payload::TargetedStrategyOrderRequest& request) {
    return hash_of(request);
}

}  // namespace ozmira_shared::domain::orders

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OutrightOrderOperationBody);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::StrategyOrderOperationBody);
