// Dock views in real pages of the front end in headless Chromium, the back end's command frame in
// the test process (paged_windows.hpp) with a signed-in session and the seeded layouts of the
// Classic workspace in its cache: Main shows the Classic dashboard with its dock pages in the
// menu, a tab renamed there is saved and shown again after a reload, a group popped out moves
// into its new window, and a pop-up opened on "/popup?layoutKey=" shows its one layout; a stored
// layout's floating group keeps its place through a restore and a save. Main at 1,400 pixels reads
// in one light theme (its screenshot "main-dock.png" beside the tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "paged_windows.hpp"
#include "platform/shell/page_messages.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/window_services/workspace_default_layout.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// The page's helpers: the dock view of a key once restored, its tab titles and the content
// components shown as unknown (this build registers no panels of its own yet), in page order.
constexpr const char* kDockHelpers = R"(
    const restoredView = async (key) => {
        for (let i = 0; i < 600; i++) {
            const view = document.querySelector(
                `[data-test="dock-view"][data-layout-key="${key}"][data-restored="true"]`)
            if (view) return view
            await new Promise((resolve) => setTimeout(resolve, 50))
        }
        throw new Error('the dock view ' + key + ' was never restored')
    }
    const titles = (view) => [...view.querySelectorAll('.dock-tab-title')]
        .map((tab) => tab.textContent.trim()).join(', ')
    const unknown = (view) => [...view.querySelectorAll('[data-unknown-panel]')]
        .map((panel) => panel.dataset.unknownPanel).join(', ')
    const menu = () => [...document.querySelectorAll('.el-menu-item')]
        .map((item) => item.textContent.trim()).join(', ')
    const sortedJson = (value) => JSON.stringify(value, (key, member) =>
        member !== null && typeof member === 'object' && !Array.isArray(member)
            ? Object.fromEntries(Object.keys(member).sort().map((name) => [name, member[name]]))
            : member)
)";

std::string page_script(const std::string& body) {
    return std::string("async (shell, transfer, invoke) => {") + kDockHelpers + body + "}";
}

