// The window factory over the real shell (scripted backend): where each window opens and in what
// state, the exact script its page runs first, what a failed build leaves behind, and a front
// end's request for a window turned into its options, its context and its workspace mark.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/window_manager.hpp"
#include "window_app.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

namespace codec = ozmira_shared::codec;
using infra::persistence::dtos::WindowFile;
using state::workspace_state::WindowOrderEntry;
using test_support::WindowApp;

// Opens windows through open_app_window and open_window_from_request, then reads the result back
// from the parts they touch: the scripted backend for title, route, geometry and scripts, the
// window order for positions, and the runtime registry for generations and workspace marks. Each
// test builds its own WindowApp, or one per table row, so labels, call logs and positions start
// afresh. Failures are scripted by operation name before the open that should meet them. Requests
// go through on_loop, while open_app_window is called directly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets the label alone and leaves the other fields at WindowFile's defaults, so a test spells out
// just the fields it is about.
WindowFile stored(std::string label) {
    WindowFile file;
    file.label = std::move(label);
    return file;
}

// Walks a table of stored options against the window they produce. A stored value outside its
// range is replaced by the default instead of failing the open, so each row expects a window.
TEST(WindowFactory, PlacesSizesAndStatesEachWindowAsItsOptionsSay) {
    struct Case {
        const char* name;
        // An empty optional means no stored record at all, which differs from a record holding a
        // label and nothing else: only the former lets the label main open maximized by default.
        std::optional<WindowFile> options;
        std::string label;
        std::optional<std::string> route;
        // What the window got.
        std::string opened, title, page;
        // Expected geometry in logical units. The values are whole numbers that a double holds
        // exactly, so the checks below can compare with EXPECT_EQ and need no tolerance.
        double x, y, width, height;
        bool maximized;
    };
    // Builds a record, lets the row change it in place and wraps the copy in an optional, so a row
    // can give its options as one expression inside the const table.
    auto with = [](std::string label, auto&& change) {
        auto file = stored(std::move(label));
        change(file);
        return std::optional<WindowFile>(file);
    };
    // The recurring 360, 140 is a 1200 by 800 window centred on a logical area of 1920 by 1080:
    // (1920 - 1200) / 2 = 360 and (1080 - 800) / 2 = 140.
    const Case cases[] = {
        {"Main without options: the default size, centred, maximized", std::nullopt, "main",
         "/main", "main", "main", "/main", 360, 140, 1200, 800, true},
        {"any other label without options: the same, not maximized", std::nullopt, "orders",
         "/orders", "orders", "orders", "/orders", 360, 140, 1200, 800, false},
        {"no route given", std::nullopt, "w", std::nullopt, "w", "w", "/main", 360, 140, 1200, 800,
         false},
        {"the stored label, title, route, place and size win",
         with("popup-1",
              [](WindowFile& f) {
                  f.title = "Depth";
                  f.url = "/popup?layoutKey=market-depth";
                  f.x = 10;
                  // One above the -10000 that the later row shows being refused, so this far-off
                  // place is still used as stored.
                  f.y = -9999;
                  f.width = 420;
                  f.height = 820;
              }),
         "ignored", "/ignored", "popup-1", "Depth", "/popup?layoutKey=market-depth", 10, -9999, 420,
         820, false},
        {"no stored title or route: the label and /main", with("p", [](WindowFile&) {}), "p",
         std::nullopt, "p", "p", "/main", 360, 140, 1200, 800, false},
        {"a width of 199 and a height that is no number: each side its default",
         with("p",
              [](WindowFile& f) {
                  // One below the smallest accepted width. The place stored with it, 5 and 6, is
                  // still used: a refused size does not discard the position.
                  f.width = 199;
                  // Comparisons with NaN are false, so a check written as "smaller than the
                  // minimum" would let it through. This row holds the factory to the default of
                  // 800.
                  f.height = kNaN;
                  f.x = 5;
                  f.y = 6;
              }),
         "p", std::nullopt, "p", "p", "/main", 5, 6, 1200, 800, false},
        {"a width of exactly 200 is used; centred for that size",
         with("p",
              [](WindowFile& f) {
                  // The width is kept and the height falls back to 800, so centring must use the
                  // sizes finally chosen: (1920 - 200) / 2 = 860 across and (1080 - 800) / 2 = 140
                  // down.
                  f.width = 200;
                  f.height = std::numeric_limits<double>::infinity();
              }),
         "p", std::nullopt, "p", "p", "/main", 860, 140, 200, 800, false},
        {"an x of -10000 centres the window",
         with("p",
              [](WindowFile& f) {
                  // One refused coordinate gives up the pair: the stored y of 0 is valid by
                  // itself, yet the window ends at 360, 140 and not at 360, 0.
                  f.x = -10000;
                  f.y = 0;
              }),
         "p", std::nullopt, "p", "p", "/main", 360, 140, 1200, 800, false},
        {"an x without a y centres the window", with("p", [](WindowFile& f) { f.x = 40; }), "p",
         std::nullopt, "p", "p", "/main", 360, 140, 1200, 800, false},
        {"stored minimized: the default size, centred, not minimized, whatever was stored",
         with("p",
              [](WindowFile& f) {
                  // The minimized flag overrides the place and size set below it, since the
                  // expected result is the centred default and not 300 by 300 at 1, 2.
                  f.is_minimized = true;
                  f.x = 1;
                  f.y = 2;
                  f.width = 300;
                  f.height = 300;
                  // The maximized flag is the one stored state that survives a minimized record,
                  // so this row expects true.
                  f.is_maximized = true;
              }),
         "p", std::nullopt, "p", "p", "/main", 360, 140, 1200, 800, true},
        {"stored maximized", with("main", [](WindowFile& f) { f.is_maximized = true; }), "main",
         std::nullopt, "main", "main", "/main", 360, 140, 1200, 800, true},
        {"stored main, not maximized: restored",
         with("main", [](WindowFile& f) { f.is_maximized = false; }), "main", std::nullopt, "main",
         "main", "/main", 360, 140, 1200, 800, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowApp test;
        ASSERT_TRUE(open_app_window(test.app, c.options, c.label, c.route, std::nullopt));
        // Looks the window up by the label it should have got, which is the stored one when there
        // is a record. In the popup-1 row the label argument is "ignored" and must lose.
        auto window = test.backend->window(c.opened);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->title, c.title);
        EXPECT_EQ(window->spec.route, c.page);
        EXPECT_EQ(window->geometry.x, c.x);
        EXPECT_EQ(window->geometry.y, c.y);
        EXPECT_EQ(window->geometry.width, c.width);
        EXPECT_EQ(window->geometry.height, c.height);
        EXPECT_EQ(window->geometry.maximized, c.maximized);
        EXPECT_FALSE(window->geometry.minimized);
        EXPECT_FALSE(window->geometry.visible) << "windows are built hidden";
        // Comparing the whole list also proves that no second window appeared under the label
        // argument.
        EXPECT_EQ(test.shell->window_labels(), std::vector<std::string>{c.opened});
    }
}

