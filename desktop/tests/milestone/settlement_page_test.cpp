// The settlement statements panel in Main's real page in headless Chromium, over the whole back
// end in this process, with a CTP connection whose worker is the fake worker answering the
// settlement session requests: the user picks the account, reads the statement as the worker
// holds it, ticks and acknowledges it; the worker receives that decision once, for the session
// and statement shown, and the adapter card then reads the connection as ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "adapters/worker_supervisor.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "fake_worker.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "page_roads.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "test_app.hpp"

namespace ozmira_milestone_test {
namespace {

namespace connection_dm = ozmira_halvo::domain::broker_connection_dm;
namespace ts = ozmira_halvo::test_support;

// The statement as the broker wrote it: columns aligned with blanks, which the page must keep.
constexpr const char* kStatement =
    "Account      Balance     Margin\n"
    "investor   1,000.00     250.50\n";
constexpr const char* kDecision = R"("decision":{"session_id":"s1","statement_id":"st-1")";

std::string settlement_json(const std::string& text) {
    return ozmira_shared::codec::write_text(text).value_or("\"\"");
}

std::string session_reply(int revision, const std::string& readiness) {
    return R"({"ok":true,"data":{"session_id":"s1","revision":)" + std::to_string(revision) +
           R"(,"trading_day":"20261229","readiness":")" + readiness +
           R"(","error_key":null,"statement":)" + settlement_json(kStatement) +
           R"(,"statement_day":"20261228","statement_id":"st-1","accounts":["investor"],)"
           R"("positions":[]}})";
}

TEST(SettlementPage, AStatementIsReadTickedAndAcknowledgedOnceAndTheCardReadsItReady) {
    const auto id = ts::unique_id("ctp");
    ts::FakeWorkerFolder workers;
    ts::FakeWorkerScript script;
    ts::FakeWorkerStep waiting;
    waiting.reply_text = session_reply(1, "action_required");
    waiting.until_payload_contains = kDecision;
    ts::FakeWorkerStep acknowledged;
    acknowledged.reply_text = session_reply(2, "trading_ready");
    script.rules.push_back({"account.session.req", {waiting, acknowledged}});
    workers.script("ctp", id, script);

    MilestoneOptions options;
    // The program's start-up keeps this supervisor: its workers are the fake.
    options.before_start_up = [&](const ozmira_halvo::platform::shell::AppHandle& app) {
        app.manage(std::make_shared<ozmira_halvo::infra::adapters::BrokerWorkerSupervisor>(
            ozmira_halvo::infra::adapters::BrokerWorkerSupervisorOptions{
                workers.program_folders()}));
    };
    MilestoneRun run(std::move(options));
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");

    // Signed in, with the CTP connection connected, its adapter revision, its instance and its
    // running worker.
    const auto& app = run.app();
    ASSERT_TRUE(app.state<ozmira_halvo::state::auth_state::SessionState>()->try_begin(
        {"alice", "app-token", {}}));
    // The instance runs, and the user's adapter file lists it with the user's profile of it (the
    // adapter card shows the file's instances).
    auto config = app.state<ozmira_halvo::state::config_state::RuntimeConfigState>();
    auto current = config->snapshot().value_or(ozmira_halvo::domain::config_dm::RuntimeConfig{});
    ozmira_halvo::domain::config_dm::AdapterInstanceConfig instance;
    instance.connection_id = id;
    instance.adapter_type = "ctp";
    instance.display_name = "CTP Desk";
    instance.configuration = {{"environment", "demo"}};
    instance.endpoint = ozmira_halvo::domain::config_dm::AdapterEndpointConfig{"ctp.example", 443};
    ozmira_halvo::domain::config_dm::AdapterManagementFile file;
    file.runtime_id = current.runtime_id;
    file.revision = 1;
    file.instances = {instance};
    file.profiles["alice"][id] = {
        "investor", ozmira_halvo::domain::general_dm::AppEnvironment::demo, true, std::nullopt};
    const auto user_folder =
        run.data_folder().parent_path().parent_path() / "config" / "com.ozmira.halvo" / "alice";
    std::filesystem::create_directories(user_folder);
    std::ofstream(user_folder / "adapter_instances.json", std::ios::binary)
        << ozmira_shared::codec::write_text(file).value();
    // The live record as the saved profile makes it, connected, with its account.
    auto record = ozmira_halvo::domain::config_dm::materialize_managed_profile(
        file.profiles["alice"][id], instance);
    record.enabled = true;
    record.status = connection_dm::BrokerConnectionStatus::connected;
    record.discovered_accounts = {"investor"};
    app.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->upsert(
        record);
    current.adapter_instances.push_back(std::move(instance));
    config->store_config(std::move(current));
    config->replace_record(file);
    ASSERT_TRUE(app.state<ozmira_halvo::state::broker_connection_state::AdapterConnectionState>()
                    ->begin_adapter_revision(id));
    auto started =
        app.state<ozmira_halvo::infra::adapters::BrokerWorkerSupervisor>()->ensure_worker(
            app, "ctp", id);
    ASSERT_TRUE(started) << started.error().error_msg;

    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(open_main_page(run), "");

    // The statements page, offered for the CTP adapter: the account picked, its statement shown
    // as the worker holds it, ticked and acknowledged.
    const auto label = "CTP Desk (" + id + ") · investor";
    auto read = run.in_window("main", settlement_confirm_script(label), 120s);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->at("statement"), kStatement);
    EXPECT_EQ(read->at("readiness"), "Trading: settlement acknowledgement required");
    EXPECT_EQ(read->at("disabledBefore"), "true");
    EXPECT_EQ(read->at("ready"), "Account and settlement ready");
    EXPECT_EQ(read->at("day"), "2026-12-28");

    // The adapter card's line for the connection reads it ready too.
    auto card = run.in_window("main",
                              settlement_script(R"(
        ;(await entry('Adapter Management')).click()
        const cell = await found('the connection row', () =>
            [...document.querySelectorAll('[data-test="cell-connection-id"]')].find(
                (c) => c.textContent === )" + settlement_json(id) +
                                                R"())
        cell.closest('td').click()
        const line = await found('the card line', () =>
            textOf('[data-test="ctp-settlement-status"] [data-test="settlement-readiness"]') ===
                'Account and settlement ready' && one('[data-test="ctp-settlement-status"]'))
        return { state: line.getAttribute('data-state') }
    )"),
                              60s);
    ASSERT_TRUE(card) << card.error();
    EXPECT_EQ(card->at("state"), "trading_ready");

    // The worker received the decision once, for the session and statement shown, among reads
    // that carried none.
    const auto requests = workers.requests("ctp", id, "account.session.req");
    const auto decisions = std::count_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.payload.find(kDecision) != std::string::npos;
    });
    EXPECT_EQ(decisions, 1) << requests.size() << " requests";
    const auto decided = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.payload.find(kDecision) != std::string::npos;
    });
    ASSERT_NE(decided, requests.end());
    EXPECT_NE(decided->payload.find(
                  R"("decision":{"session_id":"s1","statement_id":"st-1","accepted":true})"),
              std::string::npos)
        << decided->payload;
    EXPECT_GT(requests.size(), 2u);
}

}  // namespace
}  // namespace ozmira_milestone_test
