// Signing in from the Login window of the real front end in headless Chromium, over the whole
// back end in this process: a request the back end refuses shows its localized text on the page
// and leaves nobody signed in; a new user then signs in, Main opens and the Login window goes,
// its page left saying that the window is closed and nothing alarming (as Main's does after a
// logout); the start-up's progress, as the channel carries it, shows under the spinner while it
// runs; an error the back end reports on its own reaches the page as a notification.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "bootstrap/workflow_routes.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "page_roads.hpp"
#include "platform/shell/shell.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_milestone_test {
namespace {

// What the page of a window the program closed says, and the text of its bridge's refusal.
constexpr const char* kClosedWindowNotice =
    "This window is closed The program closed this window, and this tab no longer works. You can "
    "close it.";

// For the page of a window the program closed: the notice it shows, the answer to a command it
// is asked to send then, and the error lines and notifications it shows meanwhile (none: the
// window went on purpose). A try before the notice shows throws, so that the next one looks again.
std::string closed_window_script() {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const seen = () => [...document.querySelectorAll('.login__error, .el-notification')]
            .map((shown) => shown.textContent.trim()).join(' / ')
        const notice = document.querySelector('[data-test="window-closed"]')?.innerText
        if (!notice) throw new Error('no notice yet')
        const answer = await window.__OZMIRA_SHELL__.invoke('get_runtime_config', {}).then(
            () => 'resolved', (failure) => 'rejected ' + failure.errorMsg)
        for (let tries = 0; tries < 30 && seen() === ''; tries++) await sleep(50)
        return { notice: notice.replace(/\s+/g, ' ').trim(), answer, seen: seen() }
    })";
}

// The page of window `label`, which the program closed, as `closed_window_script` reads it.
ozmira_shared::Result<std::map<std::string, std::string>, std::string> closed_window_page(
    MilestoneRun& run, const std::string& label) {
    return in_window_eventually(run, label, closed_window_script(), 15s, 120s);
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

    // A sign-in that succeeds never answers the page: the back end closes Login's window on
    // purpose and the page's waiting request ends with it. The script only submits the form; the
    // program's windows tell when the sign-in is done.
    (void)run.in_page(sign_in_script("trader one", "secret", "true"), 60s);
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return run.app().shell().has_window("main") && !run.app().shell().has_window("login");
        },
        60s));
    auto session = sessions->snapshot();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->username, "trader one");
    EXPECT_TRUE(session->trader_accs.empty());
    // A new profile's Main opens maximized, as a first start shows it.
    const auto main = run.app().shell().geometry("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->maximized);

    // The Login window closed on purpose: its page, still open in the browser, says that the
    // window is closed, refuses what it is asked to send, and shows no error line and no
    // notification. It would show one at once as its connection closed, so what it shows is read
    // for a while after the window went.
    auto left = closed_window_page(run, "login");
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(left->at("notice"), kClosedWindowNotice);
    EXPECT_EQ(left->at("answer"), "rejected this window is closed");
    EXPECT_EQ(left->at("seen"), "");
}

// A failed logout that cannot restore Main ends the program three seconds later: every window
// says so first, as a notification in its language, from the error the back end sends on
// "sys:error".
TEST(LoginPage, AnErrorTheBackEndReportsOnItsOwnShowsAsANotification) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    auto watching = run.in_page(kKeepShownNotices);
    ASSERT_TRUE(watching) << watching.error();

    ozmira_halvo::services::window_services::logout_restore_failure(
        run.app(), ozmira_halvo::services::window_services::ShutdownOutcome::TimedOut);

    auto shown = run.in_page(R"(async () => {
        for (let tries = 0; tries < 600; tries++) {
            if (window.__shownNotices.length > 0) return { notices: window.__shownNotices.join(' | ') }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('no notification showed')
    })");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->at("notices"), "Error LO0002: Logout could not complete. Halvo will close.");
    EXPECT_EQ(run.wait_exit(60s), 1);
}

// The start-up's report while three adapters start: one connecting, one failed, one waiting; the
// products loading from the VKM catalogue.
ozmira_halvo::dtos::auth_dtos::ApplicationStartupProgress starting_adapters() {
    using ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus;
    using ozmira_halvo::dtos::broker_connection_dtos::AdapterRuntimePhase;
    ozmira_halvo::dtos::auth_dtos::ApplicationStartupProgress progress;
    progress.workers = {
        {"v1", "Main VKM", AdapterRuntimePhase::loaded, BrokerConnectionStatus::connecting},
        {"c1", "CQG One", AdapterRuntimePhase::failed, std::nullopt},
        {"t1", "CTP", AdapterRuntimePhase::unloaded, BrokerConnectionStatus::configured},
    };
    progress.products_phase =
        ozmira_halvo::dtos::auth_dtos::ApplicationStartupProductsPhase::loading;
    progress.product_source = "vkm";
    return progress;
}

