// Closing Main from its real page in headless Chromium (the back end in this process, on the
// headless shell): the close asks the page, whose question offers Exit and Cancel; Cancel changes
// nothing, Exit runs the shut-down (the other window closed, the settings and the window list
// written) and the program ends with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "api/register/invoke_handler.hpp"
#include "devtools_page.hpp"
#include "inbound_events/window_events.hpp"
#include "infra/persistence/app_paths.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/app_runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace sh = ozmira_halvo::platform::shell;
using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// The attach address of the Main window, once the headless shell announced it.
class MainAddress {
public:
    // Runs from the shell's announce callback while the test thread may be blocked in wait().
    // Labels other than "main" are dropped, so announcing "chart" cannot replace the address the
    // browser is given.
    void set(const std::string& label, const std::string& url) {
        if (label != "main") return;
        {
            std::lock_guard lock(mutex_);
            url_ = url;
        }
        // The lock's scope has ended by now, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    // Returns the address, or nullopt when none was set within 30 seconds. The predicate is tested
    // before sleeping, so an address announced before this call is returned immediately, and a
    // spurious wake-up goes back to waiting.
    std::optional<std::string> wait() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return url_.has_value(); })) return std::nullopt;
        return url_;
    }

private:
    // Guards url_, which is written by set() and read by wait().
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> url_;
};

// Waits in the page for a question it has not answered yet, reads it and presses `choice`.
std::string answer_question(const std::string& choice) {
    // The window's one close confirmation is a dialog that stays in the page while hidden: the
    // question is the shown one. A Cancel waits for it to close, so the next question is new;
    // after Exit the page may be gone before the dialog has closed.
    return R"((async () => {
        const until = Date.now() + 30000
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const shown = () => [...document.querySelectorAll('[data-test="close-action-confirm"]')]
            .filter((box) => box.getClientRects().length > 0)
        let box
        while (!(box = shown()[0]) && Date.now() < until) await sleep(50)
        if (!box) return { found: 'false' }
        // This script runs ahead of messages the page has received but not yet handled: the
        // reply to a command, behind every event sent before it on the page's socket, means the
        // page has handled them all (the second close request among them).
        await window.__OZMIRA_SHELL__.invoke('get_app_settings', {})
        const buttons = [...box.querySelectorAll('.el-dialog__footer button')]
        const names = buttons.map((b) => b.textContent.trim())
        const title = box.querySelector('.el-dialog__title')?.textContent.trim() ?? ''
        const message =
            box.querySelector('[data-test="close-action-confirm-content"]')?.textContent.trim() ?? ''
        const choice = ')" +
           choice + R"('
        buttons.find((b) => b.textContent.trim() === choice)?.click()
        if (choice !== 'Exit')
            while (box.getClientRects().length > 0 && Date.now() < until) await sleep(50)
        return {
            found: 'true',
            title,
            message,
            buttons: names.join('|'),
            open: String(choice === 'Exit' ? 0 : shown().length),
        }
    })())";
}

}  // namespace

