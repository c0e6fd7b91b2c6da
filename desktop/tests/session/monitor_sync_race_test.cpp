// Strategy synchronisations racing the rest of the monitoring: renames of the strategy contract
// back and forth, rule edits, written alerts and leg ticks on their own threads while one thread
// prepares, resolves and commits synchronisations as the central task does. Whatever the
// interleaving, no commit applies a request that a change made obsolete after it was prepared, no
// edit is undone by a synchronisation, and no alert fires on legs the list did not confirm.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "monitor_state_peer.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace monitor_sync_race_test {
namespace {

using namespace ozmira_halvo::domain::monitoring;
using ozmira_halvo::dtos::events_dtos::StrategyContractRename;
using ozmira_halvo::dtos::monitoring::MonitorSaveMutation;
using ozmira_halvo::state::monitoring::MonitorState;
using ozmira_halvo::state::monitoring::MonitorStateTestPeer;
using ozmira_halvo::state::monitoring::resolve_strategy_sync;
using ozmira_halvo::state::monitoring::SessionIdentity;
using ozmira_shared::nats::nats_payload::MarketDataPrice;
using ozmira_shared::nats::nats_payload::StrategyContract;
using ozmira_shared::nats::nats_payload::StrategyContractList;
using ozmira_shared::nats::nats_payload::StrategyLegContract;

constexpr std::uint64_t kNow = 1'766'000'000'000;
const SessionIdentity kEve{"eve", "e1"};
const std::string kRoute = "7:1";

// The two names the strategy contract takes in turn, each with legs of its own.
struct Name {
    std::string contract;
    std::string key;
    std::string active;
    std::string passive;
};
const Name kNames[2] = {
    {"SPR", "STRATEGY\\SPR\\1", "SHFE\\ag\\2612", "SHFE\\ag\\2702"},
    {"SPX", "STRATEGY\\SPX\\1", "SHFE\\ag\\2608", "SHFE\\ag\\2610"},
};
const std::string kOldActive = "SHFE\\ag\\old-a";

StrategyLegContract leg(std::int32_t id, std::int32_t mode, const std::string& contract_id) {
    StrategyLegContract l;
    l.leg_id = id;
    l.mode = mode;
    l.exchange_name = "SHFE";
    l.contract_name = "ag";
    l.contract_date = contract_id.substr(contract_id.rfind('\\') + 1);
    return l;
}

StrategyContractList list_named(const Name& name, std::uint64_t revision) {
    StrategyContract c;
    c.contract_name = name.contract;
    c.contract_date = "1";
    c.leg_contracts = {leg(1, 1, name.active), leg(2, 0, name.passive)};
    return {{c}, "G", revision};
}

MonitorRule linked() {
    MonitorRule r;
    r.id = "s";
    r.name = "spread";
    r.enabled = true;
    r.left = MonitorMarketDataOperand{kOldActive, MonitorField::last_price};
    r.comparison = MonitorComparison::gt;
    r.right = MonitorMarketDataOperand{"SHFE\\ag\\old-p", MonitorField::last_price};
    r.stale_after_seconds = 600;
    r.strategy = MonitorStrategy{kNames[0].key, "G", std::nullopt, std::nullopt};
    return r;
}

MonitorRule plain(double threshold) {
    MonitorRule r;
    r.id = "p";
    r.name = "copper";
    r.enabled = true;
    r.left = MonitorMarketDataOperand{"SHFE\\cu\\2612", MonitorField::last_price};
    r.comparison = MonitorComparison::gt;
    r.right = MonitorConstantOperand{threshold};
    r.stale_after_seconds = 600;
    return r;
}

double threshold_in(const ozmira_halvo::dtos::monitoring::MonitorSnapshot& snapshot) {
    for (const auto& row : snapshot.rows)
        if (row.rule.id == "p") return std::get<MonitorConstantOperand>(row.rule.right).value;
    return -1;
}

double threshold_of(const MonitorState& state) {
    return threshold_in(state.current_snapshot());
}

// Whether an alert's rule copy reads the legs the list gave its key.
bool legs_confirmed(const MonitorRule& rule) {
    if (!rule.strategy) return true;
    const auto& left = std::get<MonitorMarketDataOperand>(rule.left).contract_id;
    const auto& right = std::get<MonitorMarketDataOperand>(rule.right).contract_id;
    for (const auto& name : kNames)
        if (rule.strategy->key == name.key) return left == name.active && right == name.passive;
    return false;
}

TEST(MonitorSyncRace, SynchronisationsRacingRenamesEditsAlertsAndTicks) {
    MonitorState state;
    const auto generation = state.bind_session(kEve);
    ASSERT_TRUE(state.hydrate_rules(generation, {linked(), plain(0)}));
    state.set_market_data_route(kRoute, kNow);

    // The committed strategy contract list as the strategy side holds it.
    std::mutex list_mutex;
    StrategyContractList list = list_named(kNames[0], 1);
    const auto current_list = [&] {
        const std::lock_guard lock(list_mutex);
        return list;
    };

    constexpr int kRenames = 2000;
    std::atomic<bool> running{true};
    std::atomic<int> renames_started{0};
    std::atomic<int> renames_done{0};
    std::vector<std::thread> threads;

    // The strategy side: each rename commits the new list, then tells the monitoring.
    threads.emplace_back([&] {
        for (int i = 1; i <= kRenames; ++i) {
            const auto& from = kNames[(i - 1) % 2];
            const auto& to = kNames[i % 2];
            auto renamed = list_named(to, static_cast<std::uint64_t>(i) + 1);
            {
                const std::lock_guard lock(list_mutex);
                list = renamed;
            }
            renames_started.fetch_add(1);
            state.note_strategy_contracts_changed(kEve, renamed,
                                                  StrategyContractRename{from.key, to.key});
            renames_done.fetch_add(1);
        }
        running.store(false);
    });

    // The central task's synchronisations. A rename that began after the prepare and ended before
    // the commit made the request obsolete: such a commit must not apply.
    std::atomic<int> applied{0};
    std::atomic<int> obsolete_applied{0};
    threads.emplace_back([&] {
        while (running.load()) {
            const auto seen = current_list();
            auto request = state.prepare_strategy_sync(seen.revision, {});
            const int started = renames_started.load();
            if (!request) continue;
            auto resolved = resolve_strategy_sync(std::move(*request), seen);
            const int done = renames_done.load();
            if (state.commit_strategy_sync(std::move(resolved))) {
                applied.fetch_add(1);
                if (done > started) obsolete_applied.fetch_add(1);
            }
        }
    });

    // Edits of the plain rule, and the history writer publishing what fired.
    std::atomic<int> last_committed{0};
    std::atomic<int> unconfirmed_alerts{0};
    threads.emplace_back([&] {
        for (int i = 1; running.load(); ++i) {
            const auto revision = state.current_snapshot().config_revision;
            auto prepared = state.prepare_rule_mutation(revision, MonitorSaveMutation{plain(i)});
            if (prepared &&
                state.commit_rules(prepared->generation, revision, std::move(prepared->rules)))
                last_committed.store(i);
            for (const auto& written : state.copy_pending_alerts()) {
                if (!legs_confirmed(written.alert.condition)) unconfirmed_alerts.fetch_add(1);
                state.publish_pending_alert(written);
            }
        }
    });

    // Ticks on every leg either name has, the old legs and the copper contract: the active legs
    // above the passive ones, so an evaluated spread rule fires whenever it starts over.
    std::atomic<std::uint64_t> chart_sequence{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<std::pair<std::string, double>> prices = {
                {kNames[0].active, 200},  {kNames[0].passive, 100}, {kNames[1].active, 200},
                {kNames[1].passive, 100}, {kOldActive, 200},        {"SHFE\\cu\\2612", 50}};
            for (std::size_t i = static_cast<std::size_t>(t); running.load(); ++i) {
                const auto& [contract, last] = prices[i % prices.size()];
                MarketDataPrice p;
                p.contract_id = contract;
                p.last_price = last;
                p.last_price_available = true;
                p.latency.backend_received_ms = kNow;
                p.latency.chart_sequence = chart_sequence.fetch_add(1) + 1;
                state.apply_market_data_sample(kEve, kRoute, p, kNow);
            }
        });
    }

    // A reader: no revision goes back, no edit is undone (each edit raises the threshold), and
    // every alert shown read confirmed legs.
    std::atomic<int> backwards{0};
    std::atomic<int> undone{0};
    threads.emplace_back([&] {
        ozmira_halvo::dtos::monitoring::MonitorSnapshot last;
        while (running.load()) {
            auto snapshot = state.current_snapshot();
            if (snapshot.revision < last.revision ||
                snapshot.config_revision < last.config_revision)
                backwards.fetch_add(1);
            if (threshold_in(snapshot) < threshold_in(last)) undone.fetch_add(1);
            for (const auto& alert : snapshot.alerts)
                if (!legs_confirmed(alert.condition)) unconfirmed_alerts.fetch_add(1);
            last = std::move(snapshot);
        }
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(obsolete_applied.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(undone.load(), 0)
        << "a synchronisation undid an edit committed after it was prepared";
    EXPECT_EQ(unconfirmed_alerts.load(), 0);
    EXPECT_EQ(threshold_of(state), last_committed.load());

    // Quiet again: one synchronisation against the last list confirms the rule under its last
    // name, and nothing further is due.
    const auto final_list = current_list();
    auto request = state.prepare_strategy_sync(final_list.revision, {});
    if (request) {
        ASSERT_TRUE(
            state.commit_strategy_sync(resolve_strategy_sync(std::move(*request), final_list)));
    }
    EXPECT_FALSE(state.prepare_strategy_sync(final_list.revision, {}));
    const auto rows = state.current_snapshot().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rule.strategy->key, kNames[kRenames % 2].key);
    EXPECT_TRUE(legs_confirmed(rows[0].rule));
    EXPECT_NE(rows[0].status, MonitorStatus::needs_attention);
    EXPECT_EQ(threshold_of(state), last_committed.load());
}

}  // namespace
}  // namespace monitor_sync_race_test
