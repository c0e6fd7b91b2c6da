// The dock layout records: a window's layout save and layout read as the layout commands read
// them from the parsed argument, a panel definition's way through the back end, and the layouts
// map the read answers with.
#include <gtest/gtest.h>

#include <string>

#include "dtos/general_dtos/dockview_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::dtos::general_dtos {
namespace {

namespace codec = ozmira_shared::codec;

template <class R>
ozmira_shared::Result<R, codec::Error> read_arg(std::string_view json) {
    auto value = codec::parse_value(json);
    EXPECT_TRUE(value) << json;
    return codec::read_value<R>(*value);
}

// The save as read: its label, workspace and layouts (or "none"), or the reader's text.
std::string read_save(std::string_view json) {
    auto read = read_arg<DockviewLayoutDto>(json);
    if (!read) return read.error().text();
    return read->label + "|" + read->workspace_id + "|" +
           (read->dockview_layouts ? codec::write_text(*read->dockview_layouts).value() : "none");
}

TEST(DockviewLayoutRecords, TheSaveReadsItsLayouts) {
    struct Case {
        const char* name;
        const char* save;
        const char* expected;
    };
    const Case cases[] = {
        {"no layouts", R"({"label":"main","workspaceId":"Desk"})", "main|Desk|none"},
        {"null layouts read as none",
         R"({"label":"main","workspaceId":"Desk","dockviewLayouts":null})", "main|Desk|none"},
        {"an empty map is a present one",
         R"({"label":"main","workspaceId":"Desk","dockviewLayouts":{}})", "main|Desk|{}"},
        {"two keys, a null layout kept, the layout held whole",
         R"({"label":"popup-1","workspaceId":"D","dockviewLayouts":{"market-depth":null,)"
         R"("dashboard":{"grid":{"root":[1,2]},"panels":{"p":{"params":)"
         R"({"panelTransferRevision":"r1"}}}}}})",
         R"(popup-1|D|{"dashboard":{"grid":{"root":[1,2]},"panels":{"p":{"params":)"
         R"({"panelTransferRevision":"r1"}}}},"market-depth":null})"},
        {"the array form", R"(["main","D",{"k":1}])", R"(main|D|{"k":1})"},
        {"layouts that are no map",
         R"({"label":"main","workspaceId":"Desk","dockviewLayouts":[1]})",
         "invalid type: sequence, expected a map"},
        {"no workspace", R"({"label":"main"})", "missing field `workspaceId`"},
        {"a save that is no record", R"("main")",
         "invalid type: string \"main\", expected struct DockviewLayoutDto"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_save(c.save), c.expected) << c.name;
}

TEST(DockviewLayoutRecords, TheReadRequestNeedsBothMembers) {
    struct Case {
        const char* req;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"windowLabel":"main","layoutKey":"dashboard","workspaceId":"stray"})",
         "main/dashboard"},
        {R"(["main",""])", "main/"},
        {R"({"windowLabel":"main"})", "missing field `layoutKey`"},
        {R"({"windowLabel":"main","layoutKey":null})", "invalid type: null, expected a string"},
        {"[]", "invalid length 0, expected struct DockviewLayoutStateRequest with 2 elements"},
        {"1", "invalid type: integer `1`, expected struct DockviewLayoutStateRequest"},
    };
    for (const auto& c : cases) {
        auto read = read_arg<DockviewLayoutStateRequest>(c.req);
        EXPECT_EQ(read ? read->window_label + "/" + read->layout_key : read.error().text(),
                  c.expected)
            << c.req;
    }
}

TEST(DockviewPanelRecord, KeepsItsFourMembersAndLeavesAbsentParamsOut) {
    struct Case {
        const char* panel;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"id":"p","title":"P","component":"Chart","params":null,"tabComponent":"X"})",
         R"({"id":"p","title":"P","component":"Chart"})"},
        {R"({"id":"p","title":"P","component":"Chart","params":{"b":[1],"a":"x"}})",
         R"({"id":"p","title":"P","component":"Chart","params":{"a":"x","b":[1]}})"},
        {R"({"id":"p","title":"P"})", "missing field `component`"},
        {R"("p")", "invalid type: string \"p\", expected struct DockviewPanelDto"},
    };
    for (const auto& c : cases) {
        auto read = read_arg<DockviewPanelDto>(c.panel);
        EXPECT_EQ(read ? codec::write_text(*read).value() : read.error().text(), c.expected)
            << c.panel;
    }
}

TEST(DockviewSingleLayoutRecord, HoldsOnlyWhatItIsGiven) {
    DockviewSingleLayoutDto reply;
    reply.emplace("dashboard", codec::Value());
    EXPECT_EQ(codec::write_text(reply).value(), R"({"dashboard":null})");
    EXPECT_EQ(codec::write_text(DockviewSingleLayoutDto{}).value(), "{}");
}

}  // namespace
}  // namespace ozmira_halvo::dtos::general_dtos
