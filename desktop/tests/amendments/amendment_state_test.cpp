// What the worker says about a chain is trusted only when it answers exactly the question asked;
// a chain left "unknown" is settled from those answers alone, recorded, and shown on the order.
#include <gtest/gtest.h>

#include <future>

#include "amendment_fixture.hpp"
#include "api/register/invoke_handler.hpp"

namespace amendment_tests {
namespace {

// The snapshot step with one member of its `target` replaced.
test_support::FakeWorkerStep with_target(test_support::FakeWorkerStep step, const char* member,
                                         codec::Value value) {
    // `find` gives a view into the reply, so each level is copied, changed and set back into the
    // one above it; changing the innermost copy alone would leave the reply as it was. The step
    // must already hold a reply with `data` and `target`, as both are dereferenced unchecked.
    codec::Value ack = *step.reply;
    codec::Value data = *ack.find("data");
    codec::Value answering = *data.find("target");
    answering.set(member, std::move(value));
    data.set("target", std::move(answering));
    ack.set("data", std::move(data));
    step.reply = std::move(ack);
    return step;
}

// One worker answers all rows over one route. Each row takes a correct snapshot and spoils a
// single aspect of it, so a row that fails names the comparison that is missing.
TEST_F(AmendmentFixture, ASnapshotIsTrustedOnlyWhenItAnswersExactlyTheQuestionAsked) {
    struct Row {
        const char* what;
        std::vector<std::string> asked;
        test_support::FakeWorkerStep reply;
        std::optional<std::string> key;  // none: accepted
        // Read for refused rows alone. A mismatched answer leaves the outcome unknown, while a
        // refusal the worker states itself is definite and keeps its own key.
        bool outcome_unknown = true;
    };
    const auto n = [&](const char* id) { return chain_order(id, Status::working, 0); };
    auto no_account = n("N1");
    no_account.trader_account.reset();
    auto other_account = n("N1");
    other_account.trader_account = "OTHER";
    auto other_connection = n("N1");
    other_connection.connection_id = "elsewhere";
    test_support::FakeWorkerStep refusal;
    refusal.reply_text =
        R"({"ok":false,"error":{"errorCode":"OR0001","errorMsg":"no such chain","errorKey":"OR0001.amendmentUnresolved"}})";
    const std::vector<std::string> one{"N1"};
    const std::vector<std::string> two{"N1", "N2"};
    // Asking for no ids is a valid question with an empty answer. The order of ids counts: with
    // "N1", "N2" asked, a reply that lists "N2", "N1" is refused although it holds the same
    // orders. So is a reply that repeats the ids correctly but carries an extra order.
    const std::vector<Row> rows = {
        {"the same worker, ids and account", two, snapshot_step({n("N1"), n("N2")}, two, "R9"),
         std::nullopt},
        {"no ids asked, none answered", {}, snapshot_step({}, {}), std::nullopt},
        {"another worker generation", one, snapshot_step({n("N1")}, one, {}, 999),
         "OR0001.outcomeUnknown"},
        {"another adapter", one, with_target(snapshot_step({n("N1")}, one), "adapter_type", "vkm"),
         "OR0001.outcomeUnknown"},
        {"another connection", one,
         with_target(snapshot_step({n("N1")}, one), "connection_id", "elsewhere"),
         "OR0001.outcomeUnknown"},
        {"one order too many", one, snapshot_step({n("N1"), n("N2")}, one),
         "OR0001.outcomeUnknown"},
        {"the ids in another order", two, snapshot_step({n("N2"), n("N1")}, {"N2", "N1"}),
         "OR0001.outcomeUnknown"},
        {"an order without its account", one, snapshot_step({no_account}, one),
         "OR0001.outcomeUnknown"},
        {"an order of another account", one, snapshot_step({other_account}, one),
         "OR0001.outcomeUnknown"},
        {"an order of another connection", one, snapshot_step({other_connection}, one),
         "OR0001.outcomeUnknown"},
        {"the worker's refusal, passed on", one, refusal, "OR0001.amendmentUnresolved", false},
    };
    test_support::FakeWorkerScript script;
    std::vector<test_support::FakeWorkerStep> steps;
    for (const auto& row : rows) steps.push_back(row.reply);
    // All replies sit in one rule and are handed out in sequence, one per request. Each row must
    // therefore make exactly one request; a retry or a skipped one would shift the replies of all
    // rows after it.
    script.rules.push_back({kCheckSubject, steps});
    start_worker(script);
    auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
    ASSERT_TRUE(route);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto answer = test.block_on(
            svc::request_amendment_state(test.app, *route, "ACC", row.asked, std::nullopt, false));
        if (!row.key) {
            ASSERT_TRUE(answer) << answer.error().error_key.value_or("(no key)");
            EXPECT_EQ(answer->requested_ids, row.asked);
            continue;
        }
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().error_key, row.key);
        EXPECT_EQ(orders::has_unknown_outcome(answer.error()), row.outcome_unknown);
    }
    // The body: the worker's identity first, then the question; no candidate is written as null.
    const auto first = requests(kCheckSubject).front().payload;
    // Compared as text, because the order of the members is part of what is checked and a lookup
    // by name would not notice a change in it. The first request is that of row one, hence the two
    // ids.
    EXPECT_TRUE(first.starts_with(R"({"target":{)")) << first;
    EXPECT_NE(
        first.find(R"("account":"ACC","reserve":false,"native_ids":["N1","N2"],"candidate":null})"),
        std::string::npos)
        << first;
    auto reserved = test.block_on(
        svc::request_amendment_state(test.app, *route, "ACC", one, std::nullopt, false));
    EXPECT_FALSE(reserved);  // the last scripted answer repeats: the worker's refusal
}

