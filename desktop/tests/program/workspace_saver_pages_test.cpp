// The page's savers in real pages of the front end in headless Chromium (the back end's command
// frame in the test process, paged_windows.hpp). What they rely on of the back end, in raw
// commands: a layout save whose token a workspace's hydration withdrew is refused as superseded
// and the page's next save is stored, and panel state written from two pages at once all lands.
// Then the savers themselves (bundled from their sources, page_savers_entry.ts): fifty rapid
// layout changes through the page's queue store the last one in two saves, a strict save racing
// a hydration fails as superseded and the next one is stored, and the panel state stores of two
// pages write all their panels, one panel's writes landing in the order they were asked.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <string>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "paged_windows.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"

using namespace ozmira_desktop_test;

namespace {

PagedWindows::Options saver_state() {
    PagedWindows::Options options;
    options.manage = [](sh::AppHandle& app) {
        app.manage(std::make_shared<ozmira_halvo::state::general_state::DockviewState>());
        app.manage(std::make_shared<ozmira_halvo::state::general_state::PanelStateCache>());
    };
    return options;
}

// A save of `panel` as the dashboard's only panel under `token` (a JS expression): its error key,
// or "saved".
std::string save_under(const std::string& token, const std::string& panel) {
    return R"(await shell.invoke('update_dockview_layout', { saveToken: )" + token +
           R"(, layoutDto: { label: 'main', workspaceId: 'Classic', dockviewLayouts: {
                dashboard: { grid: {}, panels: { )" +
           panel + R"(: { id: ')" + panel + R"(' } } } } } })
            .then(() => 'saved', (error) => error.errorKey))";
}

// Withdraws every save token of the workspace as opening it again does.
void hydrate_classic(sh::AppHandle& app) {
    ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile stored;
    stored.workspace_id = "Classic";
    auto hydrated = app.runtime().block_on(
        ozmira_halvo::services::general_services::hydrate_dockview_cache(app, "Classic", stored));
    EXPECT_TRUE(hydrated);
}

// The savers' sources bundled into one script that sets `window.__savers`; the bundler's words
// when it fails.
ozmira_shared::Result<std::string, std::string> savers_bundle() {
    return bundle_page_script(
        std::string(OZMIRA_DESKTOP_TESTS_DIR) + "/program/page_savers_entry.ts",
        OZMIRA_FRONT_END_SOURCE_DIR);
}

// A page function's text with the savers loaded first.
std::string with_savers(const std::string& bundle, const std::string& body) {
    return "async (shell, transfer, invoke) => {\n" + bundle + "\nreturn await (" + body +
           ")(shell, transfer, invoke)\n}";
}

constexpr const char* kLayoutOf =
    R"(const layoutOf = (panel) => ({ grid: {}, panels: { [panel]: { id: panel } } }))";

}  // namespace

TEST(WorkspaceSaverPages, ASaveWhoseTokenAHydrationWithdrewIsRefusedAndTheNextIsStored) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows pages({"main"}, saver_state());
    ASSERT_EQ(pages.failure(), "");

    auto begun = pages.in_page("main", R"(async (shell, transfer, invoke) => ({
        token: await invoke('begin_dockview_layout_save', {}) }))");
    ASSERT_TRUE(begun) << begun.error();
    const std::string token = begun->at("token");

    // The workspace opened again between the page's token and its layout.
    hydrate_classic(pages.app());

    auto saved = pages.in_page("main", R"(async (shell, transfer, invoke) => {
        const raced = )" + save_under("'" + token + "'", "raced") +
                                           R"(
        const next = )" + save_under("await invoke('begin_dockview_layout_save', {})", "next") +
                                           R"(
        const read = await invoke('get_window_dockview_layout_for_key',
            { req: { windowLabel: 'main', layoutKey: 'dashboard' } })
        return { raced, next, stored: Object.keys(read.dashboard.panels).join(',') }
    })");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved,
              (std::map<std::string, std::string>{
                  {"raced", "WN0001.layoutSaveExpired"}, {"next", "saved"}, {"stored", "next"}}));
}

