// Strategy contract deletes as a page sends them, on the frame every change runs in, with the
// monitoring of the signed-in session holding rules on the contracts and its central task running:
// who may delete, what the worker's list read again under the guard must still show, what is sent
// and removed, and the monitoring rules of deleted contracts retired and removed once.
#include "infra/persistence/app_paths.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "state/monitoring/monitor_state.hpp"
#include "write_fixture.hpp"

namespace ozmira_halvo::services::strategy_services {
namespace {

using namespace write_test;
using ozmira_shared::testing::FakeReply;

constexpr const char* kKeyA = "STRATEGY\\Spread A\\202512";
constexpr const char* kKeyB = "STRATEGY\\Spread B\\202512";

// A rule on the spread's legs, as the rule editor saves one (the central task writes it).
domain::monitoring::MonitorRule rule_on(std::string id, std::string key) {
    domain::monitoring::MonitorRule rule;
    rule.name = "spread " + id;
    rule.id = std::move(id);
    rule.enabled = true;
    rule.left = domain::monitoring::MonitorMarketDataOperand{"CME\\ZC\\202512"};
    rule.comparison = domain::monitoring::MonitorComparison::gt;
    rule.right = domain::monitoring::MonitorMarketDataOperand{"CME\\ZC\\202603"};
    rule.stale_after_seconds = 60;
    rule.strategy =
        domain::monitoring::MonitorStrategy{std::move(key), "G", std::nullopt, std::nullopt};
    return rule;
}

// The monitoring bound to the fixture's session with a rule on each of A and B, and its service
// with the central task; `with_task` false: a service whose task is not there.
struct Monitoring {
    explicit Monitoring(WriteFixture& f, bool with_task = true) {
        const auto generation = state->bind_session({"alice", "app-token"});
        EXPECT_TRUE(
            state->hydrate_rules(generation, {rule_on("r-a", kKeyA), rule_on("r-b", kKeyB)}));
        f.driver.test.app.manage(state);
        // The rules file the central task writes with each removal.
        f.driver.test.app.manage(std::make_shared<infra::persistence::AppPaths>(
            home.path(), home.path(), [] { return std::optional<std::string>("alice"); }));
        const auto next_tick = f.clock->now() + monitor_services::kMonitorTickPeriod;
        f.driver.test.app.manage(
            with_task ? monitor_services::new_monitor_service_queue(f.driver.test.app)
                      : std::make_shared<monitor_services::MonitorService>());
        // The task's first tick has found the session served; the next waits for a clock only
        // the test moves.
        if (with_task) EXPECT_TRUE(f.clock->wait_for_sleeper_until(next_tick));
    }
    std::vector<std::string> rule_ids() const {
        std::vector<std::string> ids;
        for (const auto& row : state->current_snapshot().rows) ids.push_back(row.rule.id);
        return ids;
    }
    ozmira_shared::testing::TempFolder home;
    std::shared_ptr<state::monitoring::MonitorState> state =
        std::make_shared<state::monitoring::MonitorState>();
};

using Ids = std::vector<std::string>;

TEST(StrategyContractDelete, WhoMayDeleteWhatIsSentAndWhatIsRemoved) {
    const auto a = writable_spread("Spread A");
    const auto b = writable_spread("Spread B");
    auto changed_a = a;
    changed_a.price_formula = "p1*9";
    struct Row {
        std::string name;
        std::vector<std::string> keys;
        std::uint64_t expected_revision = 2;
        // The worker's list when it is read again (empty: as before) and its group.
        std::vector<StrategyContract> worker_list;
        std::optional<std::string> group = "G";
        std::string worker_reply = R"({"ok":true,"data":[]})";
        std::string reply;
        std::string cache_after;
        std::vector<std::string> events;
        bool sent = false;
        Ids rules_after = {"r-a", "r-b"};
    };
    const std::vector<std::string> committed{"strategy-contracts-committed"};
    const Row rows[] = {
        {"a delete",
         {kKeyA},
         2,
         {},
         "G",
         R"({"ok":true,"data":["Spread A"]})",
         "Spread B, r4",
         "Spread B, r4 ready",
         committed,
         true,
         {"r-b"}},
        {"the same key twice removes it once",
         {kKeyA, kKeyA},
         2,
         {},
         "G",
         R"({"ok":true,"data":[]})",
         "Spread B, r4",
         "Spread B, r4 ready",
         committed,
         true,
         {"r-b"}},
        {"a key in another letter case removes the contract it matched",
         {"strategy\\SPREAD A\\202512"},
         2,
         {},
         "G",
         R"({"ok":true,"data":[]})",
         "Spread B, r4",
         "Spread B, r4 ready",
         committed,
         true,
         {"r-b"}},
        {"nothing named", {}, 2, {}, "G", {}, "error ST0004", "Spread A,Spread B, r2 ready", {}},
        {"a stale revision",
         {kKeyA},
         1,
         {},
         "G",
         {},
         "error ST0006",
         "Spread A,Spread B, r2 ready",
         {}},
        {"changed on the back end meanwhile",
         {kKeyA},
         2,
         {changed_a, b},
         "G",
         {},
         "error ST0006",
         "Spread A,Spread B, r3 ready",
         committed},
        {"already gone on the back end",
         {kKeyA},
         2,
         {b},
         "G",
         {},
         "error ST0006",
         "Spread B, r3 ready",
         committed},
        {"a list without its group",
         {kKeyA},
         2,
         {a, b},
         std::nullopt,
         {},
         "error ST0004: the strategy contract list has no strategy group",
         "Spread A,Spread B, r3 ready",
         committed},
        {"a blank group",
         {kKeyA},
         2,
         {a, b},
         "  ",
         {},
         "error ST0004: the strategy contract list has no strategy group",
         "Spread A,Spread B, r3 ready",
         committed},
        {"a refusal of the worker",
         {kKeyA},
         2,
         {},
         "G",
         worker_error_reply("ST0004", "in use by an order"),
         "error ST0004",
         "Spread A,Spread B, r3 ready",
         committed,
         true},
        {"the worker's unknown outcome",
         {kKeyA},
         2,
         {},
         "G",
         worker_error_reply("ST0007", "timed out"),
         "error ST0007",
         "Spread A,Spread B, r4 stale",
         {"strategy-contracts-invalidated"},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFixture f(true, "vkm", {a, b});
        REQUIRE_WRITE_WORKER(f);
        Monitoring monitoring(f);
        f.worker_deletes([reply = row.worker_reply](const std::string&) {
            return std::optional<FakeReply>(FakeReply{reply});
        });
        if (!row.worker_list.empty()) f.worker_lists(row.worker_list, row.group);
        const auto answer = f.erase(row.keys, row.expected_revision);
        EXPECT_EQ(create_summary(answer), row.reply) << answer;
        EXPECT_EQ(cached_list_summary(f.strategy()), row.cache_after);
        EXPECT_EQ(f.events_seen(), row.events);
        ASSERT_EQ(f.delete_worker->received().size(), row.sent ? 1u : 0u);
        if (row.sent) {
            EXPECT_EQ(f.delete_worker->received()[0],
                      R"({"token":"broker-token","strategy_contracts":)" +
                          ozmira_shared::codec::write_text(row.keys).value() + "}")
                << "the keys as the page gave them";
        }
        EXPECT_EQ(monitoring.rule_ids(), row.rules_after);
        if (row.reply == "error ST0004" && row.keys.empty()) continue;
        if (row.name == "a refusal of the worker") {
            EXPECT_NE(answer.json.find(R"({"key":"retry_revision","value":"3"})"),
                      std::string::npos)
                << answer;
        }
    }
}

TEST(StrategyContractDelete, NeedsTheSessionsMonitoringAndReportsAFailedCleanUp) {
    const auto a = writable_spread("Spread A");
    const auto b = writable_spread("Spread B");
    {
        // Nothing named is refused in any state, even with nobody listed or monitoring.
        WriteFixture f(false);
        REQUIRE_WRITE_WORKER(f);
        EXPECT_EQ(create_summary(f.erase({}, 0)), "error ST0004");
        EXPECT_EQ(create_summary(f.erase({kKeyA}, 2)), "error MN0003") << "no monitoring";
    }
    {
        // Monitoring that serves another session.
        WriteFixture f(true, "vkm", {a, b});
        REQUIRE_WRITE_WORKER(f);
        Monitoring monitoring(f);
        (void)monitoring.state->bind_session({"bob", "other-token"});
        f.worker_deletes([](const std::string&) {
            return std::optional<FakeReply>(FakeReply{R"({"ok":true,"data":[]})"});
        });
        EXPECT_EQ(create_summary(f.erase({kKeyA}, 2)), "error MN0003");
        EXPECT_TRUE(f.delete_worker->received().empty());
    }
    {
        // Nobody signed in any more.
        WriteFixture f(true, "vkm", {a, b});
        REQUIRE_WRITE_WORKER(f);
        Monitoring monitoring(f);
        f.driver.broker.session->end("app-token");
        EXPECT_EQ(create_summary(f.erase({kKeyA}, 2)), "error MN0003");
        EXPECT_EQ(cached_list_summary(f.strategy()), "Spread A,Spread B, r2 ready");
    }
    {
        // The session ends once the contract is deleted and its rule scheduled for removal, while
        // the monitoring still serves it (as between a logout's end of the session and its reset
        // of the monitoring): the clean-up reaches neither the rule nor the central task.
        WriteFixture f(true, "vkm", {a, b});
        REQUIRE_WRITE_WORKER(f);
        Monitoring monitoring(f);
        f.worker_deletes([](const std::string&) {
            return std::optional<FakeReply>(FakeReply{R"({"ok":true,"data":[]})"});
        });
        f.on_strategy_event = [&](const std::string& kind) {
            if (kind == "strategy-contracts-committed") f.driver.broker.session->end("app-token");
        };
        const auto answer = f.erase({kKeyA}, 2);
        EXPECT_EQ(create_summary(answer), "error ST0010") << answer;
        EXPECT_EQ(cached_list_summary(f.strategy()), "Spread B, r4 ready");
        EXPECT_EQ(monitoring.rule_ids(), (Ids{"r-a", "r-b"}));
        const auto status = monitoring.state->next_pending_rule_removal({"alice", "app-token"});
        ASSERT_TRUE(status);
        EXPECT_EQ(status->next_rule_id, "r-a");
    }
    {
        // The central task is not there: the contract is deleted and published, the rule stays
        // retired and pending, and the caller is told not to delete again.
        WriteFixture f(true, "vkm", {a, b});
        REQUIRE_WRITE_WORKER(f);
        Monitoring monitoring(f, false);
        f.worker_deletes([](const std::string&) {
            return std::optional<FakeReply>(FakeReply{R"({"ok":true,"data":[]})"});
        });
        const auto answer = f.erase({kKeyA}, 2);
        EXPECT_EQ(create_summary(answer), "error ST0010") << answer;
        EXPECT_EQ(cached_list_summary(f.strategy()), "Spread B, r4 ready");
        EXPECT_EQ(f.events_seen(), std::vector<std::string>{"strategy-contracts-committed"});
        EXPECT_EQ(monitoring.rule_ids(), (Ids{"r-a", "r-b"}));
        const auto status = monitoring.state->next_pending_rule_removal({"alice", "app-token"});
        ASSERT_TRUE(status);
        EXPECT_EQ(status->next_rule_id, "r-a");
        const auto rows = monitoring.state->current_snapshot().rows;
        EXPECT_EQ(rows.at(0).status, domain::monitoring::MonitorStatus::needs_attention);
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::strategy_services
