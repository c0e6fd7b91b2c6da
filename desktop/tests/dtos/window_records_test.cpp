// The open-window request as the command reads it from its parsed argument, the request turned
// into the window's options and bootstrap context, and the context's own written and read forms.
#include <gtest/gtest.h>

#include <string>

#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/window_dtos/window_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::dtos::window_dtos {
namespace {

namespace codec = ozmira_shared::codec;
using domain::workspace_dm::WindowContext;

// The request read from the parsed argument and written back through the context it makes, or
// the reader's text.
std::string read_request(std::string_view json) {
    // The "unparsed: " prefix sets a text that is no JSON at all apart from one that parses but
    // does not fit the record. The rows below expect the bare record error, so a mistyped request
    // in the table cannot pass for a refusal by the reader.
    auto value = codec::parse_value(json);
    if (!value) return "unparsed: " + value.error().text();
    auto read = codec::read_value<OpenWindowRequest>(*value);
    if (!read) return read.error().text();
    // The request names no workspace, so the id is handed in here. This is why every expected
    // context carries "workspaceId":"Desk" although no request mentions it.
    auto context = window_context_from_request(*read, "Desk");
    if (!context) return "context: " + context.error().text();
    auto text = codec::write_text(*context);
    // persist_workspace is no member of the context, so the written context alone would not show
    // how it was read. It goes in front as a word, and one string comparison covers both the flag
    // and the context.
    return (read->persist_workspace ? "persist " : "transient ") + text.value();
}

// Each row runs the whole way from text to written context. A refusal can come from the request's
// own members or from the records nested in it, and both end up as the same kind of expected text.
TEST(OpenWindowRequestRecord, ReadsTheArgumentAndMakesItsContext) {
    // This is the context of a request that gives nothing but the label "w". The four generic
    // members are written as null, while parentWindow has no key at all, so a row that ends in
    // this text also checks that no parent was made up.
    const std::string bare =
        R"({"label":"w","workspaceId":"Desk","dockviewLayouts":null,)"
        R"("dockviewPanels":null,"panelStateMap":null,"windowShellLayout":null})";
    struct Case {
        const char* name;
        const char* request;
        // A std::string rather than a const char* as in the two members above, because several
        // rows build their expectation at run time by adding `bare` to a word.
        std::string expected;
    };
    // In the array form position decides. The record has 15 slots, the label first and
    // persistWorkspace last, and only that last one may be left off: 14 elements read as
    // persistent, 13 are refused naming the 15 expected, and 16 are refused with a different text.
    // In the last row the context's own members keep their record order, but the keys inside the
    // layouts, the panels and the shell snapshot are sorted, so showSidebar comes after
    // linkedGroupId there.
    const Case cases[] = {
        {"only a label: persistent, every generic value null, no parent", R"({"label":"w"})",
         "persist " + bare},
        {"null in the optional members reads as none",
         R"({"label":"w","title":null,"x":null,)"
         R"("parentWindow":null,"dockviewLayouts":null,"windowShellLayout":null})",
         "persist " + bare},
        {"persistWorkspace false", R"({"label":"w","persistWorkspace":false})",
         "transient " + bare},
        {"persistWorkspace null is refused", R"({"label":"w","persistWorkspace":null})",
         "invalid type: null, expected a boolean"},
        {"a width written as text is refused", R"({"label":"w","width":"800"})",
         "invalid type: string \"800\", expected f64"},
        {"a label that is no text is refused", R"({"label":5})",
         "invalid type: integer `5`, expected a string"},
        {"no label is refused", R"({"title":"x"})", "missing field `label`"},
        {"the array form may leave persistWorkspace off its end",
         R"(["w",null,null,null,null,null,null,null,null,null,null,null,null,null])",
         "persist " + bare},
        {"the array form with every member",
         R"(["w",null,null,null,null,null,null,null,null,null,null,null,null,null,false])",
         "transient " + bare},
        {"an array form without the shell layout's slot is refused",
         R"(["w",null,null,null,null,null,null,null,null,null,null,null,null])",
         "invalid length 13, expected struct OpenWindowRequest with 15 elements"},
        {"an array form longer than the record is refused",
         R"(["w",null,null,null,null,null,null,null,null,null,null,null,null,null,true,1])",
         "invalid length 16, expected fewer elements in array"},
        {"a request that is no record", "null",
         "invalid type: null, expected struct OpenWindowRequest"},
        {"layouts that are no object are refused", R"({"label":"w","dockviewLayouts":[1]})",
         "invalid type: sequence, expected a map"},
        {"one unreadable panel definition refuses the request",
         R"({"label":"w","dockviewPanels":{"a":[{"id":"p","title":"P"}]}})",
         "missing field `component`"},
        {"a shell layout that is no object is refused", R"({"label":"w","windowShellLayout":"x"})",
         "invalid type: string \"x\", expected struct WindowShellSnapshotDto"},
        {"panels lose the members their record does not name, params null reads as none; the "
         "shell snapshot is written whole; the parent is kept; map keys come out sorted",
         R"({"label":"popup-1","parentWindow":"main","dockviewLayouts":{"z":{"grid":1},"a":null},)"
         R"("dockviewPanels":{"k":[{"id":"p","title":"P","component":"Chart","params":null,)"
         R"("tabComponent":"X"},{"id":"q","title":"Q","component":"Book","params":{"n":1}}]},)"
         R"("panelStateMap":{"popup-1::p":{"v":2}},)"
         R"("windowShellLayout":{"collapsed":true,"showSidebar":false}})",
         R"(persist {"label":"popup-1","workspaceId":"Desk","dockviewLayouts":{"a":null,)"
         R"("z":{"grid":1}},"dockviewPanels":{"k":[{"component":"Chart","id":"p","title":"P"},)"
         R"({"component":"Book","id":"q","params":{"n":1},"title":"Q"}]},)"
         R"("panelStateMap":{"popup-1::p":{"v":2}},"windowShellLayout":{"activeMenu":null,)"
         R"("collapsed":true,"linkedGroupId":null,"showSidebar":false},"parentWindow":"main"})"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it. The row's
    // name is printed because the request text alone rarely tells what is being checked.
    for (const auto& c : cases) EXPECT_EQ(read_request(c.request), c.expected) << c.name;
}

// Two requests are used: one leaves most members out to show what fills the gaps, the other gives
// them to show that a sent value wins over the fallback.
TEST(OpenWindowRequestRecord, BecomesTheWindowsOptions) {
    auto request = codec::read_text<OpenWindowRequest>(
        R"({"label":"m","width":800.5,"x":-20,"isMaximized":true,"persistWorkspace":false})");
    ASSERT_TRUE(request) << request.error().text();
    const auto file = window_file_from_request(*request);
    // Starts from a default WindowFile and sets only what the request should bring about. As the
    // whole records are compared at the end, a member that the conversion changes unexpectedly
    // fails the test even though it is not named here.
    infra::persistence::dtos::WindowFile expected;
    expected.label = "m";
    // Without a title the label is used, so "m" appears twice.
    expected.title = "m";
    // The url a request gets when it sends none.
    expected.url = "/main";
    // The fraction survives: widths are not rounded to whole pixels on the way into the options.
    expected.width = 800.5;
    // No height was sent, so this is the fallback and has nothing to do with the width of 800.5.
    expected.height = 800;
    expected.x = -20;
    expected.is_maximized = true;
    expected.persist_workspace = false;
    EXPECT_EQ(file, expected);

    auto titled = codec::read_text<OpenWindowRequest>(
        R"({"label":"m","title":"Depth","url":"/popup?layoutKey=market-depth","width":800,)"
        R"("height":600,"y":3,"isMinimized":true,"isMaximized":false})");
    ASSERT_TRUE(titled);
    const auto second = window_file_from_request(*titled);
    EXPECT_EQ(second.title, "Depth");
    EXPECT_EQ(second.url, "/popup?layoutKey=market-depth");
    EXPECT_EQ(second.width, 800);
    EXPECT_EQ(second.height, 600);
    // An absent position stays empty instead of becoming 0, which would be a real coordinate. x
    // and y are independent: y is given as 3 in the same request.
    EXPECT_EQ(second.x, std::nullopt);
    EXPECT_EQ(second.y, 3);
    EXPECT_TRUE(second.is_minimized);
    EXPECT_FALSE(second.is_maximized);
    // The request leaves persistWorkspace out, and absence means true. The first request had to
    // send false to get a transient window.
    EXPECT_TRUE(second.persist_workspace);
    // The request sets neither the stacking order nor the on-top flag, so both come out as 0 and
    // false.
    EXPECT_EQ(second.z_index, 0u);
    EXPECT_FALSE(second.always_on_top);
}

// The blanks around " popup-1 " must come through untouched, because nothing is trimmed while
// reading. An unknown member such as workspaceId is passed over, but "label" is no substitute for
// "windowLabel".
TEST(WindowLabelRequestRecord, ReadsTheLabelAsSent) {
    struct Case {
        const char* req;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"windowLabel":" popup-1 ","workspaceId":"Desk"})", " popup-1 "},
        {R"(["main"])", "main"},
        {R"({"label":"main"})", "missing field `windowLabel`"},
        {R"({"windowLabel":1})", "invalid type: integer `1`, expected a string"},
        {R"("main")", "invalid type: string \"main\", expected struct WindowLabelRequest"},
    };
    for (const auto& c : cases) {
        auto value = codec::parse_value(c.req);
        // ASSERT, since the next statement dereferences the value. A text that does not parse ends
        // the test here and prints the request.
        ASSERT_TRUE(value) << c.req;
        auto read = codec::read_value<WindowLabelRequest>(*value);
        EXPECT_EQ(read ? read->window_label : read.error().text(), c.expected) << c.req;
    }
}

// Covers the object form in both directions and then the array form, which is stricter about the
// parent than the object form is.
TEST(WindowContextRecord, WritesEveryMemberButAnAbsentParentAndReadsItBack) {
    WindowContext context;
    context.label = "main";
    context.workspace_id = "Classic";
    const auto text = codec::write_text(context);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"label":"main","workspaceId":"Classic","dockviewLayouts":null,)"
                     R"("dockviewPanels":null,"panelStateMap":null,"windowShellLayout":null})");
    EXPECT_EQ(codec::read_text<WindowContext>(*text).value(), context);

    // With a parent set the key is written. The panel state is false instead of an object to show
    // that the generic members hold any JSON value, and that false is not confused with null on
    // the way back.
    context.parent_window = "main";
    context.panel_state_map = codec::Value(false);
    const auto with_parent = codec::write_text(context).value();
    EXPECT_EQ(codec::read_text<WindowContext>(with_parent).value(), context);

    // The seven slots follow the order in which the members are written, the parent last: the
    // fifth element, 7, becomes the panel state and the seventh, "p", the parent.
    const auto positional = codec::read_text<WindowContext>(R"(["a","b",null,null,7,null,"p"])");
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(positional->panel_state_map, codec::Value(7));
    EXPECT_EQ(positional->parent_window, "p");
    // The object form may omit the parent, as the first round trip shows, but the array form may
    // not: six elements are refused even though only the parent's slot is missing.
    const auto six = codec::read_text<WindowContext>(R"(["a","b",null,null,null,null])");
    ASSERT_FALSE(six);
    EXPECT_NE(six.error().text().find("expected struct WindowContext with 7 elements"),
              std::string::npos)
        << six.error().text();
}

}  // namespace
}  // namespace ozmira_halvo::dtos::window_dtos
