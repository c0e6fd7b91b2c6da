// Golden tables of the workspace files: each input read and written back (compact here; the store
// writes the same members indented), or the reader's exact error text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::infra::persistence::dtos;

// Members other than the label keep their defaults, and the tests below compare against those
// defaults as written.
WindowFile window(std::string label) {
    WindowFile file;
    file.label = std::move(label);
    return file;
}

// A bare member without braces or comma, so that rows can append it to an object they have begun.
// It is already in the written form and comes back unchanged. Its 51 characters count in the
// expected columns of errors found after it, so a change in length shifts them.
const std::string kStamp = R"("timestamps":{"create_time":"2025-01-01T00:00:00Z"})";

TEST(WindowFileForms, ObjectAndArrayForms) {
    const std::string minimal =
        R"({"label":"main","is_maximized":false,"always_on_top":true,"z_index":3,"is_minimized":false})";
    // The members that `minimal` leaves out are written too: the optional ones as null, and
    // `persist_workspace` as true, its default.
    const std::string written =
        R"({"label":"main","title":null,"x":null,"y":null,"width":null,"height":null,"is_maximized":false,)"
        R"("always_on_top":true,"z_index":3,"is_minimized":false,"persist_workspace":true,"url":null})";
    // In the array form, `persist_workspace` in eleventh place has a default but `url` in twelfth
    // has none. Ten elements therefore give the same "invalid length 11" as eleven do: the default
    // fills one place and the next is missing. In an object `url` may be left out. A repeated
    // member is refused at the end of its second name, even if the first value was null. Of
    // several missing members the error names the first in the record's order. A default stands in
    // for an absent member, not for null, as the `persist_workspace` row shows. Unknown members
    // such as `newer` are dropped.
    run<WindowFile>({
        {minimal, written},
        {R"({"label":"w","title":"T","x":-10,"y":2.5,"width":1280,"height":7.2e2,"is_maximized":true,)"
         R"("always_on_top":false,"z_index":4294967295,"is_minimized":true,"persist_workspace":false,"url":"/orders","newer":{"a":[1]}})",
         R"({"label":"w","title":"T","x":-10.0,"y":2.5,"width":1280.0,"height":720.0,"is_maximized":true,)"
         R"("always_on_top":false,"z_index":4294967295,"is_minimized":true,"persist_workspace":false,"url":"/orders"})"},
        {R"(["main",null,null,null,null,null,false,true,3,false,true,null])", written},
        {R"(["main",null,null,null,null,null,false,true,3,false])",
         "invalid length 11, expected struct WindowFile with 12 elements at line 1 column 52"},
        {R"(["main",null,null,null,null,null,false,true,3,false,true])",
         "invalid length 11, expected struct WindowFile with 12 elements at line 1 column 57"},
        {R"(["main",null,null,null,null,null,false,true,3,false,true,null,1])",
         "trailing characters at line 1 column 63"},
        {R"({"label":"main","label":"x"})", "duplicate field `label` at line 1 column 23"},
        {R"({"label":"main","title":null,"title":"x"})",
         "duplicate field `title` at line 1 column 36"},
        {R"({"is_minimized":false})", "missing field `label` at line 1 column 22"},
        {R"({"label":"m","is_minimized":false,"z_index":1})",
         "missing field `is_maximized` at line 1 column 46"},
        {R"({"label":"m","is_maximized":false,"always_on_top":true,"z_index":-1,"is_minimized":false})",
         "invalid value: integer `-1`, expected u32 at line 1 column 67"},
        {R"({"label":"m","is_maximized":false,"always_on_top":true,"z_index":4294967296,"is_minimized":false})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 75"},
        {R"({"label":"m","is_maximized":false,"always_on_top":true,"z_index":3.0,"is_minimized":false})",
         "invalid type: floating point `3.0`, expected u32 at line 1 column 68"},
        {R"({"label":"m","is_maximized":false,"always_on_top":true,"z_index":1,"is_minimized":false,"persist_workspace":null})",
         "invalid type: null, expected a boolean at line 1 column 112"},
        {R"({"label":null})", "invalid type: null, expected a string at line 1 column 13"},
        {"7", "invalid type: integer `7`, expected struct WindowFile at line 1 column 1"},
    });

    // JSON has no text for NaN or infinity. Both are expected to be written as null and so to read
    // back as an unset width and height.
    WindowFile nan_geometry = window("m");
    nan_geometry.width = std::numeric_limits<double>::quiet_NaN();
    nan_geometry.height = std::numeric_limits<double>::infinity();
    // Compares texts and not records; a NaN would not compare equal even to itself.
    EXPECT_EQ(reread<WindowFile>(*codec::write_text(nan_geometry)),
              *codec::write_text(window("m")));
}

