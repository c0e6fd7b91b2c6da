// The front end's transfer wiring moving panels between pages of the real front end in headless
// Chromium, through the real back end's command frame (paged_windows.hpp): each page holds a bare
// dock view with the page's savers, its transfer wiring and the messages it would show
// (page_transfer_entry.ts). A panel moves with the state its reader held, under the id and write
// revision the back end gave it, by a ticket handed over or by a tab dragged out of one page and
// dropped in the other; a drop of anything but a ticket of another window starts nothing; a
// source closed while it exports leaves the move certainly failed; one that does not remove the
// panel in time leaves it uncertain once the back end's wait is over, and its late removal still
// completes the move; a group popped out moves its two panels into the window opened for them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "dock_drag_page.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "paged_windows.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// A page function that loads the bundle and, the first time, puts up a dock view with `panels`
// (a JS array of { id, title, right }: `right` starts a group to the right) and its transfer
// wiring, each panel with a stored state and a reader of a newer one, and waits until the view is
// registered and its layout saved; the body then runs with `view` in scope: the library's `api`,
// `store`, `service`, `installation`, the messages shown in turn (`messages`), the warnings logged
// (`warnings`) and the windows asked for (`opened`). `restored` is the layout the view was restored
// from (a popup's carries the tickets of the panels it takes over).
std::string with_view(const std::string& bundle, const std::string& panels, const std::string& body,
                      const std::string& restored = "null") {
    return "async (shell, transfer, invoke) => {\n" + bundle + R"(
        const T = window.__transfer
        const label = shell.metadata.currentWindow.label
        const pause = () => new Promise((resolve) => setTimeout(resolve, 50))
        let view = window.__view
        if (view === undefined) {
            const element = document.createElement('div')
            element.style.width = '800px'
            element.style.height = '600px'
            document.body.append(element)
            const api = T.createDockview(element, {
                createComponent: () => ({ element: document.createElement('div'), init() {} }),
            })
            const workspaceId = async () => 'Classic'
            const store = new T.PanelStateStore({ workspaceId, bootstrapMap: async () => null })
            const saveQueue = new T.LayoutSaveQueue({ workspaceId })
            view = window.__view = { element, api, store, saveQueue, messages: [], warnings: [],
                                     opened: [] }
            const warn = console.warn
            console.warn = (...args) => {
                view.warnings.push(String(args[0]))
                warn(...args)
            }
            for (const [i, panel] of ()" +
           panels + R"().entries()) {
                api.addPanel({ id: panel.id, component: 'plain', title: panel.title,
                               ...(panel.right ? { position: { direction: 'right' } } : {}) })
                const address = { panelId: panel.id, dockviewKey: 'dock', componentName: 'plain' }
                await store.writeUi(address, { type: panel.id, view: { columns: 3 } },
                                    { strict: true })
                store.registerReader({ ...address, part: 'ui',
                    read: () => ({ type: panel.id, view: { columns: 4 + i } }) })
            }
            const installation = T.installPanelTransfer(api, {
                windowLabel: label, workspaceId: 'Classic', layoutKey: 'dock', store, saveQueue,
                hasComponent: () => true, restoredLayout: )" +
           restored + R"(, now: () => 1000,
                onState: (state) => {
                    view.busy = state.busy
                    const last = view.messages[view.messages.length - 1]
                    if (state.message !== null && state.message !== last)
                        view.messages.push(state.message)
                },
                // The window opens at the popup route without a layout key, so the page there puts
                // up no dock view of its own beside the one the test builds from what was asked.
                openWindow: async (request) => {
                    view.opened.push(JSON.parse(JSON.stringify(request)))
                    return await T.WindowService.openWindow({ ...request, url: '/popup',
                                                              dockviewLayouts: undefined })
                },
            })
            Object.assign(view, { installation, service: installation.service })
            for (let i = 0; i < 600 && !view.service.registered; i++) await pause()
            if (!view.service.registered) throw new Error('the view never registered')
            await saveQueue.saveStrict('dock', api.toJSON())
        }
        const until = async (condition, what) => {
            for (let i = 0; i < 600; i++) {
                if (condition()) return
                await pause()
            }
            throw new Error('never ' + what)
        }
        return await (async () => {)" +
           body + R"(})()
    })";
}