// A worker that never answers and one that does not listen on the check subject at all: both are
// transport failures under the catalogue's code, the kind's text then the client's cause.
TEST_F(AmendmentFixture, ATransportFailureIsAFailureWithTheClientsWords) {
    struct Row {
        const char* what;
        test_support::FakeWorkerScript script;
        std::string detail_prefix;
        std::optional<std::string> detail;  // the whole text, where it is fixed
    };
    // A step without any reply makes the worker receive the request and stay silent, which ends in
    // a timeout. The second script listens on the ops subject alone, so the check request finds no
    // responder at all.
    test_support::FakeWorkerScript silent;
    silent.rules.push_back({kCheckSubject, {test_support::FakeWorkerStep{}}});
    test_support::FakeWorkerScript deaf;
    deaf.listen = std::vector<std::string>{kOpsSubject};
    const std::vector<Row> rows = {
        {"never answers", silent, "request timed out", std::nullopt},
        {"nobody listens", deaf, "no responders", "no responders: no responders"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both rows use the same connection, so the first row's worker has to be retired before
        // the second one starts. In the first row there may be none to retire.
        if (supervisor->find_worker(TessaroKind::ctp, conn)) {
            ASSERT_TRUE(supervisor->retire_worker("ctp-" + conn, std::nullopt));
        }
        start_worker(row.script);
        auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
        ASSERT_TRUE(route);
        auto answer = test.block_on(
            svc::request_amendment_state(test.app, *route, "ACC", {"N1"}, std::nullopt, false));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().error_code, "OR0001");
        EXPECT_EQ(answer.error().error_key, "OR0001");  // the catalogue's code, no reason
        // The two predicates differ here. A transport failure carries no unknown-outcome mark, yet
        // it counts as uncertain, since the request may have reached the worker. A caller that
        // tests the mark alone would take a timeout for a definite refusal.
        EXPECT_FALSE(orders::has_unknown_outcome(answer.error()));
        EXPECT_TRUE(svc::is_outcome_uncertain(answer.error()));
        std::optional<std::string> detail;
        for (const auto& field : answer.error().error_fields)
            if (field.key == "detail") detail = field.value;
        ASSERT_TRUE(detail);
        EXPECT_TRUE(detail->starts_with(row.detail_prefix)) << *detail;
        if (row.detail) {
            EXPECT_EQ(*detail, *row.detail);
        }
    }
}

// ---- reconciliation ---------------------------------------------------------------------------

