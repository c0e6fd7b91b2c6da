// What the page's savers rely on, from two pages of the real front end in headless Chromium (the
// back end's command frame in the test process, paged_windows.hpp): a layout save whose token a
// workspace's hydration withdrew is refused as superseded and the page's next save is stored, and
// panel state written from both pages at once all lands, each window's under its own keys.
#include <gtest/gtest.h>

#include <future>
#include <map>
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
    ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile stored;
    stored.workspace_id = "Classic";
    auto hydrated = pages.app().runtime().block_on(
        ozmira_halvo::services::general_services::hydrate_dockview_cache(pages.app(), "Classic",
                                                                         stored));
    ASSERT_TRUE(hydrated);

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
