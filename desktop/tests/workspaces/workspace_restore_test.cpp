// What a restore opens of a workspace's stored windows and hands them of its stored dock layouts
// (`settle_restored_workspace`): each moved panel in one place, no dock pop-up without a panel,
// and Main's pages the moves emptied kept empty only beside a restored panel taken out of them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/workspace_manager.hpp"

namespace {

namespace ws = ozmira_halvo::services::window_services;
namespace pdtos = ozmira_halvo::infra::persistence::dtos;
using ozmira_shared::codec::Value;

// Ids of this form belong to moved panels, and such a panel may stay in one window only. Plain ids
// such as "market-depth" may be in several windows at once.
constexpr const char* kMovedA = "panel_0b9c6d38-3f0e-4c39-9a8e-1d2f3a4b5c6d";
constexpr const char* kMovedB = "panel_7e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";

// One stored window: its label, route and whether the workspace keeps it.
struct StoredWindow {
    std::string label;
    std::string url;
    // When false, the window stays in the list but its panels do not keep an emptied page of Main.
    bool persist = true;
};

// A panel of a one-group page: its id and, when it left one of Main's pages, that page.
struct StoredPanel {
    std::string id;
    // Written as `homePage` in the panel's `params`; an empty string leaves `params` out
    // altogether.
    std::string home;
};

// A page of one group holding the panels, in order; none: what a move leaves.
Value page(const std::vector<StoredPanel>& panels) {
    Value views = Value::array();
    Value by_id = Value::object();
    for (const auto& panel : panels) {
        views.push_back(Value(panel.id));
        Value stored = Value::object();
        stored.set("id", Value(panel.id));
        stored.set("contentComponent", Value("text"));
        if (!panel.home.empty()) {
            Value params = Value::object();
            params.set("homePage", Value(panel.home));
            stored.set("params", std::move(params));
        }
        by_id.set(panel.id, std::move(stored));
    }
    Value root = Value::object();
    root.set("type", Value("branch"));
    Value children = Value::array();
    // An emptied page has neither a group nor an `activeGroup`, while the root branch and an empty
    // `panels` object remain.
    if (!panels.empty()) {
        Value group = Value::object();
        group.set("id", Value("1"));
        // The first panel is the active one, so moving it away also takes away the view that the
        // group names as active.
        group.set("activeView", Value(panels.front().id));
        group.set("views", std::move(views));
        Value leaf = Value::object();
        leaf.set("type", Value("leaf"));
        leaf.set("data", std::move(group));
        children.push_back(std::move(leaf));
    }
    root.set("data", std::move(children));
    Value grid = Value::object();
    grid.set("root", std::move(root));
    Value layout = Value::object();
    if (!panels.empty()) layout.set("activeGroup", Value("1"));
    layout.set("grid", std::move(grid));
    layout.set("panels", std::move(by_id));
    return layout;
}

using StoredPages = std::map<std::string, std::map<std::string, std::vector<StoredPanel>>>;
// Window label -> layout key -> the ids of the page's panels ("(none)" for a null layout).
using PanelIds = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

struct RestoreCase {
    const char* name;
    std::vector<StoredWindow> windows;
    // Without a value: no "dockview.json".
    std::optional<StoredPages> pages;
    // Labels left in the window list after settling, in list order.
    std::vector<std::string> restored;
    // What is left of the dock layouts. A window or page missing here must have been dropped,
    // while one with an empty list must have been kept.
    PanelIds handed;
};

PanelIds panel_ids(const std::optional<pdtos::AllWindowsDockviewLayoutFile>& file) {
    PanelIds out;
    // No file and a file without windows both give an empty map, so the caller has to check
    // separately which of the two it has.
    if (!file) return out;
    for (const auto& [label, window] : file->dockview_layouts) {
        // Taking the reference creates the entry, so a window without pages still shows as
        // {"main", {}}. The same holds for an empty page one level down.
        auto& keys = out[label];
        for (const auto& [key, layout] : window.layouts) {
            auto& ids = keys[key];
            if (layout.is_null()) ids.emplace_back("(none)");
            // Ids come in the order of the `panels` object, not of the tabs. A page stored with
            // `kMovedB` before `kMovedA` is therefore expected with `kMovedA` first.
            if (const auto* panels = layout.is_object() ? layout.find("panels") : nullptr)
                for (const auto& [id, panel] : panels->as_object()) ids.push_back(id);
        }
    }
    return out;
}

const StoredWindow kMain{"main", "/main"};
// The `layoutKey` in the route names the page the pop-up shows, so the stored pages of a pop-up
// use that same key: "1" here.
const StoredWindow kPopupOne{"popup-1-1", "/popup?layoutKey=1"};
const StoredWindow kPopupTwo{"popup-2-2", "/popup?layoutKey=2"};
const StoredWindow kDepthPopup{"market-depth-3", "/popup?layoutKey=market-depth"};

// The cases depend on an order of steps. Repeated panels are settled first, since that can empty a
// pop-up. Only then can it be told which pop-ups still hold a panel, and which of Main's empty
// pages have a panel of theirs left elsewhere. In the last case the pop-up's copy of `kMovedA`
// names "options" as its home, but the panel stays on Main's "orders" without a home, so the empty
// "options" page is dropped.
TEST(WorkspaceRestore, SettledBeforeAnythingIsInstalledOrOpened) {
    // Priority follows the window list, not the labels. With "popup-2-2" listed before
    // "popup-1-1", `kMovedA` stays in the former although the layout map sorts the latter first;
    // "popup-1-1" is then empty and goes, with its layouts. An empty page of Main needs a panel
    // that names it as home: with `kMovedA` from "options" in a pop-up, "options" stays and the
    // equally empty "orders" is dropped. A window with `persist` false keeps its place and its
    // layouts, but its panels do not count for this.
    const std::vector<RestoreCase> cases = {
        {"a pop-up holding a panel comes back",
         {kMain, kPopupOne},
         StoredPages{{"main", {{"orders", {{"orders", ""}}}}},
                     {"popup-1-1", {{"1", {{kMovedA, "options"}}}}}},
         {"main", "popup-1-1"},
         {{"main", {{"orders", {"orders"}}}}, {"popup-1-1", {{"1", {kMovedA}}}}}},
        {"a pop-up whose page the moves emptied does not, nor do its layouts",
         {kMain, kPopupOne},
         StoredPages{{"main", {{"orders", {{"orders", ""}}}}}, {"popup-1-1", {{"1", {}}}}},
         {"main"},
         {{"main", {{"orders", {"orders"}}}}}},
        {"nor a pop-up without a stored layout",
         {kMain, kPopupOne},
         StoredPages{{"main", {{"orders", {{"orders", ""}}}}}},
         {"main"},
         {{"main", {{"orders", {"orders"}}}}}},
        {"nor any pop-up without a dock layout file; a window of another page stays",
         {kMain, kPopupOne, {"editor-4", "/strategy-contract-editor?mode=create"}},
         std::nullopt,
         {"main", "editor-4"},
         {}},
        {"a moved panel in Main and in a pop-up stays in Main, the pop-up keeps the rest",
         {kMain, kPopupOne},
         StoredPages{{"main", {{"options", {{kMovedA, "options"}}}}},
                     {"popup-1-1", {{"1", {{"trades", ""}, {kMovedA, "options"}}}}}},
         {"main", "popup-1-1"},
         {{"main", {{"options", {kMovedA}}}}, {"popup-1-1", {{"1", {"trades"}}}}}},
        {"in two pop-ups it stays in the one listed first; the other, emptied, stays away",
         {kMain, kPopupTwo, kPopupOne},
         StoredPages{{"popup-1-1", {{"1", {{kMovedA, "options"}}}}},
                     {"popup-2-2", {{"2", {{kMovedB, ""}, {kMovedA, "options"}}}}}},
         {"main", "popup-2-2"},
         {{"popup-2-2", {{"2", {kMovedA, kMovedB}}}}}},
        {"ids no move gave may be in many windows: Market Depth pop-ups and Main's page",
         {kMain, kDepthPopup, {"market-depth-5", "/popup?layoutKey=market-depth"}},
         StoredPages{{"main", {{"market-depth", {{"market-depth", ""}}}}},
                     {"market-depth-3", {{"market-depth", {{"market-depth", ""}}}}},
                     {"market-depth-5", {{"market-depth", {{"market-depth", ""}}}}}},
         {"main", "market-depth-3", "market-depth-5"},
         {{"main", {{"market-depth", {"market-depth"}}}},
          {"market-depth-3", {{"market-depth", {"market-depth"}}}},
          {"market-depth-5", {{"market-depth", {"market-depth"}}}}}},
        {"Main's emptied page stays empty beside a restored panel taken out of it",
         {kMain, kPopupOne},
         StoredPages{{"main", {{"options", {}}, {"orders", {}}}},
                     {"popup-1-1", {{"1", {{kMovedA, "options"}}}}}},
         {"main", "popup-1-1"},
         {{"main", {{"options", {}}}}, {"popup-1-1", {{"1", {kMovedA}}}}}},
        {"also beside one on another of Main's pages",
         {kMain},
         StoredPages{{"main", {{"options", {}}, {"dashboard", {{kMovedA, "options"}}}}}},
         {"main"},
         {{"main", {{"dashboard", {kMovedA}}, {"options", {}}}}}},
        {"a panel of it in a window not restored counts for nothing",
         {kMain, {"popup-1-1", "/popup?layoutKey=1", false}},
         StoredPages{{"main", {{"options", {}}}}, {"popup-1-1", {{"1", {{kMovedA, "options"}}}}}},
         {"main", "popup-1-1"},
         {{"main", {}}, {"popup-1-1", {{"1", {kMovedA}}}}}},
        {"nor one whose only place was given to another window",
         {kMain, kPopupOne},
         StoredPages{{"main", {{"options", {}}, {"orders", {{kMovedA, ""}}}}},
                     {"popup-1-1", {{"1", {{"trades", ""}, {kMovedA, "options"}}}}}},
         {"main", "popup-1-1"},
         {{"main", {{"orders", {kMovedA}}}}, {"popup-1-1", {{"1", {"trades"}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pdtos::WorkspaceFile workspace;
        workspace.workspace_id = "Classic";
        for (const auto& window : c.windows) {
            pdtos::WindowFile file;
            file.label = window.label;
            file.url = window.url;
            file.persist_workspace = window.persist;
            workspace.windows.push_back(std::move(file));
        }
        std::optional<pdtos::AllWindowsDockviewLayoutFile> dockview;
        // Without stored pages the optional stays empty, which stands for a workspace that has no
        // dock layout file.
        if (c.pages) {
            dockview.emplace();
            dockview->workspace_id = "Classic";
            for (const auto& [label, keys] : *c.pages) {
                auto& window = dockview->dockview_layouts[label];
                window.label = label;
                // An empty panel list still stores a page, so an emptied page and a page that was
                // never stored are different inputs.
                for (const auto& [key, panels] : keys) window.layouts.emplace(key, page(panels));
            }
        }
        // Both arguments are changed in place: windows are taken out of the list, and pages and
        // panels out of the layouts.
        ws::settle_restored_workspace(workspace, dockview);
        std::vector<std::string> restored;
        for (const auto& window : workspace.windows) restored.push_back(window.label);
        EXPECT_EQ(restored, c.restored);
        EXPECT_EQ(panel_ids(dockview), c.handed);
        // Settling must neither create a layout file where none was stored nor drop one that was
        // there, which the map of ids alone would not show.
        EXPECT_EQ(dockview.has_value(), c.pages.has_value());
    }
}

// Settling may only touch what a move left behind. Main's stored null and a page that still has
// its panel both have to come through unchanged.
TEST(WorkspaceRestore, AStoredNullLayoutAndMainsOtherPagesStayAsStored) {
    pdtos::WorkspaceFile workspace;
    pdtos::WindowFile window;
    window.label = "main";
    window.url = "/main";
    workspace.windows.push_back(window);
    std::optional<pdtos::AllWindowsDockviewLayoutFile> dockview(std::in_place);
    auto& main = dockview->dockview_layouts["main"];
    main.label = "main";
    // A null layout has no panels either, yet it must not be taken for an emptied page and
    // dropped.
    main.layouts.emplace("kept-null", Value());
    main.layouts.emplace("orders", page({{"orders", ""}}));
    // A copy, because `main` refers into the file that the call changes. Whole layouts are
    // compared this time, so a change to the grid or the active group would fail too.
    const auto before = main.layouts;
    ws::settle_restored_workspace(workspace, dockview);
    EXPECT_EQ(dockview->dockview_layouts.at("main").layouts, before);
}

}  // namespace
