// A chain whose program is killed after its child went out: after the restart the journal holds
// it as "unknown", and the reconciliation settles it from the worker's answers and shows it on the
// order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "amendment_fixture.hpp"
#include "ozmira_shared/testing/test_child.hpp"

namespace amendment_tests {
namespace {

constexpr std::string_view kChildSentReport = "child sent";

// The child's side: runs only when the crash test starts this binary with its variables. It
// carries a chain up to the hand-over of its child, reports it, and waits to be killed.
TEST_F(AmendmentFixture, CrashChildRunsAChainUntilKilled) {
    const std::vector<std::string> chain{"N1"};
    test_support::FakeWorkerScript script;
    script.rules.push_back(
        {kCheckSubject,
         {snapshot_step({chain_order("N1", Status::working, 5)}, chain),
          snapshot_step({chain_order("N1", Status::working, 5)}, chain),
          snapshot_step({chain_order("N1", Status::cancelled, 5)}, chain),
          snapshot_step({chain_order("N1", Status::cancelled, 5)}, chain, "R1")}});
    script.rules.push_back({kOpsSubject, {receipt_step(accepted_receipt())}});
    start_worker(script);
    (void)cache->apply_incoming_order(original_order(10), false);
    auto task = test.runtime.spawn(svc::start_order_amendment(test.app, amend_request(10)));
    broker_verdict(await_ops_request(0), true);
    (void)await_ops_request(1);
    // The child is out; its receipt journaled too.
    const auto parent = parent_record_of(conn);
    ASSERT_TRUE(parent && parent->amendment);
    ASSERT_TRUE(eventually([&] {
        auto child = record(parent->amendment->submit_operation_id);
        return child && child->progress.worker == orders::WorkerStage::accepted;
    }));
    std::printf("%s\n", std::string(kChildSentReport).c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}

struct AmendmentCrash : ReconcileFixture {
    AmendmentCrash() { journal_at_start = false; }
};

TEST_F(AmendmentCrash, AChainKilledAfterItsChildWentOutIsReconciledAfterTheRestart) {
    const std::vector<std::pair<const char*, std::string>> variables = {
        {kCrashRootVariable, root.string()},
        {kCrashConnectionVariable, conn},
        {kCrashNatsUrlVariable, nats_url},
        {kCrashNatsPasswordVariable, nats_password}};
    std::vector<std::string> assignments;
    for (const auto& [name, value] : variables)
        assignments.push_back(std::string(name) + "=" + value);
    auto child = ozmira_shared::testing::TestChild::start(
        "AmendmentFixture.CrashChildRunsAChainUntilKilled", assignments);
    ASSERT_TRUE(child);

    // Until the child reports its chain's child sent (or ends without it).
    std::string output;
    child->read_lines([&](std::string_view line) {
        output.append(line).append("\n");
        return line.find(kChildSentReport) == std::string_view::npos;
    });
    child->kill();
    const int status = child->wait();
    ASSERT_NE(output.find(kChildSentReport), std::string::npos) << output;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // The restart: the journal opened on the same folder, the user's operations loaded.
    open_journal();
    auto parent = parent_record_of(conn);
    ASSERT_TRUE(parent && parent->amendment);
    EXPECT_EQ(parent->amendment->phase, AmendmentPhase::unknown);
    EXPECT_EQ(parent->amendment->child_native_id, "R1");

    test_support::FakeWorkerScript script;
    script.rules.push_back({kCheckSubject,
                            {snapshot_step({chain_order("N1", Status::cancelled, 5)}, {"N1"}),
                             snapshot_step({chain_order("C1", Status::working, 0)}, {"R1"})}});
    start_worker(script);
    (void)cache->apply_incoming_order(original_order(10), false);
    auto reconciled =
        test.block_on(svc::reconcile_order_amendment(test.app, conn, "ACC", kOriginal));
    ASSERT_TRUE(reconciled) << reconciled.error().error_key.value_or("(no key)");
    auto settled = record(parent->identity.operation_id);
    ASSERT_TRUE(settled && settled->amendment);
    EXPECT_EQ(settled->amendment->phase, AmendmentPhase::completed);
    EXPECT_EQ(settled->amendment->child_native_id, "C1");
    EXPECT_EQ(shown_phase(), AmendmentPhase::completed);
    EXPECT_TRUE(requests(kOpsSubject).empty()) << "the reconciliation sent an order";
}

}  // namespace
}  // namespace amendment_tests
