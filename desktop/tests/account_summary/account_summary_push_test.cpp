// The push of the summary runs with the transition gate released: a sign-in, a registry change or
// a read of the summary never waits for the windows to take a push.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "account_summary_rig.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::account_summary_test {
namespace {

using services::trading_account_services::read_account_summary;
using services::trading_account_services::run_account_summary_cycle;

// A cycle runs on its own thread and is stopped inside the event sink, while a second thread logs
// out, signs in under another token, lists the accounts anew and reads the summary. The sink is
// then released and one more cycle delivers what changed meanwhile. The revisions tie the steps
// together: first push < read < second push, so the read must have seen the new session before its
// table reached the windows.
TEST(AccountSummaryPush, SessionAndRegistryChangesDoNotWaitForAHeldPush) {
    test_support::TestApp test;
    SummaryStates states{test.app, test.runtime.executor()};
    states.sign_in();
    states.add_connection("t1", TessaroKind::tt, {"T1"});

    states.pushes->hold(true);
    std::thread cycling(
        [&] { test.block_on(run_account_summary_cycle(test.app, states.failing)); });
    ASSERT_TRUE(states.pushes->wait_held());
    auto changes = std::async(std::launch::async, [&] {
        states.session->end_for_logout();
        states.sign_in("second-token");
        states.list("t1", TessaroKind::tt, {"T1", "T2"});
        return read_account_summary(test.app).revision;
    });
    const bool done = changes.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Released before the result is asserted: if the changes were stuck behind the push, this lets
    // both threads finish, and the failure is reported instead of the join hanging.
    states.pushes->hold(false);
    cycling.join();
    ASSERT_TRUE(done) << "a change waited for the push";
    const auto read_revision = changes.get();

    test.block_on(run_account_summary_cycle(test.app, states.failing));
    const auto pushed = states.pushes->pushed();
    ASSERT_EQ(pushed.size(), 2U);
    EXPECT_EQ(row_lines(pushed[0]), (std::vector<std::string>{"t1 T1 - unsupported -"}));
    EXPECT_EQ(row_lines(pushed[1]),
              (std::vector<std::string>{"t1 T1 - unsupported -", "t1 T2 - unsupported -"}));
    EXPECT_GT(read_revision, pushed[0].revision) << "the read saw the new session";
    EXPECT_GT(pushed[1].revision, read_revision) << "and the next cycle delivered it";
}

}  // namespace
}  // namespace ozmira_halvo::account_summary_test
