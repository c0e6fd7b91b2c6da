// The panel state records: the two part writes as the panel state commands read them from the
// parsed argument, the snapshots the back end writes, and the composite panel key, checked
// against the table the page's own key builder is checked against.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dtos/general_dtos/panel_state_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::dtos::general_dtos {
namespace {

namespace codec = ozmira_shared::codec;

// The write read from the parsed argument and written back (the log line's form), or the
// reader's text.
template <class R>
std::string read_write(std::string_view json) {
    auto value = codec::parse_value(json);
    if (!value) return "unparsed: " + value.error().text();
    auto read = codec::read_value<R>(*value);
    if (!read) return read.error().text();
    return codec::write_text(*read).value();
}

TEST(PanelStateRecords, TheUiWriteReadsItsPartAndItsFlag) {
    struct Case {
        const char* name;
        const char* dto;
        const char* expected;
    };
    const Case cases[] = {
        {"the least write: the flag false when missing",
         R"({"label":"main","workspaceId":"D","panelId":"p"})",
         R"({"label":"main","workspaceId":"D","panelId":"p","clearUi":false})"},
        {"every member; a null view reads as none",
         R"({"writeRevision":"r","label":"main","workspaceId":"D","dockviewKey":"k",)"
         R"("panelId":"p","componentName":"Orders","uiState":{"type":"panel","view":null,)"
         R"("preferences":{"z":1,"a":[]}},"clearUi":true})",
         R"({"writeRevision":"r","label":"main","workspaceId":"D","dockviewKey":"k",)"
         R"("panelId":"p","componentName":"Orders","uiState":{"type":"panel",)"
         R"("preferences":{"a":[],"z":1}},"clearUi":true})"},
        {"null optional members read as none",
         R"({"writeRevision":null,"label":"w","workspaceId":"D","dockviewKey":null,)"
         R"("panelId":"p","componentName":null,"uiState":null})",
         R"({"label":"w","workspaceId":"D","panelId":"p","clearUi":false})"},
        {"a null flag is refused",
         R"({"label":"main","workspaceId":"D","panelId":"p","clearUi":null})",
         "invalid type: null, expected a boolean"},
        {"a UI part without its type",
         R"({"label":"main","workspaceId":"D","panelId":"p","uiState":{"view":1}})",
         "missing field `type`"},
        {"a UI part that is no record",
         R"({"label":"main","workspaceId":"D","panelId":"p","uiState":"x"})",
         "invalid type: string \"x\", expected struct PanelUiStateDto"},
        {"no panel id", R"({"label":"main","workspaceId":"D"})", "missing field `panelId`"},
        {"a write that is no record", "[]",
         "invalid length 0, expected struct PanelStateUiUpdateDto with 8 elements"},
        {"a write that is text", R"("p")",
         "invalid type: string \"p\", expected struct PanelStateUiUpdateDto"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_write<PanelStateUiUpdateDto>(c.dto), c.expected) << c.name;
}

TEST(PanelStateRecords, TheDataWriteReadsItsRows) {
    struct Case {
        const char* name;
        const char* dto;
        const char* expected;
    };
    const Case cases[] = {
        {"no flag: false, and always written", R"({"label":"w","workspaceId":"D","panelId":"p"})",
         R"({"label":"w","workspaceId":"D","panelId":"p","clearData":false})"},
        {"an empty data part", R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{}})",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{},"clearData":false})"},
        {"null rows read as none",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{"rows":null}})",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{},"clearData":false})"},
        {"rows kept in order, whatever they hold",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{"rows":[3,{"b":1,"a":2},)"
         R"(null,"x"]},"clearData":true})",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{"rows":[3,{"a":2,"b":1},)"
         R"(null,"x"]},"clearData":true})"},
        {"the data part's one-element array form",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":[[1]]})",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{"rows":[1]},)"
         R"("clearData":false})"},
        {"the one-element array form with null rows",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":[null]})",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{},"clearData":false})"},
        {"the array form of another length",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":[[1],[2]]})",
         "invalid length 2, expected fewer elements in array"},
        {"an empty array form", R"({"label":"w","workspaceId":"D","panelId":"p","dataState":[]})",
         "invalid length 0, expected struct PanelDataStateDto with 1 element"},
        {"rows that are an object",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":{"rows":{}}})",
         "invalid type: map, expected a sequence"},
        {"a null flag is refused",
         R"({"label":"w","workspaceId":"D","panelId":"p","clearData":null})",
         "invalid type: null, expected a boolean"},
        {"a data part that is no record",
         R"({"label":"w","workspaceId":"D","panelId":"p","dataState":5})",
         "invalid type: integer `5`, expected struct PanelDataStateDto"},
        {"a write that is no record", "null",
         "invalid type: null, expected struct PanelStateDataUpdateDto"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_write<PanelStateDataUpdateDto>(c.dto), c.expected) << c.name;
}

