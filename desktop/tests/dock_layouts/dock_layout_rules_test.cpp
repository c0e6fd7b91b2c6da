// What the back end reads of the front end's serialized dock layouts: a layout without one panel
// (as the front end's source saves it before letting a panel go), and Main's pages the moves
// emptied as the layout read hands them over: empty while an open window holds a panel taken out
// of them, else none (the page starts from its default panels, and what guarded the panels that
// left it goes). Real commands over the headless shell's windows.
#include "state/general_state/dock_layout_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dock_layout_app.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::dock_layout_test {
namespace {

using ozmira_shared::codec::parse_value;
using ozmira_shared::codec::write_text;

// Two groups side by side ("g1" showing "b" of "a" and "b", "g2" in a branch of its own holding
// "c"), "g2" active, and a floating group "g3" holding "f".
constexpr const char* kLayout =
    R"({"activeGroup":"g2","grid":{"height":600,"orientation":"HORIZONTAL","root":{"data":[)"
    R"({"data":{"activeView":"b","id":"g1","views":["a","b"]},"size":100,"type":"leaf"},)"
    R"({"data":[{"data":{"activeView":"c","id":"g2","views":["c"]},"size":100,"type":"leaf"}],)"
    R"("size":300,"type":"branch"}],"size":600,"type":"branch"},"width":800},)"
    R"("floatingGroups":[{"data":{"activeView":"f","id":"g3","views":["f"]},"position":{"top":1}}],)"
    R"("panels":{"a":{"id":"a"},"b":{"id":"b"},"c":{"id":"c"},"f":{"id":"f"}}})";

TEST(DockLayoutRules, ALayoutWithoutOnePanel) {
    struct Case {
        const char* name;
        std::string layout;
        const char* panel;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the active view out: its group shows its first view left", kLayout, "b",
         R"({"activeGroup":"g2","grid":{"height":600,"orientation":"HORIZONTAL","root":{"data":[)"
         R"({"data":{"activeView":"a","id":"g1","views":["a"]},"size":100,"type":"leaf"},)"
         R"({"data":[{"data":{"activeView":"c","id":"g2","views":["c"]},"size":100,)"
         R"("type":"leaf"}],"size":300,"type":"branch"}],"size":600,"type":"branch"},)"
         R"("width":800},"floatingGroups":[{"data":{"activeView":"f","id":"g3","views":["f"]},)"
         R"("position":{"top":1}}],"panels":{"a":{"id":"a"},"c":{"id":"c"},"f":{"id":"f"}}})"},
        {"a group emptied leaves with the branch it empties; the first group left is active",
         kLayout, "c",
         R"({"activeGroup":"g1","grid":{"height":600,"orientation":"HORIZONTAL","root":{"data":[)"
         R"({"data":{"activeView":"b","id":"g1","views":["a","b"]},"size":100,"type":"leaf"}],)"
         R"("size":600,"type":"branch"},"width":800},"floatingGroups":[{"data":{"activeView":)"
         R"("f","id":"g3","views":["f"]},"position":{"top":1}}],)"
         R"("panels":{"a":{"id":"a"},"b":{"id":"b"},"f":{"id":"f"}}})"},
        {"a floating group emptied leaves", kLayout, "f",
         R"({"activeGroup":"g2","grid":{"height":600,"orientation":"HORIZONTAL","root":{"data":[)"
         R"({"data":{"activeView":"b","id":"g1","views":["a","b"]},"size":100,"type":"leaf"},)"
         R"({"data":[{"data":{"activeView":"c","id":"g2","views":["c"]},"size":100,)"
         R"("type":"leaf"}],"size":300,"type":"branch"}],"size":600,"type":"branch"},)"
         R"("width":800},"floatingGroups":[],)"
         R"("panels":{"a":{"id":"a"},"b":{"id":"b"},"c":{"id":"c"}}})"},
        {"the last panel out: an empty branch for a root, no group active",
         R"({"activeGroup":"1","grid":{"root":{"data":{"activeView":"x","id":"1","views":["x"]},)"
         R"("type":"leaf"}},"panels":{"x":{"id":"x"}}})",
         "x", R"({"grid":{"root":{"data":[],"type":"branch"}},"panels":{}})"},
        {"a panel it does not hold changes nothing", kLayout, "z", kLayout},
        {"nor does anything but a layout", R"([1,2])", "a", R"([1,2])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = parse_value(c.layout);
        ASSERT_TRUE(layout);
        auto expected = parse_value(c.expected);
        ASSERT_TRUE(expected);
        state::general_state::remove_layout_panel(*layout, c.panel);
        EXPECT_EQ(write_text(*layout).value_or(""), write_text(*expected).value_or("-"));
    }
}

constexpr const char* kEmptied = R"({"grid":{"root":{"data":[],"type":"branch"}},"panels":{}})";

std::string page_with(const std::string& id, const std::string& home) {
    return R"({"panels":{")" + id + R"(":{"id":")" + id + R"(","params":{"homePage":")" + home +
           R"("}}}})";
}

