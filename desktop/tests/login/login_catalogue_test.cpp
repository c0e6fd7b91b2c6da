// What the start-up after a sign-in asks of the catalogue, over the program's own state: which
// configured instance is connected, the load of a connection's catalogue (its source reported
// only while the sign-in's session holds), and the session check of the shared catalogue's
// choice.
#include "services/metadata_services/login_catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../broker_connections/stand_in_driver.hpp"
#include "../common/test_app.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo {
namespace {

using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::AdapterInstanceConfig;
using services::metadata_services::LoginCatalogueSteps;

// Builds one instance for both uses in these tests: as an entry of the stored runtime
// configuration and as the argument handed to the steps. The two match by id and type. Both
// load-on-login flags are on, so no test here meets an instance that opts out of loading.
AdapterInstanceConfig catalogue_instance(std::string id, std::string type) {
    AdapterInstanceConfig instance;
    instance.connection_id = std::move(id);
    instance.adapter_type = std::move(type);
    instance.display_name = instance.connection_id;
    instance.load_on_login = true;
    instance.load_products_on_login = true;
    return instance;
}

// The state objects are shared pointers managed by the app and also kept by the fixture, so a test
// that changes the configuration, a record or the session changes what the steps read on their
// next call.
class LoginCatalogue : public ::testing::Test {
protected:
    LoginCatalogue() {
        test.app.manage(config);
        test.app.manage(metadata);
        domain::config_dm::RuntimeConfig runtime;
        runtime.runtime_id = "halvo";
        runtime.adapter_instances = {catalogue_instance("v1", "vkm"),
                                     catalogue_instance("c1", "cqg"),
                                     catalogue_instance("t1", "tt")};
        config->store_config(runtime);
        broker.add_connection("v1", TessaroKind::vkm);
        broker.add_connection("c1", TessaroKind::cqg);
        broker.add_connection("t1", TessaroKind::tt);
        // The session has to begin before the next two steps: the adapter login is stored in it,
        // and the key is taken from its snapshot, which is dereferenced unchecked. It is an EXPECT
        // because a fatal gtest assertion cannot be used in a constructor.
        EXPECT_TRUE(broker.session->try_begin({"alice", "local-token-alice-1", {}}));
        // A VKM connection serves only with its broker session.
        broker.session->store_adapter_login({"vkm", "v1", "trader"}, {"trader", "vkm-token", {}});
        // The key is fixed here and does not follow later sign-ins, which lets a test present it
        // after its session has ended.
        key = state::auth_state::session_key_of(*broker.session->snapshot());
    }

    // Reads the record, changes its status and writes it back, leaving its other fields as they
    // were. The ASSERT returns only from this helper, so a test calling it with an unknown id is
    // marked failed but runs on.
    void set_status(const std::string& id, BrokerConnectionStatus status) {
        auto record = broker.records->get(id);
        ASSERT_TRUE(record);
        record->status = status;
        broker.records->upsert(*record);
    }

    // Declared before the broker, which is constructed from it; members are initialised in
    // declaration order.
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<state::broker_state::BrokerMetadataState> metadata =
        std::make_shared<state::broker_state::BrokerMetadataState>();
    LoginCatalogueSteps steps = services::metadata_services::login_catalogue_steps();
    std::string key;
};

TEST_F(LoginCatalogue, ResolvesOnlyAConfiguredInstanceWhoseConnectionIsConnected) {
    // Only c1 leaves the connected state. The refusals of v1 as cqg and of t1 therefore come from
    // the kind, not from the connection's status.
    set_status("c1", BrokerConnectionStatus::connecting);
    struct Row {
        std::string type;
        std::string id;
        bool resolved;
    };
    const std::vector<Row> rows = {
        {"vkm", "v1", true},  {"VKM", "v1", true},  // the kind's name in either case
        {"cqg", "v1", false},                       // another kind under that id
        {"cqg", "c1", false},                       // configured, still connecting
        {"tt", "t1", false},                        // tt never serves the catalogue
        {"vkm", "v9", false},                       // not configured
    };
    for (const auto& row : rows) {
        auto instance = steps.resolve_connected_instance(test.app, row.type, row.id);
        EXPECT_EQ(instance.has_value(), row.resolved) << row.type << "/" << row.id;
        if (instance) {
            EXPECT_EQ(instance->connection_id, row.id);
        } else {
            // Every refusal carries the same key, whatever its cause.
            EXPECT_EQ(instance.error().error_key, "IN0001.runtimeAdapterUnavailable");
        }
    }
    // The v1 record is still connected and resolved in the first row, so emptying the
    // configuration alone causes this refusal.
    config->store_config({});
    EXPECT_FALSE(steps.resolve_connected_instance(test.app, "vkm", "v1"));
}

TEST_F(LoginCatalogue, APreloadReportsItsConnectionAndIsLoadedOnceItsCatalogueIsCommitted) {
    test.app.manage(std::make_shared<services::metadata_services::MetadataDriverSteps>(
        services::metadata_services::MetadataDriverSteps{
            .preload = &services::broker_connection_services::preload_connection_products,
            .contract_list = {}}));
    std::vector<std::string> reported;
    // The source arrives as a view, so it is copied into a string that stays valid after the call.
    const auto report = [&](std::string_view source) { reported.emplace_back(source); };

    // No runtime runs for the connection yet: the supervisor's error, after the report.
    auto failed = test.block_on(
        steps.preload_products(test.app, catalogue_instance("c1", "cqg"), key, report));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "KQ0003");

