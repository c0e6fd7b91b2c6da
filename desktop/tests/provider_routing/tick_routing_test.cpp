// A worker's ticks routed along the provider routes with the real caches and subscription
// records: one copy per subscribed symbol the tick feeds, ahead of the tick under its own id;
// nothing for another user's routes; samples for the monitoring rules only while the session, the
// provider revision and the connection's scope hold; stamps that a window never drops after a
// change, also with the wall clock set back.
#include <gtest/gtest.h>

#include "domain/monitoring/monitor.hpp"
#include "routing_support.hpp"
#include "services/marketdata_services/market_data_dom_ticks.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"

namespace ozmira_halvo::services::marketdata_services {
namespace {

using domain::broker_connection_dm::BrokerConnectionStatus;
using test_support::PushedTick;
using test_support::read_pushed_tick;
using test_support::routing_depth;
using test_support::routing_price;
using test_support::RoutingApp;
namespace mds = state::metadata_state;

// Ids come back in the order the recorder took the pushes, and an id pushed twice appears twice,
// so comparing the result with a list checks the order and the number of copies together.
std::vector<std::string> pushed_ids(RoutingApp& f, const std::string& topic) {
    std::vector<std::string> ids;
    for (const auto& [t, json] : f.pushes())
        if (t == topic) ids.push_back(read_pushed_tick(json).contract_id);
    return ids;
}

// The tick itself names no user, so whether the routed copies go out rests on the installed
// route's user and the signed-in session agreeing. The prices and the depth run through the same
// table because each has its own route, subscriptions and entry function.
TEST(ProviderTickRouting, ATickFeedsTheSubscribedSymbolsOfItsOwnersRouteFirst) {
    struct Case {
        std::string name;
        // The user the route is installed for; the session, when there is one, is always alice's.
        std::string route_owner;
        bool signed_in;
        std::vector<std::string> wanted;
        std::vector<std::string> pushed;  // in order
    };
    // In "one of two subscribed" the tick CU feeds H1 and H2, but only H2 and CU are wanted, so H2
    // is pushed first and CU second. With bob's route, or with no session, the copies fall away
    // and the tick under its own id remains.
    const std::vector<Case> cases = {
        {"two subscribed symbols", "alice", true, {"H1", "H2", "CU"}, {"H1", "H2", "CU"}},
        {"one of two subscribed", "alice", true, {"H2", "CU"}, {"H2", "CU"}},
        {"the native contract alone subscribed", "alice", true, {"CU"}, {"CU"}},
        {"another user's route", "bob", true, {"H1", "H2", "CU"}, {"CU"}},
        {"nobody signed in", "alice", false, {"H1", "H2", "CU"}, {"CU"}},
    };
    for (const bool depth : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (depth ? " (depth)" : " (prices)"));
            // Built anew for each case, since pushes, caches and subscriptions would otherwise
            // carry over into the next comparison.
            RoutingApp f;
            if (c.signed_in) f.broker.sign_in("alice");
            f.connect("c1");
            f.route(c.route_owner, depth, "c1", "CU", {"H1", "H2"});
            // The helper adds to the index it reads back, so the CU entry installed just before
            // stays in place beside this one.
            f.route(c.route_owner, depth, "c1", "AL", {"H3"});  // another native contract
            if (depth) {
                f.want_depth(c.wanted);
                apply_adapter_dom_tick(f.app(), "vkm", "c1", routing_depth("CU", 10.0));
                EXPECT_EQ(pushed_ids(f, "trade:md:dom"), c.pushed);
            } else {
                f.want_prices(c.wanted);
                apply_product_market_data(f.app(), "vkm", "c1", routing_price("CU", 10.0));
                EXPECT_EQ(pushed_ids(f, "trade:md:price"), c.pushed);
                // The routed copies are cached under their own ids, the tick under its own.
                for (const auto& id : c.pushed)
                    EXPECT_TRUE(f.caches.prices->latest_price(id)) << id;
            }
        }
    }
}

