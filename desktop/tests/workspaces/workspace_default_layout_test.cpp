// The pages a new workspace starts with, and that an existing dock layout file is never replaced.
#include "services/window_services/workspace_default_layout.hpp"

#include <gtest/gtest.h>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "workspace_app.hpp"

namespace fs = std::filesystem;
namespace ws = ozmira_halvo::services::window_services;
namespace pdtos = ozmira_halvo::infra::persistence::dtos;
namespace codec = ozmira_shared::codec;
using ozmira_desktop_test::put_workspace_file;
using ozmira_desktop_test::workspace_file_bytes;

namespace {

// The parse result is dereferenced without a check, so the text must be valid JSON. Comparing
// parsed values means that spacing in the written file plays no part.
codec::Value layout_value(std::string_view text) {
    return *codec::parse_value(text);
}

}  // namespace

// Neither the folder nor the file exists before the call, so seeding has to create both. The id
// has mixed case and a space at each end, and it must reach `workspace_id` unchanged, neither
// trimmed nor lowercased.
TEST(WorkspaceDefaultLayout, ASeededFileHoldsTheMainWindowsNinePages) {
    ozmira_shared::testing::TempFolder dir;
    const auto path = dir.path() / " Mixed Case " / "dockview.json";
    ASSERT_TRUE(ws::default_workspace_layout(path, " Mixed Case "));
    auto read =
        ozmira_halvo::infra::persistence::load_json_or_backup<pdtos::AllWindowsDockviewLayoutFile>(
            path);
    // The load gives an outer result and an inner value that may be absent. Both must hold
    // something before `**read` may be taken.
    ASSERT_TRUE(read && *read);
    const auto& file = **read;
    EXPECT_EQ(file.workspace_id, " Mixed Case ");
    ASSERT_EQ(file.dockview_layouts.size(), 1u);
    const auto& main = file.dockview_layouts.at("main");
    EXPECT_EQ(main.label, "main");
    // The keys are gathered in the container's own order, which has to match the alphabetical list
    // below. Comparing whole vectors makes an extra or a missing page fail as well as a renamed
    // one.
    std::vector<std::string> keys;
    for (const auto& [key, page] : main.layouts) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dashboard", "iv-surface", "market-depth", "options",
                                              "options-payoff", "order-entry", "orders",
                                              "positions", "trades"}));

    // The dashboard's panels carry a title key in `params`; the single-panel pages further down
    // have no `params`. Id and component are separate arguments because they can differ: the panel
    // "order-entry" shows the component "orderpanel".
    const auto classic_panel = [](std::string_view id, std::string_view component,
                                  std::string_view title, std::string_view key) {
        return std::string(R"({"id":")") + std::string(id) + R"(","contentComponent":")" +
               std::string(component) + R"(","title":")" + std::string(title) +
               R"(","tabComponent":"EditableTab","params":{"workspacePresetTitleKey":")" +
               std::string(key) + R"("}})";
    };
    // The sizes add up to the grid of 1600 by 900. It is split vertically first: 430 for the
    // watchlist plus 470 for the lower branch is the height of 900. The lower branch is split
    // across: 672 for the ticket group plus 928 for the activity group is the width of 1600.
    // Orders, positions and trades are tabs of that last group.
    const std::string dashboard =
        R"({"activeGroup":"watchlist-group","grid":{"width":1600,"height":900,)"
        R"("orientation":"VERTICAL","root":{"type":"branch","size":1600,"data":[)"
        R"({"type":"leaf","size":430,"data":{"id":"watchlist-group","views":["watchlist"],)"
        R"("activeView":"watchlist"}},{"type":"branch","size":470,"data":[)"
        R"({"type":"leaf","size":672,"data":{"id":"ticket-group","views":["order-entry"],)"
        R"("activeView":"order-entry"}},{"type":"leaf","size":928,"data":{"id":"activity-group",)"
        R"("views":["orders","positions","trades"],"activeView":"orders"}}]}]}},"panels":{)" +
        std::string(R"("watchlist":)") +
        classic_panel("watchlist", "watchlist", "Watchlist", "menu.watchlist") +
        R"(,"order-entry":)" +
        classic_panel("order-entry", "orderpanel", "Order Entry", "menu.orderEntry") +
        R"(,"orders":)" + classic_panel("orders", "orders", "Orders", "menu.orders") +
        R"(,"positions":)" +
        classic_panel("positions", "positions", "Positions", "menu.positions") + R"(,"trades":)" +
        classic_panel("trades", "trades", "Trade Fills", "menu.trades") + "}}";
    EXPECT_EQ(main.layouts.at("dashboard"), layout_value(dashboard));

    // A page with a single panel. The key serves as layout key, view name and panel id at once:
    // "market-depth" is a page whose one view is the panel "market-depth", drawn by the component
    // "dompanel". These eight pages and the dashboard make up the nine.
    struct Page {
        const char *key, *component, *title;
    };
    for (const Page& p :
         {Page{"order-entry", "orderpanel", "Order Entry"}, Page{"orders", "orders", "Orders"},
          Page{"trades", "trades", "Trade Fills"}, Page{"positions", "positions", "Positions"},
          Page{"market-depth", "dompanel", "Market Depth"}, Page{"options", "options", "Options"},
          Page{"iv-surface", "ivsurface", "IV Surface"},
          Page{"options-payoff", "optionspayoff", "Options Payoff"}}) {
        const std::string k = p.key;
        // One group takes the whole grid, so the leaf's size is the full width of 1720 and the
        // root's size is the full height of 940.
        const std::string expected =
            R"({"activeGroup":"1","grid":{"width":1720,"height":940,"orientation":"HORIZONTAL",)"
            R"("root":{"type":"branch","size":940,"data":[{"type":"leaf","size":1720,"data":)"
            R"({"id":"1","views":[")" +
            k + R"("],"activeView":")" + k + R"("}}]}},"panels":{")" + k + R"(":{"id":")" + k +
            R"(","contentComponent":")" + p.component + R"(","title":")" + p.title +
            R"(","tabComponent":"EditableTab"}}})";
        EXPECT_EQ(main.layouts.at(k), layout_value(expected)) << k;
    }
}