// Centring divides the monitor's pixels by its scale first and may give negative coordinates,
// which are used as they come and not clamped to the screen.
TEST(WindowFactory, CentresOnTheMonitorsLogicalSizeFromTheDesktopsOrigin) {
    struct Case {
        std::optional<platform::shell::MonitorInfo> monitor;
        double x, y;
    };
    // At scale 2, 3840 by 2160 is a logical 1920 by 1080, hence 360, 140 again. On 1000 by 600 the
    // default window is larger than the screen: (1000 - 1200) / 2 = -100 and (600 - 800) / 2 =
    // -100.
    const Case cases[] = {
        {platform::shell::MonitorInfo{3840, 2160, 2}, 360, 140},
        {platform::shell::MonitorInfo{1000, 600, 1}, -100, -100},
        // No monitor: the window stays where the shell put it.
        {std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        WindowApp test;
        // Has to come before the open, because the place is worked out while the window is being
        // opened.
        test.backend->set_monitor(c.monitor);
        ASSERT_TRUE(open_app_window(test.app, std::nullopt, "w", "/w", std::nullopt));
        auto window = test.backend->window("w");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->geometry.x, c.x);
        EXPECT_EQ(window->geometry.y, c.y);
    }
}

// Opens three windows in turn: without a record, with a stored position, and with a record whose
// position is 0. The first gets 1 in the empty order, the second keeps its stored 5, and the third
// goes one above the largest, 5 + 1 = 6.
TEST(WindowFactory, TakesItsPlaceInTheWindowOrder) {
    WindowApp test;
    ASSERT_TRUE(open_app_window(test.app, std::nullopt, "login", "/login", std::nullopt));
    auto placed = stored("main");
    // Leaves a gap after 1 on purpose: a stored position is taken over as it is and not closed up
    // to 2.
    placed.z_index = 5;
    placed.always_on_top = true;
    ASSERT_TRUE(open_app_window(test.app, placed, "main", std::nullopt, std::nullopt));
    auto unplaced = stored("popup");  // a position of 0: on top
    ASSERT_TRUE(open_app_window(test.app, unplaced, "popup", std::nullopt, std::nullopt));
    EXPECT_EQ(test.order->entries_by_z(),
              (std::vector<WindowOrderEntry>{
                  {"login", 1, false}, {"main", 5, true}, {"popup", 6, false}}));
    // Every window built has a live generation in the registry.
    for (const char* label : {"login", "main", "popup"})
        EXPECT_TRUE(test.runtime_registry->live_window_generation(label)) << label;
}