TEST(LoginPage, TheStartUpsProgressShowsUnderTheSpinnerUntilMainOpens) {
    namespace auth = ozmira_halvo::services::auth_services;
    // Holds the start-up after its report until the page has been read.
    auto release = std::make_shared<std::atomic<bool>>(false);
    MilestoneOptions options;
    options.before_start_up = [release](const ozmira_halvo::platform::shell::AppHandle& app) {
        auto steps = ozmira_halvo::bootstrap::login_steps();
        steps.run_login_startup = [release](ozmira_halvo::platform::shell::AppHandle app,
                                            ozmira_halvo::dtos::auth_dtos::UserSession session,
                                            std::string key,
                                            std::optional<auth::StartupProgressSink> progress)
            -> boost::asio::awaitable<ozmira_shared::Result<void>> {
            if (progress) (*progress)(starting_adapters());
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!release->load() && std::chrono::steady_clock::now() < deadline)
                co_await ozmira_shared::async::sleep_for(50ms);
            co_return co_await auth::run_login_startup(std::move(app), std::move(session),
                                                       std::move(key), std::move(progress));
        };
        app.manage(std::make_shared<auth::LoginSteps>(std::move(steps)));
    };
    MilestoneRun run(std::move(options));
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");

    // The lines, each with its tone, once the summary has come.
    const std::string shown =
        "(() => { const status = document.querySelector('.startup-status');"
        " return status && status.querySelector('.startup-status__summary')"
        " })()";
    auto progress = run.in_page(sign_in_script("trader two", "secret", shown));
    ASSERT_TRUE(progress) << progress.error();
    EXPECT_EQ(progress->at("error"), "none");
    auto lines = run.in_page(R"(async () => {
        const status = document.querySelector('.startup-status')
        const text = (selector) => status.querySelector(selector).textContent.trim()
        const lines = [...status.querySelectorAll('.startup-status__line')].map(
            (line) => line.className.replace(/.*startup-status__line--/, '') + ': ' +
                line.textContent.trim())
        const form = getComputedStyle(document.querySelector('.login__body'))
        return { headline: text('.startup-status__headline'), summary: text('.startup-status__summary'),
                 lines: lines.join(' | '), form: form.pointerEvents }
    })");
    release->store(true);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->at("headline"), "Initializing...");
    EXPECT_EQ(lines->at("summary"), "Starting and connecting adapters (1/3 finished)");
    EXPECT_EQ(lines->at("lines"),
              "plain: Main VKM \u2014 Connecting | error: CQG One \u2014 Load/unload failed | "
              "plain: CTP \u2014 Waiting to start | plain: Products \u2014 Loading (vkm)");
    // The form behind the spinner takes no clicks while the sign-in runs.
    EXPECT_EQ(lines->at("form"), "none");

    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return run.app().shell().has_window("main") && !run.app().shell().has_window("login");
        },
        60s));
}