    broker.runtimes->register_driver(
        std::make_shared<test_support::StandInDriver>(TessaroKind::cqg));
    // Connecting gives c1 the runtime the first attempt lacked; the preload call below is
    // otherwise identical to the one that failed.
    ASSERT_TRUE(test.block_on(broker.runtimes->connect(*broker.records->get("c1"), {"u", "p"})));
    auto loaded = test.block_on(
        steps.preload_products(test.app, catalogue_instance("c1", "cqg"), key, report));
    ASSERT_TRUE(loaded) << loaded.error().error_code;
    EXPECT_TRUE(loaded->loaded);
    EXPECT_TRUE(metadata->broker_metadata_catalogue_for({"c1", "cqg"}));
    // One report for each attempt, the failed one included: the source is named before the outcome
    // is known.
    EXPECT_EQ(reported, (std::vector<std::string>{"c1", "c1"}));
}

TEST_F(LoginCatalogue, AnEndedOrReplacedSessionFailsThePreloadAndTheSharedChoice) {
    const std::vector<AdapterInstanceConfig> instances = {catalogue_instance("v1", "vkm")};
    // With the current key the settling succeeds even though no catalogue is stored, so the
    // refusals below come from the session alone.
    EXPECT_TRUE(steps.settle_shared_metadata(test.app, key, instances));

    std::vector<std::string> reported;
    const auto report = [&](std::string_view source) { reported.emplace_back(source); };
    const auto refused_with = [&](const std::string& session_key) {
        auto preload = test.block_on(
            steps.preload_products(test.app, catalogue_instance("v1", "vkm"), session_key, report));
        auto settled = steps.settle_shared_metadata(test.app, session_key, instances);
        EXPECT_FALSE(preload);
        EXPECT_FALSE(settled);
        // An error is read only from a result that failed. A step that wrongly succeeds compares
        // as an empty key and fails the expectation.
        if (!preload || !settled) {
            EXPECT_EQ(preload ? "" : preload.error().error_key, "AM0001.unauthenticated");
            EXPECT_EQ(settled ? "" : settled.error().error_key, "AM0001.unauthenticated");
        }
    };

    broker.session->end("local-token-alice-1");
    ASSERT_TRUE(broker.session->try_begin({"alice", "local-token-alice-2", {}}));
    refused_with(key);  // the same user signed in again: a new session
    ASSERT_TRUE(broker.lifecycle->begin_logout());
    // This key belongs to the session still in place, so it is the begun logout, not a stale key,
    // that refuses it.
    refused_with(state::auth_state::session_key_of(*broker.session->snapshot()));
    // The session is checked before the source is reported, unlike the missing runtime in the
    // preload test, which fails after the report.
    EXPECT_TRUE(reported.empty());
}

TEST_F(LoginCatalogue,
       TheSharedChoicePrefersAVkmCatalogueThenCqgThenCtpPassingOverOneNotLiveAndNeverTt) {
    const auto stored = [&](const std::string& kind, const std::string& id) {
        domain::metadata_dm::MetadataSnapshot snapshot;
        snapshot.adapter_type = kind;
        snapshot.connection_id = id;
        snapshot.loading_complete = true;
        metadata->broker_metadata_store_catalogue(std::move(snapshot));
    };
    // Settles first, then reads the selection. Settling must succeed even when it selects nothing,
    // so an empty choice is not an error.
    const auto chosen = [&](const std::vector<AdapterInstanceConfig>& instances) {
        EXPECT_TRUE(steps.settle_shared_metadata(test.app, key, instances));
        return metadata->broker_metadata_selected_identity();
    };
    // The cqg instance is listed ahead of the vkm one, so v1 winning below shows a preference by
    // kind, not by list position.
    const std::vector<AdapterInstanceConfig> instances = {catalogue_instance("c1", "cqg"),
                                                          catalogue_instance("t1", "tt"),
                                                          catalogue_instance("v1", "vkm")};
    // No catalogue stored: nothing is chosen.
    EXPECT_EQ(chosen(instances), std::nullopt);
    // t1 is configured, connected and has a complete catalogue, yet it is not chosen.
    stored("tt", "t1");
    EXPECT_EQ(chosen(instances), std::nullopt);
    stored("cqg", "c1");
    // The identity is written connection first, then kind, the reverse of the arguments to stored.
    EXPECT_EQ(chosen(instances), (state::broker_state::RouteIdentity{"c1", "cqg"}));
    stored("vkm", "v1");
    EXPECT_EQ(chosen(instances), (state::broker_state::RouteIdentity{"v1", "vkm"}));
    // The preferred one no longer resolves: passed over for the next kind with a catalogue.
    set_status("v1", BrokerConnectionStatus::disconnected);
    // The catalogue of v1 is still stored; only its status changed. Each settling chooses afresh,
    // so the selection moves back to c1.
    EXPECT_EQ(chosen(instances), (state::broker_state::RouteIdentity{"c1", "cqg"}));
    // With both out, the earlier choice of c1 is cleared rather than kept, and the connected t1
    // does not take its place.
    set_status("c1", BrokerConnectionStatus::disconnected);
    EXPECT_EQ(chosen(instances), std::nullopt);
}

}  // namespace
}  // namespace ozmira_halvo