// Page code: a tab of the view dragged out as a user starts it (dragstart on the tab, then
// dragend), and a drag with `data` (a type to text object) entered, moved over and dropped in the
// middle of the view's first group. The drop answers whether the view accepted the drag over it.
std::string drag_helpers() {
    return std::string(kDockDragScript) + R"(
    const dragOut = (title) => {
        const tab = [...view.element.querySelectorAll('.dv-tab')]
            .find((element) => element.textContent.trim() === title)
        if (!tab) throw new Error('no tab ' + title)
        const data = dragTab(tab)
        return { carried: String(T.PANEL_TRANSFER_MIME in data),
                 ticket: data[T.PANEL_TRANSFER_MIME] ?? '' }
    }
    const dropIn = (data) =>
        dropOnGroup(view.element.querySelector('.dv-content-container'), data)
)";
}

PagedWindows::Options transfer_state() {
    PagedWindows::Options options;
    options.manage = [](sh::AppHandle& app) {
        app.manage(std::make_shared<ozmira_halvo::state::general_state::DockviewState>());
        app.manage(std::make_shared<ozmira_halvo::state::general_state::PanelStateCache>());
    };
    return options;
}

// The action of a "dockview_transfer" call, else empty.
std::string transfer_action(const sh::InvokeRequest& request) {
    if (request.command != "dockview_transfer") return {};
    const auto* inner = request.args.find("request");
    const auto* action = inner ? inner->find("action") : nullptr;
    return action && action->is_string() ? action->as_string() : std::string();
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the back end's cache holds a layout of `label` under "dock" that has panel `id`.
bool stored_layout_has(sh::AppHandle& app, const std::string& label, const std::string& id) {
    auto dockview = app.state<ozmira_halvo::state::general_state::DockviewState>();
    auto cache = dockview->cache().try_read();
    if (!cache) return false;
    const auto windows = (*cache)->copy_workspace("Classic");
    const auto window = windows.find(label);
    if (window == windows.end()) return false;
    const auto layout = window->second.find("dock");
    if (layout == window->second.end()) return false;
    const auto* panels = layout->second.find("panels");
    return panels && panels->find(id) != nullptr;
}

std::string bundle_or_fail() {
    auto bundle = bundle_page_script(
        std::string(OZMIRA_DESKTOP_TESTS_DIR) + "/program/page_transfer_entry.ts",
        OZMIRA_FRONT_END_SOURCE_DIR);
    EXPECT_TRUE(bundle) << (bundle ? "" : bundle.error());
    return bundle ? *bundle : std::string();
}

constexpr const char* kOrders = "[{ id: 'orders', title: 'Orders' }]";
constexpr const char* kFills = "[{ id: 'fills', title: 'Fills' }]";

}  // namespace