// Main's sidebar offers the adapter card: its entry opens it over the signed-in user's adapter
// instances, read from the back end, with nothing refused on the way; an instance added in its
// dialog is saved and shown from the back end's reply.
TEST(LoginPage, MainsMenuOpensTheAdapterCardOverTheUsersInstances) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader three"), "");

    std::map<std::string, std::string> shown;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto card = run.in_window("main", R"(async () => {
                const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
                for (let tries = 0; tries < 400; tries++) {
                    const entry = [...document.querySelectorAll('.el-menu-item')].find(
                        (item) => item.textContent.trim() === 'Adapter Management')
                    if (entry) { entry.click(); break }
                    await sleep(50)
                }
                for (let tries = 0; tries < 400; tries++) {
                    const card = document.querySelector('[data-test="adapter-management-card"]')
                    const add = card?.querySelector('[data-test="add"]')
                    // Add is offered once the back end's snapshot is shown.
                    if (add && !add.disabled) {
                        return {
                            title: card.querySelector('.adapter-card__title').textContent.trim(),
                            rows: String(card.querySelectorAll('[data-test="cell-connection-id"]').length),
                            summary: card.querySelector('[data-test="selection-summary"]').textContent.trim(),
                            refusals: String(document.querySelectorAll('.el-notification').length),
                            notes: [...document.querySelectorAll('.el-notification')].map((n) => n.textContent.trim()).join(' / '),
                        }
                    }
                    await sleep(50)
                }
                throw new Error('the adapter card never showed a snapshot')
            })",
                                      30s);
            if (card) shown = *card;
            return card.has_value();
        },
        90s));
    EXPECT_EQ(shown["title"], "Adapter Management");
    EXPECT_EQ(shown["summary"], "Select an adapter to manage it.");
    EXPECT_EQ(shown["refusals"], "0") << shown["notes"];
    EXPECT_EQ(shown["rows"], "0") << "a new user starts from the packaged instances: none";

    // An instance added in the card's dialog is saved by the back end and shown from its reply.
    auto added = run.in_window("main", R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const card = document.querySelector('[data-test="adapter-management-card"]')
        card.querySelector('[data-test="add"]').click()
        let dialog = null
        for (let tries = 0; tries < 200 && !dialog; tries++) {
            dialog = document.querySelector('.el-dialog [data-test="adapter-editor-form"]')
            await sleep(25)
        }
        if (!dialog) throw new Error('the Add dialog never opened')
        const type = (name, value) => {
            const input = dialog.querySelector(`input[data-test="${name}"]`)
            input.value = value
            input.dispatchEvent(new Event('input', { bubbles: true }))
        }
        type('field-connection-id', 'cqg2')
        type('field-display-name', 'CQG Desk')
        await sleep(50)
        const save = dialog.querySelector('[data-test="editor-save"]')
        if (save.disabled) throw new Error('Save is not offered')
        save.click()
        for (let tries = 0; tries < 400; tries++) {
            const ids = [...card.querySelectorAll('[data-test="cell-connection-id"]')].map(
                (cell) => cell.textContent.trim())
            if (ids.length > 0 && !document.querySelector('.el-dialog [data-test="adapter-editor-form"]'))
                return {
                    ids: ids.join(','),
                    login: card.querySelector('[data-test="cell-login"]').textContent.trim(),
                    status: [...card.querySelector('[data-test="cell-status"]').children].map(
                        (line) => line.textContent.trim()).join(' '),
                    refusals: String(document.querySelectorAll('.el-notification').length),
                }
            await sleep(50)
        }
        throw new Error('the added instance never showed')
    })",
                               60s);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->at("ids"), "cqg2");
    EXPECT_EQ(added->at("login"), "No saved adapter login");
    EXPECT_EQ(added->at("status"), "Unloaded Configured");
    EXPECT_EQ(added->at("refusals"), "0");
}

}  // namespace
// Logging out from Main's page, through its user menu and the question that comes first: the
// logout's shut-down closes Main, the hand-off ends the session, and Login comes back with the
// program idle, ready for the next sign-in.
TEST(LoginPage, ALogoutFromMainBringsLoginBackWithNobodySignedIn) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    auto sessions = run.app().state<ozmira_halvo::state::auth_state::SessionState>();
    ASSERT_EQ(sign_in_to_main(run, "trader four"), "");

    // The user menu's Logout asks first; the question is read before it is answered.
    std::map<std::string, std::string> asked;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto question = run.in_window("main", R"(async () => {
                const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
                const find = async (selector) => {
                    for (let tries = 0; tries < 400; tries++) {
                        const found = document.querySelector(selector)
                        if (found && found.offsetParent !== null) return found
                        await sleep(25)
                    }
                    throw new Error(selector + ' never showed')
                }
                const menu = await find('[data-test="user-menu"]')
                const user = menu.textContent.trim()
                menu.click()
                ;(await find('[data-test="logout"]')).click()
                const box = await find('.el-message-box')
                return {
                    user,
                    title: box.querySelector('.el-message-box__title').textContent.trim(),
                    lines: [...box.querySelectorAll('.el-message-box__message p')].map(
                        (line) => line.textContent.trim()).join(' | '),
                    confirm: box.querySelector('.el-button--primary').textContent.trim(),
                }
            })",
                                          30s);
            if (question) asked = *question;
            return question.has_value();
        },
        90s));
    EXPECT_EQ(asked["user"], "trader four");
    EXPECT_EQ(asked["title"], "Confirm Logout");
    EXPECT_EQ(asked["lines"],
              "Logging out will save your current workspace and close all open windows. | "
              "Continue?");
    EXPECT_EQ(asked["confirm"], "Logout");
    EXPECT_TRUE(sessions->snapshot()) << "nothing is sent before the question is answered";

    // The page goes with its window: the script may never answer.
    (void)run.in_window("main", R"(async () => {
        document.querySelector('.el-message-box .el-button--primary').click()
        return {}
    })",
                        10s);
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return run.app().shell().has_window("login") && !run.app().shell().has_window("main");
        },
        60s));
    EXPECT_FALSE(sessions->snapshot());
    const auto lifecycle =
        run.app().state<ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    EXPECT_TRUE(ozmira_desktop_test::eventually([&] { return lifecycle->is_accepting(); }, 30s));
    // Main's page, still open in its tab, says that its window is closed.
    auto left = closed_window_page(run, "main");
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(left->at("notice"), kClosedWindowNotice);
    EXPECT_EQ(left->at("answer"), "rejected this window is closed");
}

}  // namespace ozmira_milestone_test
