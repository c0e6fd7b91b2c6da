// The check a load or unload passes against the user's saved instances before anything is
// queued: the revision the page saw, the instance under exactly its id and type, and a kind that
// can run for a load (CTP only with its verified bundle; TT never). An unload of any saved
// instance passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/config_services/adapter_lifecycle_service.hpp"

namespace ozmira_halvo {
namespace {

domain::config_dm::AdapterInstanceConfig lifecycle_saved_instance(std::string id,
                                                                  std::string type) {
    domain::config_dm::AdapterInstanceConfig instance;
    instance.connection_id = std::move(id);
    instance.adapter_type = std::move(type);
    instance.display_name = instance.connection_id;
    return instance;
}

TEST(AdapterLifecycleCheck, TheSavedRevisionIdTypeAndRunnableKindDecide) {
    domain::config_dm::AdapterManagementFile record;
    record.revision = 7;
    record.instances = {
        lifecycle_saved_instance("main", "vkm"), lifecycle_saved_instance("feed", "cqg"),
        lifecycle_saved_instance("cn", "ctp"), lifecycle_saved_instance("tt-1", "tt")};
    struct Row {
        const char* what;
        dtos::broker_connection_dtos::AdapterLifecycleRequest request;
        bool ctp_loadable;
        std::string expected;  // the error key, or the saved instance's id
    };
    const std::vector<Row> rows = {
        {"a load of a saved VKM instance", {7, "vkm", "main", true}, false, "main"},
        {"a revision one behind", {6, "vkm", "main", true}, false, "AM0001.staleEdit"},
        {"a revision one ahead", {8, "cqg", "feed", false}, false, "AM0001.staleEdit"},
        {"an id saved under another type", {7, "cqg", "main", true}, false, "AM0001.staleEdit"},
        {"the type in other letters", {7, "VKM", "main", true}, false, "AM0001.staleEdit"},
        {"an id not saved", {7, "cqg", "gone", false}, false, "AM0001.staleEdit"},
        {"a TT load", {7, "tt", "tt-1", true}, true, "AM0001.runtimeUnavailable"},
        {"a TT unload", {7, "tt", "tt-1", false}, false, "tt-1"},
        {"a CTP load without a verified bundle",
         {7, "ctp", "cn", true},
         false,
         "AM0001.runtimeUnavailable"},
        {"a CTP load with one", {7, "ctp", "cn", true}, true, "cn"},
        {"a CTP unload without one", {7, "ctp", "cn", false}, false, "cn"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto checked = services::config_services::check_adapter_edit_revision(record, row.request,
                                                                              row.ctp_loadable);
        EXPECT_EQ(checked ? checked->connection_id
                          : checked.error().error_key.value_or(checked.error().error_code),
                  row.expected);
    }
}

}  // namespace
}  // namespace ozmira_halvo