TEST(PanelTransferServicePages, ATicketDroppedInAnotherPageMovesThePanelWithItsState) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    const auto bundle = bundle_or_fail();
    ASSERT_FALSE(bundle.empty());
    PagedWindows pages({"A", "B"}, transfer_state());
    ASSERT_EQ(pages.failure(), "");

    auto issued = pages.in_page("A", with_view(bundle, kOrders, R"(
        return { ticket: JSON.stringify(view.service.issue('orders')) })"));
    ASSERT_TRUE(issued) << issued.error();
    const auto ticket = issued->at("ticket");
    ASSERT_NE(ticket, "null");

    auto received = pages.in_page("B", with_view(bundle, kFills, R"(
        const id = await view.service.receive()" + ticket + R"(, { position: 'right' })
        const panel = view.api.getPanel(id)
        const map = await invoke('get_current_window_panel_state', { req: { windowLabel: 'B' } })
        const snapshot = map['B:dock:' + id]
        return {
            moved: String(id.startsWith('panel_')),
            panels: view.api.panels.length + '',
            revision: String(panel.params.panelTransferRevision === snapshot.writeRevision),
            columns: String(snapshot.panelState.ui.view.columns),
        })"));
    ASSERT_TRUE(received) << received.error();
    EXPECT_EQ(*received,
              (std::map<std::string, std::string>{
                  {"moved", "true"}, {"panels", "2"}, {"revision", "true"}, {"columns", "4"}}));

    auto source = pages.in_page("A", with_view(bundle, kOrders, R"(
        const map = await invoke('get_current_window_panel_state', { req: { windowLabel: 'A' } })
        const token = await invoke('begin_dockview_layout_save', {})
        const stale = await invoke('update_dockview_layout', { saveToken: token, layoutDto: {
                label: 'A', workspaceId: 'Classic',
                dockviewLayouts: { dock: { grid: {}, panels: { orders: { id: 'orders' } } } } } })
            .then(() => 'saved', (error) => error.errorKey)
        return {
            panels: String(view.api.panels.length),
            state: String(map?.['A:dock:orders'] ?? 'cleared'),
            stale,
        })"));
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(
        *source,
        (std::map<std::string, std::string>{
            {"panels", "0"}, {"state", "cleared"}, {"stale", "WN0001.panelTransferStaleWrite"}}));
}

TEST(PanelTransferServicePages, ATabDraggedIntoAnotherPageMovesThePanelAndAnythingElseIsIgnored) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    const auto bundle = bundle_or_fail();
    ASSERT_FALSE(bundle.empty());
    std::atomic<int> prepares = 0;
    auto options = transfer_state();
    options.on_invoke = [&](const sh::InvokeRequest& request) {
        if (transfer_action(request) == "prepare") ++prepares;
    };
    PagedWindows pages({"A", "B"}, options);
    ASSERT_EQ(pages.failure(), "");

    auto dragged = pages.in_page("A", with_view(bundle, kOrders, drag_helpers() + R"(
        const out = dragOut('Orders')
        // Dropped back on its own window, the tab's ticket starts nothing.
        dropIn({ [T.PANEL_TRANSFER_MIME]: out.ticket })
        await pause()
        return { carried: out.carried, ticket: out.ticket,
                 panels: String(view.api.panels.length), messages: view.messages.join(', ') })"));
    ASSERT_TRUE(dragged) << dragged.error();
    EXPECT_EQ(dragged->at("carried"), "true");
    EXPECT_EQ(dragged->at("panels"), "1");
    EXPECT_EQ(dragged->at("messages"), "");
    const auto ticket = dragged->at("ticket");
    ASSERT_NE(ticket.find("\"windowLabel\":\"A\""), std::string::npos) << ticket;
    // The ticket as JSON text inside a JS string literal.
    std::string quoted;
    for (char c : ticket) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }

    {
        SCOPED_TRACE("drops that are no ticket of another window");
        struct Case {
            const char* name;
            std::string data;
        };
        const Case cases[] = {
            {"the ticket under plain text only", "{ 'text/plain': '" + quoted + "' }"},
            {"text that is no JSON", "{ [T.PANEL_TRANSFER_MIME]: 'orders' }"},
            {"a ticket without its token",
             "{ [T.PANEL_TRANSFER_MIME]: JSON.stringify({ ...JSON.parse('" + quoted +
                 "'), token: undefined }) }"},
            {"a ticket of generation 0",
             "{ [T.PANEL_TRANSFER_MIME]: JSON.stringify({ ...JSON.parse('" + quoted +
                 "'), uiGeneration: 0 }) }"},
            {"a ticket naming this window",
             "{ [T.PANEL_TRANSFER_MIME]: JSON.stringify({ ...JSON.parse('" + quoted +
                 "'), windowLabel: 'B' }) }"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto ignored = pages.in_page(
                "B", with_view(bundle, kFills, drag_helpers() + "dropIn(" + c.data + R"()
                await pause()
                return { panels: String(view.api.panels.length), messages: view.messages.join(', '),
                         receiving: String(view.service.receiving) })"));
            ASSERT_TRUE(ignored) << ignored.error();
            EXPECT_EQ(*ignored, (std::map<std::string, std::string>{
                                    {"panels", "1"}, {"messages", ""}, {"receiving", "false"}}));
        }
        EXPECT_EQ(prepares.load(), 0);
    }

    auto dropped = pages.in_page("B", with_view(bundle, kFills,
                                                drag_helpers() + R"(
        const accepted = dropIn({ [T.PANEL_TRANSFER_MIME]: ')" +
                                                    quoted + R"(' })
        await until(() => view.api.panels.length === 2 && !view.busy, 'received')
        const moved = view.api.panels.find((panel) => panel.id !== 'fills')
        return { accepted: String(accepted), title: moved.title, group: String(moved.group.id ===
                     view.api.getPanel('fills').group.id), messages: view.messages.join(', ') })"));
    ASSERT_TRUE(dropped) << dropped.error();
    // Dropped in the middle of the group: the panel joins it.
    EXPECT_EQ(
        *dropped,
        (std::map<std::string, std::string>{
            {"accepted", "true"}, {"title", "Orders"}, {"group", "true"}, {"messages", "moving"}}));
    EXPECT_EQ(prepares.load(), 1);

    {
        SCOPED_TRACE("the next save writes the moved state to panels.json");
        auto source = pages.in_page("A", with_view(bundle, kOrders, R"(
            await until(() => view.api.panels.length === 0, 'emptied')
            return {})"));
        ASSERT_TRUE(source) << source.error();
        ASSERT_TRUE(ozmira_halvo::services::general_services::PanelStateManager::persist_blocking(
            pages.app(), {"A", "B"}));
        const auto text = read_text(pages.workspace_folder("Classic") / "panels.json");
        EXPECT_EQ(text.find("A:dock:orders"), std::string::npos) << text;
        EXPECT_NE(text.find("B:dock:fills"), std::string::npos) << text;
        // The moved panel under its new id in the target, with the state its reader held.
        const auto moved = text.find("B:dock:panel_");
        ASSERT_NE(moved, std::string::npos) << text;
        const auto columns = text.find("\"columns\": 4", moved);
        EXPECT_NE(columns, std::string::npos) << text;
    }
}

TEST(PanelTransferServicePages, ASourceClosedWhileItExportsLeavesTheMoveCertainlyFailed) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    const auto bundle = bundle_or_fail();
    ASSERT_FALSE(bundle.empty());
    std::atomic<int> claims = 0;
    auto options = transfer_state();
    options.on_invoke = [&](const sh::InvokeRequest& request) {
        if (transfer_action(request) == "claim") ++claims;
    };
    PagedWindows pages({"A", "B"}, options);
    ASSERT_EQ(pages.failure(), "");

    // The source claims the export, then its reading of the stored states never ends.
    auto issued = pages.in_page("A", with_view(bundle, kOrders, R"(
        view.store.load = () => new Promise(() => {})
        return { ticket: JSON.stringify(view.service.issue('orders')) })"));
    ASSERT_TRUE(issued) << issued.error();
    auto started = pages.in_page("B", with_view(bundle, kFills,
                                                R"(
        window.__received = view.service.receive()" +
                                                    issued->at("ticket") + R"(,
                { position: 'center' }).then(() => 'moved', (error) => String(error.uncertain))
        return {})"));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([&] { return claims.load() == 1; }, 30s))
        << "the export was not claimed";
    ASSERT_TRUE(pages.shell().destroy("A"));

    auto outcome = pages.in_page("B", with_view(bundle, kFills, R"(
        const uncertain = await window.__received
        return { uncertain, panels: view.api.panels.map((panel) => panel.id).join(', '),
                 messages: view.messages.join(', ') })"));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (std::map<std::string, std::string>{{"uncertain", "false"},
                                                            {"panels", "fills"},
                                                            {"messages", "moving, moveFailed"}}));
    // The source's stored layout still holds the panel.
    EXPECT_TRUE(stored_layout_has(pages.app(), "A", "orders"));
}

TEST(PanelTransferServicePages, ASourceThatNeverRemovesThePanelLeavesTheMoveUncertain) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    const auto bundle = bundle_or_fail();
    ASSERT_FALSE(bundle.empty());
    // The back end's 15 seconds pass on a clock the test moves.
    auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
    std::atomic<int> commits = 0;
    // The back end's wait for the source ends 15 s after the commit arrived; the test's clock
    // stands still until the test moves it, so that is the deadline to wait for.
    std::atomic<ozmira_shared::async::Clock::time_point> commit_wait_ends{};
    auto options = transfer_state();
    options.clock = clock;
    options.on_invoke = [&](const sh::InvokeRequest& request) {
        if (transfer_action(request) != "commit") return;
        commit_wait_ends = clock->now() + 15s;
        ++commits;
    };
    PagedWindows pages({"A", "B"}, options);
    ASSERT_EQ(pages.failure(), "");

    // The source exports; asked to remove the panel it claims the request, and its reading of the
    // stored states (the removal's first step) does not end until the test lets it.
    auto issued = pages.in_page("A", with_view(bundle, kOrders, R"(
        const load = view.store.load.bind(view.store)
        let loads = 0
        view.store.load = () => (++loads === 2
            ? new Promise((resolve) => { window.__release = () => load().then(resolve) })
            : load())
        return { ticket: JSON.stringify(view.service.issue('orders')) })"));
    ASSERT_TRUE(issued) << issued.error();
    auto started = pages.in_page("B", with_view(bundle, kFills,
                                                R"(
        // The page's own 15 s limit runs on the machine's clock, the back end's on the test's:
        // on a busy machine real seconds pass before the test moves its clock, so the page's
        // limit is stretched here to show that the back end's wait is the one that ends the move.
        const realSetTimeout = window.setTimeout
        window.setTimeout = (fn, ms, ...rest) =>
            realSetTimeout(fn, ms === 15000 ? 600000 : ms, ...rest)
        window.__received = view.service.receive()" +
                                                    issued->at("ticket") + R"(,
                { position: 'center' }).then(() => 'moved', (error) => String(error.uncertain))
        return {})"));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([&] { return commits.load() == 1; }, 60s)) << "no commit";
    ASSERT_TRUE(clock->wait_for_sleeper_until(commit_wait_ends.load(), 30s))
        << "the commit never waited";
    clock->advance(15s);

    auto outcome = pages.in_page("B", with_view(bundle, kFills, R"(
        const uncertain = await window.__received
        return { uncertain, panels: String(view.api.panels.length),
                 messages: view.messages.join(', '),
                 pageTimedOut: String(view.warnings.some((text) => text.includes('timed out'))) })"));
    ASSERT_TRUE(outcome) << outcome.error();
    // Kept in the target, the user told to check both windows; the back end's wait ended it, not
    // the page's own limit.
    EXPECT_EQ(*outcome, (std::map<std::string, std::string>{{"uncertain", "true"},
                                                            {"panels", "2"},
                                                            {"messages", "moving, moveUncertain"},
                                                            {"pageTimedOut", "false"}}));
    // The source still holds it until it answers at last: the removal then still completes the
    // move, and only the target holds the panel.
    auto source = pages.in_page("A", with_view(bundle, kOrders, R"(
        const held = view.api.panels.map((panel) => panel.id).join(', ')
        window.__release()
        await until(() => view.api.panels.length === 0, 'let the panel go')
        return { held })"));
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->at("held"), "orders");
}

TEST(PanelTransferServicePages, AGroupPoppedOutMovesItsTwoPanelsIntoTheNewWindow) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    const auto bundle = bundle_or_fail();
    ASSERT_FALSE(bundle.empty());
    PagedWindows pages({"main"}, transfer_state());
    ASSERT_EQ(pages.failure(), "");

    // Orders and Fills share a group, Orders shown; Quotes stands in a group of its own.
    constexpr const char* kMainPanels =
        "[{ id: 'orders', title: 'Orders' }, { id: 'fills', title: 'Fills' },"
        " { id: 'quotes', title: 'Quotes', right: true }]";
    auto asked = pages.in_page("main", with_view(bundle, kMainPanels, R"(
        view.api.getPanel('orders').api.setActive()
        const group = view.api.getPanel('orders').group
        await view.installation.popOutGroup(group)
        const request = view.opened[0]
        const layout = request.dockviewLayouts[group.id]
        const { tickets, activePanelId } = layout.popupTransfer
        return {
            label: request.label,
            expectedLabel: String(request.label === 'popup-' + group.id + '-1000'),
            url: String(request.url === '/popup?layoutKey=' + encodeURIComponent(group.id)),
            parent: request.parentWindow,
            tickets: tickets.map((ticket) => ticket.panelId).join(', '),
            generations: String(new Set(tickets.map((ticket) => ticket.uiGeneration)).size),
            active: String(activePanelId),
            layout: JSON.stringify(layout),
        })"));
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(asked->at("expectedLabel"), "true");
    EXPECT_EQ(asked->at("url"), "true");
    EXPECT_EQ(asked->at("parent"), "main");
    EXPECT_EQ(asked->at("tickets"), "orders, fills");
    EXPECT_EQ(asked->at("generations"), "1");
    EXPECT_EQ(asked->at("active"), "orders");

    const auto popup = asked->at("label");
    auto attached = pages.attach(popup);
    ASSERT_TRUE(attached) << attached.error();
    auto received = pages.in_page(popup, with_view(bundle, "[]", R"(
        await until(() => view.api.panels.length === 2 && !view.busy, 'took both panels over')
        const map = await invoke('get_current_window_panel_state',
                                 { req: { windowLabel: label } })
        const columns = (panel) => String(map[label + ':dock:' + panel.id].panelState.ui.view.columns)
        return {
            titles: view.api.panels.map((panel) => panel.title).join(', '),
            columns: view.api.panels.map(columns).join(', '),
            active: view.api.activePanel.title,
            messages: view.messages.join(', '),
        })",
                                                   asked->at("layout")));
    ASSERT_TRUE(received) << received.error();
    EXPECT_EQ(*received, (std::map<std::string, std::string>{{"titles", "Orders, Fills"},
                                                             {"columns", "4, 5"},
                                                             {"active", "Orders"},
                                                             {"messages", "moving"}}));

    auto opener = pages.in_page("main", with_view(bundle, kMainPanels, R"(
        await until(() => view.api.panels.length === 1, 'let both panels go')
        // Said only while the popup had not yet asked for its first panel (it takes a moment
        // to start on a busy machine): that the pages wait for it.
        return { panels: view.api.panels.map((panel) => panel.id).join(', '),
                 messages: view.messages.filter((m) => m !== 'popupWaiting').join(', ') })"));
    ASSERT_TRUE(opener) << opener.error();
    EXPECT_EQ(*opener,
              (std::map<std::string, std::string>{{"panels", "quotes"}, {"messages", ""}}));
}