TEST(PanelStateRecords, SnapshotsLeaveAbsentMembersOut) {
    infra::persistence::dtos::PanelSnapshot stored;
    stored.window_label = "main";
    stored.panel_id = "p";
    stored.component_name = "Orders";
    struct Case {
        const char* name;
        infra::persistence::dtos::PanelStatePayload parts;
        std::string dockview_key;
        std::optional<std::string> revision;
        const char* expected;
    };
    const infra::persistence::dtos::PanelUiState ui{"panel", codec::Value(1), std::nullopt};
    const Case cases[] = {
        {"neither part, no layout key: no state and no key",
         {},
         "",
         std::nullopt,
         R"({"panelId":"p","componentName":"Orders"})"},
        {"a UI part under a layout key, read after a transfer",
         {ui, std::nullopt},
         "dash",
         "r7",
         R"({"writeRevision":"r7","dockviewKey":"dash","panelId":"p","componentName":"Orders",)"
         R"("panelState":{"ui":{"type":"panel","view":1}}})"},
        {"a data part without rows",
         {std::nullopt, infra::persistence::dtos::PanelDataState{}},
         "",
         std::nullopt,
         R"({"panelId":"p","componentName":"Orders","panelState":{"data":{}}})"},
    };
    for (const auto& c : cases) {
        stored.panel_state = c.parts;
        stored.dockview_key = c.dockview_key;
        EXPECT_EQ(codec::write_text(panel_snapshot_dto(stored, c.revision)).value(), c.expected)
            << c.name;
    }

    PanelSnapshotMapDto map;
    stored.panel_state = {};
    map.emplace("main::p", panel_snapshot_dto(stored, std::nullopt));
    EXPECT_EQ(codec::write_text(map).value(),
              R"({"main::p":{"panelId":"p","componentName":"Orders"}})");
    // Written into a bootstrap context: the same members.
    EXPECT_EQ(codec::value_text(codec::to_value(map).value()),
              R"({"main::p":{"componentName":"Orders","panelId":"p"}})");
}

TEST(CompositePanelKey, MatchesTheSharedTable) {
    std::ifstream in(OZMIRA_COMPOSITE_PANEL_KEYS);
    ASSERT_TRUE(in) << OZMIRA_COMPOSITE_PANEL_KEYS;
    std::stringstream text;
    text << in.rdbuf();
    auto table = codec::parse_value(text.str());
    ASSERT_TRUE(table) << table.error().text();
    ASSERT_TRUE(table->is_array());
    ASSERT_FALSE(table->as_array().empty());
    for (const auto& row : table->as_array()) {
        const auto* layout = row.find("dockviewKey");
        std::optional<std::string> key;
        if (layout != nullptr && layout->is_string()) key = layout->as_string();
        EXPECT_EQ(composite_panel_key(row.find("windowLabel")->as_string(), key,
                                      row.find("panelId")->as_string()),
                  row.find("key")->as_string())
            << codec::value_text(row);
    }
}

}  // namespace
}  // namespace ozmira_halvo::dtos::general_dtos