TEST(WindowFileForms, TypeDescriptionForTheFrontEnd) {
    codec::TypeCollection types;
    // The exported text below is made from this description, so a change to the record's members
    // or their comments shows up in the pieces searched for.
    const auto described = codec::named_description<WindowFile>(types);
    EXPECT_EQ(described.name, "WindowFile");
    EXPECT_EQ(described.location, "infra/persistence/dtos/window_file.hpp:21:1");
    const std::string text = codec::typescript_export(described);
    // Each piece is searched for by itself, so their order is not checked. An optional value is
    // typed `| null`, while `persist_workspace` gets a question mark, as it may be absent but not
    // null. The piece for `url` includes the closing brace, which pins it as the last member.
    for (const char* expected : {
             " * Serializable snapshot of a live window.\n * This is what gets written into "
             "`workspace.json` during persistence.\n */\nexport type WindowFile = {",
             " * Unique label identifying the window (e.g. `main`, `chart_1`).\n */\nlabel: "
             "string;",
             "title: string | null;",
             "x: number | null;",
             "height: number | null;",
             "is_maximized: boolean;",
             " * The stacking order of this window (higher = frontmost)\n */\nz_index: number;",
             " * Missing values from existing workspace files remain persistent.\n "
             "*/\npersist_workspace?: boolean;",
             "url: string | null }",
         }) {
        // Prints the whole export on a failure, since a missing piece alone does not show what
        // stands in its place.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
}

TEST(WorkspaceFileForms, WindowsTimestampsAndTheWorkspaceList) {
    // Two windows with the same label both stay in the list, in their order: reading does not
    // merge them. An error inside a window points into that window: column 55 is the brace that
    // closes `{"label":"a"}`. After the file's object, blanks and line ends are accepted, but any
    // other character is refused at its own column, here 98.
    run<WorkspaceFile>({
        {R"({"workspace_id":"Classic","name":"Classic","windows":[],)" + kStamp + "}",
         R"({"workspace_id":"Classic","name":"Classic","windows":[],)" + kStamp + "}"},
        {R"({"workspace_id":"C","name":"C",)" + kStamp + "}",
         "missing field `windows` at line 1 column 83"},
        {R"({"workspace_id":"C","name":"C","windows":[{"label":"a","is_maximized":false,"always_on_top":false,"z_index":0,"is_minimized":false},)"
         R"({"label":"a","is_maximized":true,"always_on_top":false,"z_index":1,"is_minimized":false}],)" +
             kStamp + "}",
         R"({"workspace_id":"C","name":"C","windows":[{"label":"a","title":null,"x":null,"y":null,"width":null,"height":null,"is_maximized":false,"always_on_top":false,"z_index":0,"is_minimized":false,"persist_workspace":true,"url":null},)"
         R"({"label":"a","title":null,"x":null,"y":null,"width":null,"height":null,"is_maximized":true,"always_on_top":false,"z_index":1,"is_minimized":false,"persist_workspace":true,"url":null}],)" +
             kStamp + "}"},
        {R"({"workspace_id":"C","name":"C","windows":[{"label":"a"}],)" + kStamp + "}",
         "missing field `is_maximized` at line 1 column 55"},
        {R"({"workspace_id":"C","name":"C","windows":[],)" + kStamp + "} x",
         "trailing characters at line 1 column 98"},
        {R"({"workspace_id":"C","name":"C","windows":[],)" + kStamp + "} \n\t\r ",
         R"({"workspace_id":"C","name":"C","windows":[],)" + kStamp + "}"},
    });
    // `last_active` may be absent from the object and is then written as null, while `available`
    // is required. The array form needs both places filled, with null standing for no active
    // workspace.
    run<WorkspaceMetaFile>({
        {R"({"available":["a","b"]})", R"({"last_active":null,"available":["a","b"]})"},
        {R"({"last_active":"a"})", "missing field `available` at line 1 column 19"},
        {R"([null,["a"]])", R"({"last_active":null,"available":["a"]})"},
        {R"([null])",
         "invalid length 1, expected struct WorkspaceMetaFile with 2 elements at line 1 column 6"},
    });
}

TEST(WorkspaceFileForms, TheStoreWritesTheIndentedForm) {
    WindowFile main = window("main");
    main.width = 1280.0;
    main.z_index = 2;
    // The empty braces are the timestamps; the next line sets a fixed creation time, without which
    // the expected text could not be spelled out.
    WorkspaceFile file{"Classic", "Classic", {main}, {}};
    file.timestamps.create_time = *UtcDateTime::parse_rfc3339("2025-03-14T09:05:07.123456Z");
    // The comparison covers every blank and line end, so the raw string must keep its two-space
    // steps and its start at the left margin, whatever the indentation of the code around it. No
    // line end follows the last brace.
    EXPECT_EQ(*ozmira_halvo::infra::persistence::pretty_json(file), R"({
  "workspace_id": "Classic",
  "name": "Classic",
  "windows": [
    {
      "label": "main",
      "title": null,
      "x": null,
      "y": null,
      "width": 1280.0,
      "height": null,
      "is_maximized": false,
      "always_on_top": false,
      "z_index": 2,
      "is_minimized": false,
      "persist_workspace": true,
      "url": null
    }
  ],
  "timestamps": {
    "create_time": "2025-03-14T09:05:07.123456Z"
  }
})");
}

