// Ticks routed on four threads while providers change and routes are installed again on another:
// every re-keyed tick that reaches the windows after a change notice is stamped above it, and
// the windows hear of the latest change. (A tick under its own id stamped before a change may
// still be emitted after its notice; the windows drop it, as it predates the change.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "routing_support.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"

namespace ozmira_halvo::services::marketdata_services {
namespace {

using test_support::read_pushed_tick;
using test_support::routing_price;
using test_support::RoutingApp;
namespace mds = state::metadata_state;

TEST(ProviderRoutingRace, NoReKeyedTickAfterANoticeIsStampedAtOrBelowIt) {
    RoutingApp f;
    f.broker.sign_in("alice");
    f.connect("c1");
    f.want_prices({"H1", "H2", "CU"});
    const mds::ProviderRouteIndex index{{{"vkm", "c1", "CU"}, {"H1", "H2"}}};
    const auto install = [&] {
        const auto revision = mds::product_market_data_current_revision(*f.providers);
        // Refused only when a change came in between: the next round installs again.
        (void)mds::product_market_data_install_route(*f.providers, "alice", revision, false, index,
                                                     {});
    };
    install();

    constexpr int kTicksPerThread = 400;
    constexpr int kChanges = 60;
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kTicksPerThread; ++i)
                apply_product_market_data(f.app(), "vkm", "c1",
                                          routing_price("CU", t * 10'000 + i));
        });
    }
    std::thread changes([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kChanges; ++i) {
            const std::string provider = i % 2 == 0 ? "c1" : "c1-other";
            if (mds::product_market_data_set_adapter_providers(*f.providers, "alice",
                                                               {{"vkm", provider}}, f.app()))
                publish_market_data_providers(f.app());
            install();
            std::this_thread::yield();
        }
    });
    go = true;
    for (auto& p : producers) p.join();
    changes.join();
    publish_market_data_providers(f.app());

    std::uint64_t last_notice = 0;
    int notices = 0;
    int rekeyed = 0;
    for (const auto& [topic, json] : f.pushes()) {
        if (topic == "halvo-market-data-providers-changed") {
            const auto at = json.find("\"changed_at_ms\":");
            ASSERT_NE(at, std::string::npos);
            const auto stamp = std::stoull(json.substr(at + 16));
            EXPECT_GT(stamp, last_notice);
            last_notice = stamp;
            ++notices;
            continue;
        }
        if (topic != "trade:md:price") continue;
        const auto tick = read_pushed_tick(json);
        if (tick.contract_id == "CU") continue;
        ++rekeyed;
        EXPECT_GT(tick.stamp, last_notice) << tick.contract_id;
    }
    // Notices not yet emitted when the next change came are replaced by it; the last one always
    // goes out.
    EXPECT_GE(notices, 1);
    EXPECT_LE(notices, kChanges);
    EXPECT_EQ(last_notice,
              f.providers->with_read([](const auto& t) { return t.publication.last_change_ms; }));
    EXPECT_GT(rekeyed, 0);
    EXPECT_FALSE(f.providers->with_read([](const auto& t) { return t.draining; }));
}

}  // namespace
}  // namespace ozmira_halvo::services::marketdata_services
