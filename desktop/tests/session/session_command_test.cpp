// The page's `get_session`, through the command frame on a real (headless) shell: null while
// nobody is signed in, the session's three members once someone is, null again after logout.
#include <gtest/gtest.h>

#include <memory>

#include "../command_frame/command_harness.hpp"
#include "state/auth_state/session_state.hpp"

namespace {

using ozmira_halvo::command_frame_test::CommandAnswer;
using ozmira_halvo::command_frame_test::CommandHarness;
using ozmira_halvo::command_frame_test::invocation;

TEST(SessionCommand, GetSessionAnswersTheSignedInSessionOrNull) {
    CommandHarness harness;
    auto session = std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
        std::make_shared<ozmira_halvo::state::TransitionGate>());
    harness.app.manage(session);

    EXPECT_EQ(harness.call(invocation("get_session")), (CommandAnswer{true, R"({"result":null})"}));
    ASSERT_TRUE(session->try_begin({"alice", "local-token-alice-1", {"A1", "A2"}}));
    EXPECT_EQ(
        harness.call(invocation("get_session")),
        (CommandAnswer{
            true,
            R"({"result":{"username":"alice","token":"local-token-alice-1","trader_accs":["A1","A2"]}})"}));
    session->end_for_logout();
    EXPECT_EQ(harness.call(invocation("get_session")), (CommandAnswer{true, R"({"result":null})"}));
}

}  // namespace