TEST(LayoutFileForms, DockLayoutsHoldAnyJsonValue) {
    // The layout values are free JSON, but not kept byte for byte: the members of an object come
    // back sorted by name (`z`, `a` becomes `a`, `z`) and 2e3 becomes 2000.0. Integers stay
    // integers up to 18446744073709551615, which a double could not hold exactly. A window key
    // given twice is no error, unlike a repeated member of a record: the later entry replaces the
    // earlier one. An empty map is fine, null in its place is not.
    run<AllWindowsDockviewLayoutFile>({
        {R"({"workspace_id":"W","dockview_layouts":{},)" + kStamp + "}",
         R"({"workspace_id":"W","dockview_layouts":{},)" + kStamp + "}"},
        {R"({"workspace_id":"W","dockview_layouts":{"main":{"label":"main","layouts":{"k":{"z":1,"a":[true,null,"s",2e3,-5,18446744073709551615]}}}},)" +
             kStamp + "}",
         R"({"workspace_id":"W","dockview_layouts":{"main":{"label":"main","layouts":{"k":{"a":[true,null,"s",2000.0,-5,18446744073709551615],"z":1}}}},)" +
             kStamp + "}"},
        {R"({"workspace_id":"W","dockview_layouts":{"m":{"label":"1","layouts":{}},"m":{"label":"2","layouts":{"x":null}}},)" +
             kStamp + "}",
         R"({"workspace_id":"W","dockview_layouts":{"m":{"label":"2","layouts":{"x":null}}},)" +
             kStamp + "}"},
        {R"({"workspace_id":"W","dockview_layouts":{"m":{"label":"m"}},)" + kStamp + "}",
         "missing field `layouts` at line 1 column 57"},
        {R"({"workspace_id":"W","dockview_layouts":{}})",
         "missing field `timestamps` at line 1 column 42"},
        {R"(["W",{},{"create_time":"2025-01-01T00:00:00Z"}])",
         R"({"workspace_id":"W","dockview_layouts":{},)" + kStamp + "}"},
        {R"(["W",{}])",
         "invalid length 2, expected struct AllWindowsDockviewLayoutFile with 3 elements at line 1 "
         "column 8"},
        {R"({"workspace_id":"W","dockview_layouts":null,)" + kStamp + "}",
         "invalid type: null, expected a map at line 1 column 43"},
    });
}

