// A broker that dies under a connected connection, seen in the real adapter card: the VKM
// simulator runs as a program of its own (so that it can be killed as a crashed broker is), the
// back end in this process connects the real worker to it, and the card in headless Chromium
// shows the connection's row "Connected". Once the simulator is killed with SIGKILL, the row
// leaves "Connected" without anything being clicked and reads "Connection lost", also after Main's
// notice that says so has closed.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "infra/persistence/app_paths.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_milestone_test {
namespace {

// The signed-in user's adapter file as the card reads it: the instance the run connected, with
// the user's profile made from its connection record (the program's own first file of a user),
// its endpoints taken as they are.
std::string save_connected_instance(MilestoneRun& run, const std::string& user,
                                    std::uint16_t port) {
    namespace cs = ozmira_halvo::services::config_services;
    const auto& app = run.app();
    const auto paths = app.state<ozmira_halvo::infra::persistence::AppPaths>();
    auto user_file = paths->app_config_subpath(user, "adapter_instances.json");
    auto installation_file = paths->app_config_path("adapter_instances.json");
    if (!user_file || !installation_file) return "no adapter file paths";
    const auto runtime = app.state<ozmira_halvo::state::config_state::RuntimeConfigState>();
    auto config = runtime->snapshot();
    if (!config) return "no configuration";
    // The instance as the card's editor saves one: a name and the simulator's endpoint.
    for (auto& instance : config->adapter_instances) {
        if (instance.connection_id != run.connection_id) continue;
        instance.display_name = "Simulated VKM";
        instance.endpoint =
            ozmira_halvo::domain::config_dm::AdapterEndpointConfig{"127.0.0.1", port};
        instance.load_on_login = false;
    }
    runtime->store_config(*config);
    const auto records =
        app.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>();
    auto record = records->get(run.connection_id);
    if (!record) return "no connection record";
    // The live record shows the same name and endpoint, as a connect of that instance makes it.
    record->display_name = "Simulated VKM";
    record->api_endpoint = ozmira_shared::nats::nats_payload::NetworkEndpoint{"127.0.0.1", port};
    records->upsert(*record);
    auto opened = cs::open_or_create_adapter_management_file({*user_file, *installation_file, user},
                                                             *config, {*record});
    if (!opened) return "the adapter file: " + opened.error().error_msg;
    opened->vkm_endpoints_migrated = true;
    if (auto written = cs::write_adapter_instances_file(*user_file, *opened); !written)
        return "the adapter file: " + written.error().error_msg;
    return {};
}

TEST(ConnectionLossPage, TheAdapterCardsRowLeavesConnectedWhenTheBrokerIsKilled) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    // The simulator program on a free port of 127.0.0.1, with the trader the run connects as.
    SimProcess sim(OZMIRA_VKM_SIM_PROGRAM);
    ASSERT_EQ(
        sim.start_with(R"({"users": {"trader": {"password": "s3cret", "trader_accs": ["A1"]}}})"),
        "");
    // The user's own connect: the worker started, the broker login, the listener.
    auto connected_record = run.sign_in_and_run_session_connect(sim.port());
    ASSERT_TRUE(connected_record) << connected_record.error().error_msg;
    ASSERT_EQ(save_connected_instance(run, "alice", sim.port()), "");

    // Main opens as a sign-in opens it, and the page's tab goes on to it.
    ASSERT_EQ(open_main_page(run), "");
    auto shown_connected = in_window_eventually(
        run, "main", card_row_script(run.connection_id, "Connected"), 45s, 90s);
    ASSERT_TRUE(shown_connected) << shown_connected.error();
    EXPECT_TRUE((*shown_connected)["status"].ends_with(" Connected"))
        << (*shown_connected)["status"];

    auto watching = run.in_window("main", kKeepShownNotices);
    ASSERT_TRUE(watching) << watching.error();

    ASSERT_TRUE(sim.kill());
    auto after = run.in_window("main", card_row_script(run.connection_id, ""), 45s);
    ASSERT_TRUE(after) << after.error();
    const std::string status = after->at("status");
    // The row names the loss, not a load or unload the trader never asked for.
    EXPECT_TRUE(status == "Connection lost Failed" || status == "Connection lost Disconnected")
        << status;
    // And Main says which connection was lost.
    auto told = run.in_window("main", kFirstLostNotice);
    ASSERT_TRUE(told) << told.error();
    EXPECT_EQ(told->at("notices"),
              "Broker connection lost: Simulated VKM is no longer connected to its broker. Nothing "
              "can be sent through it until it is connected again.");
    // The notice closes by itself after 10 s; the row keeps saying it.
    auto kept = run.in_window("main",
                              R"(async () => {
        for (let tries = 0; tries < 600 && document.querySelector('.el-notification'); tries++)
            await new Promise((r) => setTimeout(r, 50))
        const row = [...document.querySelectorAll('[data-test="adapter-management-card"] .el-table__row')]
            .find((r) => r.querySelector('[data-test="cell-connection-id"]')?.textContent.trim() === )" +
                                  page_json_text(run.connection_id) + R"()
        return { notices: String(document.querySelectorAll('.el-notification').length),
                 status: row?.querySelector('[data-test="cell-status"]')?.children[0]?.textContent.trim() ?? '' }
    })",
                              60s);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->at("notices"), "0");
    EXPECT_EQ(kept->at("status"), "Connection lost");
}

}  // namespace
}  // namespace ozmira_milestone_test
