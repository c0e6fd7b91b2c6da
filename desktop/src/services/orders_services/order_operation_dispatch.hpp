// Carrying one routed order operation to its worker and back, the same way for every kind of
// order: the intent is journaled before anything leaves the program, the owner and the journal
// are checked again after that write, the request is published only after its last hand-off
// checks (with its reply slot already in place), and the caller's answer is read from the
// record the journal holds once the outcome is written, never from the reply alone.
//
// Nothing here retries: an operation whose outcome was not learned is reported as unknown
// (`operation_outcome` = "unknown") and left to the journal and the order updates.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/domain/orders/operation_progress.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auth_services/session_service.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::orders_services {

// Replies longer than this are refused unread.
inline constexpr std::size_t kMaxOperationAckBytes = 131'072;

// How an exchange failed. `undelivered` certainly handed nothing to the worker; the other two
// leave the outcome unknown.
enum class ExchangeFailureKind : std::uint8_t { undelivered, interrupted, timed_out };

struct ExchangeFailure {
    ExchangeFailureKind kind = ExchangeFailureKind::interrupted;
    std::string message;  // "no responders", "operation handoff fenced", the client's words, ...
};

inline constexpr std::string_view kNoRespondersMessage = "no responders";
inline constexpr std::string_view kHandoffFencedMessage = "operation handoff fenced";
inline constexpr std::string_view kReplySubscriptionClosedMessage = "reply subscription closed";

// The caller's own last check before the hand-over (the route the request was admitted on is
// still the current one); any error only fences the hand-off. Runs with no suspension between it
// and the publish.
using HandoffRecheck = std::function<ozmira_shared::Result<void>()>;

// An outright operation's routing facts proven again just before it is sent, first failure wins:
// the recorded route lease is current (its error as it comes); the recorded worker (only when
// `worker_recorded`) still runs with the same kind, connection and generation; the account
// registry is at the recorded revision; the application session is the recorded one (US0002 when
// there is none). Then the account's route resolved afresh. Every refusal of its own is
// "IN0001.runtimeAdapterUnavailable" for "orders".
ozmira_shared::Result<state::trading_account_state::AccountRoute> recheck_outright_order_route(
    const platform::shell::AppHandle& app, const auth_services::OrderRouteSnapshot& recorded,
    bool worker_recorded, std::string_view account,
    const std::optional<std::string>& connection_filter);

// One request-reply exchange with a worker.
struct OperationExchange {
    ozmira_shared::nats::nats_client::NatsClient client;
    std::string subject;
    std::string body;
    std::string operation_id;
    std::uint64_t deadline_ms = 0;
    std::string owner_profile;
    ozmira_shared::domain::orders::AuthDisconnectRequest target;
    HandoffRecheck recheck;  // empty: no check of the caller's own
};

// True when there is no worker, or it is another generation, kind or connection than the target.
bool worker_differs_from_target(
    const std::optional<ozmira_shared::domain::orders::AuthDisconnectRequest>& worker,
    const ozmira_shared::domain::orders::AuthDisconnectRequest& target);

// Takes a reply slot on the client's shared inbox, runs the hand-off checks (deadline, owner,
// journal open, the target's worker still registered, the caller's re-check, the hand-off
// registry's claim), publishes with the slot's subject as reply subject, journals `MarkSent` and
// reads one reply: its payload, or how the exchange failed (a lost connection interrupts it). The
// deadline is not enforced here: the caller bounds the exchange with its own timer, and dropping
// the exchange gives the slot up, its late reply discarded.
boost::asio::awaitable<ozmira_shared::Result<std::string, ExchangeFailure>> publish_and_wait_reply(
    platform::shell::AppHandle app, OperationExchange exchange);