TEST_F(ReconcileFixture, AnUnknownChainIsSettledFromTheWorkersAnswersAlone) {
    using P = AmendmentPhase;
    using W = orders::WorkerStage;
    using V = orders::ProviderStage;
    struct Row {
        const char* what;
        // An empty setup is an unknown chain with neither a child id nor a submission recorded.
        // The fourth member, where given, marks the chain as already withdrawn.
        ChainSetup setup;
        std::vector<test_support::FakeWorkerStep> checks;
        std::optional<std::string> key;           // none: "success"
        AmendmentPhase phase;                     // the chain's phase afterwards
        // Separate from `key`: a chain can be settled as `failed` with an error stored on it while
        // the reconciliation itself succeeds, because finding out that the amendment stopped is a
        // valid result.
        std::optional<std::string> recorded_key;  // the error recorded with the phase
        std::optional<V> child_result;            // the child's broker outcome as recorded
        std::size_t check_count;
        bool child_terminal = false;
    };
    const auto accepted = submit_progress(W::accepted, V::pending, std::nullopt);
    // A submission the worker rejected before dispatch proves that no child reached the broker.
    // Such a chain needs one check, on the original, and no question about the child.
    const auto refused = submit_progress(W::rejected, V::not_dispatched, std::nullopt);
    auto child_error = orders::order_error("operationRejected");
    child_error.error_msg = "price out of band";
    const std::vector<std::string> chain{"N1"};
    const std::vector<std::string> reserved{"R1"};
    // A function and not a plain list, because the scripted orders carry the connection they
    // belong to and the fixture changes it between rows. Snapshots built once would name the first
    // connection and be refused as orders of another one.
    const auto make_rows = [&]() -> std::vector<Row> {
        const auto n1 = [&](Status s, std::int32_t filled) {
            return snapshot_step({chain_order("N1", s, filled)}, chain);
        };
        // The child is asked for by its reserved id "R1" and answers with its own id "C1". Its
        // filled count stays 0 in every status, so the outcomes below follow from the status.
        const auto child = [&](Status s, std::optional<ozmira_shared::error::ApiError> error = {}) {
            auto order = chain_order("C1", s, 0);
            order.error = std::move(error);
            return snapshot_step({order}, reserved);
        };
        // No filled count is not the same as a count of zero: without it the remaining lots cannot
        // be worked out, so the chain stays unknown even though the order is reported as
        // cancelled.
        auto no_fills = chain_order("N1", Status::cancelled, std::nullopt);
        // The same answers can end differently. A working child completes an ordinary chain but
        // leaves a withdrawn one unresolved, since the child still has to be cancelled. An expired
        // child is refused here as an unknown outcome, whereas the cancel check accepts that
        // status and settles the chain as withdrawn.
        return {
            {"no child, the original filled",
             {},
             {n1(Status::filled, 10)},
             std::nullopt,
             P::original_filled,
             std::nullopt,
             std::nullopt,
             1},
            {"no child, the original still working",
             {},
             {n1(Status::working, 3)},
             std::nullopt,
             P::failed,
             "OR0001.amendmentStopped",
             std::nullopt,
             1,
             true},
            {"the child's submission refused by the worker without an error",
             {true, refused},
             {n1(Status::cancelled, 5)},
             std::nullopt,
             P::failed,
             "OR0001.amendmentStopped",
             std::nullopt,
             1,
             true},
            {"the child working",
             {true, accepted},
             {n1(Status::cancelled, 5), child(Status::working)},
             std::nullopt,
             P::completed,
             std::nullopt,
             V::accepted,
             2},
            {"the child rejected with its own error",
             {true, accepted},
             {n1(Status::cancelled, 5), child(Status::rejected, child_error)},
             std::nullopt,
             P::failed,
             "OR0001.operationRejected",
             V::rejected,
             2,
             true},
            {"a withdrawn chain whose child filled",
             {true, accepted, P::unknown, true},
             {n1(Status::cancelled, 5), child(Status::filled)},
             std::nullopt,
             P::withdrawn,
             std::nullopt,
             V::accepted,
             2,
             true},
            {"a withdrawn chain whose child still works",
             {true, accepted, P::unknown, true},
             {n1(Status::cancelled, 5), child(Status::working)},
             "OR0001.amendmentUnresolved",
             P::unknown,
             std::nullopt,
             std::nullopt,
             2},
            {"a child in a status outside the five",
             {true, accepted},
             {n1(Status::cancelled, 5), child(Status::expired)},
             "OR0001.outcomeUnknown",
             P::unknown,
             std::nullopt,
             std::nullopt,
             2},
            {"an order of the chain without its fills",
             {true, accepted},
             {snapshot_step({no_fills}, chain)},
             "OR0001.amendmentUnresolved",
             P::unknown,
             std::nullopt,
             std::nullopt,
             1},
            {"a chain no longer unknown",
             {false, std::nullopt, P::failed},
             {},
             std::nullopt,
             P::failed,
             std::nullopt,
             std::nullopt,
             0,
             true},
        };
    };
    const std::size_t count = make_rows().size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) use_connection();
        // Built after the change of connection, so that its orders name the current one.
        const Row row = make_rows()[i];
        SCOPED_TRACE(row.what);
        test_support::FakeWorkerScript script;
        // The row whose chain is already settled scripts no answers, and its expected count of 0
        // checks proves that the worker was not asked.
        if (!row.checks.empty()) script.rules.push_back({kCheckSubject, row.checks});
        start_worker(script);
        (void)cache->apply_incoming_order(original_order(10), false);
        auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
        ASSERT_TRUE(route);
        const auto parent = journal_chain(*route, row.setup);
        ASSERT_TRUE(parent.amendment);

        // Named by the chain's original, as the order row does.
        auto result = test.block_on(
            svc::reconcile_order_amendment(test.app, conn, "ACC", parent.amendment->original_id));
        if (row.key) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error_key, row.key);
        } else {
            EXPECT_TRUE(result) << result.error().error_key.value_or("(no key)");
        }
        auto stored = record(parent.identity.operation_id);
        ASSERT_TRUE(stored && stored->amendment);
        EXPECT_EQ(stored->amendment->phase, row.phase);
        EXPECT_EQ(stored->amendment->child_terminal, row.child_terminal);
        const auto& recorded = stored->amendment->error;
        // An absent error and an error without a key both compare as empty here, so a row that
        // expects no recorded key accepts either.
        EXPECT_EQ(recorded ? recorded->error_key : std::nullopt, row.recorded_key);
        // The child's broker outcome is kept on its submission record, a journal entry apart from
        // the chain and filed there by account. A chain without such a record, or one whose record
        // has no entry for "ACC", leaves this empty, as the rows without a child expect.
        std::optional<V> child_result;
        if (auto submit = record(parent.amendment->submit_operation_id)) {
            if (auto found = submit->account_results.find("ACC");
                found != submit->account_results.end())
                child_result = found->second;
        }
        EXPECT_EQ(child_result, row.child_result);
        EXPECT_EQ(requests(kCheckSubject).size(), row.check_count);
        EXPECT_TRUE(requests(kOpsSubject).empty()) << "a reconciliation never sends an order";
        // The phase on the order must agree with the journal in every row, also where the
        // reconciliation failed and the chain is still `unknown`.
        EXPECT_EQ(shown_phase(), row.phase);
    }
}