// Renames the tab titled `from` of the restored view `key` as a user does (a double click, the new
// title typed, Enter), then waits until the back end holds the window's layout with that title and
// returns that layout as the page's `stored`.
std::string rename_and_read_back(const std::string& label, const std::string& key,
                                 const std::string& panel, const std::string& from,
                                 const std::string& to) {
    return R"(
        const view = await restoredView(')" +
           key + R"(')
        const tab = [...view.querySelectorAll('.dock-tab-title')]
            .find((title) => title.textContent.trim() === ')" +
           from + R"(')
        tab.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
        let field = null
        for (let i = 0; i < 200 && !field; i++) {
            await new Promise((resolve) => setTimeout(resolve, 10))
            field = view.querySelector('.dock-tab-field')
        }
        field.value = ')" +
           to + R"('
        field.dispatchEvent(new Event('input', { bubbles: true }))
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
        const req = { windowLabel: ')" +
           label + "', layoutKey: '" + key + R"(' }
        let stored = null
        for (let i = 0; i < 600; i++) {
            stored = (await invoke('get_window_dockview_layout_for_key', { req }))?.[')" +
           key + R"(']
            if (stored?.panels?.[')" +
           panel + "']?.title === '" + to + R"(') break
            stored = null
            await new Promise((resolve) => setTimeout(resolve, 50))
        }
        if (!stored) throw new Error('the rename was never saved')
    )";
}

}  // namespace

TEST(DockHostPages, MainShowsTheClassicDashboardSavesARenameAndAPopUpShowsItsOneLayout) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    TempDir seed_folder;
    PagedWindows::Options options;
    options.route = "/main";
    options.manage = [&](sh::AppHandle& app) {
        namespace st = ozmira_halvo::state;
        app.manage(std::make_shared<st::general_state::DockviewState>());
        // What a page's panel moves read and write (its group pop-out).
        app.manage(std::make_shared<st::general_state::PanelStateCache>());
        app.state<st::workspace_state::WorkspaceState>()->set_active("Classic", "Classic");
        ASSERT_TRUE(app.state<st::auth_state::SessionState>()->try_begin(
            {.username = "trader", .token = "token-1", .trader_accs = {}}));
        // The layouts a new Classic workspace is seeded with, in the cache as a sign-in leaves it.
        const auto seeded = seed_folder.path() / "dockview.json";
        ASSERT_TRUE(
            ozmira_halvo::services::window_services::default_workspace_layout(seeded, "Classic"));
        auto record = ozmira_halvo::infra::persistence::load_json_or_backup<
            ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile>(seeded);
        ASSERT_TRUE(record && *record);
        ozmira_shared::async::Runtime hydrating{{.worker_threads = 1, .blocking_threads = 1}};
        ASSERT_TRUE(
            hydrating.block_on(ozmira_halvo::services::general_services::hydrate_dockview_cache(
                app, "Classic", **record)));
    };
    PagedWindows pages({"main"}, options);
    ASSERT_EQ(pages.failure(), "");

    {
        SCOPED_TRACE("Main shows the Classic dashboard");
        auto shown = pages.in_page("main", page_script(R"(
            const view = await restoredView('dashboard')
            return { titles: titles(view), unknown: unknown(view), menu: menu(),
                     views: String(document.querySelectorAll('[data-test="dock-view"]').length) }
        )"));
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(
            *shown,
            (std::map<std::string, std::string>{
                {"titles", "Watchlist, Order Entry, Orders, Positions, Trade Fills"},
                {"unknown", ""},
                {"menu",
                 "Dashboard, Order Entry, Orders, Trade Fills, Positions, Accounts, Market Depth, "
                 "Horizontal DOM, Options, IV Surface, Options Payoff, Spreader Builder, "
                 "Adapter Management, Product mappings and market data, Monitor, Settings, "
                 "User Guides, Stats"},
                {"views", "1"}}));
    }
    {
        SCOPED_TRACE("a tab renamed is saved");
        // The workspace the page's saves go to, as a Main opened by a sign-in has it from its
        // context (these windows are built without one).
        auto owned = pages.in_page("main", R"(async () => {
            sessionStorage.setItem('ozmira-halvo:active-workspace-id', 'Classic')
            return {}
        })");
        ASSERT_TRUE(owned) << owned.error();
        auto saved =
            pages.in_page("main", page_script(rename_and_read_back("main", "dashboard", "orders",
                                                                   "Orders", "Working orders") +
                                              R"(
            return {
                panels: Object.keys(stored.panels).sort().join(', '),
                orders: sortedJson(stored.panels.orders),
                groups: String(stored.grid.root.data.length),
            }
        )"));
        ASSERT_TRUE(saved) << saved.error();
        // Saved in the library's form as restored: the preset title key was turned into the title
        // it shows (and dropped with the params it emptied), the grid as it was.
        EXPECT_EQ(*saved,
                  (std::map<std::string, std::string>{
                      {"panels", "order-entry, orders, positions, trades, watchlist"},
                      {"orders",
                       R"({"contentComponent":"orders","id":"orders","tabComponent":"EditableTab",)"
                       R"("title":"Working orders"})"},
                      {"groups", "2"}}));
    }
    {
        SCOPED_TRACE("the rename is shown after a reload");
        auto reloading = pages.in_page("main", R"(async () => {
            window.__beforeReload = true
            setTimeout(() => location.reload(), 50)
            return {}
        })");
        ASSERT_TRUE(reloading) << reloading.error();
        std::map<std::string, std::string> after;
        ASSERT_TRUE(eventually(
            [&] {
                auto shown = pages.in_page("main", page_script(R"(
                    if (window.__beforeReload) throw new Error('not reloaded yet')
                    return { titles: titles(await restoredView('dashboard')) }
                )"));
                if (shown) after = *shown;
                return shown.has_value();
            },
            90s));
        EXPECT_EQ(after["titles"],
                  "Watchlist, Order Entry, Working orders, Positions, Trade Fills");
    }
    {
        SCOPED_TRACE("the pop-out of a group's header");
        // Reloaded with its workspace in the page's session, Main's view takes part in panel moves:
        // its group headers offer the pop-out. Clicked twice, it opens one popup, which takes the
        // group's panels. These keep no state of their own (nothing of this build reads one) and
        // show placeholders: they move with their definitions, and Main keeps the other group.
        auto clicked = pages.in_page("main", page_script(R"(
            const view = await restoredView('dashboard')
            for (let i = 0; i < 600 && !view.querySelector('[data-test="dock-pop-out"]'); i++)
                await new Promise((resolve) => setTimeout(resolve, 50))
            const group = [...view.querySelectorAll('.dv-groupview')].find((element) =>
                titles(element).split(', ').includes('Positions'))
            const button = group.querySelector('[data-test="dock-pop-out"]')
            button.click()
            button.click()
            return { buttons: String(view.querySelectorAll('[data-test="dock-pop-out"]').length),
                     group: titles(group), label: button.getAttribute('aria-label'),
                     icon: String(button.querySelector('svg') !== null) }
        )"));
        ASSERT_TRUE(clicked) << clicked.error();
        EXPECT_EQ(*clicked, (std::map<std::string, std::string>{
                                {"buttons", "3"},
                                {"group", "Working orders, Positions, Trade Fills"},
                                {"label", "Open in a new window"},
                                {"icon", "true"}}));
        const auto popups = [&] {
            std::vector<std::string> found;
            for (const auto& label : pages.shell().window_labels())
                if (label.starts_with("popup-")) found.push_back(label);
            return found;
        };
        ASSERT_TRUE(eventually([&] { return !popups().empty(); }, 30s)) << "no popup opened";
        const auto popup = popups().front();
        auto attached = pages.attach(popup);
        ASSERT_TRUE(attached) << attached.error();
        auto moved = pages.in_page(popup, page_script(R"(
            let view = null
            for (let i = 0; i < 900; i++) {
                view = document.querySelector('[data-test="dock-view"][data-restored="true"]')
                if (view && titles(view).split(', ').length === 3 &&
                    !document.querySelector('[data-test="dock-view-moving"]')) break
                if (document.querySelector('[data-transfer-message]')) break
                view = null
                await new Promise((resolve) => setTimeout(resolve, 50))
            }
            const notice = document.querySelector('[data-transfer-message]')
            if (!view) throw new Error('the popup never showed the group: ' +
                (notice ? notice.dataset.transferMessage : 'no notice'))
            // The moved group keeps its active panel; every one of its panels is a real one.
            const active = view.querySelector('.dv-tab.dv-active-tab .dock-tab-title')
            return { titles: titles(view), unknown: unknown(view),
                     active: active ? active.textContent.trim() : '',
                     notice: String(notice),
                     errors: String(document.querySelectorAll('.el-notification').length) }
        )"));
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(*moved, (std::map<std::string, std::string>{
                              {"titles", "Working orders, Positions, Trade Fills"},
                              {"unknown", ""},
                              {"active", "Working orders"},
                              {"notice", "null"},
                              {"errors", "0"}}));
        EXPECT_EQ(popups().size(), 1u);
        auto kept = pages.in_page("main", page_script(R"(
            const view = await restoredView('dashboard')
            for (let i = 0; i < 600 && titles(view) !== 'Watchlist, Order Entry'; i++)
                await new Promise((resolve) => setTimeout(resolve, 50))
            return { titles: titles(view),
                     notice: String(document.querySelector('[data-transfer-message]')),
                     errors: String(document.querySelectorAll('.el-notification').length) }
        )"));
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(*kept,
                  (std::map<std::string, std::string>{
                      {"titles", "Watchlist, Order Entry"}, {"notice", "null"}, {"errors", "0"}}));
    }
    {
        SCOPED_TRACE("a pop-up shows its one layout");
        auto opened = pages.in_page("main", R"(async (shell) => {
            const layout = {
                grid: { root: { type: 'branch', size: 820, data: [{ type: 'leaf', size: 420,
                    data: { id: '1', views: ['market-depth'], activeView: 'market-depth' } }] },
                    width: 420, height: 820, orientation: 'HORIZONTAL' },
                panels: { 'market-depth': { id: 'market-depth', contentComponent: 'dompanel',
                    title: 'Market Depth - ESZ6', params: { contractId: 'ESZ6' } } },
                activeGroup: '1',
            }
            const reply = await shell.invoke('open_window', { request: {
                label: 'market-depth-1', title: 'Market Depth', url: '/popup?layoutKey=market-depth',
                width: 420, height: 820, parentWindow: 'main', persistWorkspace: true,
                dockviewLayouts: { 'market-depth': layout },
                dockviewPanels: { 'market-depth': [{ id: 'market-depth', title: 'Market Depth',
                    component: 'dompanel', params: { contractId: 'ESZ6' } }] },
            } })
            return { label: reply.result.label }
        })");
        ASSERT_TRUE(opened) << opened.error();
        auto attached = pages.attach("market-depth-1");
        ASSERT_TRUE(attached) << attached.error();
        auto shown = pages.in_page("market-depth-1", page_script(R"(
            const view = await restoredView('market-depth')
            return { titles: titles(view), unknown: unknown(view), menu: menu(),
                     views: String(document.querySelectorAll('[data-test="dock-view"]').length) }
        )"));
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(
            *shown,
            (std::map<std::string, std::string>{
                {"titles", "Market Depth - ESZ6"}, {"unknown", ""}, {"menu", ""}, {"views", "1"}}));
    }
    {
        SCOPED_TRACE("a stored layout's floating group keeps its place");
        auto file = ozmira_halvo::infra::persistence::load_json_or_backup<
            ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile>(
            std::filesystem::path(OZMIRA_FRONT_END_SOURCE_DIR) / "dockview" / "fixtures" /
            "stored-dockview.json");
        ASSERT_TRUE(file && *file);
        const auto layout = ozmira_shared::codec::write_text(
            (**file).dockview_layouts.at("main").layouts.at("dashboard"));
        ASSERT_TRUE(layout);
        auto opened = pages.in_page("main", R"(async (shell) => {
            const reply = await shell.invoke('open_window', { request: {
                label: 'stored-1', url: '/popup?layoutKey=dashboard', width: 1000, height: 700,
                parentWindow: 'main', persistWorkspace: true,
                dockviewLayouts: { dashboard: )" +
                                                *layout +
                                                R"( },
            } })
            return { label: reply.result.label }
        })");
        ASSERT_TRUE(opened) << opened.error();
        auto attached = pages.attach("stored-1");
        ASSERT_TRUE(attached) << attached.error();
        auto saved = pages.in_page(
            "stored-1", page_script(rename_and_read_back("stored-1", "dashboard", "positions",
                                                         "Positions", "Open positions") +
                                    R"(
            return { floating: sortedJson(stored.floatingGroups),
                     panels: Object.keys(stored.panels).sort().join(', ') }
        )"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(
            *saved,
            (std::map<std::string, std::string>{
                {"floating", R"([{"data":{"activeView":"orders-2","id":"2","views":["orders-2"]},)"
                             R"("position":{"height":320,"left":120,"top":80,"width":480}}])"},
                {"panels", "order-entry, orders, orders-2, positions, trades, watchlist"}}));
    }
}

namespace {

// Reading colours off the page: a colour's relative luminance, the colour a box is drawn over
// (its own and its ancestors' backgrounds laid over white) and the contrast of a text with what
// is behind it, as the accessibility guidelines compute them.
constexpr const char* kColourHelpers = R"(
    const rgba = (text) => {
        const parts = text.match(/rgba?\(([^)]+)\)/)[1].split(/[\s,\/]+/).filter(Boolean)
            .map(Number)
        return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 }
    }
    const over = (top, bottom) => ({ r: top.r * top.a + bottom.r * (1 - top.a),
        g: top.g * top.a + bottom.g * (1 - top.a), b: top.b * top.a + bottom.b * (1 - top.a), a: 1 })
    const backdrop = (element) => {
        const layers = []
        for (let node = element; node; node = node.parentElement) {
            const colour = rgba(getComputedStyle(node).backgroundColor)
            if (colour.a > 0) layers.push(colour)
            if (colour.a === 1) break
        }
        return layers.reverse().reduce((below, layer) => over(layer, below),
            { r: 255, g: 255, b: 255, a: 1 })
    }
    const luminance = ({ r, g, b }) => {
        const channel = (value) => {
            const v = value / 255
            return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4
        }
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
    }
    const contrast = (element) => {
        const behind = backdrop(element)
        const text = over(rgba(getComputedStyle(element).color), behind)
        const [light, dark] = [luminance(text), luminance(behind)].sort((x, y) => y - x)
        return (light + 0.05) / (dark + 0.05)
    }
    const lowest = (elements) => Math.min(...elements.map(contrast))
)";

// Saves the page of `label` beside the test binaries, for a person to look at.
void save_screenshot(PagedWindows& pages, const std::string& label, const std::string& name) {
    auto shot = pages.screenshot(label);
    ASSERT_TRUE(shot) << shot.error();
    auto bytes = ozmira_halvo::platform::shell::decode_base64(*shot);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto folder = std::filesystem::path(OZMIRA_DESKTOP_BUILD_DIR) / "tests";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << *bytes;
}

}  // namespace

// Main at 1,400 by 900 pixels reads in one light theme: the dock beside the light sidebar, every
// tab and placeholder text at a contrast of at least 4.5:1, and each group's pop-out drawn as an
// icon (no glyph the machine's fonts may lack).
TEST(DockHostPages, MainReadsInOneLightThemeAtFourteenHundredPixels) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    TempDir seed_folder;
    PagedWindows::Options options;
    options.route = "/main";
    options.browser_args = {"--window-size=1400,900"};
    options.manage = [&](sh::AppHandle& app) {
        namespace st = ozmira_halvo::state;
        app.manage(std::make_shared<st::general_state::DockviewState>());
        app.manage(std::make_shared<st::general_state::PanelStateCache>());
        app.state<st::workspace_state::WorkspaceState>()->set_active("Classic", "Classic");
        ASSERT_TRUE(app.state<st::auth_state::SessionState>()->try_begin(
            {.username = "trader", .token = "token-1", .trader_accs = {}}));
        const auto seeded = seed_folder.path() / "dockview.json";
        ASSERT_TRUE(
            ozmira_halvo::services::window_services::default_workspace_layout(seeded, "Classic"));
        auto record = ozmira_halvo::infra::persistence::load_json_or_backup<
            ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile>(seeded);
        ASSERT_TRUE(record && *record);
        ozmira_shared::async::Runtime hydrating{{.worker_threads = 1, .blocking_threads = 1}};
        ASSERT_TRUE(
            hydrating.block_on(ozmira_halvo::services::general_services::hydrate_dockview_cache(
                app, "Classic", **record)));
    };
    PagedWindows pages({"main"}, options);
    ASSERT_EQ(pages.failure(), "");
    // Main as a sign-in opens it: its workspace in the page's session, so that its dock views take
    // part in panel moves and offer the pop-out.
    auto owned = pages.in_page("main", R"(async () => {
        sessionStorage.setItem('ozmira-halvo:active-workspace-id', 'Classic')
        setTimeout(() => location.reload(), 50)
        return {}
    })");
    ASSERT_TRUE(owned) << owned.error();
    std::map<std::string, std::string> dock;
    ASSERT_TRUE(eventually(
        [&] {
            auto read = pages.in_page(
                "main", std::string("async () => {") + kDockHelpers + kColourHelpers + R"(
                if (!sessionStorage.getItem('ozmira-halvo:active-workspace-id'))
                    throw new Error('not reloaded yet')
                const view = await restoredView('dashboard')
                for (let i = 0; i < 600 && !view.querySelector('[data-test="dock-pop-out"]'); i++)
                    await new Promise((resolve) => setTimeout(resolve, 50))
                const buttons = [...view.querySelectorAll('[data-test="dock-pop-out"]')]
                const drawn = buttons.filter((button) => {
                    const icon = button.querySelector('svg')
                    return icon !== null && icon.getBoundingClientRect().width > 0 &&
                        button.textContent.trim() === ''
                })
                const placeholders = [...view.querySelectorAll('[data-unknown-panel]')]
                const tabs = [...view.querySelectorAll('.dock-tab-title')]
                const sidebar = document.querySelector('.window-shell-sidebar .el-menu')
                const group = view.querySelector('.dv-groupview')
                return {
                    placeholders: String(placeholders.length),
                    placeholderContrast: String(lowest(placeholders) >= 4.5),
                    tabContrast: String(lowest(tabs) >= 4.5),
                    buttons: `${drawn.length} of ${buttons.length} drawn`,
                    sidebar: luminance(backdrop(sidebar)) > 0.8 ? 'light' : 'dark',
                    dock: luminance(backdrop(group)) > 0.8 ? 'light' : 'dark',
                    workspace: document.querySelector('[data-test="active-workspace-name"]')
                        ?.textContent.trim() ?? '',
                }
            )" + "}");
            if (read) dock = *read;
            return read.has_value();
        },
        90s));
    save_screenshot(pages, "main", "main-dock.png");
    // Every panel of the dashboard is built: no placeholder is left to read.
    EXPECT_EQ(dock, (std::map<std::string, std::string>{{"placeholders", "0"},
                                                        {"placeholderContrast", "true"},
                                                        {"tabContrast", "true"},
                                                        {"buttons", "3 of 3 drawn"},
                                                        {"sidebar", "light"},
                                                        {"dock", "light"},
                                                        {"workspace", "Classic"}}));
}
