// The base of the adapter management snapshot: which saved instances are pending against the
// running configuration, which connection records the view shows, and the kinds it may load.
#include <gtest/gtest.h>

#include <functional>

#include "adapter_config_fixtures.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "services/config_services/adapter_startup_service.hpp"

namespace ozmira_halvo::adapter_config_test::snapshot_base {
namespace {

using dtos::broker_connection_dtos::AdapterManagementSnapshot;
using services::config_services::build_adapter_management_snapshot_base;
using state::config_state::PackagedResourcesState;

constexpr const char* kUser = "alice";

// The record applied when the program signed alice in, and the running configuration built from
// it: a VKM and a CQG instance with profiles, and a TT one.
AdapterManagementFile applied_record() {
    auto record = make_record(
        {make_instance("main", "vkm"), make_instance("feed", "cqg"), make_instance("ticks", "tt")});
    domain::config_dm::normalize_product_loaders(record.instances);
    record.profiles[kUser]["main"] = make_profile("trader", 2);
    record.profiles[kUser]["feed"] = make_profile("cqg-trader");
    return record;
}

// The live records of the applied profiles, connected.
std::vector<BrokerConnectionRecord> live_records(const AdapterManagementFile& record) {
    std::vector<BrokerConnectionRecord> live;
    for (const char* id : {"main", "feed"}) {
        const AdapterInstanceConfig* instance = nullptr;
        for (const auto& i : record.instances)
            if (i.connection_id == id) instance = &i;
        auto connected = domain::config_dm::materialize_managed_profile(
            record.profiles.at(kUser).at(id), *instance);
        connected.status = BrokerConnectionStatus::connected;
        connected.discovered_accounts = {"A1"};
        live.push_back(connected);
    }
    return live;
}

std::vector<std::string> profile_ids(const AdapterManagementSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& r : snapshot.profiles) ids.push_back(r.connection_id);
    return ids;
}

TEST(AdapterSnapshotBase, PendingInstancesAndTheRecordsTheViewShows) {
    struct Expected {
        std::vector<std::string> pending;
        bool restart;
        std::vector<std::string> profiles;
        std::vector<BrokerConnectionStatus> statuses;
    };
    using Connected = BrokerConnectionStatus;
    const auto connected = Connected::connected;
    const auto configured = Connected::configured;
    const struct {
        const char* name;
        std::function<void(AdapterManagementFile& saved, RuntimeConfig& running,
                           std::vector<BrokerConnectionRecord>& live)>
            change;
        Expected expected;
    } cases[] = {
        {"the saved record is the applied one",
         [](auto&, auto&, auto&) {},
         {{}, false, {"main", "feed"}, {connected, connected}}},
        {"a changed broker user name",
         [](auto& saved, auto&, auto&) { saved.profiles[kUser]["feed"].broker_username = "new"; },
         {{"feed"}, true, {"main", "feed"}, {connected, configured}}},
        {"a new password over the applied one",
         [](auto& saved, auto&, auto&) { saved.profiles[kUser]["main"].credential_revision = 4; },
         {{"main"}, true, {"main", "feed"}, {configured, connected}}},
        {"a password where the applied profile had none",
         [](auto& saved, auto&, auto&) { saved.profiles[kUser]["feed"].credential_revision = 3; },
         {{"feed"}, true, {"main", "feed"}, {connected, configured}}},
        {"two instances reordered",
         [](auto& saved, auto&, auto&) { std::swap(saved.instances[0], saved.instances[1]); },
         {{}, true, {"feed", "main"}, {connected, connected}}},
        {"a renamed instance",
         [](auto& saved, auto&, auto&) { saved.instances[1].display_name = "Renamed"; },
         {{"feed"}, true, {"main", "feed"}, {connected, configured}}},
        {"a tt instance has no record but can be pending",
         [](auto& saved, auto&, auto&) { saved.instances[2].display_name = "Renamed"; },
         {{"ticks"}, true, {"main", "feed"}, {connected, connected}}},
        {"nothing running yet",
         [](auto&, auto& running, auto&) { running.adapter_instances = {}; },
         {{"main", "feed", "ticks"}, true, {"main", "feed"}, {connected, connected}}},
        {"no live record",
         [](auto&, auto&, auto& live) { live.clear(); },
         {{"main", "feed"}, true, {"main", "feed"}, {configured, configured}}},
        {"a live record of another kind",
         [](auto&, auto&, auto& live) { live[1].adapter_kind = TessaroKind::ctp; },
         {{"feed"}, true, {"main", "feed"}, {connected, configured}}},
        {"a vkm record in another environment still shows live",
         [](auto&, auto&, auto& live) { live[0].environment = AppEnvironment::production; },
         {{}, false, {"main", "feed"}, {connected, connected}}},
        {"an instance without a profile shows its live record",
         [](auto& saved, auto&, auto&) { saved.profiles[kUser].erase("feed"); },
         {{}, false, {"main", "feed"}, {connected, connected}}},
        {"an instance deleted and made again shows no record without a profile",
         [](auto& saved, auto&, auto&) {
             saved.profiles[kUser].erase("feed");
             saved.retired_ids = {"feed"};
         },
         {{"feed"}, true, {"main"}, {connected}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto applied = applied_record();
        auto saved = applied;
        RuntimeConfig running = packaged_config();
        running.adapter_instances = applied.instances;
        auto live = live_records(applied);
        c.change(saved, running, live);
        PackagedResourcesState resources;
        const auto snapshot =
            build_adapter_management_snapshot_base(saved, running, kUser, live, applied, resources);
        EXPECT_EQ(snapshot.pending_ids, c.expected.pending);
        EXPECT_EQ(snapshot.restart_required, c.expected.restart);
        EXPECT_EQ(profile_ids(snapshot), c.expected.profiles);
        std::vector<BrokerConnectionStatus> statuses;
        for (const auto& r : snapshot.profiles) statuses.push_back(r.status);
        EXPECT_EQ(statuses, c.expected.statuses);
        EXPECT_EQ(snapshot.instances, saved.instances);
        EXPECT_EQ(snapshot.revision, saved.revision);
        EXPECT_TRUE(snapshot.runtime_statuses.empty());
        EXPECT_EQ(snapshot.runtime_revision, 0u);
        EXPECT_EQ(snapshot.cached_product_ids, std::nullopt);
    }
}

TEST(AdapterSnapshotBase, RetirementsTheRunningProgramHasNotAppliedArePending) {
    auto applied = applied_record();
    auto saved = applied;
    saved.retired_ids = {"ticks"};
    RuntimeConfig running = packaged_config();
    running.adapter_instances = applied.instances;
    PackagedResourcesState resources;
    EXPECT_EQ(build_adapter_management_snapshot_base(saved, running, kUser, {}, applied, resources)
                  .pending_ids,
              (std::vector<std::string>{"main", "feed", "ticks"}));
    applied.retired_ids = {"ticks"};
    EXPECT_EQ(build_adapter_management_snapshot_base(saved, running, kUser, live_records(saved),
                                                     applied, resources)
                  .pending_ids,
              std::vector<std::string>{});
    EXPECT_EQ(build_adapter_management_snapshot_base(saved, running, kUser, live_records(saved),
                                                     std::nullopt, resources)
                  .pending_ids,
              (std::vector<std::string>{"main", "ticks"}))
        << "no applied record: the retirement and the password are not the ones in use";
}

TEST(AdapterSnapshotBase, InstancesComeWithProductLoadersAndCtpLoadsOnceItsFilesAreVerified) {
    auto saved = make_record({make_instance("a", "cqg"), make_instance("b", "cqg")});
    RuntimeConfig running = packaged_config();
    PackagedResourcesState resources;
    auto snapshot =
        build_adapter_management_snapshot_base(saved, running, kUser, {}, std::nullopt, resources);
    EXPECT_EQ(snapshot.instances[0].load_products_on_login, true);
    EXPECT_EQ(snapshot.instances[1].load_products_on_login, false);
    EXPECT_EQ(snapshot.loadable_adapter_types, (std::vector<std::string>{"vkm", "cqg"}));
    resources.record_ctp_resources_verified(true);
    snapshot =
        build_adapter_management_snapshot_base(saved, running, kUser, {}, std::nullopt, resources);
    EXPECT_EQ(snapshot.loadable_adapter_types, (std::vector<std::string>{"vkm", "cqg", "ctp"}));
}

}  // namespace
}  // namespace ozmira_halvo::adapter_config_test::snapshot_base
