// The CQG order events around their publications: request rejects and transaction statuses, each
// server message encoded and decoded by the real codec, recorded on the pending operations (the
// action's status table, the first verdict standing, other accounts and statuses ignored); a
// verdict as the result to publish; the worker's route beside each published record; and the
// snapshot progress line.
#include "adapters/cqg/services/orders/order_events.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::adapters::cqg::services::orders {
namespace {

using ozmira_shared::domain::orders::OperationAction;

// The message as the session reads it: written as the server writes it, then decoded.
webapi::ServerMsg through_codec(const webapi::ServerMsg& message) {
    std::vector<std::byte> bytes;
    // EXPECT is used because the fatal ASSERT macros need a function returning void, and this one
    // returns a message.
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    auto decoded = webapi::decode_cqg_server_msg(bytes);
    EXPECT_TRUE(decoded);
    // When decoding fails, the expectation above has already marked the test as failed. The empty
    // message keeps the code from reading an optional that holds nothing.
    return decoded ? std::move(*decoded) : webapi::ServerMsg{};
}

// The cases fill this by position, so the field order matters: {7, "CL-1", 2, 44} is account 7,
// client order id CL-1, status 2 and reject code 44.
struct ScriptedTransaction {
    std::int32_t account_id;
    std::string cl_order_id;
    std::uint32_t status;
    std::optional<std::uint32_t> reject_code;
};

// Each transaction gets an order status of its own, in the order of the list. The case with an
// acceptance and a reject in one message relies on that order, since the first verdict stands.
webapi::ServerMsg transactions_message(const std::vector<ScriptedTransaction>& transactions) {
    webapi::ServerMsg message;
    for (const ScriptedTransaction& t : transactions) {
        // The references are taken anew on each pass and not kept, since adding to a list may move
        // its elements.
        webapi::OrderStatus& status = message.order_statuses.emplace_back();
        status.account_id = t.account_id;
        status.chain_order_id = "chain-" + t.cl_order_id;
        webapi::TransactionStatus& transaction = status.transaction_statuses.emplace_back();
        transaction.status = t.status;
        transaction.cl_order_id = t.cl_order_id;
        transaction.reject_code = t.reject_code;
    }
    return through_codec(message);
}

// A request reject names the request id and carries neither account nor client order id, so it
// finds its operation by another way than the transaction statuses do. The code is always set
// here, even when it is 0.
webapi::ServerMsg reject_message(std::uint32_t request_id, std::uint32_t code) {
    webapi::ServerMsg message;
    webapi::OrderRequestReject& reject = message.order_request_rejects.emplace_back();
    reject.request_id = request_id;
    reject.reject_code = code;
    reject.text_message = "Rejected by CQG";
    return through_codec(message);
}

// Makes an operation with no verdict yet. The numeric account_id and cl_order_id are what
// transactions are matched against, while the account name ACC-7 in the identity is what the
// published result shows.
CqgPendingOperation sent_operation(OperationAction action, std::string cl_order_id,
                                   std::int32_t account_id = 7) {
    CqgPendingOperation operation;
    // This must read cl_order_id before the move further down empties it.
    operation.identity.operation_id = "op-" + cl_order_id;
    operation.identity.accounts = {"ACC-7"};
    operation.identity.action = action;
    operation.cl_order_id = std::move(cl_order_id);
    operation.account_id = account_id;
    return operation;
}

// Hands over both lists of the message, so one helper serves transactions and rejects alike. The
// operations are changed in place, and calling it repeatedly plays messages in sequence.
void resolve_with(CqgPendingOperations& operations, const webapi::ServerMsg& message) {
    resolve_cqg_pending_operations(operations, message.order_statuses,
                                   message.order_request_rejects);
}

// What a case expects of the operation after its messages.
struct Expected {
    // A verdict sets this too, even if no received status came first: a modify that sees only
    // status 9 ends as received and accepted.
    bool received;
    std::optional<bool> accepted;     // none: no verdict yet
    std::optional<std::string> code;  // the provider_error_code field of a rejection
};

// Each action reacts to three statuses of its own. A submit takes 1 as received, 2 as rejected and
// 3 as accepted; a cancel takes 5, 6 and 7 as received, accepted and rejected; an amend takes 8, 9
// and 10 in that same sense. Note that the reject comes before the acceptance for a submit only.
// Statuses of another action must leave the operation as it was.
TEST(CqgOrderEvents, TransactionStatusesResolveEachActionByItsTable) {
    constexpr std::uint32_t kRequest = 10;
    const struct {
        const char* name;
        OperationAction action;
        // The outer list holds the messages, applied one after another; the inner list holds the
        // transactions within one message. This lets a case place a second verdict either in the
        // same message or in a later one.
        std::vector<std::vector<ScriptedTransaction>> messages;
        Expected expected;
    } cases[] = {
        {"place: received, then accepted, a later reject ignored",
         OperationAction::submit,
         {{{7, "CL-1", 1, {}}}, {{7, "CL-1", 3, {}}}, {{7, "CL-1", 2, 44}}},
         {true, true, {}}},
        {"place: received only", OperationAction::submit, {{{7, "CL-1", 1, {}}}}, {true, {}, {}}},
        {"place: rejected with code",
         OperationAction::submit,
         {{{7, "CL-1", 2, 4294967295U}}},
         {true, false, "4294967295"}},
        {"place: rejected without code",
         OperationAction::submit,
         {{{7, "CL-1", 2, {}}}},
         {true, false, {}}},
        {"place: accepted and rejected in one message, the first stands",
         OperationAction::submit,
         {{{7, "CL-1", 3, {}}, {7, "CL-1", 2, 5}}},
         {true, true, {}}},
        {"cancel ignores the place statuses",
         OperationAction::cancel,
         {{{7, "CL-1", 1, {}}, {7, "CL-1", 2, 3}, {7, "CL-1", 3, {}}}},
         {false, {}, {}}},
        {"cancel: received, accepted",
         OperationAction::cancel,
         {{{7, "CL-1", 5, {}}}, {{7, "CL-1", 6, {}}}},
         {true, true, {}}},
        {"cancel: rejected", OperationAction::cancel, {{{7, "CL-1", 7, 12}}}, {true, false, "12"}},
        {"modify: received, rejected, then accepted ignored",
         OperationAction::amend,
         {{{7, "CL-1", 8, {}}}, {{7, "CL-1", 10, {}}}, {{7, "CL-1", 9, {}}}},
         {true, false, {}}},
        {"modify: accepted", OperationAction::amend, {{{7, "CL-1", 9, {}}}}, {true, true, {}}},
        {"modify ignores the cancel statuses",
         OperationAction::amend,
         {{{7, "CL-1", 5, {}}, {7, "CL-1", 6, {}}, {7, "CL-1", 7, 1}}},
         {false, {}, {}}},
        {"another account id leaves it untouched",
         OperationAction::submit,
         {{{8, "CL-1", 1, {}}, {8, "CL-1", 2, 9}}},
         {false, {}, {}}},
        {"another client order id leaves it untouched",
         OperationAction::submit,
         {{{7, "CL-2", 3, {}}, {7, "cl-1", 3, {}}}},
         {false, {}, {}}},
        {"statuses 0, 4, 11, 30 and 31 change nothing",
         OperationAction::submit,
         {{{7, "CL-1", 0, {}},
           {7, "CL-1", 4, {}},
           {7, "CL-1", 11, {}},
           {7, "CL-1", 30, {}},
           {7, "CL-1", 31, {}}}},
         {false, {}, {}}},
        {"a pause reacts to none of them",
         OperationAction::pause,
         {{{7, "CL-1", 1, {}}, {7, "CL-1", 3, {}}, {7, "CL-1", 6, {}}, {7, "CL-1", 9, {}}}},
         {false, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CqgPendingOperations operations;
        // The transactions never mention this request id. They reach the operation through account
        // 7 and CL-1, compared exactly, so "cl-1" does not match.
        operations.emplace(kRequest, sent_operation(c.action, "CL-1"));
        for (const auto& transactions : c.messages) {
            resolve_with(operations, transactions_message(transactions));
        }
        const CqgPendingOperation& operation = operations.at(kRequest);
        EXPECT_EQ(operation.received, c.expected.received);
        // Resolving records what arrived but does not mark it as published, so this flag stays
        // false even when received is true.
        EXPECT_FALSE(operation.received_published);
        // Without a verdict there is nothing to publish, whether or not the request was received:
        // the stored result and the one built from it are both absent.
        if (!c.expected.accepted) {
            EXPECT_FALSE(operation.result);
            EXPECT_FALSE(resolved_cqg_operation_result(kRequest, operation));
            continue;
        }
        const auto resolved = resolved_cqg_operation_result(kRequest, operation);
        // The lines below read through the optional, so an absent result has to end the test here.
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->request_id, kRequest);
        EXPECT_EQ(resolved->identity, operation.identity);
        EXPECT_EQ(resolved->result.operation_id, "op-CL-1");
        // The account comes from the identity's list, not from the numeric id 7 used for matching.
        EXPECT_EQ(resolved->result.account, "ACC-7");
        EXPECT_EQ(resolved->result.accepted, *c.expected.accepted);
        EXPECT_FALSE(resolved->result.inferred);
        if (*c.expected.accepted) {
            EXPECT_FALSE(resolved->result.error);
            continue;
        }
        // The expected error is built the same way for both kinds of rejection, and the field is
        // added only when a code came. The largest 32-bit code must appear as "4294967295", so it
        // may not pass through a signed type on the way.
        auto error = ozmira_shared::domain::orders::order_error("operationRejected");
        if (c.expected.code) error.with_field("provider_error_code", *c.expected.code);
        EXPECT_EQ(resolved->result.error, std::optional(error));
    }
}

// Covers the two ways to a verdict side by side: a reject by request id, and a transaction by
// account and client order id, which may match more than one operation.
TEST(CqgOrderEvents, RejectsAndSharedClientIdsResolveByRequestId) {
    CqgPendingOperations operations;
    // The ids go in as 30, 20, 25 on purpose, so the ascending order checked at the end cannot
    // come from the order of insertion.
    operations.emplace(30, sent_operation(OperationAction::submit, "CL-9"));
    operations.emplace(20, sent_operation(OperationAction::submit, "CL-9"));
    operations.emplace(25, sent_operation(OperationAction::submit, "CL-5"));
    // A reject names its request: 25 rejected with its code, an unknown id changes nothing.
    webapi::ServerMsg rejects = reject_message(25, 0);
    // Joins two decoded messages into one that holds a known and an unknown request id, so the
    // unknown one is met in the same pass.
    rejects.order_request_rejects.push_back(reject_message(99, 3).order_request_rejects.front());
    resolve_with(operations, rejects);
    ASSERT_TRUE(operations.at(25).result);
    EXPECT_TRUE(operations.at(25).received);
    // A code of 0 is still reported, as "0". What decides is whether a code is present, not
    // whether it differs from zero.
    EXPECT_EQ(operations.at(25).result->error->error_fields,
              (std::vector<ozmira_shared::error::ApiErrorField>{{"provider_error_code", "0"}}));
    // An unknown id must not create an entry, as a lookup with operator[] on a map would.
    EXPECT_FALSE(operations.count(99));
    // Both operations on CL-9 of the account take the same transaction.
    resolve_with(operations, transactions_message({{7, "CL-9", 3, {}}}));
    for (const std::uint32_t id : {20U, 30U}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(operations.at(id).result);
        EXPECT_TRUE(operations.at(id).result->accepted);
    }
    // A later acceptance of 25 does not undo its rejection.
    resolve_with(operations, transactions_message({{7, "CL-5", 3, {}}}));
    // The first verdict stands across both ways too: the reject came by request id, the acceptance
    // by client order id.
    EXPECT_FALSE(operations.at(25).result->accepted);
    // The results to publish come in request id order.
    const auto results = session::snapshot_cqg_provider_results(operations);
    std::vector<std::uint32_t> ids;
    for (const auto& entry : results) ids.push_back(entry.request_id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{20, 25, 30}));
    // Nothing pending: a message changes nothing and does not fail.
    CqgPendingOperations none;
    // The same rejects for 25 and 99 now find no operation at all, and the container has to stay
    // empty.
    resolve_with(none, rejects);
    EXPECT_TRUE(none.empty());
}

// The function that wraps the records takes no registry as an argument, yet its result depends on
// one. The registry is therefore state of the process, and each setup below runs in a process of
// its own so that neither sees the other's.
TEST(CqgOrderEvents, PublishedRecordsCarryTheRouteOnlyOnceTheRegistryHasOne) {
    using ozmira_shared::nats::nats_payload::Order;
    using ozmira_shared::nats::nats_payload::TradeFill;
    Order first;
    first.client_order_id = "A";
    Order second;
    second.client_order_id = "B";
    // No registry in this process: no target.
    const auto untargeted = snapshot_publish_context(std::vector<Order>{first, second});
    ASSERT_EQ(untargeted.size(), 2U);
    EXPECT_FALSE(untargeted[0].target);
    // The payload passes through unchanged and in its place in the list, even when there is no
    // target.
    EXPECT_EQ(untargeted[1].payload, second);
    ozmira_shared::testing::in_fresh_process([&] {
        ASSERT_TRUE(tessaro::services::orders::operation_registry::new_operation_registry(
            {"cqg", "cqg-main", 4}));
        const auto orders = snapshot_publish_context(std::vector<Order>{first, second});
        ASSERT_EQ(orders.size(), 2U);
        // The target is repeated beside each record, not given once for the whole list, and its
        // three values are those the registry was created with.
        for (const auto& event : orders) {
            ASSERT_TRUE(event.target);
            EXPECT_EQ(event.target->adapter_type, "cqg");
            EXPECT_EQ(event.target->connection_id, "cqg-main");
            EXPECT_EQ(event.target->worker_generation, 4U);
        }
        EXPECT_EQ(orders[0].payload, first);
        TradeFill fill;
        fill.contract_id = "CME\\ES\\202512";
        // Fills go through the same wrapping as orders, so the route must not depend on the record
        // type.
        const auto fills = snapshot_publish_context(std::vector<TradeFill>{fill});
        ASSERT_EQ(fills.size(), 1U);
        EXPECT_TRUE(fills[0].target);
        EXPECT_EQ(fills[0].payload, fill);
        EXPECT_TRUE(snapshot_publish_context(std::vector<TradeFill>{}).empty());
    });
    ozmira_shared::testing::in_fresh_process([&] {
        // A worker without a generation publishes without target.
        ASSERT_TRUE(tessaro::services::orders::operation_registry::new_operation_registry(
            {"cqg", "cqg-main", 0}));
        // Generation 0 counts as having none: the registry exists here, but the record goes out as
        // if it did not.
        EXPECT_FALSE(snapshot_publish_context(std::vector<Order>{first}).front().target);
    });
}

// A line is due when at least one status belongs to a snapshot or at least one completion scope
// came. The number of statuses alone is no reason to log.
TEST(CqgOrderEvents, SnapshotProgressIsLoggedOnlyWithSomethingToTell) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("info", [] {
            std::vector<webapi::OrderStatus> statuses(3);
            statuses[0].is_snapshot = true;
            statuses[1].is_snapshot = false;
            statuses[2].is_snapshot = true;
            // Two of the three statuses are marked as snapshot, which gives a total of 3 and a
            // snapshot count of 2. The empty scope list is still printed, as [].
            log_cqg_order_snapshot_progress("cqg-main", statuses, {});
            std::vector<webapi::OrderStatus> live(2);
            // The second status keeps its flag unset, so this list covers both false and absent;
            // neither counts as snapshot.
            live[0].is_snapshot = false;
            log_cqg_order_snapshot_progress("cqg-quiet", live, {});
            log_cqg_order_snapshot_progress("cqg-quiet", {}, {});
            const std::uint32_t scopes[] = {1, 2};
            // These are the same two live statuses that were silent above. Only the scopes 1 and 2
            // make the difference, and the line then reports a snapshot count of 0.
            log_cqg_order_snapshot_progress("cqg-scopes", live, scopes);
        });
        EXPECT_NE(log.find("CQG trade-order snapshot progress broker_instance=cqg-main "
                           "total_order_statuses=3 snapshot_order_statuses=2 "
                           "snapshot_completion_scopes=[]\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("CQG trade-order snapshot progress broker_instance=cqg-scopes "
                           "total_order_statuses=2 snapshot_order_statuses=0 "
                           "snapshot_completion_scopes=[1, 2]\n"),
                  std::string::npos)
            << log;
        // Both quiet calls share this broker name, so one search covers the live statuses without
        // scopes and the empty list.
        EXPECT_EQ(log.find("cqg-quiet"), std::string::npos) << log;
    });
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::orders