// A route is keyed by adapter, connection and native contract together. The same contract CU
// arriving from c2 therefore finds no entry, although c2 is connected and the user matches.
TEST(ProviderTickRouting, ATickOfAnotherConnectionOrNotConnectedIsNotRouted) {
    RoutingApp f;
    f.broker.sign_in("alice");
    f.connect("c1");
    f.connect("c2");
    f.route("alice", false, "c1", "CU", {"H1"});
    f.want_prices({"H1", "CU"});
    apply_product_market_data(f.app(), "vkm", "c2", routing_price("CU", 10.0));
    EXPECT_EQ(pushed_ids(f, "trade:md:price"), (std::vector<std::string>{"CU"}));
    // Only the connection's record changes here and the route is left installed, so it is the
    // status that keeps H1 from being fed.
    f.set_status("c1", BrokerConnectionStatus::disconnected);
    apply_product_market_data(f.app(), "vkm", "c1", routing_price("CU", 11.0));
    EXPECT_EQ(pushed_ids(f, "trade:md:price"), (std::vector<std::string>{"CU"}));
}

// A change of providers noted at the wall clock's time, then the clock set back a minute: every
// tick taken after the change is still stamped above the notice, so the windows keep it.
TEST(ProviderTickRouting, TicksAfterAChangeAreStampedAboveItEvenWithTheClockSetBack) {
    // The order of the steps matters: the change is noted and its notice published while the clock
    // still stands at the start time, and only then is the clock set back and are the ticks
    // applied.
    RoutingApp f;
    f.broker.sign_in("alice");
    f.connect("c1");
    f.want_prices({"H1", "CU"});
    f.want_depth({"H1", "CU"});
    // This comes before the routes because an install names the provider revision it was prepared
    // for and is refused once that has moved; the helper reads the revision afresh on each call.
    ASSERT_TRUE(mds::product_market_data_set_adapter_providers(*f.providers, "alice",
                                                               {{"vkm", "c1"}}, f.app()));
    f.route("alice", false, "c1", "CU", {"H1"});
    f.route("alice", true, "c1", "CU", {"H1"});
    publish_market_data_providers(f.app());
    // The wall clock now reads 1'759'999'940'000, which is 60'000 ms below the earliest value the
    // notice may carry. A stamp taken from the clock alone would fail the last check.
    f.clock.wall->set(test_support::kRoutingStartMs - 60'000);
    apply_product_market_data(f.app(), "vkm", "c1", routing_price("CU", 10.0));
    apply_adapter_dom_tick(f.app(), "vkm", "c1", routing_depth("CU", 10.0));

    std::uint64_t notice = 0;
    std::vector<PushedTick> ticks;
    for (const auto& [topic, json] : f.pushes()) {
        if (topic == "halvo-market-data-providers-changed") {
            const auto at = json.find("\"changed_at_ms\":");
            ASSERT_NE(at, std::string::npos);
            // The searched text, with its quotes and colon, is 16 characters long, so the
            // substring starts at the first digit and the conversion stops at the first character
            // that is not one.
            notice = std::stoull(json.substr(at + 16));
        } else if (topic == "trade:md:price" || topic == "trade:md:dom") {
            // A push without a receive stamp is read as 0 and so fails the comparison with the
            // notice instead of passing unnoticed.
            ticks.push_back(read_pushed_tick(json));
        }
    }
    // Without this check a missing notice would leave the value at 0, and any stamped tick would
    // count as being above it.
    EXPECT_GE(notice, test_support::kRoutingStartMs);
    ASSERT_EQ(ticks.size(), 4u);  // H1 and CU, prices and depth
    for (const auto& tick : ticks) EXPECT_GT(tick.stamp, notice) << tick.contract_id;
}

// Sets up everything a sample of H1 depends on: the session, a connected source, a rule that reads
// H1, the route from CU and the monitor's own scope. Tests then change one of these at a time.
struct MonitoredApp : RoutingApp {
    MonitoredApp() {
        broker.sign_in("alice", "token-1");
        connect("c1");
        domain::monitoring::MonitorRule rule;
        rule.id = "r1";
        rule.enabled = true;
        rule.left = domain::monitoring::MonitorMarketDataOperand{"H1"};
        // A constant names no contract, so H1 on the left is the only symbol this rule needs
        // samples for.
        rule.right = domain::monitoring::MonitorConstantOperand{100.0};
        // The rules are handed over under the generation that binding the session returns, so the
        // binding has to come first.
        const auto generation = monitor->bind_session({"alice", "token-1"});
        EXPECT_TRUE(monitor->hydrate_rules(generation, {rule}));
        route("alice", false, "c1", "CU", {"H1", "H2"});
        want_prices({"H1", "H2", "CU"});
        // The route the monitoring's periodic refresh would set.
        monitor->set_market_data_route(
            product_market_data_scope_key(app(), ProviderScopeSource{"vkm", "c1"}), 1);
    }
    // A sample of H1 as the tick routing would capture it now.
    ProviderMonitorSample capture(double last) {
        // Read once and used for both the scope key and the sample, so the two cannot name
        // different revisions.
        const auto revision = mds::product_market_data_current_revision(*providers);
        auto scope =
            provider_scope_key(*broker.records, revision, ProviderScopeSource{"vkm", "c1"});
        EXPECT_TRUE(scope);
        ProviderMonitorSample s{{"alice", "token-1"},
                                revision,
                                scope.value_or(""),
                                "vkm",
                                "c1",
                                routing_price("H1", last).price,
                                1};
        return s;
    }
};

TEST(ProviderMonitorSamples, ARoutedTickOfAMonitoredSymbolIsSampledUnderItsScope) {
    MonitoredApp f;
    apply_product_market_data(f.app(), "vkm", "c1", routing_price("CU", 42.0));
    const auto sample = f.monitor->latest_market_data_sample("H1");
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->last_price, 42.0);
    EXPECT_FALSE(f.monitor->latest_market_data_sample("H2"));  // no rule reads it
    EXPECT_FALSE(f.monitor->latest_market_data_sample("CU"));
}