TEST(WorkspaceSaverPages, PanelStateWrittenFromBothPagesAtOnceAllLands) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows pages({"main", "popup-1"}, saver_state());
    ASSERT_EQ(pages.failure(), "");

    // Each page writes twenty panels' UI and data parts at once, without waiting between them.
    const std::string write_all = R"(async (shell, transfer, invoke) => {
        const label = shell.metadata.currentWindow.label
        const writes = []
        for (let n = 0; n < 20; n++) {
            const address = { label, workspaceId: 'Classic', dockviewKey: 'dashboard',
                              panelId: 'p' + n, componentName: 'Grid' }
            writes.push(invoke('update_panel_ui_state',
                { dto: { ...address, uiState: { type: 'panel', view: { n } } } }))
            writes.push(invoke('update_panel_data_state',
                { dto: { ...address, dataState: { rows: [n] } } }))
        }
        await Promise.all(writes)
        return { label }
    })";
    auto main_wrote =
        std::async(std::launch::async, [&] { return pages.in_page("main", write_all); });
    auto popup_wrote = pages.in_page("popup-1", write_all);
    ASSERT_TRUE(popup_wrote) << popup_wrote.error();
    auto main_result = main_wrote.get();
    ASSERT_TRUE(main_result) << main_result.error();

    auto read = pages.in_page("main", R"(async (shell, transfer, invoke) => {
        const summary = async (windowLabel) => {
            const map = await invoke('get_current_window_panel_state', { req: { windowLabel } })
            const whole = Object.entries(map).filter(([key, snapshot]) =>
                key === windowLabel + ':dashboard:' + snapshot.panelId &&
                snapshot.panelState.ui.view.n === snapshot.panelState.data.rows[0] &&
                'p' + snapshot.panelState.data.rows[0] === snapshot.panelId)
            return String(whole.length)
        }
        return { main: await summary('main'), popup: await summary('popup-1') }
    })");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (std::map<std::string, std::string>{{"main", "20"}, {"popup", "20"}}));
}

TEST(WorkspaceSaverPages, FiftyRapidLayoutChangesThroughThePageQueueStoreTheLastInTwoSaves) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    auto bundle = savers_bundle();
    ASSERT_TRUE(bundle) << bundle.error();
    auto options = saver_state();
    std::atomic<int> updates{0};
    options.on_invoke = [&](const sh::InvokeRequest& request) {
        if (request.command == "update_dockview_layout") ++updates;
    };
    PagedWindows pages({"main"}, options);
    ASSERT_EQ(pages.failure(), "");

    auto saved =
        pages.in_page("main", with_savers(*bundle, std::string(R"(async (shell, t, invoke) => {
        )") + kLayoutOf + R"(
        const queue = new window.__savers.LayoutSaveQueue({ workspaceId: async () => 'Classic' })
        const outcomes = await Promise.all(
            Array.from({ length: 50 }, (_, n) => queue.save('dashboard', layoutOf('p' + n))))
        const read = await invoke('get_window_dockview_layout_for_key',
            { req: { windowLabel: 'main', layoutKey: 'dashboard' } })
        return { outcomes: [...new Set(outcomes)].join(','),
                 stored: Object.keys(read.dashboard.panels).join(',') }
    })"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved,
              (std::map<std::string, std::string>{{"outcomes", "saved"}, {"stored", "p49"}}));
    // The first change goes at once; the other 49 wait as one save that took the newest layout.
    EXPECT_EQ(updates.load(), 2);
}