// Opening a label that already has a window succeeds without touching it, so a caller may repeat
// an open, but must not expect new options to take effect.
TEST(WindowFactory, AnOpenLabelIsLeftAsItIs) {
    WindowApp test;
    ASSERT_TRUE(open_app_window(test.app, std::nullopt, "w", "/w", std::nullopt));
    // Remembers how many backend calls there were, so that the comparison below sees the second
    // open's calls and none of the first's.
    const auto before = test.backend->calls().size();
    auto other = stored("w");
    other.title = "Another title";
    other.width = 640;
    other.is_maximized = true;
    ASSERT_TRUE(open_app_window(test.app, other, "w", std::nullopt, std::nullopt));
    // The existence check is the sole call that reaches the backend: no title, size or maximized
    // change follows, although the record asks for all three.
    EXPECT_EQ(test.backend->calls_since(before), std::vector<std::string>{"has_window:w"});
    EXPECT_EQ(test.backend->window("w")->title, "w");
    EXPECT_EQ(test.order->entries_by_z(), (std::vector<WindowOrderEntry>{{"w", 1, false}}));
}

// A refused build must undo what was prepared for the window. A generation left alive would make
// the registry report a window that does not exist.
TEST(WindowFactory, AFailedBuildIsReportedAndForgetsItsGeneration) {
    WindowApp test;
    test.backend->fail("build_window", "w", "the toolkit refused the window");
    auto opened = open_app_window(test.app, std::nullopt, "w", "/w", std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().error_code, "WN0001");
    // Fatal on purpose: the lines below index into the fields, which would be undefined behaviour
    // on a shorter list.
    ASSERT_EQ(opened.error().error_fields.size(), 2u);
    EXPECT_EQ(opened.error().error_fields[0].key, "detail");
    EXPECT_EQ(opened.error().error_fields[0].value, "the toolkit refused the window");
    EXPECT_EQ(opened.error().error_fields[1].key, "window_id");
    EXPECT_EQ(opened.error().error_fields[1].value, "w");
    EXPECT_FALSE(test.runtime_registry->live_window_generation("w"));
    // The label must not hold a position either, or the next window registered on top would be
    // numbered above a window that never opened.
    EXPECT_TRUE(test.order->entries_by_z().empty());
    EXPECT_FALSE(test.shell->has_window("w"));

    // The next attempt gets a generation of its own and opens.
    test.backend->clear_failure("build_window", "w");
    // Opening the same label again shows that the failure left nothing behind that blocks it.
    ASSERT_TRUE(open_app_window(test.app, std::nullopt, "w", "/w", std::nullopt));
    EXPECT_TRUE(test.runtime_registry->live_window_generation("w"));
}

// Once the window is built, trouble with its geometry does not fail the open. The label main
// without options suits this because it is both centred and maximized, so it needs the monitor, a
// place, a size and the maximized state.
TEST(WindowFactory, PlacingSizingOrMaximizingThatFailsLeavesTheWindowOpen) {
    for (const char* operation : {"current_monitor", "set_position", "set_size", "set_maximized"}) {
        SCOPED_TRACE(operation);
        WindowApp test;
        test.backend->fail(operation, "", "not now");
        ASSERT_TRUE(open_app_window(test.app, std::nullopt, "main", "/main", std::nullopt));
        EXPECT_TRUE(test.shell->has_window("main"));
        EXPECT_EQ(test.order->entries_by_z(), (std::vector<WindowOrderEntry>{{"main", 1, false}}));
    }
}

