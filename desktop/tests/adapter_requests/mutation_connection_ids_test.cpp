// The connections an edit touches: a save advances exactly these routes, so a wrong or missing id
// would leave a stale route serving an edited or deleted connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/config_services/adapter_management_client.hpp"

namespace ozmira_halvo {
namespace {

namespace dto = dtos::broker_connection_dtos;
using services::config_services::mutation_connection_ids;

// Only the id varies. The adapter type and display name are fixed and differ from it, so a result
// taken from either field would fail the create and update rows below.
domain::config_dm::AdapterInstanceConfig instance_named(std::string id) {
    domain::config_dm::AdapterInstanceConfig instance;
    instance.connection_id = std::move(id);
    instance.adapter_type = "vkm";
    instance.display_name = "Other name";
    return instance;
}

TEST(MutationConnectionIds, EachEditNamesTheConnectionsItTouches) {
    struct Case {
        const char* name;
        dto::AdapterManagementMutation mutation;
        std::vector<std::string> expected;
    };
    // The ids of delete_many stand unsorted as c, a, b, so a result that had been sorted would not
    // match. With no ids the answer is an empty list, not a list holding one empty id.
    const std::vector<Case> cases = {
        {"load products flag", dto::SetLoadProductsOnLogin{3, "vkm-1", true}, {"vkm-1"}},
        {"load flag", dto::SetLoadOnLogin{3, "cqg-2", false}, {"cqg-2"}},
        {"create: the instance's id",
         dto::CreateAdapterInstance{1, instance_named("new-1"), {}},
         {"new-1"}},
        {"update: the instance's id",
         dto::UpdateAdapterInstance{1, instance_named("vkm-1"), {}},
         {"vkm-1"}},
        {"delete_many keeps its order",
         dto::DeleteAdapterInstances{4, {"c", "a", "b"}},
         {"c", "a", "b"}},
        {"delete_many of none", dto::DeleteAdapterInstances{4, {}}, {}},
        {"delete", dto::DeleteAdapterInstance{2, "ctp-9"}, {"ctp-9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the vectors checks order and length too, so an extra, repeated or missing id
        // fails the row just as a wrong one does.
        EXPECT_EQ(mutation_connection_ids(c.mutation), c.expected);
    }
}

}  // namespace
}  // namespace ozmira_halvo