TEST(DockLayoutReads, AMainPageTheMovesEmptiedIsEmptyOnlyBesideAnOpenWindowsPanelFromIt) {
    DockLayoutApp test;
    test.open("popup-1");
    test.open("popup-2");
    ASSERT_EQ(test.save("main",
                        std::string(R"({"options":)") + kEmptied + R"(,"orders":)" + kEmptied +
                            R"(,"dashboard":)" + page_with("panel_x", "orders") + "}",
                        test.token("main"))
                  .json,
              kDockOk);
    ASSERT_EQ(test.save("popup-1", R"({"1":)" + page_with("panel_a", "options") + "}",
                        test.token("popup-1"))
                  .json,
              kDockOk);
    ASSERT_EQ(
        test.save("popup-2", std::string(R"({"2":)") + kEmptied + "}", test.token("popup-2")).json,
        kDockOk);
    // Only in the file: a page no open window holds a panel of.
    put_dock_file(test.dockview_file(),
                  std::string(R"({"workspace_id":"Classic","dockview_layouts":{)"
                              R"("main":{"label":"main","layouts":{"trades":)") +
                      kEmptied + R"(}}},"timestamps":{"create_time":"2026-01-02T03:04:05Z"}})");
    // What guarded Main's Options panel once it moved out: its page and its state's tombstone.
    const state::window_state::PanelKey moved{"Classic", "main", "options", "options"};
    test.register_page(moved, std::nullopt, true);
    {
        auto tables = test.panels->tables().try_write();
        ASSERT_TRUE(tables);
        (*tables)->tombstones["Classic"].insert("main:options:options");
    }
    const auto emptied = [](const std::string& key) {
        return R"({"result":{")" + key + R"(":)" + kEmptied + "}}";
    };

    struct Read {
        const char* window;
        const char* key;
        std::string reply;
    };
    for (const auto& read : std::vector<Read>{
             {"main", "options", emptied("options")},
             {"main", "orders", emptied("orders")},
             {"main", "trades", kDockOk},
             {"popup-2", "2", emptied("2")},
             {"main", "dashboard",
              R"({"result":{"dashboard":)" + page_with("panel_x", "orders") + "}}"},
         }) {
        SCOPED_TRACE(std::string(read.window) + " " + read.key);
        EXPECT_EQ(test.read(read.window, read.key), (CommandAnswer{true, read.reply}));
    }
    // While its panel lives on in the pop-up, the page's old panel is still refused.
    const auto options_page = std::string(R"({"options":{"panels":{"options":{"id":"options"}}}})");
    const auto refused = test.save("main", options_page, test.token("main"));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json.find("WN0001.panelTransferStaleWrite"), std::string::npos)
        << refused.json;

    // The pop-up closed, the panel is nowhere: the page starts from its default panels, whose
    // layout and state land again.
    test.close("popup-1");
    EXPECT_EQ(test.read("main", "options"), (CommandAnswer{true, kDockOk}));
    {
        auto tables = test.transfers->lock();
        EXPECT_EQ(tables->identities.find(moved), nullptr);
        EXPECT_NE(tables->identities.find({"Classic", "elsewhere", "dock", "options"}), nullptr)
            << "the other window's page is left as it is";
    }
    {
        auto tables = test.panels->tables().try_read();
        ASSERT_TRUE(tables);
        EXPECT_FALSE((*tables)->tombstones.at("Classic").contains("main:options:options"));
    }
    EXPECT_EQ(test.save("main", options_page, test.token("main")).json, kDockOk);
    EXPECT_EQ(
        test.read("main", "options"),
        (CommandAnswer{true, R"({"result":{"options":{"panels":{"options":{"id":"options"}}}}})"}));
}

}  // namespace
}  // namespace ozmira_halvo::dock_layout_test