TEST(ProviderMonitorSamples, ASampleIsAppliedOnlyWhileEverythingItWasTakenUnderHolds) {
    struct Case {
        std::string name;
        // Runs between taking the sample and applying it, like a change that overtakes a tick on
        // its way.
        std::function<void(MonitoredApp&)> meanwhile;
        // The value returned by the apply call. It is false only for the changed session; a moved
        // revision or connection state still returns true, though the sample is dropped, which is
        // why `applied` is checked separately.
        bool session_matched;
        bool applied;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](MonitoredApp&) {}, true, true},
        {"signed in again with a new token",
         [](MonitoredApp& f) {
             // The user stays the same, so only the token tells the old session from the new one.
             f.broker.session->end_for_logout();
             f.broker.sign_in("alice", "token-2");
         },
         false, false},
        {"the provider revision moved",
         [](MonitoredApp& f) { mds::product_market_data_clear(*f.providers, "alice", f.app()); },
         true, false},
        {"the connection left connected",
         [](MonitoredApp& f) { f.set_status("c1", BrokerConnectionStatus::disconnected); }, true,
         false},
        {"another connection changed the connection state",
         [](MonitoredApp& f) { f.connect("c2"); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitoredApp f;
        // The sample keeps the revision and scope key of this moment. Connecting c2 later changes
        // the connection records' revision, and so the key, which drops the sample even though c1
        // itself did not change.
        const auto sample = f.capture(7.0);
        c.meanwhile(f);
        EXPECT_EQ(apply_provider_monitor_sample(f.app(), sample), c.session_matched);
        EXPECT_EQ(f.monitor->latest_market_data_sample("H1").has_value(), c.applied);
    }
}

// Without a source the key exists as soon as some connection counts; with a source, that very
// connection must count.
TEST(ProviderScopeKeys, NameTheConnectionStateAndTheProviderRevision) {
    RoutingApp f;
    EXPECT_FALSE(provider_scope_key(*f.broker.records, 3, std::nullopt));
    f.connect("t1", domain::broker_connection_dm::TessaroKind::tt);
    EXPECT_FALSE(provider_scope_key(*f.broker.records, 3, std::nullopt));  // TT never counts
    f.connect("c1");
    // Read after both connections are stored, because storing a record moves the revision. If it
    // were 2 here, the expected key would be "2:3".
    const auto revision = f.broker.records->revision();
    const auto expected = std::to_string(revision) + ":3";
    EXPECT_EQ(provider_scope_key(*f.broker.records, 3, std::nullopt), expected);
    EXPECT_EQ(provider_scope_key(*f.broker.records, 3, ProviderScopeSource{"vkm", "c1"}), expected);
    // Adapter and id must both match: this source fails on the adapter, the next one on the id.
    EXPECT_FALSE(provider_scope_key(*f.broker.records, 3, ProviderScopeSource{"cqg", "c1"}));
    EXPECT_FALSE(provider_scope_key(*f.broker.records, 3, ProviderScopeSource{"vkm", "c9"}));
    // The pair holds whether the connection counts and the records' revision alone, without the
    // provider revision that the key appends.
    EXPECT_EQ(connection_scope_revision(*f.broker.records, "vkm", "c1"),
              (std::pair<bool, std::uint64_t>{true, revision}));
}

}  // namespace
}  // namespace ozmira_halvo::services::marketdata_services
