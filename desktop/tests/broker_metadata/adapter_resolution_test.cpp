// Which configured adapter instance serves a capability, over the real states the resolvers read:
// the runtime configuration and its stale ids, the connection records, the session and the
// lifecycle, and the selected metadata identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter_instance_support.hpp"
#include "adapters/adapter_workflow_steps.hpp"
#include "services/adapter_services/runtime_config_loader.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "test_app.hpp"

namespace {

using namespace ozmira_halvo;
using domain::broker_connection_dm::TessaroKind;
using services::metadata_services::AdapterCapability;
using services::metadata_services::ResolvedAdapterInstance;

// A signed-in application whose instances and connections each row arranges.
struct ResolutionApp {
    ResolutionApp() {
        test.app.manage(config);
        test.app.manage(metadata);
        config->store_config({});
        broker.sign_in();
    }
    void instance(const std::string& id, const std::string& type) {
        test_support::add_adapter_instance(*config, id, type);
    }
    // A connected, enabled record of the kind.
    void connected(const std::string& id, TessaroKind kind) { broker.add_connection(id, kind); }
    // A connected VKM record with its broker session.
    void vkm_ready(const std::string& id) {
        broker.add_connection(id, TessaroKind::vkm);
        broker.session->store_adapter_login({"vkm", id, "trader"}, {"trader", "vkm-token", {}});
    }
    void select(const std::string& id, const std::string& kind) {
        metadata->broker_metadata_set_selected_identity(
            state::broker_state::RouteIdentity{id, kind});
    }

    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<state::broker_state::BrokerMetadataState> metadata =
        std::make_shared<state::broker_state::BrokerMetadataState>();
};

void expect_unavailable(const ozmira_shared::Result<ResolvedAdapterInstance>& answer,
                        const std::string& capability) {
    ASSERT_FALSE(answer) << answer->connection_id;
    EXPECT_EQ(answer.error().error_code, "IN0001");
    EXPECT_EQ(answer.error().error_key, "IN0001.runtimeAdapterUnavailable");
    EXPECT_EQ(answer.error().error_msg,
              "No connected adapter instance is available for '" + capability + "'");
}

TEST(AdapterResolution, TheBestLiveInstanceIsChosenForACapability) {
    struct Row {
        const char* what;
        std::function<void(ResolutionApp&)> arrange;
        AdapterCapability capability;
        std::optional<ResolvedAdapterInstance> chosen;  // none: IN0001
    };
    const auto vkm = TessaroKind::vkm;
    const auto cqg = TessaroKind::cqg;
    const std::vector<Row> rows = {
        {"two VKM instances: the lower-cased id first, whatever the order",
         [](ResolutionApp& f) {
             f.instance("B-2", "vkm");
             f.instance("a-1", "vkm");
             f.vkm_ready("B-2");
             f.vkm_ready("a-1");
         },
         AdapterCapability::market_data, ResolvedAdapterInstance{"a-1", vkm}},
        {"a CQG and a VKM instance: VKM for market data",
         [](ResolutionApp& f) {
             f.instance("c1", "cqg");
             f.instance("v1", "vkm");
             f.connected("c1", cqg);
             f.vkm_ready("v1");
         },
         AdapterCapability::market_data, ResolvedAdapterInstance{"v1", vkm}},
        {"only CQG connected: no instance for strategy contracts",
         [](ResolutionApp& f) {
             f.instance("c1", "cqg");
             f.connected("c1", cqg);
         },
         AdapterCapability::strategy_contracts, std::nullopt},
        {"only CQG connected: it serves orders",
         [](ResolutionApp& f) {
             f.instance("c1", "cqg");
             f.connected("c1", cqg);
         },
         AdapterCapability::orders, ResolvedAdapterInstance{"c1", cqg}},
        {"\"CQG\"/\"Conn1\" against the record \"conn1\": the configured spelling",
         [](ResolutionApp& f) {
             f.instance("Conn1", "CQG");
             f.connected("conn1", cqg);
         },
         AdapterCapability::market_data, ResolvedAdapterInstance{"Conn1", cqg}},
        {"a VKM record connected but no VKM session",
         [](ResolutionApp& f) {
             f.instance("v1", "vkm");
             f.connected("v1", vkm);
         },
         AdapterCapability::market_data, std::nullopt},
        {"a stale connection id, although connected",
         [](ResolutionApp& f) {
             f.instance("c1", "cqg");
             f.connected("c1", cqg);
             f.config->set_key_flag("c1", true);
         },
         AdapterCapability::market_data, std::nullopt},
        {"a disabled or unconnected record",
         [](ResolutionApp& f) {
             f.instance("c1", "cqg");
             f.broker.add_connection("c1", cqg, false);
         },
         AdapterCapability::market_data, std::nullopt},
        {"a record of another kind",
         [](ResolutionApp& f) {
             f.instance("c1", "cqg");
             f.connected("c1", TessaroKind::ctp);
         },
         AdapterCapability::market_data, std::nullopt},
        {"only TT instances",
         [](ResolutionApp& f) {
             f.instance("t1", "tt");
             f.connected("t1", TessaroKind::tt);
             f.select("t1", "tt");
         },
         AdapterCapability::market_data, std::nullopt},
        {"metadata without a selected identity, although instances are ready",
         [](ResolutionApp& f) {
             f.instance("v1", "vkm");
             f.vkm_ready("v1");
         },
         AdapterCapability::metadata, std::nullopt},
        {"metadata: the selected identity, in the configured spelling",
         [](ResolutionApp& f) {
             f.instance("v1", "vkm");
             f.instance("Conn1", "cqg");
             f.vkm_ready("v1");
             f.connected("conn1", cqg);
             f.select("conn1", "cqg");
         },
         AdapterCapability::metadata, ResolvedAdapterInstance{"Conn1", cqg}},
        {"metadata: a selected kind name that is not lower case",
         [](ResolutionApp& f) {
             f.instance("c1", "cqg");
             f.connected("c1", cqg);
             f.select("c1", "CQG");
         },
         AdapterCapability::metadata, std::nullopt},
        {"metadata: the first matching entry is not live, a later duplicate would be",
         [](ResolutionApp& f) {
             f.instance("v1", "vkm");
             f.instance("V1", "vkm");
             f.vkm_ready("V1");
             f.select("v1", "vkm");
         },
         AdapterCapability::metadata, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ResolutionApp f;
        row.arrange(f);
        const auto answer =
            services::metadata_services::resolve_adapter_instance(f.test.app, row.capability);
        if (row.chosen) {
            ASSERT_TRUE(answer) << answer.error().error_msg;
            EXPECT_EQ(*answer, *row.chosen);
        } else {
            expect_unavailable(
                answer,
                std::string(services::metadata_services::adapter_capability_name(row.capability)));
        }
    }
}

TEST(AdapterResolution, ANamedInstanceIsConfirmedOnlyWhileLive) {
    ResolutionApp f;
    f.instance("v1", "vkm");
    f.instance("Conn1", "CQG");
    f.instance("V2", "vkm");
    f.vkm_ready("v1");
    f.connected("conn1", TessaroKind::cqg);
    // The VKM record of "V2" is spelt "v2": VKM records are looked up exactly.
    f.vkm_ready("v2");
    const auto resolve = [&](AdapterCapability capability, const char* type, const char* id) {
        return services::metadata_services::resolve_adapter_instance_for_connection(
            f.test.app, capability, type, id);
    };
    const auto cqg = resolve(AdapterCapability::metadata, "cqg", "conn1");
    ASSERT_TRUE(cqg);
    EXPECT_EQ(*cqg, (ResolvedAdapterInstance{"Conn1", TessaroKind::cqg}));
    ASSERT_TRUE(resolve(AdapterCapability::strategy_contracts, "VKM", "V1"));
    expect_unavailable(resolve(AdapterCapability::strategy_contracts, "cqg", "Conn1"),
                       "strategy-contracts");
    expect_unavailable(resolve(AdapterCapability::market_data, "vkm", "V2"), "market-data");
    expect_unavailable(resolve(AdapterCapability::orders, "vkm", "unknown"), "orders");
    expect_unavailable(resolve(AdapterCapability::orders, "ctp", "v1"), "orders");

    EXPECT_EQ(services::metadata_services::resolve_default_adapter_instance(f.test.app),
              std::nullopt);
    f.select("v1", "vkm");
    EXPECT_EQ(services::metadata_services::resolve_default_adapter_instance(f.test.app),
              (state::broker_state::RouteIdentity{"v1", "vkm"}));
    EXPECT_TRUE(services::metadata_services::connection_is_ready(f.test.app, "v1"));
    f.config->set_key_flag("v1", true);
    EXPECT_FALSE(services::metadata_services::connection_is_ready(f.test.app, "v1"));
    EXPECT_TRUE(services::metadata_services::session_adapter_login_state(f.test.app, "v1"));
}

TEST(AdapterResolution, AConfigurationThatFailsToLoadIsTheResolversError) {
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    test.app.manage(std::make_shared<state::config_state::RuntimeConfigState>());
    test.app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
    infra::adapters::AdapterWorkflowSteps steps;
    steps.load_runtime_config = &services::adapter_services::load_runtime_config_or_error;
    test.app.manage(std::make_shared<infra::adapters::AdapterWorkflowSteps>(std::move(steps)));
    const auto folder =
        std::filesystem::temp_directory_path() / test_support::unique_id("broken-runtime-config");
    std::filesystem::create_directories(folder / "config");
    std::ofstream(folder / "config" / "runtime.yaml") << "adapter_instances: [unclosed\n";
    test.core->folders.resource = folder;

    const auto answer = services::metadata_services::resolve_adapter_instance(
        test.app, AdapterCapability::market_data);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error_code, "IN0001");
    const auto& fields = answer.error().error_fields;
    ASSERT_EQ(fields.size(), 1U);
    EXPECT_EQ(fields[0].key, "detail");
    EXPECT_NE(fields[0].value.find("runtime.yaml"), std::string::npos) << fields[0].value;
    std::filesystem::remove_all(folder);
}

}  // namespace