// A worker's reply as the acknowledgement it carries: the reply's value tree, or that tree's
// member "payload" when the reply is an object holding one (an envelope), read as the record.
// Read straight from the text where that gives the same record or error as the tree.
ozmira_shared::Result<ozmira_shared::domain::orders::OrderOperationAck, ozmira_shared::codec::Error>
read_operation_ack(std::string_view payload);

// Reads a worker's acknowledgement (bare or inside an envelope's "payload") as the progress of
// the operation's receipt. Every reply that does not read as a well-formed, positive receipt of
// this operation is "OR0001.outcomeUnknown": the worker's own error in a negative
// acknowledgement is not passed on, since whether it acted is not known.
ozmira_shared::Result<ozmira_shared::domain::orders::OperationProgress> decode_operation_ack(
    std::string_view payload, std::string_view expected_operation_id);

// What an exchange's ending becomes as the operation's recorded outcome.
ozmira_shared::domain::orders::OperationProgress exchange_outcome_progress(
    const ozmira_shared::Result<std::string, ExchangeFailure>& exchanged,
    std::string_view operation_id);

// The caller's answer from the journal's record after the outcome: success when the broker's
// verdict is in (the operation was handed over, whatever the verdict) unless the worker refused it,
// else a copy of the record's error, success when the worker accepted, otherwise
// "OR0001.outcomeUnknown" (also for a failed write or an empty answer).
ozmira_shared::Result<void> answer_from_outcome_record(
    const ozmira_shared::Result<std::vector<ozmira_shared::domain::orders::OrderOperation>>&
        journal_answer);

// What `dispatch_order_operation` re-checks and publishes with, as the caller took it at
// admission.
// The two moments of an operation's road where a change of the world decides its outcome: the
// intent is on disk (the owner and the journal are checked next), and the exchange has ended (the
// outcome is written next).
enum class DispatchPoint : std::uint8_t { intent_recorded, outcome_due };

struct DispatchContext {
    ozmira_shared::nats::nats_client::NatsClient client;
    HandoffRecheck recheck;
    // Told of each point as it is reached, on the operation's task; empty in the program. Lets a
    // test change the session or close the journal at exactly that moment.
    std::function<void(DispatchPoint)> at_point;
};

// Writes the request body for an identity: one compact JSON object whose first member is
// "operation".
using OperationBodyWriter = std::function<ozmira_shared::Result<std::string>(
    const ozmira_shared::domain::orders::OperationIdentity&)>;

// The compact request body of an operation (the identity first, then the request's members);
// "OR0001.operationInvalid" when it cannot be written.
ozmira_shared::Result<std::string> operation_body_text(
    const ozmira_shared::domain::orders::OutrightOrderOperationBody& body);
ozmira_shared::Result<std::string> operation_body_text(
    const ozmira_shared::domain::orders::StrategyOrderOperationBody& body);

// The rest of an operation's road once its identity is built: intent, owner re-check, body,
// exchange under the deadline, outcome, answer from the record. Nothing on success.
boost::asio::awaitable<ozmira_shared::Result<void>> dispatch_order_operation(
    platform::shell::AppHandle app, std::string owner_profile,
    ozmira_shared::domain::orders::OperationIdentity identity, OperationBodyWriter write_body,
    std::string subject, DispatchContext context);

// The whole road: the signed-in user's owner profile ("US0002" when nobody is signed in), the
// identity from the request's builder (its error unchanged), then `dispatch_order_operation`.
boost::asio::awaitable<ozmira_shared::Result<void>> execute_order_operation(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest request,
    ozmira_shared::domain::orders::OperationScope scope,
    ozmira_shared::domain::orders::AuthDisconnectRequest target, std::string subject,
    DispatchContext context);
boost::asio::awaitable<ozmira_shared::Result<void>> execute_order_operation(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest request,
    ozmira_shared::domain::orders::OperationScope scope,
    ozmira_shared::domain::orders::AuthDisconnectRequest target, std::string subject,
    DispatchContext context);

}  // namespace ozmira_halvo::services::orders_services
