// The detached tasks a connect leaves behind: the amendment replay's one WARN when it cannot run,
// the strategy initialisation's silence when the connection does not serve strategy contracts
// (each in a child process whose log lines it reads back), and a failed strategy initialisation,
// which the user is shown on "sys:error".
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "bootstrap/workflow_routes.hpp"
#include "child_log.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "services/broker_connection_services/post_connect_tasks.hpp"
#include "services/broker_connection_services/session_connection_service.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

TEST(PostConnectLogDeathTest, TheAmendmentReplayWithoutAUserWarnsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        const auto warned = test_support::occurrences(
            test_support::logged_in_child([] {
                test_support::TestApp test;
                test_support::BrokerApp broker{test};  // nobody signed in
                test.block_on(replay_amendment_display_on_connect(test.app, "ctp-1"));
            }),
            "WARN Amendment display replay remains pending error_key=US0002");
        std::_Exit(warned == 1 ? 0 : 2);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

TEST(PostConnectLogDeathTest, AConnectionThatServesNoStrategyContractsIsNotRefreshed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        const auto warned = test_support::occurrences(
            test_support::logged_in_child([] {
                test_support::TestApp test;
                test_support::BrokerApp broker{test};
                const auto session = broker.sign_in();
                auto config = std::make_shared<state::config_state::RuntimeConfigState>();
                config->store_config({});
                test.app.manage(config);
                bootstrap::register_workflow_routes(test.app);
                // Current, but not connected: no VKM connection serves strategy contracts.
                const auto revision =
                    broker.add_connection("vkm-1", domain::broker_connection_dm::TessaroKind::vkm,
                                          /*connected=*/false);
                test.block_on(
                    init_adapter_strategy_contracts(test.app, "vkm-1", session, revision));
            }),
            "Adapter strategy initialization failed");
        std::_Exit(warned == 0 ? 0 : 2);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

// A configured, connected VKM connection signed in but without its broker session is not ready,
// so it serves no strategy contracts: nothing is refreshed and the windows are told nothing.
TEST(PostConnectStrategy, AVkmConnectionWithoutItsBrokerSessionIsNotRefreshed) {
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    struct Pushed {
        std::mutex mutex;
        std::vector<std::string> errors;
    };
    auto pushed = std::make_shared<Pushed>();
    test.app.manage(std::make_shared<outbound_events::AppEventBus>(
        [pushed](const std::optional<std::string>&, std::string_view event, std::string_view json) {
            std::lock_guard lock(pushed->mutex);
            if (event == "sys:error") pushed->errors.emplace_back(json);
        }));
    const auto session = broker.sign_in();
    auto config = std::make_shared<state::config_state::RuntimeConfigState>();
    config->store_config({});
    test.app.manage(config);
    bootstrap::register_workflow_routes(test.app);
    const auto revision =
        broker.add_connection("vkm-1", domain::broker_connection_dm::TessaroKind::vkm);
    broker.configure_instance("vkm-1", "vkm");
    test.block_on(init_adapter_strategy_contracts(test.app, "vkm-1", session, revision));
    std::lock_guard lock(pushed->mutex);
    EXPECT_TRUE(pushed->errors.empty());
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
