// The monitoring state shared by the price path and its other callers at once: four threads of
// worker ticks through the real tick routing, one of rule edits, written alerts and
// acknowledgements, one of snapshots. Whatever the interleaving, no revision goes back, no rule
// has two active alerts and the pending queue stays within its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../provider_routing/routing_support.hpp"
#include "monitor_state_peer.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"

namespace monitor_state_concurrency_test {
namespace {

using namespace ozmira_halvo;
using domain::monitoring::MonitorConstantOperand;
using domain::monitoring::MonitorMarketDataOperand;
using domain::monitoring::MonitorRule;
using state::monitoring::kMonitorPendingAlertLimit;
using state::monitoring::MonitorStateTestPeer;

MonitorRule watch_h1(double threshold) {
    MonitorRule rule;
    rule.id = "h1";
    rule.name = "H1 breakout";
    rule.enabled = true;
    rule.left = MonitorMarketDataOperand{"H1"};
    rule.right = MonitorConstantOperand{threshold};
    rule.stale_after_seconds = 60;
    return rule;
}

TEST(MonitorStateConcurrency, TicksEditsAcknowledgementsAndSnapshotsTogether) {
    test_support::RoutingApp f;
    f.broker.sign_in("alice", "token-1");
    f.connect("c1");
    const auto generation = f.monitor->bind_session({"alice", "token-1"});
    ASSERT_TRUE(f.monitor->hydrate_rules(generation, {watch_h1(100)}));
    f.route("alice", false, "c1", "CU", {"H1"});
    f.want_prices({"H1", "CU"});
    f.monitor->set_market_data_route(
        services::marketdata_services::product_market_data_scope_key(
            f.app(), services::marketdata_services::ProviderScopeSource{"vkm", "c1"}),
        test_support::kRoutingStartMs);

    constexpr int kTicksPerThread = 1500;
    std::atomic<int> ticking{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTicksPerThread; ++i)
                services::marketdata_services::apply_product_market_data(
                    f.app(), "vkm", "c1",
                    test_support::routing_price("CU", (i + t) % 2 ? 110.0 : 90.0));
            ticking.fetch_sub(1);
        });
    }
    std::atomic<int> edits{0};
    threads.emplace_back([&] {
        while (ticking.load() > 0) {
            const auto snapshot = f.monitor->current_snapshot();
            auto prepared = f.monitor->prepare_rule_mutation(
                snapshot.config_revision,
                dtos::monitoring::MonitorSaveMutation{watch_h1(edits % 2 ? 100 : 95)});
            if (prepared && f.monitor->commit_rules(prepared->generation, snapshot.config_revision,
                                                    std::move(prepared->rules)))
                edits.fetch_add(1);
            for (const auto& written : f.monitor->copy_pending_alerts())
                f.monitor->publish_pending_alert(written);
            const auto active = f.monitor->current_snapshot().active_alerts;
            if (!active.empty()) f.monitor->acknowledge_alert(active.front().id);
            if (edits % 7 == 0) (void)f.monitor->stop_alerts(std::nullopt);
        }
    });
    std::atomic<int> backwards{0};
    std::atomic<int> doubled{0};
    std::atomic<int> overfull{0};
    std::atomic<int> snapshots{0};
    threads.emplace_back([&] {
        dtos::monitoring::MonitorSnapshot last;
        while (ticking.load() > 0) {
            auto snapshot = f.monitor->current_snapshot();
            if (snapshot.revision < last.revision ||
                snapshot.config_revision < last.config_revision ||
                snapshot.history_revision < last.history_revision)
                backwards.fetch_add(1);
            std::set<std::string> rules;
            for (const auto& alert : snapshot.active_alerts)
                if (!rules.insert(alert.rule_id).second) doubled.fetch_add(1);
            if (MonitorStateTestPeer::pending_alerts(*f.monitor) > kMonitorPendingAlertLimit)
                overfull.fetch_add(1);
            last = std::move(snapshot);
            snapshots.fetch_add(1);
        }
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(doubled.load(), 0);
    EXPECT_EQ(overfull.load(), 0);
    EXPECT_GT(snapshots.load(), 0);
    // The ticks reached the state (a queue that overflowed meanwhile stops it taking more, which
    // is its rule, so only that some were taken is certain).
    EXPECT_TRUE(f.monitor->latest_market_data_sample("H1"));
}

}  // namespace
}  // namespace monitor_state_concurrency_test
