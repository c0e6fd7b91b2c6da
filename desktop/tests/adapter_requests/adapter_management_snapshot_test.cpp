// The shared pieces of the adapter management view: the instances whose connection was not
// retired, the snapshot with its order, the adapter session token of a connection, and the
// change notice with the phases it marks. Virtual time.
#include "services/config_services/adapter_management_snapshot.hpp"

#include <gtest/gtest.h>

#include "adapter_request_rig.hpp"

namespace ozmira_halvo {
namespace {

using dtos::broker_connection_dtos::AdapterRuntimePhase;
using services::config_services::AdapterLease;
using test_support::AdapterRequestRig;
using test_support::outcome_key;

// Retiring sets a flag in the runtime state and leaves the configured list alone, so clearing the
// flag is enough to bring the instance back in its old position.
TEST(AdapterManagementView, RetiredInstancesLeaveTheListUntilTheirConnectionIsBack) {
    AdapterRequestRig rig(false);
    std::vector<domain::config_dm::AdapterInstanceConfig> instances(3);
    instances[0].connection_id = "a";
    instances[1].connection_id = "b";
    instances[2].connection_id = "c";
    // Filters the unchanged list afresh on each call and joins the ids in the order returned, so
    // "ac" checks the order as well as what is missing.
    const auto ids = [&] {
        std::string text;
        for (const auto& i :
             services::config_services::retain_unretired_instances(instances, *rig.runtime))
            text += i.connection_id;
        return text;
    };
    EXPECT_EQ(ids(), "abc");
    rig.runtime->set_key_flag("b", true);
    EXPECT_EQ(ids(), "ac");
    rig.runtime->set_key_flag("b", false);  // connected again
    EXPECT_EQ(ids(), "abc");
}

TEST(AdapterManagementView, SnapshotsAreOrderedAndNeedAConfiguration) {
    AdapterRequestRig rig(false);
    domain::config_dm::AdapterManagementFile record;
    record.revision = 7;
    // Neither the record nor the instance list passed below names "a", so its status in the
    // snapshot can only come from the runtime state.
    rig.runtime->put_value("a", AdapterRuntimePhase::loading);
    // The connections whose catalogue is stored, not the products of the live one.
    const auto metadata = rig.app.state<state::broker_state::BrokerMetadataState>();
    ozmira_shared::nats::nats_payload::Product product;
    product.exchange_name = "CME";
    product.product_name = "ES";
    metadata->broker_metadata_merge_products({product});
    for (const auto* id : {"vkm1", "cqg1"}) {
        domain::metadata_dm::MetadataSnapshot stored;
        // The first three letters of the id serve as the adapter type: "vkm1" gives "vkm".
        stored.adapter_type = std::string(id).substr(0, 3);
        stored.connection_id = id;
        stored.products = {product};
        stored.loading_complete = true;
        metadata->broker_metadata_store_catalogue(std::move(stored));
    }
    auto first = services::config_services::adapter_management_snapshot(rig.app, record, "alice",
                                                                        {}, std::nullopt);
    auto second = services::config_services::adapter_management_snapshot(rig.app, record, "alice",
                                                                         {}, std::nullopt);
    ASSERT_TRUE(first) << outcome_key(first);
    ASSERT_TRUE(second) << outcome_key(second);
    EXPECT_EQ(second->runtime_revision, first->runtime_revision + 1);
    // The file's revision is copied from the record passed in, so it is 7 in both, while
    // runtime_revision rises from one snapshot to the next.
    EXPECT_EQ(first->revision, 7u);
    EXPECT_EQ(second->revision, 7u);
    EXPECT_EQ(first->runtime_statuses.at("a"), AdapterRuntimePhase::loading);
    // The ids come back sorted: "vkm1" was stored first, yet "cqg1" leads.
    EXPECT_EQ(first->cached_product_ids, (std::vector<std::string>{"cqg1", "vkm1"}));

    // With false as its third argument the rig has no configuration to take a snapshot of, and the
    // call answers with an error rather than an empty view.
    AdapterRequestRig empty(false, 64, false);
    EXPECT_EQ(outcome_key(services::config_services::adapter_management_snapshot(
                  empty.app, record, "alice", {}, std::nullopt)),
              "AM0001.runtimeUnavailable");
}

TEST(AdapterManagementView, TheAdapterSessionTokenOfAConnection) {
    AdapterRequestRig rig(false);
    // The login is stored under adapter kind, connection id and user name, but the lookup below
    // names only the first two.
    rig.session->store_adapter_login({"cqg", "feed", "trader"}, {"trader", "tok-1", {}});
    auto found = services::config_services::adapter_session_token(*rig.session, "cqg", "feed");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "tok-1");
    // A login of the same kind under another connection id is no substitute: the lookup fails
    // instead of handing out the token of "feed".
    EXPECT_EQ(
        outcome_key(services::config_services::adapter_session_token(*rig.session, "cqg", "other")),
        "AU0109.sessionUnavailable");
}

TEST(AdapterManagementView, TheChangeNoticeMarksOnlyCurrentRetiredLeasesOfTheSignedInUser) {
    struct Case {
        const char* name;
        std::string signed_in;  // empty: nobody
        bool lease_current;
        bool retired;
        AdapterRuntimePhase expected;
    };
    // The first row meets every condition for the mark, and each later row breaks exactly one, so
    // a failing row points at the condition that was not checked.
    const Case cases[] = {
        {"a current lease of a retired connection", "alice", true, true,
         AdapterRuntimePhase::failed},
        {"another user signed in", "bob", true, true, AdapterRuntimePhase::loading},
        {"nobody signed in", "", true, true, AdapterRuntimePhase::loading},
        {"a lease no longer current", "alice", false, true, AdapterRuntimePhase::loading},
        {"a connection not retired", "alice", true, false, AdapterRuntimePhase::loading},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false);
        if (!c.signed_in.empty()) rig.sign_in(c.signed_in);
        const auto token = *rig.connections->begin_adapter_revision("feed");
        // Beginning a second revision makes the token above outdated, although it still names the
        // same connection.
        if (!c.lease_current) (void)rig.connections->begin_adapter_revision("feed");
        rig.runtime->set_key_flag("feed", c.retired);
        // Starts from a phase other than failed, so that a mark, or its absence, can be seen.
        rig.runtime->put_value("feed", AdapterRuntimePhase::loading);
        // Read after the set-up, so the step of one counted below belongs to the notice alone.
        const auto before = rig.fence->route_revision("feed");
        services::config_services::emit_adapter_management_changed(rig.app, "alice",
                                                                   {AdapterLease{"feed", token}});
        EXPECT_EQ(rig.runtime->value_for_key("feed"), c.expected);
        // The route step and the event are expected in every row, even with nobody signed in; the
        // conditions guard only the phase mark.
        EXPECT_EQ(rig.fence->route_revision("feed"), before + 1);
        EXPECT_EQ(rig.journal->count("event adapter-management-changed"), 1u);
    }
}

}  // namespace
}  // namespace ozmira_halvo
