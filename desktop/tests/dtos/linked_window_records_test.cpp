// The linked window requests as the group and group-state commands read their `req` from the
// parsed argument (the patch's three states among them), and the group records as the back end
// writes them.
#include <gtest/gtest.h>

#include <string>

#include "dtos/window_dtos/linked_window_state_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/debug.hpp"

namespace ozmira_halvo::dtos::window_dtos {
namespace {

namespace codec = ozmira_shared::codec;

// The record read from the parsed argument shown by its diagnostic text, or the reader's text.
template <class R>
std::string read_linked_request(std::string_view json) {
    auto value = codec::parse_value(json);
    if (!value) return "unparsed: " + value.error().text();
    auto read = codec::read_value<R>(*value);
    if (!read) return read.error().text();
    return codec::debug_text(*read);
}

TEST(LinkedWindowStateRequests, UpdateReadsThePatchInItsThreeStates) {
    struct Case {
        const char* name;
        const char* req;
        const char* expected;
    };
    const Case cases[] = {
        {"an empty patch changes nothing", R"({"groupId":"g","windowLabel":"w","patch":{}})",
         R"(UpdateLinkedWindowStateReq { groupId: "g", windowLabel: "w", patch: )"
         R"(LinkedWindowStatePatchDto { selectedInstrument: Absent, selectedAccount: Absent } })"},
        {"null clears the instrument only",
         R"({"groupId":"g","windowLabel":"w","patch":{"selectedInstrument":null}})",
         R"(UpdateLinkedWindowStateReq { groupId: "g", windowLabel: "w", patch: )"
         R"(LinkedWindowStatePatchDto { selectedInstrument: Clear, selectedAccount: Absent } })"},
        {"an empty account is a value",
         R"({"groupId":"g","windowLabel":"w","patch":{"selectedAccount":""}})",
         R"(UpdateLinkedWindowStateReq { groupId: "g", windowLabel: "w", patch: )"
         R"(LinkedWindowStatePatchDto { selectedInstrument: Absent, selectedAccount: Set("") } })"},
        {"the patch's array form: missing trailing members are absent",
         R"({"groupId":"g","windowLabel":"w","patch":["ESZ6"]})",
         R"(UpdateLinkedWindowStateReq { groupId: "g", windowLabel: "w", patch: )"
         R"(LinkedWindowStatePatchDto { selectedInstrument: Set("ESZ6"), selectedAccount: )"
         R"(Absent } })"},
        {"the patch's array form with a null", R"(["g","w",["X",null]])",
         R"(UpdateLinkedWindowStateReq { groupId: "g", windowLabel: "w", patch: )"
         R"(LinkedWindowStatePatchDto { selectedInstrument: Set("X"), selectedAccount: Clear } })"},
        {"the patch's empty array form", R"(["g","w",[]])",
         R"(UpdateLinkedWindowStateReq { groupId: "g", windowLabel: "w", patch: )"
         R"(LinkedWindowStatePatchDto { selectedInstrument: Absent, selectedAccount: Absent } })"},
        {"a number in the patch",
         R"({"groupId":"g","windowLabel":"w","patch":{"selectedInstrument":5}})",
         "invalid type: integer `5`, expected a string"},
        {"a boolean in the patch",
         R"({"groupId":"g","windowLabel":"w","patch":{"selectedAccount":false}})",
         "invalid type: boolean `false`, expected a string"},
        {"an object in the patch",
         R"({"groupId":"g","windowLabel":"w","patch":{"selectedAccount":{}}})",
         "invalid type: map, expected a string"},
        {"no patch", R"({"groupId":"g","windowLabel":"w"})", "missing field `patch`"},
        {"a null patch", R"({"groupId":"g","windowLabel":"w","patch":null})",
         "invalid type: null, expected struct LinkedWindowStatePatchDto"},
        {"the first missing member in order", R"({"patch":{}})", "missing field `groupId`"},
        {"no window label", R"({"groupId":"g","patch":{}})", "missing field `windowLabel`"},
        {"a request that is no record", "7",
         "invalid type: integer `7`, expected struct UpdateLinkedWindowStateReq"},
        {"a short array form", R"(["g","w"])",
         "invalid length 2, expected struct UpdateLinkedWindowStateReq with 3 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_linked_request<UpdateLinkedWindowStateReq>(c.req), c.expected) << c.name;
}

TEST(LinkedWindowGroupRequests, ReadTheirMembersAndAnOptionalColour) {
    struct Case {
        const char* name;
        std::string got;
        const char* expected;
    };
    const Case cases[] = {
        {"create: no colour", read_linked_request<CreateLinkedWindowGroupReq>(R"({"label":"Red"})"),
         R"(CreateLinkedWindowGroupReq { label: "Red", color: None })"},
        {"create: a null colour reads the same",
         read_linked_request<CreateLinkedWindowGroupReq>(R"({"label":"Red","color":null})"),
         R"(CreateLinkedWindowGroupReq { label: "Red", color: None })"},
        {"create: a colour",
         read_linked_request<CreateLinkedWindowGroupReq>(R"({"label":"","color":"#f00"})"),
         R"(CreateLinkedWindowGroupReq { label: "", color: Some("#f00") })"},
        {"create: a colour that is no text",
         read_linked_request<CreateLinkedWindowGroupReq>(R"({"label":"Red","color":3})"),
         "invalid type: integer `3`, expected a string"},
        {"create: the array form needs the colour's slot",
         read_linked_request<CreateLinkedWindowGroupReq>(R"(["Red"])"),
         "invalid length 1, expected struct CreateLinkedWindowGroupReq with 2 elements"},
        {"create: the array form with a null colour",
         read_linked_request<CreateLinkedWindowGroupReq>(R"(["Red",null])"),
         R"(CreateLinkedWindowGroupReq { label: "Red", color: None })"},
        {"update: a stray workspace id is ignored",
         read_linked_request<UpdateLinkedWindowGroupReq>(
             R"({"workspaceId":"Desk","groupId":"g","label":"L","color":"c"})"),
         R"(UpdateLinkedWindowGroupReq { groupId: "g", label: "L", color: Some("c") })"},
        {"update: no label", read_linked_request<UpdateLinkedWindowGroupReq>(R"({"groupId":"g"})"),
         "missing field `label`"},
        {"delete: an empty id is read; the command refuses it",
         read_linked_request<DeleteLinkedWindowGroupReq>(R"({"groupId":""})"),
         R"(DeleteLinkedWindowGroupReq { groupId: "" })"},
        {"get: an id that is no text",
         read_linked_request<GetLinkedWindowStateReq>(R"({"groupId":null})"),
         "invalid type: null, expected a string"},
        {"get: the array form", read_linked_request<GetLinkedWindowStateReq>(R"(["g"])"),
         R"(GetLinkedWindowStateReq { groupId: "g" })"},
        {"join or leave: both members",
         read_linked_request<LinkedWindowStateGroupReq>(R"({"windowLabel":" w ","groupId":"g"})"),
         R"(LinkedWindowStateGroupReq { groupId: "g", windowLabel: " w " })"},
        {"join or leave: no window label",
         read_linked_request<LinkedWindowStateGroupReq>(R"({"groupId":"g"})"),
         "missing field `windowLabel`"},
        {"join or leave: too many elements",
         read_linked_request<LinkedWindowStateGroupReq>(R"(["g","w","x"])"),
         "invalid length 3, expected fewer elements in array"},
        {"delete: a request that is no record",
         read_linked_request<DeleteLinkedWindowGroupReq>("null"),
         "invalid type: null, expected struct DeleteLinkedWindowGroupReq"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(LinkedWindowGroupRecords, AreWrittenWithEveryKeyAndTheFullVersion) {
    LinkedWindowStateSnapshotDto untouched{"g", 0, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(codec::write_text(untouched).value(),
              R"({"groupId":"g","version":0,"selectedInstrument":null,"selectedAccount":null,)"
              R"("updatedByWindowLabel":null})");
    LinkedWindowStateSnapshotDto changed{"g", 4294967296ULL * 3, "ESZ6", "A-1", "main"};
    EXPECT_EQ(codec::write_text(changed).value(),
              R"({"groupId":"g","version":12884901888,"selectedInstrument":"ESZ6",)"
              R"("selectedAccount":"A-1","updatedByWindowLabel":"main"})");
    LinkedWindowGroupMetadataListDto list{{{"b", "Blue", "#00f"}, {"a", "Red", "#f00"}}};
    EXPECT_EQ(codec::write_text(list).value(),
              R"({"groups":[{"groupId":"b","label":"Blue","color":"#00f"},)"
              R"({"groupId":"a","label":"Red","color":"#f00"}]})");
}

}  // namespace
}  // namespace ozmira_halvo::dtos::window_dtos