TEST(ExitConfirmationPage, CancelChangesNothingAndExitShutsDownAndEndsTheProgram) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);

    // Declared ahead of the shell because the announce callback holds it by reference: locals are
    // destroyed in reverse order, so it outlives the shell.
    MainAddress address;
    ozmira_halvo::platform::headless::HeadlessOptions options;
    options.front_end_root = *built_front_end();
    options.announce = [&](const std::string& label, const std::string& url) {
        address.set(label, url);
    };
    auto backend = ozmira_halvo::platform::headless::make_headless_backend(options);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));

    ozmira_shared::testing::TempFolder dir;
    ozmira_shared::async::Runtime tasks({.worker_threads = 2, .blocking_threads = 2});
    // The core takes plain pointers to the shell and the task runtime, which it does not own. Both
    // are locals declared earlier, so they are still there when the teardown below empties the
    // core's states.
    auto core = std::make_shared<sh::AppCore>();
    core->shell = &shell;
    core->runtime = &tasks;
    sh::AppHandle app(core);
    namespace st = ozmira_halvo::state;
    auto settings = std::make_shared<st::settings_state::SettingsState>();
    auto paths = std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
        dir.path() / "config", dir.path() / "data", [] { return std::optional<std::string>(); });
    // One coordinator is shared three ways: the app manages it, the session state is built on its
    // transition gate, and the test reads its phase after Cancel.
    auto lifecycle =
        std::make_shared<ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    app.manage(std::make_shared<st::AppRuntime>());
    app.manage(std::make_shared<st::workspace_state::WindowOrderState>());
    app.manage(std::make_shared<st::workspace_state::WorkspaceState>());
    app.manage(std::make_shared<st::workspace_state::WorkspaceMetaState>());
    app.manage(settings);
    app.manage(paths);
    app.manage(lifecycle);
    app.manage(std::make_shared<st::window_state::PanelTransferState>());
    app.manage(std::make_shared<ozmira_halvo::services::window_services::WindowStatePersists>());
    app.manage(ozmira_halvo::outbound_events::AppEventBus::for_shell(app.core()));
    // Takes the same settings and paths objects the app manages, and runs on the executor of
    // tasks, which the teardown shuts down first.
    app.manage(ozmira_halvo::services::settings_services::SettingsCommitCoordinator::start(
        tasks.executor(), {settings, paths}));
    // The pages read the session before they navigate; with nobody signed in they show the Login
    // page, which asks for the runtime configuration and the login preferences.
    app.manage(std::make_shared<st::auth_state::SessionState>(lifecycle->transition_gate()));
    app.manage(std::make_shared<st::config_state::RuntimeConfigState>());
    // The template argument is spelled out so that the store is managed as the CredentialBackend
    // interface and not as the concrete in-memory type.
    app.manage<ozmira_halvo::platform::credential_store::CredentialBackend>(
        std::make_shared<ozmira_halvo::platform::credential_store::MemoryCredentialBackend>());

    std::promise<void> ready;
    std::promise<int> ended;
    sh::ShellHandlers handlers;
    handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        ozmira_halvo::api::register_::invoke_handler(app, std::move(request), std::move(responder));
    };
    handlers.window_event = [&](const std::string& label, sh::WindowEvent& event) {
        ozmira_halvo::inbound_events::on_window_event(app, label, event);
    };
    handlers.run_event = [&](sh::RunEvent& event) {
        // A promise accepts one value, so this relies on Ready arriving once: a second set_value
        // would throw std::future_error.
        if (event.kind == sh::RunEvent::Kind::Ready) ready.set_value();
    };
    // The shell's run call occupies this thread until the program ends, and its return value
    // becomes the exit code that the test waits for through the future. The handlers are moved in,
    // so they must be complete before this line.
    std::thread loop([&] { ended.set_value(shell.run(std::move(handlers))); });
    auto exit_code = ended.get_future();
    // Teardown for every way out of the test, including a failed ASSERT, which returns early:
    // destroying a thread that is still joinable would call std::terminate. The order matters:
    // tasks stop first, exit lets run return, join waits for that, and only then are the states
    // cleared, when the loop thread can no longer use them. After a confirmed Exit the loop has
    // already returned and the join is immediate.
    struct Stop {
        std::function<void()> stop;
        ~Stop() { stop(); }
    } stop{[&] {
        tasks.shutdown();
        shell.exit(0);
        loop.join();
        core->states.clear();
    }};
    ASSERT_EQ(ready.get_future().wait_for(30s), std::future_status::ready);

    namespace ws = ozmira_halvo::services::window_services;
    ASSERT_TRUE(ws::open_app_window(app, std::nullopt, "main", "/main", std::nullopt));
    // A second window beside Main, so that Cancel can be seen to leave both open. Chromium loads
    // Main's address only.
    ASSERT_TRUE(ws::open_app_window(app, std::nullopt, "chart", "/main", std::nullopt));
    const auto url = address.wait();
    ASSERT_TRUE(url);

    // Declared before the process so that the folder outlives the process object; it also serves
    // as HOME, keeping the browser away from the user's own profile.
    TempDir profile;
    auto chromium = CapturedProcess::start(
        *browser,
        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
         "--no-first-run", "--no-default-browser-check", "--disable-extensions",
         "--remote-debugging-port=0", "--user-data-dir=" + profile.path().string(), *url},
        {{"HOME", profile.path().string()}});
    ASSERT_NE(chromium, nullptr);
    // Port 0 lets Chromium pick a free port, which is then read from its captured error output;
    // hence the polling.
    ASSERT_TRUE(eventually([&] { return devtools_port(chromium->err()).has_value(); }, 60s))
        << chromium->err();
    // Keeps scheme, host and port. The search starts at index 7, past the two slashes of the
    // scheme; from index 0 it would stop at 5 and leave just "http:". Without a later slash the
    // whole text is kept.
    const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));
    // The page mounted and showed its window: its listener is in place.
    ASSERT_TRUE(eventually(
        [&] {
            // An empty geometry counts as not visible yet, so polling goes on.
            auto geometry = shell.geometry("main");
            return geometry && geometry->visible;
        },
        90s));

    // The script's whole answer for Cancel. "open" counts the questions still shown after the
    // click: had the second close request raised one of its own, it would be 1.
    const std::map<std::string, std::string> question{
        {"found", "true"},
        {"title", "Confirm Exit"},
        {"message", "Exit Halvo? All open windows will close."},
        {"buttons", "Cancel|Exit"},
        {"open", "0"}};
    // Two close requests while the question is open: still one question.
    ASSERT_TRUE(shell.close("main"));
    ASSERT_TRUE(shell.close("main"));
    // The 60 seconds exceed the script's own 30-second wait for a question, so a missing question
    // comes back as found "false" instead of a timeout.
    auto cancelled = evaluate_in_page(*devtools_port(chromium->err()), origin + "/",
                                      answer_question("Cancel"), 60s);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, question);
    EXPECT_EQ(lifecycle->snapshot().phase,
              ozmira_halvo::services::application_services::LifecyclePhase::Idle);
    EXPECT_TRUE(shell.has_window("main"));
    EXPECT_TRUE(shell.has_window("chart"));
    // With no settings file at this point, finding one after Exit shows that the shut-down wrote
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "settings.json"));

    ASSERT_TRUE(shell.close("main"));
    auto confirmed = evaluate_in_page(*devtools_port(chromium->err()), origin + "/",
                                      answer_question("Exit"), 60s);
    ASSERT_TRUE(confirmed) << confirmed.error();
    // Only "found" is compared, since the script reports "open" as 0 for Exit without counting.
    EXPECT_EQ((*confirmed).at("found"), "true");
    // The bounded wait comes first because get() alone would block for good if the program never
    // ended.
    ASSERT_EQ(exit_code.wait_for(30s), std::future_status::ready) << "the program did not end";
    EXPECT_EQ(exit_code.get(), 0);
    // Checked without polling, since run has already returned.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "guest" / "workspaces" / "Classic" /
                                        "workspace.json"));

    // The browser is a separate process that has to be ended here; the wait lets it exit before
    // its profile folder goes. Its exit status is ignored.
    chromium->signal(SIGTERM);
    (void)chromium->wait_exit(30s);
}
