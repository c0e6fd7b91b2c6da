// The workspace dialog in Main's real page in headless Chromium, the back end's command frame in
// the test process (paged_windows.hpp) with every cache a switch reads and writes and real files:
// a switch from the dialog with a pop-up open closes the pop-up (its market data given back),
// opens the target's window, whose page takes its context, and reloads Main into the target;
// resetting the active workspace leaves Main alone; resetting every workspace leaves "Classic"
// only.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "paged_windows.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/workspace_default_layout.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

namespace pdtos = ozmira_halvo::infra::persistence::dtos;
namespace persistence = ozmira_halvo::infra::persistence;
namespace gs = ozmira_halvo::services::general_services;
namespace ws = ozmira_halvo::services::window_services;
namespace st = ozmira_halvo::state;

// The page's helpers: waiting for an element, clicking it as a user does, and the question's OK.
constexpr const char* kDialogHelpers = R"(
    const element = async (selector) => {
        for (let i = 0; i < 600; i++) {
            const found = document.querySelector(selector)
            if (found && !found.disabled && !found.classList.contains('is-disabled')) return found
            await new Promise((resolve) => setTimeout(resolve, 50))
        }
        throw new Error('never there: ' + selector)
    }
    const click = async (selector) => (await element(selector)).click()
    const openDialog = async () => {
        await click('[data-test="open-workspace-dialog"]')
        await element('[data-test="workspace-dialog"] [data-workspace-id]')
    }
    const confirmQuestion = () => click('.el-message-box__btns .el-button--primary')
)";

// Runs `body` in Main's page after marking the page, so that a reload can be told from it.
std::string dialog_script(const std::string& body) {
    return std::string("async () => {") + kDialogHelpers + "window.__beforeReload = true\n" + body +
           "\nreturn {} }";
}

pdtos::WindowFile stored_window(const std::string& label, const std::string& url) {
    pdtos::WindowFile window;
    window.label = label;
    window.url = url;
    window.persist_workspace = true;
    return window;
}

// "Alpha": Main and a ladder window, whose layout (holding its panel) and shell are stored.
void store_alpha(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    pdtos::WorkspaceFile file{"Alpha",
                              "Alpha",
                              {stored_window("main", "/main"), stored_window("ladder", "/popup")},
                              pdtos::Timestamps::now()};
    ASSERT_TRUE(persistence::save_json(folder / "workspace.json", file));
    pdtos::AllWindowsDockviewLayoutFile layouts;
    layouts.workspace_id = "Alpha";
    layouts.dockview_layouts["ladder"] = pdtos::DockviewLayout{
        "ladder",
        {{"ladder-page",
          *ozmira_shared::codec::parse_value(
              R"({"panels":{"ladder":{"id":"ladder","contentComponent":"dompanel"}}})")}}};
    layouts.timestamps = pdtos::Timestamps::now();
    ASSERT_TRUE(persistence::save_json(folder / "dockview.json", layouts));
    pdtos::AllWindowsWindowShellLayoutFile shells;
    shells.workspace_id = "Alpha";
    shells.window_shell_layouts["ladder"] =
        pdtos::WindowShellLayout{"ladder", {"quotes", true, false, std::nullopt}};
    shells.timestamps = pdtos::Timestamps::now();
    ASSERT_TRUE(persistence::save_json(folder / "window_shell.json", shells));
}

// The windows whose market data was given back, in order.
struct Releases {
    std::mutex mutex;
    std::vector<std::string> labels;  // guarded by mutex

    std::vector<std::string> read() {
        std::lock_guard lock(mutex);
        return labels;
    }
};

// Gives a window's market data back as the program's release does, and records it. The state
// comes in as a parameter: the slot's function object may be gone while the release runs.
boost::asio::awaitable<bool> record_release(std::shared_ptr<Releases> releases, sh::AppHandle owner,
                                            std::string label, std::uint64_t generation) {
    {
        std::lock_guard lock(releases->mutex);
        releases->labels.push_back(label);
    }
    co_return owner.state<st::AppRuntime>()->clear_window(label, generation);
}

std::set<std::string> open_labels(PagedWindows& pages) {
    auto labels = pages.shell().window_labels();
    return {labels.begin(), labels.end()};
}

