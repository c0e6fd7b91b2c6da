// The identity every order operation gets before anything about it is journaled or published:
// who owns it, which worker carries it, which accounts and orders it touches, what it does, when
// it was made and by when its answer must come, and the digest of its request.
//
// Every digest is SHA-256 over the compact text of a record's sorted value tree (the payload hash
// the worker recomputes); identities are stamped from the wall clock the caller hands in (the
// runtime's, so tests run the 30-second window in virtual time).
#pragma once

#include <string>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::orders_services {

using ozmira_shared::domain::orders::OperationIdentity;
using ozmira_shared::domain::orders::OperationScope;
using ozmira_shared::domain::orders::OutrightOrderOperationBody;
using ozmira_shared::domain::orders::StrategyOrderOperationBody;
using ozmira_shared::nats::nats_payload::AuthDisconnectRequest;

// An outright request with its new identity: the body published to the worker.
ozmira_shared::Result<OutrightOrderOperationBody> build_outright_operation(
    std::string owner_profile,
    ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest request, OperationScope scope,
    AuthDisconnectRequest target, const ozmira_shared::async::WallClock& clock);

// A strategy request with its new identity.
ozmira_shared::Result<StrategyOrderOperationBody> build_strategy_operation(
    std::string owner_profile,
    ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest request, OperationScope scope,
    AuthDisconnectRequest target, const ozmira_shared::async::WallClock& clock);

// The identity of an amendment's parent operation, whose digest covers the amend payload alone.
ozmira_shared::Result<OperationIdentity> build_amend_operation(
    std::string owner_profile, const ozmira_shared::nats::nats_payload::AmendOutrightOrder& payload,
    OperationScope scope, AuthDisconnectRequest target,
    const ozmira_shared::async::WallClock& clock);

// The payload digests, each 64 lower-case hex digits or "OR0001.operationInvalid".
ozmira_shared::Result<std::string> outright_request_digest(
    const ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest& request);
ozmira_shared::Result<std::string> strategy_request_digest(
    const ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest& request);
ozmira_shared::Result<std::string> amend_payload_digest(
    const ozmira_shared::nats::nats_payload::AmendOutrightOrder& payload);
// Of a journal record: what the audit projection derives its stable audit ids from.
ozmira_shared::Result<std::string> operation_content_digest(
    const ozmira_shared::domain::orders::OrderOperation& operation);
// Of a connection's route identity value (endpoint configuration and broker user).
ozmira_shared::Result<std::string> route_identity_digest(
    const ozmira_shared::codec::Value& route_identity_value);

// The accounts a strategy operation involves: for an add, the new order's accounts as listed
// (order and repeats kept); for an amend or a control, the routing account alone (empty when the
// request has none).
std::vector<std::string> strategy_order_accounts(
    const ozmira_shared::nats::nats_payload::StrategyOrderRequest& request);

// The broker subject scope of an identity's worker; the scope's own errors unchanged.
ozmira_shared::Result<ozmira_shared::nats::BrokerSubjectScope> amendment_check_scope(
    const AuthDisconnectRequest& target);

}  // namespace ozmira_halvo::services::orders_services
