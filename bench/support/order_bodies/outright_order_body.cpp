/*
 * Builds an identity from the request and serialises the two together, so the scope, target and
 * payload hash in the identity describe the very request that travels beside it, while the
 * operation id is also returned on its own, sparing the caller from parsing the text to learn it.
 */
#include "outright_order_body.hpp"

#include <chrono>
#include <cstdint>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace bench_support {

namespace orders = ozmira_shared::domain::orders;

OrderBody outright_order_body(
    const ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest& request) {
    const auto scope = orders::outright_operation_scope(request.request);
    orders::OperationIdentity identity;
    identity.operation_id = ozmira_shared::platform::os_random::uuid_v4().value();
    identity.owner_profile = std::string(64, 'c');
    // Dereferenced without a check, so the caller must have set the target.
    identity.target = *request.target;
    identity.accounts = scope.accounts;
    identity.order_ids = scope.order_ids;
    identity.action = scope.action;
    identity.created_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    // Derived from the stored creation time, not a second clock reading, so the two stay
    // consistent.
    identity.deadline_ms = orders::operation_deadline_ms(identity.created_ms);
    identity.payload_hash = *orders::operation_payload_hash(request);
    return {identity.operation_id, *ozmira_shared::codec::write_text(
                                       orders::OutrightOrderOperationBody{identity, request})};
}

}  // namespace bench_support
