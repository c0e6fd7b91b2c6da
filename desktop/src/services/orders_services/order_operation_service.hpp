// The identity every order operation gets before anything about it is journaled or published:
// who owns it, which worker carries it, which accounts and orders it touches, what it does, when
// it was made and by when its answer must come, and the digest of its request.
//
// Every digest is SHA-256 over the compact text of a record's sorted value tree (the payload hash
// the worker recomputes); identities are stamped from the wall clock the caller hands in (the
// runtime's, so tests run the 30-second window in virtual time).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_operation_state.hpp"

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

// ---- the journal's gate, hooks and drain ---------------------------------------------------

using state::orders_state::JournalCommand;
using state::orders_state::JournalReply;

// Hands one command to the writer and waits at most 5 seconds for its answer.
// "OR0001.operationJournalUnavailable" while closing, with the channel full or the writer gone, or
// without an answer in time (the command may still be applied).
boost::asio::awaitable<JournalReply> submit_journal_command(const platform::shell::AppHandle& app,
                                                            std::string owner_profile,
                                                            JournalCommand command);

// Hands one command to the writer without waiting for its answer; the writer applies commands in
// the order they were handed over. False while closing, with the channel full or the writer gone.
bool post_journal_command(const platform::shell::AppHandle& app, std::string owner_profile,
                          JournalCommand command);

// Fire and forget: dropped silently while closing or before the journal opened; dropped with an
// error log when the channel is full.
void queue_journal_observation(const platform::shell::AppHandle& app, std::string owner_profile,
                               JournalCommand command);

// The observation hooks: each queues one command, nothing without an owner profile.
void journal_observe_operation_result(
    const platform::shell::AppHandle& app, const std::optional<std::string>& owner_profile,
    const ozmira_shared::domain::orders::AuthDisconnectRequest& target,
    const ozmira_shared::domain::orders::OrderOperationEvent& event);
void journal_observe_order_update(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const ozmira_shared::domain::orders::AuthDisconnectRequest& target,
    const ozmira_shared::nats::nats_payload::Order& order);
void journal_observe_emitted_order(const platform::shell::AppHandle& app,
                                   const std::optional<std::string>& owner_profile,
                                   const std::optional<std::string>& adapter_type,
                                   const ozmira_shared::nats::nats_payload::Order& order);
void journal_observe_route_disconnect(
    const platform::shell::AppHandle& app, const std::optional<std::string>& owner_profile,
    const ozmira_shared::domain::orders::AuthDisconnectRequest& route);
void journal_observe_connection_route(const platform::shell::AppHandle& app,
                                      const std::optional<std::string>& owner_profile,
                                      const std::string& connection_id);

// Closes the journal (flag and channel: an idle writer ends at once, a busy one after answering
// what is queued) and waits, at most `deadline` on the runtime's clock, for the writer to finish;
// logs a warning when it does not. Blocking; nothing without a journal.
void drain_operation_journal(const platform::shell::AppHandle& app,
                             std::chrono::milliseconds deadline = std::chrono::milliseconds(2000));

// Projects one stored operation into the audit trail and the order cache (only for the signed-in
// owner), after registering its amendment's reserved ids; an amendment whose registration the
// full registry refuses is not projected (one ERROR line). Runs on the journal's writer thread,
// which gives the time (`now_ms`, its own wall clock's) for the registration and the audit event.
void project_operation_to_audit(const platform::shell::AppHandle& app,
                                state::orders_state::OperationHandoffRegistry& handoffs,
                                const std::string& owner_profile,
                                const ozmira_shared::domain::orders::OrderOperation& operation,
                                std::uint64_t now_ms);

// The audit status word of an operation: "unresolved", "failed", "confirmed", "sent" or "pending".
std::string_view operation_audit_status(const ozmira_shared::domain::orders::OrderOperation& op);

}  // namespace ozmira_halvo::services::orders_services
