// The workspace requests as the workspace commands read their `req` argument: from the parsed
// value, an object or a one-element array, anything else refused naming the record.
#include "dtos/window_dtos/workspace_dto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::dtos::window_dtos {
namespace {

namespace codec = ozmira_shared::codec;

// Works for any record with a workspace_id member, which lets one table run against both the
// create and the switch request.
template <class R>
std::string read_req(std::string_view json) {
    auto value = codec::parse_value(json);
    if (!value) return "unparsed: " + value.error().text();
    auto read = codec::read_value<R>(*value);
    if (!read) return read.error().text();
    // The prefix makes a successful read recognisable even when the id is empty: "workspaceId=" is
    // a success, while an error text never starts that way in this table.
    return "workspaceId=" + read->workspace_id;
}

// Reading checks shape and type only. Empty and padded ids are accepted and kept as they are, so
// any rule about what makes a usable id has to be applied after this step.
TEST(WorkspaceRequests, ReadFromTheParsedArgument) {
    struct Case {
        const char* req;
        // The two differ only where the refusal names the record, which happens when the value is
        // neither an object nor an array, or when the array is too short. Errors about the member
        // itself read the same for both.
        std::string create, other;  // as CreateWorkspaceRequest, as SwitchWorkspaceRequest
    };
    // Key names are matched with their case, so "WorkspaceId" counts as an unknown member and the
    // real one is missing. An array of the right length still has its element checked: [1] fails
    // as an integer, not for its length. An empty array names the record and its one element,
    // while a second element gets a text without the record's name.
    const Case cases[] = {
        {R"({"workspaceId":"Desk 2"})", "workspaceId=Desk 2", "workspaceId=Desk 2"},
        {R"({"workspaceId":""})", "workspaceId=", "workspaceId="},
        {R"({"workspaceId":"  padded "})", "workspaceId=  padded ", "workspaceId=  padded "},
        {R"({"isActive":true,"newWorkspaceId":"X","workspaceId":"A","extra":{"deep":[1]}})",
         "workspaceId=A", "workspaceId=A"},
        {R"(["A"])", "workspaceId=A", "workspaceId=A"},
        {R"(["A","B"])", "invalid length 2, expected fewer elements in array",
         "invalid length 2, expected fewer elements in array"},
        // A command's argument arrives parsed, each name once: a repeated one keeps its last value.
        {R"({"workspaceId":"A","workspaceId":"B"})", "workspaceId=B", "workspaceId=B"},
        {"{}", "missing field `workspaceId`", "missing field `workspaceId`"},
        {R"({"WorkspaceId":"A"})", "missing field `workspaceId`", "missing field `workspaceId`"},
        {R"({"workspaceId":null})", "invalid type: null, expected a string",
         "invalid type: null, expected a string"},
        {R"({"workspaceId":7})", "invalid type: integer `7`, expected a string",
         "invalid type: integer `7`, expected a string"},
        {R"({"workspaceId":true})", "invalid type: boolean `true`, expected a string",
         "invalid type: boolean `true`, expected a string"},
        {R"({"workspaceId":["A"]})", "invalid type: sequence, expected a string",
         "invalid type: sequence, expected a string"},
        {R"({"workspaceId":{}})", "invalid type: map, expected a string",
         "invalid type: map, expected a string"},
        {"[]", "invalid length 0, expected struct CreateWorkspaceRequest with 1 element",
         "invalid length 0, expected struct SwitchWorkspaceRequest with 1 element"},
        {R"([1])", "invalid type: integer `1`, expected a string",
         "invalid type: integer `1`, expected a string"},
        {"null", "invalid type: null, expected struct CreateWorkspaceRequest",
         "invalid type: null, expected struct SwitchWorkspaceRequest"},
        {R"("A")", "invalid type: string \"A\", expected struct CreateWorkspaceRequest",
         "invalid type: string \"A\", expected struct SwitchWorkspaceRequest"},
        {"5", "invalid type: integer `5`, expected struct CreateWorkspaceRequest",
         "invalid type: integer `5`, expected struct SwitchWorkspaceRequest"},
    };
    // Every text is read as both records in turn. The request is printed on failure, as the rows
    // have no name.
    for (const auto& c : cases) {
        EXPECT_EQ(read_req<CreateWorkspaceRequest>(c.req), c.create) << c.req;
        EXPECT_EQ(read_req<SwitchWorkspaceRequest>(c.req), c.other) << c.req;
    }
    // A longer array is refused.
    EXPECT_NE(read_req<SwitchWorkspaceRequest>(R"(["A","B"])").find("invalid length 2"),
              std::string::npos);
}

// Both ids are required, and the result prints them as old and new, so a swap of the two members
// would show.
TEST(WorkspaceRequests, TheRenameReadsBothIds) {
    struct Case {
        const char* req;
        const char* expected;
    };
    // In the object form order does not matter: the first row sends the new id ahead of the old
    // one and still gives A -> ' B '. In the array form the old id comes first.
    const Case cases[] = {
        {R"({"newWorkspaceId":" B ","workspaceId":"A","isActive":false})", "A -> ' B '"},
        {R"(["A","B"])", "A -> 'B'"},
        {R"({"workspaceId":"A"})", "missing field `newWorkspaceId`"},
        {R"({"newWorkspaceId":"B"})", "missing field `workspaceId`"},
        {R"({"workspaceId":"A","newWorkspaceId":null})", "invalid type: null, expected a string"},
        {R"(["A"])", "invalid length 1, expected struct RenameWorkspaceRequest with 2 elements"},
        {"7", "invalid type: integer `7`, expected struct RenameWorkspaceRequest"},
    };
    for (const auto& c : cases) {
        auto value = codec::parse_value(c.req);
        // The value is dereferenced right below, so a row that does not parse must stop the test.
        ASSERT_TRUE(value) << c.req;
        auto read = codec::read_value<RenameWorkspaceRequest>(*value);
        // The quotes around the new id make its blanks visible, as in ' B '.
        EXPECT_EQ(read ? read->workspace_id + " -> '" + read->new_workspace_id + "'"
                       : read.error().text(),
                  c.expected)
            << c.req;
    }
    // One element more than the record has members is refused, not cut down to the first two. Only
    // the length in the message is checked.
    auto value = codec::parse_value(R"(["A","B","C"])");
    auto longer = codec::read_value<RenameWorkspaceRequest>(*value);
    ASSERT_FALSE(longer);
    EXPECT_NE(longer.error().text().find("invalid length 3"), std::string::npos);
}

// isActive is written even when false, so a reader of the summary can rely on the key being there.
TEST(WorkspaceSummaryRecord, IsWrittenWithBothMembers) {
    EXPECT_EQ(codec::write_text(WorkspaceSummaryDto{"Desk", false}).value(),
              R"({"workspaceId":"Desk","isActive":false})");
}

}  // namespace
}  // namespace ozmira_halvo::dtos::window_dtos