TEST(LayoutFileForms, NestingStopsAtTheHundredTwentyEighthLevel) {
    // The file's object is level 1, "dockview_layouts" 2, the window 3, "layouts" 4: the layout
    // value's own arrays start at level 5.
    const auto file = [](int levels) {
        // Needs `levels` of at least 4: a negative count would turn into a huge string length.
        const int inner = levels - 4;
        return R"({"workspace_id":"W","dockview_layouts":{"m":{"label":"m","layouts":{"k":)" +
               std::string(inner, '[') + std::string(inner, ']') + "}}}," + kStamp + "}";
    };
    // With 127 levels there are 123 nested arrays. One more fails at the bracket that opens level
    // 128: 72 characters come before the arrays, and the 124th bracket is column 196.
    EXPECT_EQ(read_outcome<AllWindowsDockviewLayoutFile>(file(127)), "ok");
    EXPECT_EQ(read_outcome<AllWindowsDockviewLayoutFile>(file(128)),
              "recursion limit exceeded at line 1 column 196");
}

TEST(LayoutFileForms, ShellSnapshots) {
    // Wraps a snapshot in an otherwise valid file. The snapshot starts after 78 characters, so an
    // error in it is at 78 plus its own column: `{}` closes at 80.
    const auto file = [](const std::string& snapshot) {
        return R"({"workspace_id":"W","window_shell_layouts":{"main":{"label":"main","snapshot":)" +
               snapshot + "}}," + kStamp + "}";
    };
    // The array form may stop after three elements here, because `linkedGroupId` in the last place
    // falls back to null. The two booleans are required in either form. Names must match exactly:
    // `show_sidebar` is skipped as an unknown member, and the error is then that `showSidebar` is
    // missing.
    run<AllWindowsWindowShellLayoutFile>({
        {file(R"({"collapsed":true,"showSidebar":false})"),
         file(R"({"activeMenu":null,"collapsed":true,"showSidebar":false,"linkedGroupId":null})")},
        {file(R"([null,true,false])"),
         file(R"({"activeMenu":null,"collapsed":true,"showSidebar":false,"linkedGroupId":null})")},
        {file(R"(["orders",false,true,"group-a"])"),
         file(
             R"({"activeMenu":"orders","collapsed":false,"showSidebar":true,"linkedGroupId":"group-a"})")},
        {file(R"([true,false])"),
         "invalid type: boolean `true`, expected a string at line 1 column 83"},
        {file(R"({"collapsed":true,"show_sidebar":false})"),
         "missing field `showSidebar` at line 1 column 117"},
        {file(R"({})"), "missing field `collapsed` at line 1 column 80"},
        {R"({"workspace_id":"W","window_shell_layouts":{"main":{"label":"main"}},)" + kStamp + "}",
         "missing field `snapshot` at line 1 column 67"},
    });
}

TEST(LayoutFileForms, PanelStates) {
    // Puts 150 characters before the state; the expected columns inside it are counted from there.
    const auto file = [](const std::string& state) {
        return R"({"workspace_id":"W","panel_snapshots":{"main:dock:p1":{"windowLabel":"main","dockviewKey":"dock","panelId":"p1","componentName":"Orders","panelState":)" +
               state + "}}," + kStamp + "}";
    };
    // Unset members of a panel state are left out when written, where a window writes null:
    // `"ui":null` and `"rows":null` both vanish, and `{}` stays `{}`. The state itself must be
    // present, though it may be empty. Names inside `preferences` come back sorted, while `rows`
    // keeps its order. A map given for `rows` is reported at column 166, the colon before its
    // brace, as the brace has not been consumed yet. `dockviewKey` may be empty but not null.
    run<PanelsStateFile>({
        {file("{}"), file("{}")},
        {file(
             R"({"ui":{"type":"panel","view":null,"preferences":{"b":1,"a":2}},"data":{"rows":[{"z":0},3]}})"),
         file(
             R"({"ui":{"type":"panel","preferences":{"a":2,"b":1}},"data":{"rows":[{"z":0},3]}})")},
        {file(R"({"ui":["panel"],"data":{}})"), file(R"({"ui":{"type":"panel"},"data":{}})")},
        {file(R"({"ui":null,"data":{"rows":null}})"), file(R"({"data":{}})")},
        {file(R"({"ui":{"view":1}})"), "missing field `type` at line 1 column 166"},
        {file(R"({"data":{"rows":{}}})"),
         "invalid type: map, expected a sequence at line 1 column 166"},
        {R"({"workspace_id":"W","panel_snapshots":{"k":{"windowLabel":"m","dockviewKey":null,"panelId":"p","componentName":"c","panelState":{}}},)" +
             kStamp + "}",
         "invalid type: null, expected a string at line 1 column 80"},
        {R"({"workspace_id":"W","panel_snapshots":{"k":{"window_label":"m","windowLabel":"m","dockviewKey":"","panelId":"p","componentName":"c"}},)" +
             kStamp + "}",
         "missing field `panelState` at line 1 column 132"},
        {R"({"workspace_id":"W","panel_snapshots":{}})",
         "missing field `timestamps` at line 1 column 41"},
    });
}

