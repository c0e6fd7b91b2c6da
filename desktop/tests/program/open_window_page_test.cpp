// A page opening windows of its own with open_window, the back end in this process on the headless
// shell with the real command frame and window-event handler, the pages the built front end in
// headless Chromium. The pop-up's page is handed the layouts and the shell snapshot its opener
// asked for in the workspace active at the open, takes its context off the window once and shows
// its window itself; a window whose page never comes is shown by the back end's fallback.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "paged_windows.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// The windows whose pages asked to be shown.
class ShowRequests {
public:
    void note(const sh::InvokeRequest& request) {
        if (request.command != "show_window_by_label") return;
        std::lock_guard lock(mutex_);
        labels_.insert(request.window_label);
    }
    bool asked(const std::string& label) {
        std::lock_guard lock(mutex_);
        return labels_.count(label) > 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> labels_;
};

}  // namespace

TEST(OpenWindowPage, APopUpShowsItselfWithItsContextAndAPageThatNeverComesIsShownByTheFallback) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);

    ShowRequests shows;
    PagedWindows::Options options;
    options.manage = [](sh::AppHandle& app) {
        app.state<ozmira_halvo::state::workspace_state::WorkspaceState>()->set_active("Desk 2",
                                                                                      "Desk 2");
        // A dock pop-up keeps the layout its context brought as soon as its view starts, and its
        // panels read their saved state.
        app.manage(std::make_shared<ozmira_halvo::state::general_state::DockviewState>());
        app.manage(std::make_shared<ozmira_halvo::state::general_state::PanelStateCache>());
    };
    options.on_invoke = [&](const sh::InvokeRequest& request) { shows.note(request); };
    PagedWindows pages({"opener"}, options);
    ASSERT_TRUE(pages.failure().empty()) << pages.failure();
    auto visible = [&](const std::string& label) {
        auto geometry = pages.shell().geometry(label);
        return geometry && geometry->visible;
    };

    // The opener's page asks for a dock pop-up with its layout and shell snapshot, and for a
    // window whose page nobody will load.
    const std::string layout =
        R"({"grid":{"root":{"type":"branch","data":[{"type":"leaf","data":{"views":["p1"],)"
        R"("activeView":"p1","id":"1"},"size":800}],"size":600},"width":800,"height":600,)"
        R"("orientation":"HORIZONTAL"},"panels":{"p1":{"id":"p1","contentComponent":"dompanel",)"
        R"("tabComponent":"EditableTab","title":"Depth"}},"activeGroup":"1"})";
    const std::string snapshot =
        R"({"activeMenu":null,"collapsed":true,"showSidebar":false,"linkedGroupId":"blue"})";
    auto replies = pages.in_page("opener", R"(async (shell) => {
        const open = async (request) =>
            JSON.stringify(await shell.invoke('open_window', { request }))
        return {
            popup: await open({
                label: 'popup-g1-1', title: 'Depth', url: '/popup?layoutKey=g1',
                width: 800, height: 600, parentWindow: 'opener', persistWorkspace: true,
                dockviewLayouts: { g1: )" + layout +
                                               R"( },
                windowShellLayout: )" + snapshot +
                                               R"(,
            }),
            unattended: await open({
                label: 'unattended', url: '/popup?layoutKey=g2', width: 800, height: 600,
                parentWindow: 'opener',
            }),
        }
    })");
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_EQ(*replies, (std::map<std::string, std::string>{
                            {"popup", R"({"result":{"label":"popup-g1-1"}})"},
                            {"unattended", R"({"result":{"label":"unattended"}})"}}));
    // Both open hidden; only a page, or the fallback, shows a window.
    EXPECT_FALSE(visible("unattended"));
    auto attached = pages.attach("popup-g1-1");
    ASSERT_TRUE(attached) << attached.error();
    ASSERT_TRUE(eventually([&] { return visible("popup-g1-1"); }, 90s))
        << "the pop-up never showed";
    EXPECT_TRUE(eventually([&] { return shows.asked("popup-g1-1"); }, 30s))
        << "shown, but not by its page";

    // What the pop-up's page was handed (the context its window's script set before the page's
    // own scripts), and what it made of it: the context taken off the window, its workspace in the
    // page's session.
    // Objects are compared member by member, whatever order their members were written in.
    auto handed = pages.in_page("popup-g1-1", R"(async () => {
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
    })");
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
    EXPECT_FALSE(shows.asked("unattended"));
}
