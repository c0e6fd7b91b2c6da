// The user's cancel races the workflow's hand-over of the reserved child: a child handed over
// first is left alone (and withdrawn afterwards), a child whose reservation the cancel expired
// first never reaches the worker.
#include <gtest/gtest.h>

#include <atomic>

#include "amendment_fixture.hpp"

namespace amendment_tests {
namespace {

// Runs ten rounds of one race and checks whichever outcome each round produced. The scripted
// worker feeds snapshots while start_order_amendment runs as a spawned task; once the journaled
// parent reaches submitting, the test body calls check_cancel_during_amendment. From there the
// count of ops requests picks the branch: a second request means the child went out, a finished
// task without one means it was held back. Both branches then compare the task's result with the
// parent and child records.
TEST_F(AmendmentFixture, AUsersCancelNeverLetsAnExpiredChildOutNorTouchesAClaimedOne) {
    int published = 0;
    int withheld = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) use_connection();
        const std::vector<std::string> chain{"N1"};
        test_support::FakeWorkerScript script;
        // N1 stands at 5 when it is cancelled and C1 ends filled at 5, which together make the 10
        // passed to amend_request.
        script.rules.push_back(
            {kCheckSubject,
             {snapshot_step({chain_order("N1", Status::working, 5)}, chain),
              snapshot_step({chain_order("N1", Status::working, 5)}, chain),
              snapshot_step({chain_order("N1", Status::cancelled, 5)}, chain),
              snapshot_step({chain_order("N1", Status::cancelled, 5)}, chain, "R1"),
              snapshot_step({chain_order("C1", Status::working, 0)}, {"R1"}),
              snapshot_step({chain_order("C1", Status::filled, 5)}, {"C1"})}});
        script.rules.push_back({kOpsSubject, {receipt_step(accepted_receipt())}});
        start_worker(script);
        (void)cache->apply_incoming_order(original_order(10), false);

        auto finished = std::make_shared<std::atomic<bool>>(false);
        // The inputs are parameters and not captures: a coroutine keeps its parameters in its own
        // frame, while captures would stay in the temporary lambda and dangle once that is
        // destroyed.
        auto task = test.runtime.spawn([](ozmira_halvo::platform::shell::AppHandle app,
                                          np::OutrightOrderRequest request,
                                          std::shared_ptr<std::atomic<bool>> done)
                                           -> boost::asio::awaitable<ozmira_shared::Result<void>> {
            auto result = co_await svc::start_order_amendment(app, std::move(request));
            done->store(true);
            co_return result;
        }(test.app, amend_request(10), finished));
        // Accepting request 0 lets the chain go on to submitting; waiting for that phase puts the
        // cancel inside the window of the race.
        broker_verdict(await_ops_request(0), true);
        ASSERT_TRUE(eventually([&] {
            auto parent = parent_record_of(conn);
            return parent && parent->amendment->phase == AmendmentPhase::submitting;
        }));

        np::OutrightOrderRequest cancel;
        cancel.connection_id = conn;
        cancel.routing_account = "ACC";
        cancel.action = np::OutrightOrderAction{np::CancelOutrightOrder{kOriginal, {}}};
        auto checked = test.block_on(svc::check_cancel_during_amendment(test.app, cancel));
        // The cancel gets the same refusal whichever side wins, so the winner has to be told from
        // the requests below.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().error_key, "OR0001.amendmentUnresolved");

        const auto adds = [&] { return requests(kOpsSubject).size() > 1; };
        ASSERT_TRUE(eventually([&] { return finished->load() || adds(); }));
        const auto parent = parent_record_of(conn);
        ASSERT_TRUE(parent && parent->amendment);
        const std::string submit_id = parent->amendment->submit_operation_id;
        if (adds()) {
            ++published;
            broker_verdict(submit_id, true);
            auto joined = test.block_on(task.join_for(std::chrono::seconds(60)));
            ASSERT_TRUE(joined);
            EXPECT_TRUE(*joined) << joined->error().error_key.value_or("(no key)");
            auto child = record(submit_id);
            ASSERT_TRUE(child);
            EXPECT_EQ(child->progress.provider, orders::ProviderStage::accepted);
            EXPECT_EQ(parent_record_of(conn)->amendment->phase, AmendmentPhase::withdrawn);
        } else {
            ++withheld;
            auto joined = test.block_on(task.join_for(std::chrono::seconds(60)));
            ASSERT_TRUE(joined);
            EXPECT_FALSE(*joined);
            EXPECT_EQ(requests(kOpsSubject).size(), 1U) << "the withdrawn child was published";
            // The child may have no record at all; if it has one, it must be rejected and never
            // sent.
            if (auto child = record(submit_id)) {
                EXPECT_EQ(child->progress.worker, orders::WorkerStage::rejected);
                EXPECT_FALSE(child->progress.milestones.adapter.sent);
            }
            const auto after = parent_record_of(conn);
            EXPECT_TRUE(after->amendment->withdrawn);
            // The cancel shows in the withdrawn flag alone; the phase stays where the cancel met
            // it.
            EXPECT_EQ(after->amendment->phase, AmendmentPhase::submitting);
        }
    }
    // Recorded, not asserted: a run where one side wins all ten rounds passes too.
    RecordProperty("published_first", published);
    RecordProperty("withdrawn_first", withheld);
}

}  // namespace
}  // namespace amendment_tests
