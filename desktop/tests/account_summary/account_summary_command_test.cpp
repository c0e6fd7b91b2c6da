// `get_account_summary` through the command frame: the table and revision of the last cycle, and
// the current revision without rows while nobody is signed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../command_frame/command_harness.hpp"
#include "account_summary_rig.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::account_summary_test {
namespace {

using command_frame_test::CommandAnswer;
using command_frame_test::invocation;
using services::trading_account_services::run_account_summary_cycle;

TEST(AccountSummaryCommand, AnswersTheRowsAndRevisionOfTheLastCycle) {
    command_frame_test::CommandHarness harness;
    SummaryStates states{harness.app, harness.runtime.executor()};
    EXPECT_EQ(harness.call(invocation("get_account_summary")),
              (CommandAnswer{true, R"({"result":{"revision":0,"rows":[]}})"}))
        << "nobody signed in";

    states.sign_in();
    states.add_connection("off", TessaroKind::vkm, {"V1"}, false, "Off line");
    states.add_connection("tt1", TessaroKind::tt, {"T1", "T0"});
    ASSERT_TRUE(harness.runtime.block_on(run_account_summary_cycle(harness.app, states.failing)));
    const auto pushed = states.pushes->pushed();
    ASSERT_EQ(pushed.size(), 1U);
    EXPECT_EQ(row_lines(pushed[0]),
              (std::vector<std::string>{"tt1 T0 - unsupported -", "tt1 T1 - unsupported -",
                                        "off V1 - disconnected -"}));
    EXPECT_EQ(pushed[0].rows[2].connection_name, "Off line");
    EXPECT_EQ(harness.call(invocation("get_account_summary", R"({"ignored":1})")),
              (CommandAnswer{
                  true, R"({"result":)" + *ozmira_shared::codec::write_text(pushed[0]) + "}"}));

    // Signed out: the answer is empty under a new revision, which the next cycle pushes.
    states.session->end_for_logout();
    EXPECT_EQ(
        harness.call(invocation("get_account_summary")),
        (CommandAnswer{true, R"({"result":{"revision":)" + std::to_string(pushed[0].revision + 1) +
                                 R"(,"rows":[]}})"}));
    ASSERT_TRUE(harness.runtime.block_on(run_account_summary_cycle(harness.app, states.failing)));
    ASSERT_EQ(states.pushes->pushed().size(), 2U);
    EXPECT_EQ(states.pushes->pushed()[1].revision, pushed[0].revision + 2);
}

}  // namespace
}  // namespace ozmira_halvo::account_summary_test
