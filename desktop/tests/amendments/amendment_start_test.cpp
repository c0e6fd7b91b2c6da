// The outright order command's two ways into the amendment machinery: the amend that starts a
// chain, and the cancel that first withdraws the chains under way for its order.
#include <gtest/gtest.h>

#include "amendment_fixture.hpp"
#include "services/orders_services/outright_order_service.hpp"

namespace amendment_tests {
namespace {

// Builds the cancel for the fixture's original order on account "ACC", the same account the tests
// prepare their routes for. A test that needs a request without one of these parts resets it on
// the returned value.
np::OutrightOrderRequest cancel_request(const std::string& connection_id) {
    np::OutrightOrderRequest cancel;
    cancel.connection_id = connection_id;
    cancel.routing_account = "ACC";
    cancel.action = np::OutrightOrderAction{np::CancelOutrightOrder{kOriginal, {}}};
    return cancel;
}

// Each row journals one chain in a given state, runs the cancel check against it and reads three
// things back: the check's answer or error, the chain as stored, and the cancels the worker
// received. A chain still validating or cancelling lets the cancel go on; one that is submitting
// or unknown is either refused or settled through the worker.
TEST_F(ReconcileFixture, ACancelWithdrawsTheChainThenGoesOnIsRefusedOrSettlesIt) {
    using P = AmendmentPhase;
    using W = orders::WorkerStage;
    using V = orders::ProviderStage;
    // The child's submission as these chains record it: the worker took it, the broker's outcome
    // is still open. That leaves the child in doubt, so its real state has to come from the
    // worker.
    const auto accepted = submit_progress(W::accepted, V::pending, std::nullopt);
    // `key` and `answer` exclude each other: a row with a key expects the check to fail with it, a
    // row without one expects the answer. An empty `child` means the script holds no snapshot for
    // the worker to give.
    struct Row {
        const char* what;
        ChainSetup setup;
        std::optional<Status> child;     // what the worker reports of the child
        std::optional<std::string> key;  // none: the check answers
        std::optional<svc::AmendmentCancelCheck> answer;
        AmendmentPhase phase;              // the chain's phase afterwards
        std::vector<std::string> cancels;  // cancels the worker received
    };
    // The child's reported status decides whether a cancel goes out. A working child and an
    // expired one each draw one cancel for "C1", a filled one draws none, and all three chains end
    // as withdrawn. The two refused rows keep the phase they started in.
    const std::vector<Row> rows = {
        {"validating",
         {false, std::nullopt, P::validating},
         std::nullopt,
         std::nullopt,
         svc::AmendmentCancelCheck::go_on,
         P::validating,
         {}},
        {"cancelling",
         {false, std::nullopt, P::cancelling},
         std::nullopt,
         std::nullopt,
         svc::AmendmentCancelCheck::go_on,
         P::cancelling,
         {}},
        {"submitting",
         {true, accepted, P::submitting},
         std::nullopt,
         "OR0001.amendmentUnresolved",
         std::nullopt,
         P::submitting,
         {}},
        {"unknown without the child's id",
         {false, std::nullopt, P::unknown},
         std::nullopt,
         "OR0001.amendmentUnresolved",
         std::nullopt,
         P::unknown,
         {}},
        {"unknown, the child still working",
         {true, accepted, P::unknown},
         Status::working,
         std::nullopt,
         svc::AmendmentCancelCheck::settled,
         P::withdrawn,
         {"C1"}},
        {"unknown, the child expired",
         {true, accepted, P::unknown},
         Status::expired,
         std::nullopt,
         svc::AmendmentCancelCheck::settled,
         P::withdrawn,
         {"C1"}},
        {"unknown, the child filled",
         {true, accepted, P::unknown},
         Status::filled,
         std::nullopt,
         svc::AmendmentCancelCheck::settled,
         P::withdrawn,
         {}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Chains journaled by earlier rows stay in the journal, so every row after the first moves
        // to another connection and the check meets the chain of its own row.
        if (i > 0) use_connection();
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        test_support::FakeWorkerScript script;
        // The receipt is scripted for the filled child as well, although no cancel is expected
        // there. A cancel sent by mistake would be answered and then show up in the list compared
        // at the end of the row.
        if (row.child) {
            script.rules.push_back(
                {kCheckSubject, {snapshot_step({chain_order("C1", *row.child, 0)}, {"R1"})}});
            script.rules.push_back({kOpsSubject, {receipt_step(accepted_receipt())}});
        }
        start_worker(script);
        auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
        ASSERT_TRUE(route);
        const auto parent = journal_chain(*route, row.setup);

        // Spawned instead of blocked on, because a withdrawal waits for the broker's verdict on
        // its cancel and the test itself delivers that verdict below.
        auto checking =
            test.runtime.spawn(svc::check_cancel_during_amendment(test.app, cancel_request(conn)));
        // Waits for the first request on the ops subject and then confirms it as the broker would.
        // Rows that expect no cancel skip this, since they would be waiting for a request that
        // does not come.
        if (!row.cancels.empty()) broker_verdict(await_ops_request(0), true);
        // The result has two layers: `joined` tells whether the check ended within 60 seconds,
        // `*joined` is the check's own outcome. Hence `**joined` for the answer and
        // `joined->error()` for the refusal.
        auto joined = test.block_on(checking.join_for(std::chrono::seconds(60)));
        ASSERT_TRUE(joined);
        if (row.key) {
            ASSERT_FALSE(*joined);
            EXPECT_EQ(joined->error().error_key, row.key);
            // The refusal must also be marked as an unknown outcome, because the child may be live
            // at the broker. The error key alone does not say so: a reconciliation that finds no
            // chain gives the same key without the mark.
            EXPECT_TRUE(orders::has_unknown_outcome(joined->error()));
        } else {
            ASSERT_TRUE(*joined) << joined->error().error_key.value_or("(no key)");
            EXPECT_EQ(**joined, row.answer);
        }
        auto stored = record(parent.identity.operation_id);
        ASSERT_TRUE(stored && stored->amendment);
        // The withdrawn mark is separate from the phase and is expected in every row, even where
        // the check answers `go_on` or fails. A validating chain, for example, stays in
        // `validating` but is stored with `withdrawn` set.
        EXPECT_TRUE(stored->amendment->withdrawn);
        EXPECT_EQ(stored->amendment->phase, row.phase);
        if (row.phase == P::withdrawn) {
            EXPECT_TRUE(stored->amendment->child_terminal);
        }
        // Collects the order id each ops request names. A request lacking any part of the path
        // action, payload, client_order_id is listed as "?", so it fails the comparison instead of
        // dropping out. The id expected is "C1", which the snapshot gives for the child, not the
        // "R1" it was asked by.
        std::vector<std::string> cancels;
        for (const auto& request : requests(kOpsSubject)) {
            const auto body = body_of(request);
            const codec::Value* action = body.find("action");
            const codec::Value* payload = action ? action->find("payload") : nullptr;
            const codec::Value* id = payload ? payload->find("client_order_id") : nullptr;
            cancels.push_back(id && id->is_string() ? id->as_string() : "?");
            EXPECT_FALSE(body.find("amendment")) << "a withdrawal's cancel carries no guard";
        }
        EXPECT_EQ(cancels, row.cancels);
    }
}

// The outright command reaches the chains through the paths it is given: a cancel on a connection
// that does not amend by cancel and resubmit goes straight on, untouched; on a ctp connection it
// settles an unknown chain first, and the command then answers without sending the cancel itself.
TEST_F(ReconcileFixture, TheCommandsCancelPathSettlesChainsOnlyOnCtpConnections) {
    test_support::FakeWorkerScript script;
    script.rules.push_back(
        {kCheckSubject, {snapshot_step({chain_order("C1", Status::working, 0)}, {"R1"})}});
    script.rules.push_back({kOpsSubject, {receipt_step(accepted_receipt())}});
    start_worker(script);
    auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
    ASSERT_TRUE(route);
    const auto parent =
        journal_chain(*route, {true,
                               submit_progress(orders::WorkerStage::accepted,
                                               orders::ProviderStage::pending, std::nullopt),
                               AmendmentPhase::unknown});
    // Taking the function from the table tests the same entry the command is handed, not just the
    // check behind it.
    const auto paths = svc::outright_amendment_paths();

    // Both admissions name the same connection and account and differ in the adapter kind alone,
    // so the different results below can come from nothing else.
    svc::OutrightAdmission elsewhere;
    elsewhere.routing_account = "ACC";
    elsewhere.route = {conn, ozmira_halvo::domain::broker_connection_dm::TessaroKind::vkm};
    auto untouched =
        test.block_on(paths.cancel_during_amendment(test.app, cancel_request(conn), elsewhere));
    // An empty result means the path has no answer of its own and the command carries on. The
    // unknown chain must then be exactly as journaled, with nothing sent to the worker.
    EXPECT_FALSE(untouched) << "a cancel off ctp must go on to the direct path";
    EXPECT_TRUE(requests(kOpsSubject).empty());
    EXPECT_EQ(record(parent.identity.operation_id)->amendment->phase, AmendmentPhase::unknown);

    svc::OutrightAdmission on_ctp = elsewhere;
    on_ctp.route.adapter_kind = ozmira_halvo::domain::broker_connection_dm::TessaroKind::ctp;
    auto checking =
        test.runtime.spawn(paths.cancel_during_amendment(test.app, cancel_request(conn), on_ctp));
    broker_verdict(await_ops_request(0), true);
    auto joined = test.block_on(checking.join_for(std::chrono::seconds(60)));
    ASSERT_TRUE(joined);
    // Three layers here: the join within its time limit, the path's optional answer, and the
    // result inside it. The second being present is what stops the command from sending its own
    // cancel; the third must be a success.
    ASSERT_TRUE(*joined) << "a settled chain answers the command";
    ASSERT_TRUE(**joined) << (*joined)->error().error_key.value_or("(no key)");
    EXPECT_EQ(record(parent.identity.operation_id)->amendment->phase, AmendmentPhase::withdrawn);
}

// Dropping the account is enough for `go_on`, even with the connection still named. The test
// starts no worker and journals no chain, so the answer rests on the request alone.
TEST_F(AmendmentFixture, ACancelWithoutItsConnectionAndAccountGoesStraightOn) {
    auto plain = cancel_request(conn);
    plain.routing_account.reset();
    auto checked = test.block_on(svc::check_cancel_during_amendment(test.app, plain));
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, svc::AmendmentCancelCheck::go_on);
}

// Every start here fails, and the error key tells how far it got. `amendmentInvalid` means it was
// refused before anything was journaled; `amendmentBusy` is the scripted worker's reply to the
// first check, reached once the chain is in the journal.
TEST_F(ReconcileFixture, AnAmendStartsAChainOnlyWithWhatTheChainNeeds) {
    struct Row {
        const char* what;
        // A new chain lists the earlier ids plus the order's current one, and 64 is the most it
        // may hold: 63 + 1 = 64 is journaled, 64 + 1 = 65 is refused. Zero means no earlier chain
        // is set up.
        std::size_t earlier_ids;  // native ids of an earlier chain that produced the order
        std::optional<std::int32_t> lots;
        std::optional<std::int32_t> cached_lots;
        std::function<void(np::OutrightOrderRequest&)> change;
        std::optional<std::string> key;  // the start's refusal; none: the chain is journaled
    };
    const auto keep = [](np::OutrightOrderRequest&) {};
    const std::vector<Row> rows = {
        {"no routing account", 0, 10, 10,
         [](np::OutrightOrderRequest& r) { r.routing_account.reset(); }, "OR0001.amendmentInvalid"},
        {"a routing account that is not the order's", 0, 10, 10,
         [](np::OutrightOrderRequest& r) {
             std::get<np::AmendOutrightOrder>(r.action).trader_account = "OTHER";
         },
         "OR0001.amendmentInvalid"},
        {"an order that is not cached", 0, 10, 10,
         [](np::OutrightOrderRequest& r) {
             std::get<np::AmendOutrightOrder>(r.action).client_order_id = "alice|unknown";
         },
         "OR0001.amendmentInvalid"},
        {"no desired total anywhere", 0, std::nullopt, std::nullopt, keep,
         "OR0001.amendmentInvalid"},
        {"63 earlier broker ids and the current one", 63, 10, 10, keep, std::nullopt},
        {"64 earlier broker ids and the current one", 64, 10, 10, keep, "OR0001.amendmentInvalid"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) use_connection();
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        // The worker refuses the first check: a chain that got that far was journaled.
        test_support::FakeWorkerStep refusal;
        refusal.reply_text =
            R"({"ok":false,"error":{"errorCode":"OR0001","errorMsg":"busy","errorKey":"OR0001.amendmentBusy"}})";
        test_support::FakeWorkerScript script;
        script.rules.push_back({kCheckSubject, {refusal}});
        start_worker(script);
        // The cached lots are set apart from the requested ones, so that one row can leave both
        // empty. With neither present there is no total for the chain to aim at, and the start is
        // refused.
        auto original = original_order(10);
        original.lots = row.cached_lots;
        (void)cache->apply_incoming_order(original, false);
        std::vector<std::string> earlier_ids;
        if (row.earlier_ids > 0) {
            auto route =
                test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
            ASSERT_TRUE(route);
            // An earlier chain, ended, whose child is the order amended now.
            auto earlier = chain_parent(*route, "E1");
            for (std::size_t n = 1; n <= row.earlier_ids; ++n)
                earlier_ids.push_back("E" + std::to_string(n));
            earlier.amendment->native_ids = earlier_ids;
            ASSERT_TRUE(test.block_on(
                svc::submit_journal_command(test.app, owner, jc::RecordIntent{earlier})));
            // The earlier chain is journaled first and then moved from `validating` to `failed`.
            // Its child id "N1" is the link: it is the current id of the order amended now,
            // through which the new chain takes over the ids "E1" onwards.
            auto ended = *earlier.amendment;
            ended.phase = AmendmentPhase::failed;
            ended.child_native_id = "N1";
            ASSERT_TRUE(test.block_on(svc::submit_journal_command(
                test.app, owner,
                jc::UpdateAmendment{AmendmentPhase::validating, ended, std::nullopt,
                                    earlier.identity.operation_id})));
        }
        // Counted after the earlier chain is in place, so that the setup's own record does not
        // pass for one written by the start.
        const std::size_t before = journal_operations().size();
        auto request = amend_request(row.lots);
        row.change(request);
        auto result = test.block_on(svc::start_order_amendment(test.app, request));
        ASSERT_FALSE(result);
        if (row.key) {
            EXPECT_EQ(result.error().error_key, row.key);
            EXPECT_EQ(journal_operations().size(), before) << "nothing journaled";
            EXPECT_TRUE(requests(kCheckSubject).empty());
            continue;
        }
        EXPECT_EQ(result.error().error_key, "OR0001.amendmentBusy");
        // The new chain: the one whose list is one longer than the earlier chain's.
        std::optional<orders::OrderOperation> started;
        // Two chains can exist on this connection, and the length of their id lists tells them
        // apart: 63 for the earlier one, 64 for the new one. The connection test leaves out chains
        // of other rows.
        for (auto& op : journal_operations())
            if (op.amendment && op.identity.target.connection_id == conn &&
                op.amendment->native_ids.size() == row.earlier_ids + 1)
                started = op;
        ASSERT_TRUE(started);
        auto expected = earlier_ids;
        // Order matters in the list: the inherited ids come first, oldest in front, and the
        // current one goes last. The chain id stays "E1", the first of them, so both amendments
        // belong to one chain.
        expected.push_back("N1");
        EXPECT_EQ(started->amendment->native_ids, expected);
        EXPECT_EQ(started->amendment->chain_id, "E1");
        EXPECT_EQ(started->amendment->desired_total, 10);
    }
}

}  // namespace
}  // namespace amendment_tests