// The child's native id as its answer gives it; an answer without one keeps the id the chain
// knew, the only link a later withdrawal has to the child.
TEST_F(ReconcileFixture, TheChildsNativeIdIsKeptWhenItsAnswerNamesNone) {
    struct Row {
        const char* what;
        std::optional<std::string> answered;
        std::string kept;
    };
    const std::vector<Row> rows = {
        {"an answer naming the child", "C1", "C1"},
        {"an answer without a native id", std::nullopt, "R1"},
    };
    const std::vector<std::string> chain{"N1"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) use_connection();
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        auto child = chain_order("C1", Status::working, 0);
        // The order keeps everything but its native id, so the snapshot still answers the question
        // about "R1". The chain must complete in both rows; what differs is the id it stores for
        // the child.
        child.original_order_id = row.answered;
        test_support::FakeWorkerScript script;
        // Two answers in sequence: the original, cancelled with 5 of its lots filled, and then the
        // child.
        script.rules.push_back({kCheckSubject,
                                {snapshot_step({chain_order("N1", Status::cancelled, 5)}, chain),
                                 snapshot_step({child}, {"R1"})}});
        start_worker(script);
        (void)cache->apply_incoming_order(original_order(10), false);
        auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
        ASSERT_TRUE(route);
        const auto parent = journal_chain(
            *route, {true, submit_progress(orders::WorkerStage::accepted,
                                           orders::ProviderStage::pending, std::nullopt)});
        ASSERT_TRUE(parent.amendment);
        auto result = test.block_on(
            svc::reconcile_order_amendment(test.app, conn, "ACC", parent.amendment->original_id));
        ASSERT_TRUE(result) << result.error().error_key.value_or("(no key)");
        auto stored = record(parent.identity.operation_id);
        ASSERT_TRUE(stored && stored->amendment);
        EXPECT_EQ(stored->amendment->phase, AmendmentPhase::completed);
        EXPECT_EQ(stored->amendment->child_native_id, row.kept);
    }
}

