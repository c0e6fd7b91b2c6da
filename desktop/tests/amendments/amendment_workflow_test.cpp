// An amend by cancel and resubmit carried through the journal against the fake worker: what the
// chain's checks report decides the phases, what is sent, and how the chain ends.
#include <gtest/gtest.h>

#include "amendment_fixture.hpp"

namespace amendment_tests {
namespace {

// The parts of a recorded request that the rows compare. An action or id that is missing or not
// text reads "?", so a malformed request shows up as a mismatch in the sent list instead of ending
// the test early.
struct SentOperation {
    std::string action;  // "cancel" or "add"
    std::string client_order_id;
    // Empty when the payload has no lots at all, and -1 when a value is there but cannot be read
    // as a 64-bit integer.
    std::optional<std::int64_t> lots;
    // Taken from the body's "amendment" member, which stands beside the action and not inside its
    // payload.
    std::optional<std::string> reservation;
};

// A null object gives nothing, so a caller can pass on the result of a failed find without testing
// it first. The text is returned as a copy and does not depend on the parsed body staying alive.
std::optional<std::string> text_member(const codec::Value* object, const char* name) {
    const codec::Value* member = object ? object->find(name) : nullptr;
    if (!member || !member->is_string()) return std::nullopt;
    return member->as_string();
}

SentOperation sent_operation(const test_support::FakeWorkerRecord& request) {
    // The body has to stay a named local: action, payload and lots below are pointers into it.
    const codec::Value body = AmendmentFixture::body_of(request);
    const codec::Value* action = body.find("action");
    const codec::Value* payload = action ? action->find("payload") : nullptr;
    SentOperation sent;
    sent.action = text_member(action, "action_type").value_or("?");
    sent.client_order_id = text_member(payload, "client_order_id").value_or("?");
    // Absent lots leave the field empty, while unreadable lots become -1, so the two cases stay
    // apart in the struct.
    if (const codec::Value* lots = payload ? payload->find("lots") : nullptr; lots)
        sent.lots = codec::read_value<std::int64_t>(*lots).value_or(-1);
    sent.reservation = text_member(body.find("amendment"), "reservation");
    return sent;
}

// The update a CTP worker publishes once its front answered `request`, fed to the journal as the
// worker's order stream does: a cancelled order (the chain's original "N1", else its child), or
// the child working.
void order_update_verdict(AmendmentFixture& f, const test_support::FakeWorkerRecord& request) {
    // What to report is worked out from the request itself. With the rows' operations, "cancel N1"
    // gives N1 cancelled with 5 filled, "add 5 R1" gives C1 working with 0 filled, and "cancel C1"
    // gives C1 cancelled with 0 filled.
    const SentOperation sent = sent_operation(request);
    auto parent = f.parent_record_of(f.conn);
    // A failed ASSERT leaves only this helper. The calling test goes on and then fails to see the
    // chain finish, so the first reported failure is the one to read.
    ASSERT_TRUE(parent && parent->amendment);
    const bool cancel = sent.action == "cancel";
    // A cancel names its order by the native id, so that id can be used directly. An add carries
    // the child's client order id instead, so the native id the broker would give the child is
    // fixed here as "C1".
    const std::string native = cancel ? sent.client_order_id : "C1";
    np::Order update =
        f.chain_order(native, cancel ? Status::cancelled : Status::working, native == "N1" ? 5 : 0);
    // The child's id is created by the chain and known only from the journaled parent, which is
    // why the parent is read first. The original goes by the constant that the amend request
    // names.
    update.client_order_id = native == "N1" ? kOriginal : parent->amendment->child_id;
    update.order_id = update.client_order_id;
    svc::journal_observe_order_update(f.test.app, f.owner, f.target, update);
}

// One scenario: what the worker answers, followed by what the chain must have sent and journaled.
// The rows fill the fields by position, so a new field belongs at the end with a default; one put
// in the middle would shift the later values of each row.
struct WorkflowRow {
    const char* what;
    // The total wanted over the original and the child together, not the child's own size. With 5
    // already filled, a desired 10 sends a child of 5, while a desired 5 or less leaves nothing
    // for a child.
    std::int32_t desired;
    // Each row lists as many snapshots as its check_count expects, so an extra or a skipped check
    // makes the count differ.
    std::vector<test_support::FakeWorkerStep> checks;  // the worker's snapshots, in order
    // One receipt for each operation in the row's sent list. A rejected receipt settles the
    // operation by itself, so its entry in verdicts is empty.
    std::vector<std::string> receipts;                 // its receipts of operations, in order
    // Per operation the worker receives: the broker's verdict to feed (none: nothing).
    std::vector<std::optional<bool>> verdicts;
    // Being without a key does not mean a child was placed: target_met, original_filled and
    // withdrawn also count as success.
    std::optional<std::string> key;  // none: the amend succeeds
    // A failed cancel is settled by the check after it. With the original still working,
    // operationRejected ends as failed but connectionLost ends as unknown, since a lost connection
    // does not tell whether the broker took the cancel. With the original found filled, the same
    // rejection ends as original_filled.
    AmendmentPhase phase;            // the chain's final phase
    // The journaled phase while each operation waited for the broker's verdict.
    std::vector<AmendmentPhase> phases_at_sends;
    // Fills of the original only: a child reported filled with 5 leaves this at 5, not 10. In the
    // row refused for being below the fills it stays 0, although the check had shown 5.
    std::int32_t filled;
    // Stays false in the row where the original filled completely, because it ended by trading and
    // not through the cancel.
    bool original_cancelled;
    // Also true in the rows that end as failed, where no child was sent and none can follow. A
    // child reported expired leaves it false, while one reported filled sets it. In the withdrawn
    // rows it becomes true only where the child's cancel is confirmed by an order update.
    bool child_terminal;
    // Falls back to the reserved id "R1" in the row whose first read-back has no native id. The
    // next check is then asked by "R1" again, and its answer supplies the "C1" that the cancel
    // names.
    std::optional<std::string> child_native_id;
    std::vector<std::string> sent;  // "cancel <id>" / "add <lots> <reservation>"
    std::size_t check_count;
    // Takes effect at the second operation, so it needs a row that gets as far as sending the
    // child.
    bool cancel_during_child = false;  // the user cancels while the child is on its way
    // Each verdict comes as a CTP worker gives it: no result of its own, only the order's update
    // (under the order's own client order id, the id the operation named it by as its original
    // order id), the cancelled order cancelled and the child working; the receipts say the front
    // took the request.
    bool verdicts_as_updates = false;
};

// Each row runs the whole chain on a connection of its own: the worker is scripted, the amend is
// spawned, and the test answers one operation at a time as it arrives. Only after the task has
// ended are the journaled parent and the recorded requests compared with the row.
TEST_F(AmendmentFixture, TheChainsChecksDecideItsPhasesWhatIsSentAndHowItEnds) {
    using P = AmendmentPhase;
    // The snapshot helpers are functions and not values, because chain_order must run again once a
    // row's connection is in use.
    const auto working5 = [&] { return std::vector{chain_order("N1", Status::working, 5)}; };
    const auto ids = std::vector<std::string>{"N1"};
    const auto n1 = [&](Status s, std::int32_t filled) {
        return std::vector{chain_order("N1", s, filled)};
    };
    // The child as the worker reports it, asked by its reserved id, later by its own.
    const auto child = [&](Status s, std::int32_t filled, const char* asked = "R1") {
        // The order is reported as "C1" whichever id was asked about; only the id in the question
        // changes, from "R1" to "C1" once the chain knows the native one.
        return snapshot_step({chain_order("C1", s, filled)}, {asked});
    };
    // The child answering by its reserved id before the broker has named it.
    const auto unnamed_child = [&](Status s) {
        np::Order order = chain_order("C1", s, 0);
        // The child's native id travels in original_order_id, so clearing it gives an order that
        // can be recognised only by the reserved id it was asked by.
        order.original_order_id.reset();
        return snapshot_step({std::move(order)}, {"R1"});
    };
    const std::string accepted = accepted_receipt();
    const std::string handed_on = handed_on_receipt();
    // The chain of 10 with 5 filled: checked, candidate checked, cancelled, reserved.
    const auto to_child = [&] {
        // The last two steps show the same cancelled order and differ only in the "R1" that comes
        // with the fourth. That reservation is what lets the child be sent: the row that repeats
        // these steps without it ends in amendmentInvalid with only the cancel sent.
        return std::vector{snapshot_step(working5(), ids), snapshot_step(working5(), ids),
                           snapshot_step(n1(Status::cancelled, 5), ids),
                           snapshot_step(n1(Status::cancelled, 5), ids, "R1")};
    };
    const auto with = [](std::vector<test_support::FakeWorkerStep> steps,
                         std::vector<test_support::FakeWorkerStep> more) {
        // The steps are received by value, so the list being extended is this call's own copy.
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };

    // Built again for each row: the snapshots name the row's own connection.
    const auto make_rows = [&]() -> std::vector<WorkflowRow> {
        // Reading the first row: 10 wanted less 5 filled leaves a child of 5, sent under "R1". Two
        // checks come before the cancel, one after it, one with the reservation and one to read
        // the child back, which makes the 5 checks expected.
        return {
            {"a child of 5 for a desired 10 with 5 filled",
             10,
             with(to_child(), {child(Status::working, 0)}),
             {accepted, accepted},
             {true, true},
             std::nullopt,
             P::completed,
             {P::cancelling, P::submitting},
             5,
             true,
             false,
             "C1",
             {"cancel N1", "add 5 R1"},
             5},
            {"a desired total below the fills",
             4,
             {snapshot_step(working5(), ids)},
             {},
             {},
             "OR0001.amendmentBelowFills",
             P::failed,
             {},
             0,
             false,
             true,
             std::nullopt,
             {},
             1},
            {"a desired total equal to the fills",
             5,
             {snapshot_step(working5(), ids), snapshot_step(n1(Status::cancelled, 5), ids)},
             {accepted},
             {true},
             std::nullopt,
             P::target_met,
             {P::cancelling},
             5,
             true,
             false,
             std::nullopt,
             {"cancel N1"},
             2},
            {"fills past the desired total during the cancel",
             6,
             {snapshot_step(working5(), ids), snapshot_step(working5(), ids),
              snapshot_step(n1(Status::cancelled, 7), ids)},
             {accepted},
             {true},
             std::nullopt,
             P::target_met,
             {P::cancelling},
             7,
             true,
             false,
             std::nullopt,
             {"cancel N1"},
             3},
            {"the original filled while its cancel failed",
             10,
             {snapshot_step(working5(), ids), snapshot_step(working5(), ids),
              snapshot_step(n1(Status::filled, 10), ids)},
             {rejected_receipt("OR0001.operationRejected")},
             {std::nullopt},
             std::nullopt,
             P::original_filled,
             {},
             10,
             false,
             false,
             std::nullopt,
             {"cancel N1"},
             3},
            {"the cancel rejected, the original working",
             10,
             {snapshot_step(working5(), ids), snapshot_step(working5(), ids),
              snapshot_step(working5(), ids)},
             {rejected_receipt("OR0001.operationRejected")},
             {std::nullopt},
             "OR0001.operationRejected",
             P::failed,
             {},
             5,
             false,
             true,
             std::nullopt,
             {"cancel N1"},
             3},
            {"the cancel failed with an uncertain key",
             10,
             {snapshot_step(working5(), ids), snapshot_step(working5(), ids),
              snapshot_step(working5(), ids)},
             {rejected_receipt("OR0001.connectionLost")},
             {std::nullopt},
             "OR0001.connectionLost",
             P::unknown,
             {},
             5,
             false,
             false,
             std::nullopt,
             {"cancel N1"},
             3},
            {"no reservation for the child",
             10,
             {snapshot_step(working5(), ids), snapshot_step(working5(), ids),
              snapshot_step(n1(Status::cancelled, 5), ids),
              snapshot_step(n1(Status::cancelled, 5), ids)},
             {accepted},
             {true},
             "OR0001.amendmentInvalid",
             P::failed,
             {P::cancelling},
             5,
             true,
             true,
             std::nullopt,
             {"cancel N1"},
             4},
            {"the child reported expired",
             10,
             with(to_child(), {child(Status::expired, 0)}),
             {accepted, accepted},
             {true, true},
             std::nullopt,
             P::completed,
             {P::cancelling, P::submitting},
             5,
             true,
             false,
             "C1",
             {"cancel N1", "add 5 R1"},
             5},
            {"the child reported filled",
             10,
             with(to_child(), {child(Status::filled, 5)}),
             {accepted, accepted},
             {true, true},
             std::nullopt,
             P::completed,
             {P::cancelling, P::submitting},
             5,
             true,
             true,
             "C1",
             {"cancel N1", "add 5 R1"},
             5},
            {"withdrawn by the user's cancel after the child was accepted",
             10,
             with(to_child(), {child(Status::working, 0), child(Status::working, 0, "C1")}),
             {accepted, accepted, accepted},
             {true, true, true},
             std::nullopt,
             P::withdrawn,
             {P::cancelling, P::submitting, P::submitting},
             5,
             true,
             false,
             "C1",
             {"cancel N1", "add 5 R1", "cancel C1"},
             6,
             true},
            {"withdrawn after the child was accepted, its read-back naming no native id",
             10,
             with(to_child(), {unnamed_child(Status::working), child(Status::working, 0, "R1")}),
             {accepted, accepted, accepted},
             {true, true, true},
             std::nullopt,
             P::withdrawn,
             {P::cancelling, P::submitting, P::submitting},
             5,
             true,
             false,
             "R1",
             {"cancel N1", "add 5 R1", "cancel C1"},
             6,
             true},
            {"a child of 5, each verdict the order's update",
             10,
             with(to_child(), {child(Status::working, 0)}),
             {handed_on, handed_on},
             {true, true},
             std::nullopt,
             P::completed,
             {P::cancelling, P::submitting},
             5,
             true,
             false,
             "C1",
             {"cancel N1", "add 5 R1"},
             5,
             false,
             true},
            {"withdrawn after the child was accepted, each verdict the order's update",
             10,
             with(to_child(), {child(Status::working, 0), child(Status::working, 0, "C1")}),
             {handed_on, handed_on, handed_on},
             {true, true, true},
             std::nullopt,
             P::withdrawn,
             {P::cancelling, P::submitting, P::submitting},
             5,
             true,
             true,
             "C1",
             {"cancel N1", "add 5 R1", "cancel C1"},
             6,
             true,
             true},
        };
    };

    // This build serves only to count the rows; its snapshots are thrown away.
    const std::size_t count = make_rows().size();
    for (std::size_t i = 0; i < count; ++i) {
        // Has to come before make_rows, or the row's snapshots would name the connection of the
        // row before. The first row keeps the connection the fixture started with.
        if (i > 0) use_connection();
        const WorkflowRow row = make_rows()[i];
        SCOPED_TRACE(row.what);
        test_support::FakeWorkerScript script;
        script.rules.push_back({kCheckSubject, row.checks});
        std::vector<test_support::FakeWorkerStep> receipts;
        for (const auto& text : row.receipts) receipts.push_back(receipt_step(text));
        // A row without receipts gets no rule for operations, since it expects none to be sent.
        if (!receipts.empty()) script.rules.push_back({kOpsSubject, receipts});
        start_worker(script);
        (void)cache->apply_incoming_order(original_order(10), false);

        // Spawned instead of awaited, because the chain stops for verdicts that this same test has
        // to supply below.
        auto task =
            test.runtime.spawn(svc::start_order_amendment(test.app, amend_request(row.desired)));
        std::vector<AmendmentPhase> phases;
        for (std::size_t n = 0; n < row.verdicts.size(); ++n) {
            // Waiting for the request comes first: until it has arrived, the journaled phase could
            // still belong to the step before. In the first row this reads cancelling at n = 0 and
            // submitting at n = 1.
            const std::string id = await_ops_request(n);
            // Sampled only while the chain provably waits for this operation's verdict.
            if (row.verdicts[n]) {
                auto parent = parent_record_of(conn);
                ASSERT_TRUE(parent && parent->amendment);
                phases.push_back(parent->amendment->phase);
            }
            // Operation 1 is the child's add, and its verdict has not been fed yet. The user's
            // cancel names the original, the only order the user knows, while the child's fate is
            // still open.
            if (row.cancel_during_child && n == 1) {
                np::OutrightOrderRequest cancel;
                cancel.connection_id = conn;
                cancel.routing_account = "ACC";
                cancel.action = np::OutrightOrderAction{np::CancelOutrightOrder{kOriginal, {}}};
                auto checked = test.block_on(svc::check_cancel_during_amendment(test.app, cancel));
                // The cancel is refused as unresolved, yet the chain takes note of it: in the rows
                // with this flag a third operation, "cancel C1", follows the child's acceptance,
                // and the chain ends as withdrawn instead of completed.
                ASSERT_FALSE(checked);
                EXPECT_EQ(checked.error().error_key, "OR0001.amendmentUnresolved");
                EXPECT_TRUE(orders::has_unknown_outcome(checked.error()));
            }
            if (row.verdicts[n] && row.verdicts_as_updates) {
                // The update is built from the request the worker received, so the recorded list
                // must already hold entry n.
                const auto received = requests(kOpsSubject);
                ASSERT_LT(n, received.size());
                order_update_verdict(*this, received[n]);
            } else if (row.verdicts[n]) {
                broker_verdict(id, *row.verdicts[n]);
            }
        }
        // The bound turns a chain that waits for a verdict or snapshot the row did not provide
        // into a failure instead of a hang.
        auto joined = test.block_on(task.join_for(std::chrono::seconds(60)));
        ASSERT_TRUE(joined) << "the amendment did not end";
        if (row.key) {
            ASSERT_FALSE(*joined);
            EXPECT_EQ(joined->error().error_key, row.key);
        } else {
            EXPECT_TRUE(*joined) << joined->error().error_key.value_or("(no key)");
        }
        // Shorter than the list of operations when a receipt was a rejection, as no phase is
        // sampled for those.
        EXPECT_EQ(phases, row.phases_at_sends);
        auto parent = parent_record_of(conn);
        ASSERT_TRUE(parent && parent->amendment);
        // A reference into the local parent, which must stay in scope for the comparisons below.
        const auto& a = *parent->amendment;
        EXPECT_EQ(a.phase, row.phase);
        EXPECT_EQ(a.filled, row.filled);
        EXPECT_EQ(a.original_cancelled, row.original_cancelled);
        EXPECT_EQ(a.child_terminal, row.child_terminal);
        EXPECT_EQ(a.child_native_id, row.child_native_id);
        EXPECT_EQ(a.desired_total, row.desired);

        std::vector<std::string> sent;
        for (const auto& request : requests(kOpsSubject)) {
            const auto op = sent_operation(request);
            // A missing reservation is written as "-", so an add sent without one reads "add 5 -"
            // and cannot match a row.
            sent.push_back(op.action == "cancel" ? "cancel " + op.client_order_id
                                                 : "add " + std::to_string(op.lots.value_or(-1)) +
                                                       " " + op.reservation.value_or("-"));
            if (op.action == "add") {
                // The child's id differs from run to run, so the rows leave it out and it is
                // compared with the journal here.
                EXPECT_EQ(op.client_order_id, a.child_id);
            }
        }
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(requests(kCheckSubject).size(), row.check_count);
    }
}

// The parent's deadline passed before the workflow began: it stops at its first wait, nothing is
// sent, and the chain is recorded "unknown".
TEST_F(AmendmentFixture, AWorkflowPastItsDeadlineStopsAtItsFirstWaitAsUnknown) {
    // Only the check is scripted. The worker would have a healthy answer ready, so it is the
    // passed deadline and not a bad snapshot that stops the chain.
    test_support::FakeWorkerScript script;
    script.rules.push_back(
        {kCheckSubject, {snapshot_step({chain_order("N1", Status::working, 0)}, {"N1"})}});
    start_worker(script);
    auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
    ASSERT_TRUE(route);
    orders::OrderOperation parent = chain_parent(*route, "N1");
    // The workflow is called directly here, without the entry point that the other test uses, so
    // the parent has to be journaled by hand for the outcome to have a record to land in.
    ASSERT_TRUE(
        test.block_on(svc::submit_journal_command(test.app, owner, jc::RecordIntent{parent})));
    // The clock moves after the intent is recorded and before the workflow starts, so the deadline
    // is already behind it at the first wait.
    steady->advance(std::chrono::seconds(31));
    auto requested = orders::parse_amendment_requested_order(*parent.amendment);
    ASSERT_TRUE(requested);
    auto result = test.block_on(
        svc::amendment_workflow_task(test.app, *route, parent, std::move(*requested)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_key, "OR0001.outcomeUnknown");
    EXPECT_TRUE(orders::has_unknown_outcome(result.error()));
    auto stored = record(parent.identity.operation_id);
    ASSERT_TRUE(stored && stored->amendment);
    // The outcome must be in the journal as well as in the returned error, since the record is
    // what remains once the caller is gone.
    EXPECT_EQ(stored->amendment->phase, AmendmentPhase::unknown);
    EXPECT_TRUE(requests(kOpsSubject).empty());
}

}  // namespace
}  // namespace amendment_tests
