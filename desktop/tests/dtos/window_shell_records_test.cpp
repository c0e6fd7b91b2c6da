// A window's shell snapshot and the request that stores it, as the shell commands read them from
// the parsed argument and write them back; the line the shell command logs names the members by
// their own names.
#include <gtest/gtest.h>

#include <string>

#include "dtos/window_dtos/window_shell_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/debug.hpp"

namespace ozmira_halvo::dtos::window_dtos {
namespace {

namespace codec = ozmira_shared::codec;

// The request read from the parsed argument and its snapshot written back, or the reader's text.
std::string read_update(std::string_view json) {
    // Parsing and reading are separate steps here, so a malformed text shows up as "unparsed: "
    // and never looks like a refusal by the record.
    auto value = codec::parse_value(json);
    if (!value) return "unparsed: " + value.error().text();
    auto read = codec::read_value<UpdateWindowShellStateReq>(*value);
    if (!read) return read.error().text();
    // The bars keep the two texts and the snapshot apart, so blanks and empty texts stay visible:
    // the label " w " with an empty workspace gives " w ||" followed by the snapshot.
    return read->window_label + "|" + read->workspace_id + "|" +
           codec::write_text(read->snapshot).value();
}

// Reads the outer request and its nested snapshot together. An error inside the snapshot comes out
// with the same text as an error in the request itself, without a path to the member.
TEST(WindowShellRecords, TheUpdateRequestReadsItsSnapshot) {
    struct Case {
        const char* name;
        const char* req;
        const char* expected;
    };
    // Unknown keys are skipped, not refused. In the snake-case row "active_menu" and
    // "show_sidebar" are therefore ignored while "collapsed" is read; the menu is optional, so the
    // first member reported missing is showSidebar. A snapshot sent as null is a wrong type,
    // whereas one left out is a missing field. In the array form [null,true,true] fills the menu
    // and the two flags, and the group, being last, reads as none.
    const Case cases[] = {
        {"only the two flags: both texts written as null",
         R"({"windowLabel":"main","workspaceId":"Desk","snapshot":)"
         R"({"collapsed":true,"showSidebar":false}})",
         R"(main|Desk|{"activeMenu":null,"collapsed":true,"showSidebar":false,)"
         R"("linkedGroupId":null})"},
        {"texts kept as sent, blanks and an empty group included",
         R"({"windowLabel":" w ","workspaceId":"","snapshot":{"activeMenu":"  dash ",)"
         R"("collapsed":false,"showSidebar":true,"linkedGroupId":""},"extra":1})",
         R"( w ||{"activeMenu":"  dash ","collapsed":false,"showSidebar":true,)"
         R"("linkedGroupId":""})"},
        {"the array forms; the group may be left off the snapshot's",
         R"(["w","Desk",[null,true,true]])",
         R"(w|Desk|{"activeMenu":null,"collapsed":true,"showSidebar":true,"linkedGroupId":null})"},
        {"snake-case keys are not recognised",
         R"({"windowLabel":"w","workspaceId":"D","snapshot":{"active_menu":"a",)"
         R"("collapsed":true,"show_sidebar":true}})",
         "missing field `showSidebar`"},
        {"an empty snapshot", R"({"windowLabel":"w","workspaceId":"D","snapshot":{}})",
         "missing field `collapsed`"},
        {"a null snapshot", R"({"windowLabel":"w","workspaceId":"D","snapshot":null})",
         "invalid type: null, expected struct WindowShellSnapshotDto"},
        {"a snapshot that is text", R"({"windowLabel":"w","workspaceId":"D","snapshot":"s"})",
         "invalid type: string \"s\", expected struct WindowShellSnapshotDto"},
        {"a menu that is a number",
         R"({"windowLabel":"w","workspaceId":"D","snapshot":{"activeMenu":1,)"
         R"("collapsed":true,"showSidebar":true}})",
         "invalid type: integer `1`, expected a string"},
        {"a flag written as text",
         R"({"windowLabel":"w","workspaceId":"D","snapshot":{"collapsed":"true",)"
         R"("showSidebar":true}})",
         "invalid type: string \"true\", expected a boolean"},
        {"the first missing member in order", R"({"workspaceId":"D"})",
         "missing field `windowLabel`"},
        {"no workspace", R"({"windowLabel":"w"})", "missing field `workspaceId`"},
        {"no snapshot", R"({"windowLabel":"w","workspaceId":"D"})", "missing field `snapshot`"},
        {"a request that is no record", "true",
         "invalid type: boolean `true`, expected struct UpdateWindowShellStateReq"},
        {"a short array form", R"(["w","D"])",
         "invalid length 2, expected struct UpdateWindowShellStateReq with 3 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_update(c.req), c.expected) << c.name;
}

// Reading straight from text sees both occurrences of the key and refuses them. That differs from
// the route through parse_value, where a repeated name has already been reduced to one value
// before the record is read.
TEST(WindowShellRecords, TheTextReaderRefusesARepeatedKey) {
    auto read = codec::read_text<WindowShellSnapshotDto>(
        R"({"collapsed":true,"collapsed":false,"showSidebar":true})");
    ASSERT_FALSE(read);
    // Compares the bare message and not text(), so the check does not depend on anything the full
    // text may add around it.
    EXPECT_EQ(read.error().message, "duplicate field `collapsed`");
}

TEST(WindowShellRecords, TheLogLineNamesTheMembersByTheirOwnNames) {
    // The members are set by position: menu, collapsed, sidebar, group. The two flags differ on
    // purpose of the check, so swapping them in the record would change the line.
    WindowShellSnapshotDto snapshot{"dash", true, false, std::nullopt};
    // The debug form uses the member names with underscores and wraps optional members in Some or
    // None. The written JSON uses camel-case keys and null, so the two must not be used for one
    // another.
    EXPECT_EQ(codec::debug_text(snapshot),
              R"(WindowShellSnapshotDto { active_menu: Some("dash"), collapsed: true, )"
              R"(show_sidebar: false, linked_group_id: None })");
}

}  // namespace
}  // namespace ozmira_halvo::dtos::window_dtos