// Two copies of one chain stand for two writers. The first settles it as `failed`; the second
// still holds the chain as `unknown` and tries to complete it. The journal must refuse the late
// write, or a stale reader could turn a failed amendment into a completed one.
TEST_F(ReconcileFixture, AChainMovedOnByAnotherWriterIsRefusedAndItsOrderLeftAlone) {
    start_worker({});
    (void)cache->apply_incoming_order(original_order(10), false);
    auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
    ASSERT_TRUE(route);
    auto seen = journal_chain(*route, {});  // "unknown", as the reconciliation read it
    // The first update works on its own copy, so `seen` keeps the state read before the chain
    // moved.
    auto moved = seen;
    ASSERT_TRUE(test.block_on(svc::apply_amendment_reconcile(
        test.app, *route, moved, AmendmentPhase::failed, orders::order_error("amendmentStopped"))));
    // Taken after the first update, which may change the order's view itself. The comparison at
    // the end thus covers the refused write alone.
    const auto views_before = cache->snapshot();
    auto refused = test.block_on(svc::apply_amendment_reconcile(
        test.app, *route, seen, AmendmentPhase::completed, std::nullopt));
    ASSERT_FALSE(refused);  // a settled chain moves no more
    EXPECT_EQ(refused.error().error_key, "OR0001.amendmentInvalid");
    EXPECT_EQ(record(seen.identity.operation_id)->amendment->phase, AmendmentPhase::failed);
    EXPECT_EQ(cache->snapshot(), views_before);
}

// An unsettled chain gives the same key with the mark set. Here no chain exists, so no order is in
// doubt and the error must not claim one.
TEST_F(ReconcileFixture, NoChainForTheOrderIsUnresolvedWithoutAnOutcomeMark) {
    start_worker({});
    auto result = test.block_on(svc::reconcile_order_amendment(test.app, conn, "ACC", "nobody"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_key, "OR0001.amendmentUnresolved");
    EXPECT_FALSE(orders::has_unknown_outcome(result.error()));
}

TEST_F(ReconcileFixture, TheCommandAnswersSuccessOrTheErrorRecord) {
    start_worker({});
    auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
    ASSERT_TRUE(route);
    (void)journal_chain(*route, {false, std::nullopt, AmendmentPhase::failed});
    const auto invoke = [&](codec::Value args) {
        ozmira_halvo::platform::shell::InvokeRequest invoked;
        invoked.command = "reconcile_order_amendment";
        invoked.args = std::move(args);
        // Shared between this function and the responder's callback, so the promise lives as long
        // as either needs it. A promise takes a single value, and a second answer to the same
        // command would throw.
        auto reply = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        ozmira_halvo::platform::shell::Responder responder(
            [reply](bool ok, std::string json) {
                reply->set_value({ok, std::move(json)});
            },
            "dropped");
        ozmira_halvo::api::register_::invoke_handler(test.app, std::move(invoked), responder);
        // Taking the future after the call loses nothing: a value set before this point is kept by
        // the promise and read afterwards.
        auto future = reply->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    };
    const auto args = [&](const char* client_order_id) {
        codec::Value value = codec::Value::object();
        value.set("connectionId", conn);
        value.set("account", "ACC");
        // A null id leaves the key out entirely instead of writing it as null, which is the case
        // the last call below needs.
        if (client_order_id) value.set("clientOrderId", client_order_id);
        return value;
    };
    auto settled = invoke(args(kOriginal));  // a chain no longer unknown: nothing to do
    EXPECT_TRUE(settled.first);
    EXPECT_EQ(settled.second, R"({"result":"success"})");
    auto none = invoke(args("alice|nobody"));
    EXPECT_FALSE(none.first);
    EXPECT_NE(none.second.find("OR0001.amendmentUnresolved"), std::string::npos) << none.second;
    // The arguments are checked before the command runs. This error is a plain JSON string, while
    // the one before it is a record in which the key is searched for.
    auto missing = invoke(args(nullptr));
    EXPECT_FALSE(missing.first);
    EXPECT_EQ(missing.second,
              R"("invalid args `clientOrderId` for command `reconcile_order_amendment`: command )"
              R"(reconcile_order_amendment missing required key clientOrderId")");
    // Holds for all three calls: a settled chain, an order without a chain and a request with a
    // missing argument are each answered without a question to the worker.
    EXPECT_TRUE(requests(kCheckSubject).empty());
}

}  // namespace
}  // namespace amendment_tests
