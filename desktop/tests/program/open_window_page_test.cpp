// A page opening windows of its own with open_window, the back end in this process on the headless
// shell with the real command frame and window-event handler, the pages the built front end in
// headless Chromium. The pop-up's page is handed the layouts and the shell snapshot its opener
// asked for in the workspace active at the open, takes its context off the window once and shows
// its window itself; a window whose page never comes is shown by the back end's fallback.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "api/register/invoke_handler.hpp"
#include "devtools_page.hpp"
#include "inbound_events/window_events.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace sh = ozmira_halvo::platform::shell;
using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// What the shell reported: each window's attach address, and the windows whose pages asked to be
// shown.
class PageTraffic {
public:
    void announce(const std::string& label, const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            urls_[label] = url;
        }
        changed_.notify_all();
    }
    void note_show(const std::string& label) {
        std::lock_guard lock(mutex_);
        shown_by_page_.insert(label);
    }
    std::optional<std::string> url(const std::string& label) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return urls_.count(label) > 0; }))
            return std::nullopt;
        return urls_[label];
    }
    bool shown_by_page(const std::string& label) {
        std::lock_guard lock(mutex_);
        return shown_by_page_.count(label) > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> urls_;
    std::set<std::string> shown_by_page_;
};

// A headless Chromium on one window's page, and its DevTools port.
struct PageBrowser {
    static std::unique_ptr<PageBrowser> start(const std::string& browser, const std::string& url) {
        auto page = std::make_unique<PageBrowser>();
        page->process = CapturedProcess::start(
            browser,
            {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--remote-debugging-port=0", "--user-data-dir=" + page->profile.path().string(), url},
            {{"HOME", page->profile.path().string()}});
        if (!page->process) return nullptr;
        auto* process = page->process.get();
        if (!eventually([&] { return devtools_port(process->err()).has_value(); }, 60s))
            return nullptr;
        page->port = *devtools_port(process->err());
        page->origin = url.substr(0, url.find('/', std::string("http://").size())) + "/";
        return page;
    }
    ~PageBrowser() {
        if (process) {
            process->signal(SIGTERM);
            (void)process->wait_exit(30s);
        }
    }

    TempDir profile;
    std::unique_ptr<CapturedProcess> process;
    std::uint16_t port = 0;
    std::string origin;
};

}  // namespace

