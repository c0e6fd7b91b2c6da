// A pop-up opened from a front end's request, its page the real front end in headless Chromium
// (attached through the headless shell in this process): the page takes its context off the
// window, keeping the workspace that was active in its session, and finds the settings with their
// revision; after a reload (handed the same context again) a workspace the session already holds
// wins.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "devtools_page.hpp"
#include "inbound_events/window_events.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// The attach addresses the headless shell announced, by window.
class Announced {
public:
    void add(const std::string& label, const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            urls_[label] = url;
        }
        changed_.notify_all();
    }
    std::optional<std::string> wait(const std::string& label) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return urls_.count(label) > 0; }))
            return std::nullopt;
        return urls_[label];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> urls_;
};

}  // namespace

TEST(PopupContext, TheRequestedWindowsPageKeepsItsWorkspaceAndASwitchedOneWinsAfterAReload) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);

    Announced announced;
    ozmira_halvo::platform::headless::HeadlessOptions options;
    options.front_end_root = *built_front_end();
    options.announce = [&](const std::string& label, const std::string& url) {
        announced.add(label, url);
    };
    auto backend = ozmira_halvo::platform::headless::make_headless_backend(options);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));

    ozmira_shared::async::Runtime tasks({.worker_threads = 1, .blocking_threads = 1});
    auto core = std::make_shared<sh::AppCore>();
    core->shell = &shell;
    core->runtime = &tasks;
    sh::AppHandle app(core);
    auto workspace = std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceState>();
    app.manage(std::make_shared<ozmira_halvo::state::AppRuntime>());
    app.manage(std::make_shared<ozmira_halvo::state::workspace_state::WindowOrderState>());
    app.manage(workspace);
    app.manage(std::make_shared<ozmira_halvo::state::settings_state::SettingsState>());
    app.manage(std::make_shared<ozmira_halvo::state::window_state::PanelTransferState>());
    workspace->set_active("Desk 2", "Desk 2");

    std::promise<void> ready;
    sh::ShellHandlers handlers;
    handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
    // Each load of the page ends in its asking for its window to be shown.
    std::mutex shows_mutex;
    std::condition_variable shown;
    int shows = 0;
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command == "show_window_by_label" && request.window_label == "popup-g1-7") {
            std::lock_guard lock(shows_mutex);
            ++shows;
            shown.notify_all();
        }
        responder.resolve(R"({"result":null})");
    };
    auto wait_shows = [&](int count) {
        std::unique_lock lock(shows_mutex);
        return shown.wait_for(lock, 90s, [&] { return shows >= count; });
    };
    handlers.window_event = [&](const std::string& label, sh::WindowEvent& event) {
        ozmira_halvo::inbound_events::on_window_event(app, label, event);
    };
    handlers.run_event = [&](sh::RunEvent& event) {
        if (event.kind == sh::RunEvent::Kind::Ready) ready.set_value();
    };
    std::thread loop([&] { (void)shell.run(std::move(handlers)); });
    // However the test ends: the tasks, then the loop, then the state they used.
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

    const std::string label = "popup-g1-7";
    auto request = codec::read_text<ozmira_halvo::dtos::window_dtos::OpenWindowRequest>(
        R"({"label":"popup-g1-7","url":"/popup?layoutKey=g1","width":800,"height":600,)"
        R"("parentWindow":"main","dockviewLayouts":{"g1":{"grid":{}}},)"
        R"("panelStateMap":{"p1":{"columns":["bid"]}}})");
    ASSERT_TRUE(request);
    std::promise<bool> opened;
    shell.post([&] {
        opened.set_value(static_cast<bool>(
            ozmira_halvo::services::window_services::open_window_from_request(app, *request)));
    });
    ASSERT_TRUE(opened.get_future().get());
    const auto url = announced.wait(label);
    ASSERT_TRUE(url);

    TempDir profile;
    auto chromium = CapturedProcess::start(
        *browser,
        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
         "--no-first-run", "--no-default-browser-check", "--disable-extensions",
         "--remote-debugging-port=0", "--user-data-dir=" + profile.path().string(), *url},
        {{"HOME", profile.path().string()}});
    ASSERT_NE(chromium, nullptr);
    ASSERT_TRUE(eventually([&] { return devtools_port(chromium->err()).has_value(); }, 60s))
        << chromium->err();
    const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));

    // What the page made of what it was handed, read once it has shown its window: the context
    // taken off the page into its session (its workspace), the settings left for the stores.
    const std::string script = R"((async () => {
        const fresh = String(window.__readByTheTest !== true)
        window.__readByTheTest = true
        return {
            fresh,
            injected: String('__WINDOW_BOOTSTRAP__' in window),
            workspace: String(sessionStorage.getItem('ozmira-halvo:active-workspace-id')),
            revision: typeof window.__APP_SETTINGS__?.settingsRevision,
            label: window.__OZMIRA_SHELL__.metadata.currentWindow.label,
        }
    })())";
    std::map<std::string, std::string> expected{
        {"fresh", "true"},      {"injected", "false"}, {"workspace", "Desk 2"},
        {"revision", "number"}, {"label", label},
    };
    ASSERT_TRUE(wait_shows(1)) << "the page never loaded";
    auto first = evaluate_in_page(*devtools_port(chromium->err()), origin + "/", script, 90s);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, expected);

    // A workspace switch writes the next workspace into the session and reloads the page, which
    // is handed the same context text again: the session's workspace wins.
    auto reloaded = evaluate_in_page(*devtools_port(chromium->err()), origin + "/",
                                     R"((async () => {
            sessionStorage.setItem('ozmira-halvo:active-workspace-id', 'Desk 3')
            location.reload()
            return {}
        })())",
                                     30s);
    ASSERT_TRUE(reloaded) << reloaded.error();
    ASSERT_TRUE(wait_shows(2)) << "the page did not load again";
    auto second = evaluate_in_page(*devtools_port(chromium->err()), origin + "/", script, 90s);
    ASSERT_TRUE(second) << second.error();
    expected["workspace"] = "Desk 3";
    EXPECT_EQ(*second, expected);

    chromium->signal(SIGTERM);
    (void)chromium->wait_exit(30s);
}