// Waits until Main's page has loaded again and reads its session's workspace.
std::optional<std::string> reloaded_workspace(PagedWindows& pages) {
    std::optional<std::string> workspace;
    (void)eventually(
        [&] {
            auto read = pages.in_page("main", R"(async () => {
                if (window.__beforeReload) throw new Error('not reloaded yet')
                return { workspace: String(sessionStorage.getItem('ozmira-halvo:active-workspace-id')) }
            })");
            if (read) workspace = (*read)["workspace"];
            return read.has_value();
        },
        90s);
    return workspace;
}

}  // namespace

TEST(WorkspaceDialogPage, SwitchClosesThePopUpOpensTheTargetsWindowAndResetsLeaveMainAlone) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    TempDir seed_folder;
    auto releases = std::make_shared<Releases>();
    PagedWindows::Options options;
    options.route = "/main";
    options.manage = [&](sh::AppHandle& app) {
        // A window's close asks the lifecycle whether the program is ending.
        app.manage(std::make_shared<
                   ozmira_halvo::services::application_services::AppLifecycleCoordinator>());
        app.manage(std::make_shared<st::general_state::DockviewState>());
        app.manage(std::make_shared<st::general_state::PanelStateCache>());
        app.manage(std::make_shared<st::workspace_state::WorkspaceMetaState>());
        app.manage(std::make_shared<ws::WorkspaceFlushWrites>(
            ws::WorkspaceFlushWrites{.dockview = &gs::DockviewManager::persist,
                                     .panel_state = &gs::PanelStateManager::persist}));
        app.manage(std::make_shared<ws::WorkspaceCacheInstalls>(
            ws::WorkspaceCacheInstalls{.hydrate_dockview = &gs::hydrate_dockview_cache,
                                       .load_panel_state = &gs::load_workspace_panel_state,
                                       .clear_window_panel_state = &gs::clear_window_panel_state}));
        auto cleanup = std::make_shared<ws::WindowMarketDataCleanup>();
        cleanup->set_cleanup(
            [releases](sh::AppHandle owner, std::string label, std::uint64_t generation) {
                return record_release(releases, std::move(owner), std::move(label), generation);
            });
        app.manage(cleanup);
        app.state<st::workspace_state::WorkspaceState>()->set_active("Classic", "Classic");
        ASSERT_TRUE(app.state<st::auth_state::SessionState>()->try_begin(
            {.username = "trader", .token = "token-1", .trader_accs = {}}));
        // Classic's seeded layouts in the cache, as a sign-in leaves them.
        const auto seeded = seed_folder.path() / "dockview.json";
        ASSERT_TRUE(ws::default_workspace_layout(seeded, "Classic"));
        auto record = persistence::load_json_or_backup<pdtos::AllWindowsDockviewLayoutFile>(seeded);
        ASSERT_TRUE(record && *record);
        ozmira_shared::async::Runtime hydrating{{.worker_threads = 1, .blocking_threads = 1}};
        ASSERT_TRUE(hydrating.block_on(gs::hydrate_dockview_cache(app, "Classic", **record)));
    };
    PagedWindows pages({"main"}, options);
    ASSERT_EQ(pages.failure(), "");
    store_alpha(pages.workspace_folder("Alpha"));
    auto& runtime = *pages.app().state<st::AppRuntime>();

    // A monitoring pop-up that no workspace restores, opened as the program opens its windows.
    std::promise<bool> popup;
    pages.shell().post([&] {
        popup.set_value(
            static_cast<bool>(ws::open_app_window(pages.app(), stored_window("monitor-1", "/popup"),
                                                  "monitor-1", std::nullopt, std::nullopt)));
    });
    ASSERT_TRUE(popup.get_future().get());
    ASSERT_TRUE(runtime.live_window_generation("monitor-1"));
    // Main's saves go to Classic, as a Main opened by a sign-in has it from its context.
    ASSERT_TRUE(pages.in_page("main", R"(async () => {
        sessionStorage.setItem('ozmira-halvo:active-workspace-id', 'Classic')
        return {}
    })"));

    {
        SCOPED_TRACE("switch to Alpha from the dialog");
        auto clicked = pages.in_page("main", dialog_script(R"(
            await openDialog()
            await click('[data-test="workspace-dialog"] [data-workspace-id="Alpha"]')
            await click('[data-test="workspace-switch"]')
        )"));
        ASSERT_TRUE(clicked) << clicked.error();
        EXPECT_EQ(reloaded_workspace(pages), "Alpha");
        EXPECT_EQ(pages.app().state<st::workspace_state::WorkspaceState>()->active().id, "Alpha");
        EXPECT_TRUE(eventually(
            [&] {
                return open_labels(pages) == std::set<std::string>{"main", "ladder"};
            },
            30s));
        EXPECT_TRUE(eventually(
            [&] { return releases->read() == std::vector<std::string>{"monitor-1"}; }, 30s));
        EXPECT_FALSE(runtime.live_window_generation("monitor-1"));
        EXPECT_TRUE(runtime.live_window_generation("ladder"));
        // The reopened window's page took its context: its saves go to Alpha.
        auto attached = pages.attach("ladder");
        ASSERT_TRUE(attached) << attached.error();
        std::map<std::string, std::string> ladder;
        EXPECT_TRUE(eventually(
            [&] {
                auto read = pages.in_page("ladder", R"(async () => ({
                    workspace: String(sessionStorage.getItem('ozmira-halvo:active-workspace-id')),
                }))");
                if (read) ladder = *read;
                return read && ladder["workspace"] != "null";
            },
            60s));
        EXPECT_EQ(ladder["workspace"], "Alpha");
        // What Classic left is in its files: its window list, and Main's layouts saved from the
        // page before the switch.
        auto classic = persistence::load_json_or_backup<pdtos::WorkspaceFile>(
            pages.workspace_folder("Classic") / "workspace.json");
        ASSERT_TRUE(classic && *classic);
        std::set<std::string> classic_labels;
        for (const auto& window : (*classic)->windows) classic_labels.insert(window.label);
        EXPECT_EQ(classic_labels, (std::set<std::string>{"main", "monitor-1"}));
        auto classic_layouts =
            persistence::load_json_or_backup<pdtos::AllWindowsDockviewLayoutFile>(
                pages.workspace_folder("Classic") / "dockview.json");
        ASSERT_TRUE(classic_layouts && *classic_layouts);
        EXPECT_TRUE((*classic_layouts)->dockview_layouts.contains("main"));
    }
    {
        SCOPED_TRACE("reset the active workspace");
        auto clicked = pages.in_page("main", dialog_script(R"(
            await openDialog()
            await click('[data-test="workspace-reset"]')
            await confirmQuestion()
        )"));
        ASSERT_TRUE(clicked) << clicked.error();
        EXPECT_EQ(reloaded_workspace(pages), "Alpha");
        EXPECT_TRUE(
            eventually([&] { return open_labels(pages) == std::set<std::string>{"main"}; }, 30s));
        auto alpha = persistence::load_json_or_backup<pdtos::WorkspaceFile>(
            pages.workspace_folder("Alpha") / "workspace.json");
        ASSERT_TRUE(alpha && *alpha);
        ASSERT_EQ((*alpha)->windows.size(), 1U);
        EXPECT_EQ((*alpha)->windows.front().label, "main");
    }
    {
        SCOPED_TRACE("reset every workspace");
        auto clicked = pages.in_page("main", dialog_script(R"(
            await openDialog()
            await click('[data-test="workspace-reset-all"]')
            await confirmQuestion()
        )"));
        ASSERT_TRUE(clicked) << clicked.error();
        EXPECT_EQ(reloaded_workspace(pages), "Classic");
        EXPECT_EQ(pages.app().state<st::workspace_state::WorkspaceState>()->active().id, "Classic");
        const auto workspaces = pages.workspace_folder("Classic").parent_path();
        auto meta =
            persistence::load_json_or_backup<pdtos::WorkspaceMetaFile>(workspaces / "meta.json");
        ASSERT_TRUE(meta && *meta);
        EXPECT_EQ((*meta)->available, std::vector<std::string>{"Classic"});
        EXPECT_FALSE(std::filesystem::exists(pages.workspace_folder("Alpha")));
        EXPECT_FALSE(std::filesystem::exists(workspaces.string() + ".reset_backup"));
        EXPECT_EQ(open_labels(pages), std::set<std::string>{"main"});
    }
}