// The settings part of a script: what stands between its first "Object.freeze(" and ");".
std::string script_settings(const std::string& script) {
    // Moves past the marker and cuts up to the next ");", so "Object.freeze({});" yields "{}". The
    // script must contain the marker, and the settings text must not contain the closing pair
    // itself.
    const std::string open = "Object.freeze(";
    const auto from = script.find(open) + open.size();
    return script.substr(from, script.find(");", from) - from);
}

// Checks the script character by character, because the page reads both globals from it. The
// settings are read anew for each window, while the context is the one handed to that open.
TEST(WindowFactory, HandsThePageTheSettingsAndItsContextInOneScript) {
    WindowApp test;
    ASSERT_TRUE(open_app_window(test.app, std::nullopt, "login", "/login", std::nullopt));
    auto login = test.backend->window("login");
    ASSERT_TRUE(login);
    // Calling back() on an empty vector is undefined, so the test stops here if no script was
    // registered.
    ASSERT_FALSE(login->init_scripts.empty());
    const std::string script = login->init_scripts.back();
    const std::string settings = script_settings(script);
    EXPECT_EQ(script, "\n        window.__APP_SETTINGS__ = Object.freeze(" + settings +
                          ");\n        window.__WINDOW_BOOTSTRAP__ = Object.freeze(null);\n    ");
    // Compact JSON: the settings as the windows receive them, with their revision.
    EXPECT_EQ(settings.find_first_of(" \n"), std::string::npos) << settings;
    auto parsed = codec::parse_value(settings);
    ASSERT_TRUE(parsed) << settings;
    EXPECT_EQ(*parsed->find("theme"), codec::Value("light"));
    EXPECT_EQ(*parsed->find("settingsRevision"), codec::Value(0));
    // find gives a null pointer for an absent key: the remembered user names are left out of what
    // the page receives, not sent as an empty list.
    EXPECT_EQ(parsed->find("rememberedLoginUsernames"), nullptr);

    // A window built after a settings change carries the settings as they are then.
    auto file = test.settings->file_snapshot();
    // Committing the changed copy is what raises the revision, from the 0 seen above to the 1
    // expected in the popup's script.
    file.theme = "dark";
    (void)test.settings->commit(file);
    domain::workspace_dm::WindowContext context;
    context.label = "popup";
    context.workspace_id = "Desk";
    // An empty object must arrive as {} and stay distinct from the layouts and panels, which are
    // left unset here and arrive as null.
    context.panel_state_map = codec::Value::object();
    ASSERT_TRUE(open_app_window(test.app, std::nullopt, "popup", "/popup", context));
    const std::string later = test.backend->window("popup")->init_scripts.back();
    auto later_settings = codec::parse_value(script_settings(later));
    ASSERT_TRUE(later_settings);
    EXPECT_EQ(*later_settings->find("theme"), codec::Value("dark"));
    EXPECT_EQ(*later_settings->find("settingsRevision"), codec::Value(1));
    EXPECT_EQ(later, "\n        window.__APP_SETTINGS__ = Object.freeze(" + script_settings(later) +
                         ");\n        window.__WINDOW_BOOTSTRAP__ = Object.freeze("
                         R"({"label":"popup","workspaceId":"Desk","dockviewLayouts":null,)"
                         R"("dockviewPanels":null,"panelStateMap":{},"windowShellLayout":null})"
                         ");\n    ");
}

// Decodes through the same codec type the request has in the program, so defaults for absent keys
// apply. A bad text is recorded as a failure and an empty request returned, since the fatal ASSERT
// macros cannot be used in a function that returns a value.
dtos::window_dtos::OpenWindowRequest request(std::string_view json) {
    auto read = codec::read_text<dtos::window_dtos::OpenWindowRequest>(json);
    EXPECT_TRUE(read) << read.error().text();
    return read ? std::move(*read) : dtos::window_dtos::OpenWindowRequest{};
}

