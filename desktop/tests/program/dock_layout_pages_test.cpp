// Dock layouts saved from two pages of the real front end in headless Chromium (the back end's
// command frame in the test process, paged_windows.hpp): each page takes a token and saves its
// window's layout under it, a second use of the token is refused, each page reads back both
// windows' layouts, and the shut-down's dock layout write puts both windows into the workspace's
// "dockview.json".
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "paged_windows.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "state/general_state/dockview_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// Saves `label`'s dashboard layout with one panel, then tries the same token again.
std::string save_script(const std::string& label) {
    return R"(async (shell, transfer, invoke) => {
        const token = await invoke('begin_dockview_layout_save', {})
        const layoutDto = { label: ')" +
           label + R"(', workspaceId: 'Classic', dockviewLayouts: {
            dashboard: { grid: { root: {} }, panels: { orders: { id: 'orders', params: { from: ')" +
           label + R"(' } } } } } }
        const saved = await invoke('update_dockview_layout', { layoutDto, saveToken: token })
        const again = await shell.invoke('update_dockview_layout', { layoutDto, saveToken: token })
            .then(() => 'accepted', (error) => error.errorKey)
        return { token: typeof token, saved: JSON.stringify(saved), again }
    })";
}

constexpr const char* kReadBoth = R"(async (shell, transfer, invoke) => {
    const read = async (windowLabel) => JSON.stringify(await invoke(
        'get_window_dockview_layout_for_key', { req: { windowLabel, layoutKey: 'dashboard' } }))
    return { main: await read('main'), popup: await read('popup-1'),
             none: await read('popup-2') }
})";

std::string dashboard_of(const std::string& label) {
    return R"({"dashboard":{"grid":{"root":{}},"panels":{"orders":{"id":"orders","params":{"from":")" +
           label + R"("}}}}})";
}

}  // namespace

TEST(DockLayoutPages, TwoPagesSaveAndReadBackAndTheShutDownWritesBoth) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows::Options options;
    options.manage = [](sh::AppHandle& app) {
        app.manage(std::make_shared<ozmira_halvo::state::general_state::DockviewState>());
    };
    PagedWindows pages({"main", "popup-1"}, options);
    ASSERT_EQ(pages.failure(), "");

    for (const std::string label : {"main", "popup-1"}) {
        SCOPED_TRACE(label);
        auto saved = pages.in_page(label, save_script(label));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(
            *saved,
            (std::map<std::string, std::string>{
                {"token", "string"}, {"saved", "null"}, {"again", "WN0001.layoutSaveExpired"}}));
    }
    for (const std::string label : {"main", "popup-1"}) {
        SCOPED_TRACE(label);
        auto read = pages.in_page(label, kReadBoth);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, (std::map<std::string, std::string>{{"main", dashboard_of("main")},
                                                             {"popup", dashboard_of("popup-1")},
                                                             {"none", "null"}}));
    }

    // The write the shut-down's dock layout step makes, with the windows open when it began.
    const auto written =
        ozmira_halvo::services::general_services::DockviewManager::persist_blocking(
            pages.app(), pages.shell().window_labels());
    ASSERT_TRUE(written) << written.error().error_msg;
    auto record = ozmira_halvo::infra::persistence::load_json_or_backup<
        ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile>(
        pages.workspace_folder("Classic") / "dockview.json");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((**record).workspace_id, "Classic");
    std::map<std::string, std::string> stored;
    for (const auto& [label, window] : (**record).dockview_layouts)
        stored.emplace(label, *ozmira_shared::codec::write_text(window.layouts));
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"main", dashboard_of("main")},
                                                          {"popup-1", dashboard_of("popup-1")}}));
}