TEST(OpenWindowPage, APopUpShowsItselfWithItsContextAndAPageThatNeverComesIsShownByTheFallback) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);

    PageTraffic traffic;
    ozmira_halvo::platform::headless::HeadlessOptions options;
    options.front_end_root = *built_front_end();
    options.announce = [&](const std::string& label, const std::string& url) {
        traffic.announce(label, url);
    };
    auto backend = ozmira_halvo::platform::headless::make_headless_backend(options);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));

    ozmira_shared::async::Runtime tasks({.worker_threads = 2, .blocking_threads = 1});
    auto core = std::make_shared<sh::AppCore>();
    core->shell = &shell;
    core->runtime = &tasks;
    sh::AppHandle app(core);
    namespace st = ozmira_halvo::state;
    auto workspace = std::make_shared<st::workspace_state::WorkspaceState>();
    workspace->set_active("Desk 2", "Desk 2");
    app.manage(std::make_shared<st::AppRuntime>());
    app.manage(std::make_shared<st::workspace_state::WindowOrderState>());
    app.manage(workspace);
    app.manage(std::make_shared<st::settings_state::SettingsState>());
    app.manage(std::make_shared<st::window_state::PanelTransferState>());
    // The pages read the session before they navigate: nobody is signed in here.
    app.manage(std::make_shared<st::auth_state::SessionState>(
        std::make_shared<ozmira_halvo::state::TransitionGate>()));

    std::promise<void> ready;
    sh::ShellHandlers handlers;
    handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command == "show_window_by_label") traffic.note_show(request.window_label);
        ozmira_halvo::api::register_::invoke_handler(app, std::move(request), std::move(responder));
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

    auto visible = [&](const std::string& label) {
        auto geometry = shell.geometry(label);
        return geometry && geometry->visible;
    };
    std::promise<bool> opened;
    shell.post([&] {
        opened.set_value(static_cast<bool>(ozmira_halvo::services::window_services::open_app_window(
            app, std::nullopt, "opener", "/popup", std::nullopt)));
    });
    ASSERT_TRUE(opened.get_future().get());
    const auto opener_url = traffic.url("opener");
    ASSERT_TRUE(opener_url);
    auto opener = PageBrowser::start(*browser, *opener_url);
    ASSERT_NE(opener, nullptr);
    ASSERT_TRUE(eventually([&] { return visible("opener"); }, 90s)) << "the opener never showed";

    // The opener's page asks for a dock pop-up with its layout and shell snapshot, and for a
    // window whose page nobody will load.
    const std::string layout =
        R"({"grid":{"root":{"type":"branch","data":[{"type":"leaf","data":{"views":["p1"],)"
        R"("activeView":"p1","id":"1"},"size":800}],"size":600},"width":800,"height":600,)"
        R"("orientation":"HORIZONTAL"},"panels":{"p1":{"id":"p1","contentComponent":"dompanel",)"
        R"("tabComponent":"EditableTab","title":"Depth"}},"activeGroup":"1"})";
    const std::string snapshot =
        R"({"activeMenu":null,"collapsed":true,"showSidebar":false,"linkedGroupId":"blue"})";
    auto replies = evaluate_in_page(opener->port, opener->origin, R"((async () => {
        for (let i = 0; i < 600 && !window.__OZMIRA_SHELL__; i++)
            await new Promise((resolve) => setTimeout(resolve, 50))
        const open = async (request) =>
            JSON.stringify(await window.__OZMIRA_SHELL__.invoke('open_window', { request }))
        return {
            popup: await open({
                label: 'popup-g1-1', title: 'Depth', url: '/popup?layoutKey=g1',
                width: 800, height: 600, parentWindow: 'opener', persistWorkspace: true,
                dockviewLayouts: { g1: )" + layout + R"( },
                windowShellLayout: )" + snapshot + R"(,
            }),
            unattended: await open({
                label: 'unattended', url: '/popup?layoutKey=g2', width: 800, height: 600,
                parentWindow: 'opener',
            }),
        }
    })())",
                                    60s);
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_EQ(*replies, (std::map<std::string, std::string>{
                            {"popup", R"({"result":{"label":"popup-g1-1"}})"},
                            {"unattended", R"({"result":{"label":"unattended"}})"}}));
    // Both open hidden; only a page, or the fallback, shows a window.
    EXPECT_FALSE(visible("unattended"));
    const auto popup_url = traffic.url("popup-g1-1");
    ASSERT_TRUE(popup_url);
    auto popup = PageBrowser::start(*browser, *popup_url);
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(eventually([&] { return visible("popup-g1-1"); }, 90s))
        << "the pop-up never showed";
    EXPECT_TRUE(traffic.shown_by_page("popup-g1-1")) << "shown, but not by its page";

    // What the pop-up's page was handed (the context its window's script set before the page's
    // own scripts), and what it made of it: the context taken off the window, its workspace in the
    // page's session.
    // Objects are compared member by member, whatever order their members were written in.
    auto handed = evaluate_in_page(popup->port, popup->origin,
                                   R"((async () => {
        const marker = 'window.__WINDOW_BOOTSTRAP__ = Object.freeze('
        const script = [...document.querySelectorAll('script')]
            .map((s) => s.textContent).find((text) => text.includes(marker))
        const from = script.indexOf(marker) + marker.length
        const context = JSON.parse(script.slice(from, script.lastIndexOf(');')))
        const sorted = (value) => Array.isArray(value) ? value.map(sorted)
            : value !== null && typeof value === 'object'
                ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]))
                : value
        const same = (a, b) => String(JSON.stringify(sorted(a)) === JSON.stringify(sorted(b)))
        return {
            label: String(context.label),
            workspaceId: String(context.workspaceId),
            parentWindow: String(context.parentWindow),
            layoutsAsAsked: same(context.dockviewLayouts, { g1: )" +
                                       layout + R"( }),
            shellAsAsked: same(context.windowShellLayout, )" +
                                       snapshot + R"(),
            panels: String(context.dockviewPanels),
            takenOff: String(!('__WINDOW_BOOTSTRAP__' in window)),
            sessionWorkspace: String(sessionStorage.getItem('ozmira-halvo:active-workspace-id')),
        }
    })())",
                                   60s);
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_EQ(*handed, (std::map<std::string, std::string>{{"label", "popup-g1-1"},
                                                           {"workspaceId", "Desk 2"},
                                                           {"parentWindow", "opener"},
                                                           {"layoutsAsAsked", "true"},
                                                           {"shellAsAsked", "true"},
                                                           {"panels", "null"},
                                                           {"takenOff", "true"},
                                                           {"sessionWorkspace", "Desk 2"}}));

    // Nobody loads the other window's page: the back end shows it once its five seconds are over.
    EXPECT_TRUE(eventually([&] { return visible("unattended"); }, 30s))
        << "the fallback never showed it";
    EXPECT_FALSE(traffic.shown_by_page("unattended"));
}