// Follows one full request: title, route and size become window options, the layouts and the
// parent go into the page's context, and the workspace is filled in from the active one, not from
// the request.
TEST(WindowRequest, OpensTheWindowWithItsContextInTheActiveWorkspace) {
    WindowApp test;
    test.workspace->set_active("Desk 2", "Desk 2");
    const auto asked =
        request(R"({"label":"popup-g1-7","title":"Chart","url":"/popup?layoutKey=g1","width":800,)"
                R"("height":600,"parentWindow":"main","dockviewLayouts":{"g1":{"grid":{}}},)"
                R"("windowShellLayout":{"activeMenu":"g1","collapsed":false,"showSidebar":true}})");
    auto opened = test.on_loop([&] { return open_window_from_request(test.app, asked); });
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->label, "popup-g1-7");
    auto window = test.backend->window("popup-g1-7");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Chart");
    EXPECT_EQ(window->spec.route, "/popup?layoutKey=g1");
    EXPECT_EQ(window->geometry.width, 800);
    EXPECT_EQ(window->geometry.height, 600);
    // The request names no place, so the window is centred for its own width: (1920 - 800) / 2 =
    // 560.
    EXPECT_EQ(window->geometry.x, 560);
    EXPECT_FALSE(window->geometry.maximized);
    const std::string& script = window->init_scripts.back();
    // Searched for and not compared whole, since the settings stand before it. linkedGroupId was
    // absent from the request's shell layout and is written as null, and parentWindow comes last.
    EXPECT_NE(script.find(R"(window.__WINDOW_BOOTSTRAP__ = Object.freeze({"label":"popup-g1-7",)"
                          R"("workspaceId":"Desk 2","dockviewLayouts":{"g1":{"grid":{}}},)"
                          R"("dockviewPanels":null,"panelStateMap":null,"windowShellLayout":)"
                          R"({"activeMenu":"g1","collapsed":false,"linkedGroupId":null,)"
                          R"("showSidebar":true},"parentWindow":"main"});)"),
              std::string::npos)
        << script;
    // On top of the order; it belongs in the workspace.
    EXPECT_EQ(test.order->entries_by_z(),
              (std::vector<WindowOrderEntry>{{"popup-g1-7", 1, false}}));
    // The request says nothing about persistWorkspace, so this also fixes the default: a window
    // belongs in the workspace unless asked otherwise.
    EXPECT_TRUE(test.runtime_registry->is_workspace_persisted("popup-g1-7"));
}

TEST(WindowRequest, WithoutSizeOpensAtTheDefaultAndWithoutParentHasNoParentKey) {
    WindowApp test;
    auto opened = test.on_loop([&] {
        return open_window_from_request(test.app, request(R"({"label":"monitor-1","url":"/m"})"));
    });
    ASSERT_TRUE(opened);
    auto window = test.backend->window("monitor-1");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->geometry.width, 1200);
    EXPECT_EQ(window->geometry.height, 800);
    EXPECT_EQ(window->title, "monitor-1");
    // An absent parent leaves the key out altogether, unlike absent panels or layouts, which are
    // written as null.
    EXPECT_EQ(window->init_scripts.back().find("parentWindow"), std::string::npos);
}

// The mark is set by the request that really opens the window. Neither a repeated request nor a
// failed one may change it.
TEST(WindowRequest, MarksWhetherTheWindowBelongsInTheWorkspace) {
    WindowApp test;
    auto open = [&](std::string_view json) {
        return test.on_loop([&] { return open_window_from_request(test.app, request(json)); });
    };
    ASSERT_TRUE(open(R"({"label":"monitor-1","persistWorkspace":false})"));
    EXPECT_FALSE(test.runtime_registry->is_workspace_persisted("monitor-1"));
    // A request for a window that is open answers with its label and changes nothing.
    const auto before = test.backend->calls().size();
    // Asks for the opposite mark and another title, so a repeat that applied any of it would show
    // in the call log or in the mark checked below.
    auto again = open(R"({"label":"monitor-1","title":"x","persistWorkspace":true})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->label, "monitor-1");
    EXPECT_EQ(test.backend->calls_since(before), std::vector<std::string>{"has_window:monitor-1"});
    EXPECT_FALSE(test.runtime_registry->is_workspace_persisted("monitor-1"));

    // A failed open leaves no mark for a label that has no window.
    test.backend->fail("build_window", "editor-1", "no");
    auto failed = open(R"({"label":"editor-1","persistWorkspace":false})");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "WN0001");
    // Looks in the set of excluded labels directly, because a leftover there would silently keep a
    // later window with this label out of the workspace.
    EXPECT_TRUE(test.runtime_registry->workspace_excluded_windows().count("editor-1") == 0);
    // A label without a mark counts as persisted, so true here means that the refused request's
    // false was not kept.
    EXPECT_TRUE(test.runtime_registry->is_workspace_persisted("editor-1"));
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