TEST(WorkspaceDefaultLayout, AnExistingOrBackupRecoveredFileStaysByteForByte) {
    ozmira_shared::testing::TempFolder dir;
    const std::string stamp = R"("timestamps": {"create_time": "2024-05-01T08:00:00Z"})";
    // Neither text has a "main" entry: one lists no window, the other only "second". Both must
    // still count as existing, so a missing "main" is no reason to fill in or replace a file.
    const std::string no_main = R"({"workspace_id": "w", "dockview_layouts": {}, )" + stamp + "}";
    const std::string other =
        R"({"workspace_id": "w", "dockview_layouts": {"second": {"label": "second", "layouts": {}}}, )" +
        stamp + "}";
    for (const auto& text : {no_main, other}) {
        const auto path = dir.path() / "w" / "dockview.json";
        put_workspace_file(path, text);
        // Success is also the answer when the file was already there, so the bytes have to be
        // compared to see that nothing was written.
        ASSERT_TRUE(ws::default_workspace_layout(path, "w"));
        EXPECT_EQ(workspace_file_bytes(path), text);
    }
    // A damaged file with a sound backup counts as existing.
    const auto path = dir.path() / "damaged" / "dockview.json";
    put_workspace_file(path, "{damaged");
    // A backup lies in a "backup" folder beside its file and is named after it, with a time stamp
    // in front.
    put_workspace_file(path.parent_path() / "backup" / "2024-05-01T08-00-00_dockview.json",
                       no_main);
    ASSERT_TRUE(ws::default_workspace_layout(path, "damaged"));
    // The backup only settles that a layout exists. The damaged file is not repaired from it here.
    EXPECT_EQ(workspace_file_bytes(path), "{damaged");
    // Without one, the load error is returned and nothing is written.
    const auto lost = dir.path() / "lost" / "dockview.json";
    put_workspace_file(lost, "{damaged");
    auto seeded = ws::default_workspace_layout(lost, "lost");
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().error_code, "PV0004");
    EXPECT_EQ(workspace_file_bytes(lost), "{damaged");
}

// The page's dock view tests restore these files in the docking library: the seeded one must be
// exactly what a new workspace gets, and the stored one a file the program reads.
TEST(WorkspaceDefaultLayout, ThePagesLayoutFixturesAreTheSeededFileAndAReadableStoredOne) {
    ozmira_shared::testing::TempFolder dir;
    const fs::path fixtures = OZMIRA_DOCK_LAYOUT_FIXTURES;
    // Copies a fixture byte for byte into the temporary folder and loads the copy, so the loader
    // is never given a path among the fixtures themselves.
    const auto read_copy = [&](const std::string& name) {
        const auto copy = dir.path() / "fixtures" / name;
        put_workspace_file(copy, workspace_file_bytes(fixtures / name));
        return ozmira_halvo::infra::persistence::load_json_or_backup<
            pdtos::AllWindowsDockviewLayoutFile>(copy);
    };

    const auto path = dir.path() / "Classic" / "dockview.json";
    // The id has to be "Classic" because the seeded fixture's own `workspace_id` is compared with
    // it below.
    ASSERT_TRUE(ws::default_workspace_layout(path, "Classic"));
    auto made =
        ozmira_halvo::infra::persistence::load_json_or_backup<pdtos::AllWindowsDockviewLayoutFile>(
            path);
    auto seeded = read_copy("seeded-dockview.json");
    ASSERT_TRUE(made && *made);
    ASSERT_TRUE(seeded && *seeded) << "seeded-dockview.json";
    // Only the id and the layouts are compared; the timestamps are left out. A change to the
    // default pages therefore needs the same change in the fixture.
    EXPECT_EQ((**seeded).workspace_id, (**made).workspace_id);
    EXPECT_EQ((**seeded).dockview_layouts, (**made).dockview_layouts);

    auto stored = read_copy("stored-dockview.json");
    ASSERT_TRUE(stored && *stored) << "stored-dockview.json";
    EXPECT_EQ((**stored).dockview_layouts.size(), 2u);
}