TEST(LinkedWindowFileForms, DefaultsAndRequiredMembers) {
    // What a file without `linkGroups` and `nextCustomGroupSeq` gets: three groups and 4 as the
    // next number. The raw strings need the `~` delimiter because the colors contain `)"`, which
    // would end a plain one.
    const std::string defaults =
        R"~("linkGroups":[{"groupId":"group-a","label":"Group A","color":"var(--app-window-link-group-a-color)"},)~"
        R"~({"groupId":"group-b","label":"Group B","color":"var(--app-window-link-group-b-color)"},)~"
        R"~({"groupId":"group-c","label":"Group C","color":"var(--app-window-link-group-c-color)"}],"nextCustomGroupSeq":4)~";
    // The defaults stand in for absent members; an empty `linkGroups` stays empty. Any
    // `schemaVersion` that fits in 32 bits is read and kept, as the row with 7 shows, so the
    // reader does not check for a known version. `nextCustomGroupSeq` takes the full 64 bits. A
    // group written as an object may omit its selections, which come back as null, but as an array
    // it needs all five places. With both `schema_version` and `workspace_id` misnamed, the error
    // is about `schemaVersion`, the first of the two.
    run<LinkedWindowStateFile>({
        {R"({"schemaVersion":1,"workspaceId":"W","groups":{},)" + kStamp + "}",
         R"({"schemaVersion":1,"workspaceId":"W",)" + defaults + R"(,"groups":{},)" + kStamp + "}"},
        {R"({"schemaVersion":7,"workspaceId":"W","linkGroups":[],"nextCustomGroupSeq":18446744073709551615,"groups":{"g":{"groupId":"g","version":2}},)" +
             kStamp + "}",
         R"({"schemaVersion":7,"workspaceId":"W","linkGroups":[],"nextCustomGroupSeq":18446744073709551615,"groups":{"g":{"groupId":"g","version":2,"selectedInstrument":null,"selectedAccount":null,"updatedByWindowLabel":null}},)" +
             kStamp + "}"},
        {R"({"schemaVersion":-1,"workspaceId":"W","groups":{},)" + kStamp + "}",
         "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"schemaVersion":4294967296,"workspaceId":"W","groups":{},)" + kStamp + "}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {R"({"schemaVersion":1,"workspaceId":"W",)" + kStamp + "}",
         "missing field `groups` at line 1 column 89"},
        {R"({"schema_version":1,"workspace_id":"W","groups":{},)" + kStamp + "}",
         "missing field `schemaVersion` at line 1 column 103"},
        {R"({"schemaVersion":1,"workspace_id":"W","groups":{},)" + kStamp + "}",
         "missing field `workspaceId` at line 1 column 102"},
        {R"({"schemaVersion":1,"workspaceId":"W","linkGroups":[{"groupId":"g1","label":"Blue"}],"groups":{},)" +
             kStamp + "}",
         "missing field `color` at line 1 column 82"},
        {R"({"schemaVersion":1,"workspaceId":"W","groups":{"g":{"groupId":"g","version":1.5}},)" +
             kStamp + "}",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 79"},
        {R"({"schemaVersion":1,"workspaceId":"W","groups":{"g":["g",1,null,null]},)" + kStamp + "}",
         "invalid length 4, expected struct LinkedWindowGroupState with 5 elements at line 1 "
         "column 68"},
        {R"([1,"W",[],5,{},{"create_time":"2025-01-01T00:00:00Z"}])",
         R"({"schemaVersion":1,"workspaceId":"W","linkGroups":[],"nextCustomGroupSeq":5,"groups":{},)" +
             kStamp + "}"},
        {"5",
         "invalid type: integer `5`, expected struct LinkedWindowStateFile at line 1 column 1"},
    });
}

}  // namespace
