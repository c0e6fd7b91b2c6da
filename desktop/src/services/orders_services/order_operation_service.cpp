/*
 * Stamps an order request with the identity it is journaled and published under, and computes the
 * digests that tie the two together. Each builder first takes the digest of its own request or
 * payload, then hands it to one shared routine that tidies the scope's lists, reads the caller's
 * clock, draws a random id and derives the deadline. The outright and strategy builders return the
 * request together with its identity, the amend builder the identity alone. No state is kept
 * between calls, and failures come back as results.
 */
#include "services/orders_services/order_operation_service.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace ozmira_halvo::services::orders_services {

namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

// Ascending by bytes, each text once.
void sort_unique(std::vector<std::string>& texts) {
    // unique drops equal neighbours alone, so the sort must come first: B, A, B becomes A, B, B
    // and then A, B.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

template <class Record>
Result<std::string> digest_of(const Record& record) {
    // Shared by the digests of whole records. The hash's own error text is kept as a field of the
    // order error.
    auto hash = ozmira_shared::codec::payload_hash_of(record);
    if (!hash)
        return Err(
            orders::order_error("operationInvalid").with_field("detail", hash.error().text()));
    return std::move(*hash);
}

// Steps shared by the three builders, in their order: the lists, the creation time, a new id,
// the digest (computed by the caller), the deadline.
Result<OperationIdentity> make_identity(std::string owner_profile, OperationScope scope,
                                        AuthDisconnectRequest target,
                                        const ozmira_shared::async::WallClock& clock,
                                        const Result<std::string>& digest) {
    // With both lists sorted and free of repeats, the same accounts named in another order give
    // the same identity lists.
    sort_unique(scope.accounts);
    sort_unique(scope.order_ids);
    // The clock is read once, and the deadline below is worked out from this same value, so the
    // two cannot drift apart.
    const std::uint64_t created_ms = clock.now_unix_ms();
    auto operation_id = ozmira_shared::platform::os_random::uuid_v4();
    if (!operation_id)
        return Err(
            orders::order_error("operationInvalid").with_field("detail", operation_id.error()));
    // The digest was computed before the call but is looked at last: if drawing the id failed too,
    // that error is the one returned.
    if (!digest) return Err(digest.error());
    return OperationIdentity{std::move(*operation_id),
                             std::move(owner_profile),
                             std::move(target),
                             std::move(scope.accounts),
                             std::move(scope.order_ids),
                             scope.action,
                             created_ms,
                             orders::operation_deadline_ms(created_ms),
                             *digest};
}

}  // namespace

Result<std::string> outright_request_digest(const np::TargetedOutrightOrderRequest& request) {
    return orders::operation_payload_hash(request);
}

Result<std::string> strategy_request_digest(const np::TargetedStrategyOrderRequest& request) {
    return orders::operation_payload_hash(request);
}

Result<std::string> amend_payload_digest(const np::AmendOutrightOrder& payload) {
    return digest_of(payload);
}

Result<std::string> operation_content_digest(const orders::OrderOperation& operation) {
    return digest_of(operation);
}

Result<std::string> route_identity_digest(const ozmira_shared::codec::Value& route_identity_value) {
    // The input is already a value tree, so it is hashed directly and not through digest_of, which
    // takes a record.
    auto hash = ozmira_shared::codec::payload_hash(route_identity_value);
    if (!hash)
        return Err(
            orders::order_error("operationInvalid").with_field("detail", hash.error().text()));
    return std::move(*hash);
}

Result<OutrightOrderOperationBody> build_outright_operation(
    std::string owner_profile, np::TargetedOutrightOrderRequest request, OperationScope scope,
    AuthDisconnectRequest target, const ozmira_shared::async::WallClock& clock) {
    // The digest reads the request here, before the request is moved into the body below; the
    // other order would hash a moved-from request.
    auto identity = make_identity(std::move(owner_profile), std::move(scope), std::move(target),
                                  clock, outright_request_digest(request));
    if (!identity) return Err(std::move(identity).error());
    return OutrightOrderOperationBody{std::move(*identity), std::move(request)};
}

Result<StrategyOrderOperationBody> build_strategy_operation(
    std::string owner_profile, np::TargetedStrategyOrderRequest request, OperationScope scope,
    AuthDisconnectRequest target, const ozmira_shared::async::WallClock& clock) {
    auto identity = make_identity(std::move(owner_profile), std::move(scope), std::move(target),
                                  clock, strategy_request_digest(request));
    if (!identity) return Err(std::move(identity).error());
    return StrategyOrderOperationBody{std::move(*identity), std::move(request)};
}

Result<OperationIdentity> build_amend_operation(std::string owner_profile,
                                                const np::AmendOutrightOrder& payload,
                                                OperationScope scope, AuthDisconnectRequest target,
                                                const ozmira_shared::async::WallClock& clock) {
    // The payload is read for its digest and not carried along, so the caller must keep it.
    return make_identity(std::move(owner_profile), std::move(scope), std::move(target), clock,
                         amend_payload_digest(payload));
}

std::vector<std::string> strategy_order_accounts(const np::StrategyOrderRequest& request) {
    const np::StrategyOrderAction::variant& action = request.action;
    if (const auto* add = std::get_if<np::NewStrategyOrder>(&action)) return add->trader_accounts;
    // Without a routing account the result is a list holding one empty string, not an empty list,
    // so a caller must test the text and not the size.
    return {request.routing_account.value_or(std::string())};
}

Result<ozmira_shared::nats::BrokerSubjectScope> amendment_check_scope(
    const AuthDisconnectRequest& target) {
    // The scope depends on the adapter type and the connection id alone, so targets that agree in
    // both share it.
    return ozmira_shared::nats::broker_subject_scope("broker", target.adapter_type,
                                                     target.connection_id);
}

}  // namespace ozmira_halvo::services::orders_services
