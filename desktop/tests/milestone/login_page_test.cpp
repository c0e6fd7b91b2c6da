// Signing in from the Login window of the real front end in headless Chromium, over the whole
// back end in this process: a request the back end refuses shows its localized text on the page
// and leaves nobody signed in; a new user then signs in, Main opens and the Login window goes.
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/shell.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_milestone_test {
namespace {

// Types the user name, then (once the page has reacted to the name) the password, submits, and
// answers the text of the error line, or "none" once `done` holds. Types again while the page's
// own preferences answer may still overwrite the fields.
std::string sign_in_script(const std::string& user, const std::string& password,
                           const std::string& done) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const type = (name, value) => {
            const input = document.querySelector(`input[name="${name}"]`)
            input.value = value
            input.dispatchEvent(new Event('input', { bubbles: true }))
            return input
        }
        for (let tries = 0; ; tries++) {
            if (tries > 300) throw new Error('the Login form never took the fields')
            if (!document.querySelector('input[name="username"]')) { await sleep(50); continue }
            const user = type('username', )" +
           ozmira_shared::codec::write_text(user).value_or("\"\"") + R"()
            await sleep(100)
            const password = type('password', )" +
           ozmira_shared::codec::write_text(password).value_or("\"\"") + R"()
            await sleep(100)
            if (user.value === )" +
           ozmira_shared::codec::write_text(user).value_or("\"\"") +
           R"( && password.value !== '') break
        }
        document.querySelector('.login__submit').click()
        for (let tries = 0; tries < 600; tries++) {
            const error = document.querySelector('.login__error')
            if (error) return { error: error.textContent.trim() }
            if ()" +
           done + R"() return { error: 'none' }
            await sleep(50)
        }
        throw new Error('the sign-in neither failed nor finished')
    })";
}

TEST(LoginPage, ARefusedRequestShowsItsTextAndANewUserSignsInToMain) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    auto sessions = run.app().state<ozmira_halvo::state::auth_state::SessionState>();

    auto refused = run.in_page(sign_in_script("con.txt", "pw", "false"));
    ASSERT_TRUE(refused) << refused.error();
    // The catalogue's action of the code follows the key's text.
    EXPECT_EQ(refused->at("error"), "Enter a valid local profile name. (Contact support)");
    EXPECT_FALSE(sessions->snapshot());
    EXPECT_TRUE(run.app().shell().has_window("login"));
    EXPECT_FALSE(run.app().shell().has_window("main"));

    // The page is gone once the back end closes its window: the script may never answer then.
    (void)run.in_page(sign_in_script("trader one", "secret", "document.hidden"), 60s);
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return run.app().shell().has_window("main") && !run.app().shell().has_window("login");
        },
        60s));
    auto session = sessions->snapshot();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->username, "trader one");
    EXPECT_TRUE(session->trader_accs.empty());
}

}  // namespace
}  // namespace ozmira_milestone_test