TEST(WorkspaceSaverPages, AStrictSaveRacingAHydrationFailsAndTheNextStrictSaveIsStored) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    auto bundle = savers_bundle();
    ASSERT_TRUE(bundle) << bundle.error();
    auto options = saver_state();
    std::shared_ptr<PagedWindows> pages;
    std::atomic<bool> raced{false};
    // The workspace opens again while the first layout is on its way, after its token was taken.
    options.on_invoke = [&](const sh::InvokeRequest& request) {
        if (request.command == "update_dockview_layout" && !raced.exchange(true))
            hydrate_classic(pages->app());
    };
    pages = std::make_shared<PagedWindows>(std::vector<std::string>{"main"}, options);
    ASSERT_EQ(pages->failure(), "");

    auto saved =
        pages->in_page("main", with_savers(*bundle, std::string(R"(async (shell, t, invoke) => {
        )") + kLayoutOf + R"(
        const queue = new window.__savers.LayoutSaveQueue({ workspaceId: async () => 'Classic' })
        const outcome = (save) => save.then(() => 'saved', (error) => error.errorKey ?? String(error))
        const raced = await outcome(queue.saveStrict('dashboard', layoutOf('raced')))
        const next = await outcome(queue.saveStrict('dashboard', layoutOf('next')))
        const read = await invoke('get_window_dockview_layout_for_key',
            { req: { windowLabel: 'main', layoutKey: 'dashboard' } })
        return { raced, next, stored: Object.keys(read.dashboard.panels).join(',') }
    })"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved,
              (std::map<std::string, std::string>{
                  {"raced", "WN0001.layoutSaveExpired"}, {"next", "saved"}, {"stored", "next"}}));
}

TEST(WorkspaceSaverPages, ThePanelStateStoresOfTwoPagesWriteEveryPanelAndOnePanelsWritesInOrder) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    auto bundle = savers_bundle();
    ASSERT_TRUE(bundle) << bundle.error();
    PagedWindows pages({"main", "popup-1"}, saver_state());
    ASSERT_EQ(pages.failure(), "");

    // Twenty panels' whole states at once, and ten UI writes of one panel asked without waiting.
    const auto write_all = with_savers(*bundle, R"(async (shell) => {
        const store = new window.__savers.PanelStateStore({ workspaceId: async () => 'Classic' })
        await store.load()
        const writes = []
        for (let n = 0; n < 20; n++)
            writes.push(store.writeState({ panelId: 'p' + n, dockviewKey: 'dashboard' },
                { ui: { type: 'panel', view: { n } }, data: { rows: [n] } }, { strict: true }))
        for (let step = 0; step < 10; step++)
            writes.push(store.writeUi({ panelId: 'one', dockviewKey: 'dashboard' },
                { type: 'panel', view: { step } }, { strict: true }))
        await Promise.all(writes)
        return { label: shell.metadata.currentWindow.label }
    })");
    auto main_wrote =
        std::async(std::launch::async, [&] { return pages.in_page("main", write_all); });
    auto popup_wrote = pages.in_page("popup-1", write_all);
    ASSERT_TRUE(popup_wrote) << popup_wrote.error();
    auto main_result = main_wrote.get();
    ASSERT_TRUE(main_result) << main_result.error();

    auto read = pages.in_page("main", R"(async (shell, transfer, invoke) => {
        const summary = async (windowLabel) => {
            const map = await invoke('get_current_window_panel_state', { req: { windowLabel } })
            const whole = Object.values(map).filter((snapshot) => snapshot.panelState.data &&
                'p' + snapshot.panelState.ui.view.n === snapshot.panelId &&
                snapshot.panelState.data.rows[0] === snapshot.panelState.ui.view.n)
            const one = map[windowLabel + ':dashboard:one']
            return whole.length + ' last ' + one.panelState.ui.view.step + ' named ' + one.componentName
        }
        return { main: await summary('main'), popup: await summary('popup-1') }
    })");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (std::map<std::string, std::string>{{"main", "20 last 9 named one"},
                                                         {"popup", "20 last 9 named one"}}));
}
