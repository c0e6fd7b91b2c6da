// The provider publication: the latest tick per contract and kind, in the order the contracts
// became due, the change notice ahead of every later tick with stamps that never go down, and one
// drainer at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "outbound_events/app_event_bus.hpp"
#include "routing_support.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "state/metadata_state/provider_publication_state.hpp"

namespace ozmira_halvo::state::metadata_state {
namespace {

using namespace std::chrono_literals;
using test_support::read_pushed_tick;
using test_support::RoutingApp;
namespace np = ozmira_shared::nats::nats_payload;

// A tick as the price cache would hand it on, with only the fields these tests read filled in. The
// decimals stay at 2 throughout, so decimals_changed is a flag set by the case, not the result of
// a comparison.
broker_state::PriceApplyResult price(std::string id, double last, bool decimals_changed = false,
                                     std::uint64_t stamp = 0) {
    broker_state::PriceApplyResult r;
    r.price.contract_id = std::move(id);
    r.price.last_price = last;
    r.price.latency.backend_received_ms = stamp;
    r.price_decimals = 2;
    r.decimals_changed = decimals_changed;
    return r;
}

np::MarketDataDomPrice depth(std::string id, std::uint64_t stamp = 0) {
    np::MarketDataDomPrice d;
    d.contract_id = std::move(id);
    d.latency.backend_received_ms = stamp;
    return d;
}

// Replaces the whole set of published keys, so an id left out of a later call is no longer
// published. Leaving out depth_ids therefore withdraws every depth key as well.
void publish(ProviderPublicationState& p, std::set<std::string> price_ids,
             std::set<std::string> depth_ids = {}) {
    std::map<int, std::set<std::string>> prices{{0, std::move(price_ids)}};
    std::map<int, std::set<std::string>> depths{{0, std::move(depth_ids)}};
    rebuild_provider_publication(p, prices, depths);
}

// What a drain would take out, as "<kind> <contract or user> <last price>" texts.
std::vector<std::string> drained(ProviderPublicationState& p) {
    std::vector<std::string> out;
    // Taking removes the item from the state, so the loop ends once nothing is due, and a second
    // call would return only what was queued in between.
    while (auto item = take_provider_publication(p)) {
        if (auto* notice = std::get_if<ProviderChangeNotice>(&item->item)) {
            out.push_back("notice " + notice->username);
            continue;
        }
        auto& tick = std::get<RoutedTick>(item->item);
        // The cast to int keeps the expected texts short: 3.0 reads as "3", where std::to_string
        // of the double would give "3.000000".
        if (auto* r = std::get_if<broker_state::PriceApplyResult>(&tick))
            out.push_back("price " + r->price.contract_id + " " +
                          std::to_string(static_cast<int>(r->price.last_price)) +
                          (r->decimals_changed ? " decimals" : ""));
        else
            out.push_back("depth " + std::get<np::MarketDataDomPrice>(tick).contract_id);
    }
    return out;
}

TEST(ProviderPublication, KeepsTheLatestTickPerKeyInTheOrderKeysBecameDue) {
    struct Case {
        std::string name;
        std::function<void(ProviderPublicationState&)> queue;
        std::vector<std::string> taken;
    };
    const std::vector<Case> cases = {
        {"three ticks of one contract: the third, with the first one's decimals flag",
         [](auto& p) {
             // Only the first tick carries the decimals flag. The third replaces its price, but
             // the flag has to survive the replacement, or a change of decimals would be lost with
             // the tick that announced it.
             queue_provider_publication(p, false, price("A", 1, true));
             queue_provider_publication(p, false, price("A", 2));
             queue_provider_publication(p, false, price("A", 3));
         },
         {"price A 3 decimals"}},
        {"A, B, A: A's second tick, then B",
         [](auto& p) {
             // The second tick of A replaces the value in the place A already holds, so A still
             // comes before B although its latest tick arrived after B's.
             queue_provider_publication(p, false, price("A", 1));
             queue_provider_publication(p, false, price("B", 2));
             queue_provider_publication(p, false, price("A", 3));
         },
         {"price A 3", "price B 2"}},
        {"a price and a depth tick of one contract are two keys",
         [](auto& p) {
             queue_provider_publication(p, true, depth("A"));
             queue_provider_publication(p, false, price("A", 1));
         },
         {"depth A", "price A 1"}},
        {"a contract no route names is dropped",
         [](auto& p) {
             // Z is published for neither kind. B is published for prices only, so its depth tick
             // is dropped too: the kind is part of the key.
             queue_provider_publication(p, false, price("Z", 1));
             queue_provider_publication(p, true, depth("B"));
         },
         {}},
        {"a notice drops what is pending and goes first",
         [](auto& p) {
             queue_provider_publication(p, false, price("A", 1));
             note_provider_change(p, "alice", 5);
             queue_provider_publication(p, false, price("B", 2));
         },
         {"notice alice", "price B 2"}},
        {"two notices: one, the second's",
         [](auto& p) {
             note_provider_change(p, "alice", 5);
             note_provider_change(p, "bob", 5);
         },
         {"notice bob"}},
        {"a rebuild drops the keys no longer routed and keeps the order of the rest",
         [](auto& p) {
             // Queued as B, C, A so that the order left after the rebuild, B then A, can't be
             // mistaken for the alphabetical order of the id sets.
             queue_provider_publication(p, false, price("B", 1));
             queue_provider_publication(p, false, price("C", 2));
             queue_provider_publication(p, false, price("A", 3));
             publish(p, {"A", "B"});
         },
         {"price B 1", "price A 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderPublicationState p;
        // Four keys are published: the prices of A, B and C and the depth of A.
        publish(p, {"A", "B", "C"}, {"A"});
        c.queue(p);
        // Checked before draining, while the queue is at its fullest: a key waits at most once, so
        // three ticks of A take one place and not three.
        EXPECT_LE(p.order.items.size(), p.published.size());
        EXPECT_EQ(drained(p), c.taken);
        EXPECT_TRUE(p.pending.empty());
    }
}

TEST(ProviderPublication, StampsNeverGoDownAndTicksAfterANoticeAreAboveIt) {
    ProviderPublicationState p;
    // Two notices within one millisecond, a tick in it, then the clock set back by a minute.
    note_provider_change(p, "alice", 1000);
    // Copied now because the next notice overwrites last_change_ms.
    const auto first = p.last_change_ms;
    note_provider_change(p, "alice", 1000);
    const auto second = p.last_change_ms;
    EXPECT_GT(second, first);
    // The clock still reads 1000, which both notices have used up, so the stamp has to come from
    // the last one given out and not from the clock alone.
    const auto tick = provider_tick_stamp(p, 1000);
    EXPECT_GT(tick, second);
    const auto back = provider_tick_stamp(p, 1000 - 60'000);
    EXPECT_GE(back, tick);
    note_provider_change(p, "alice", 1000 - 60'000);
    EXPECT_GE(p.last_change_ms, back);
    EXPECT_GT(provider_tick_stamp(p, 0), p.last_change_ms);
    // At the largest value the stamps stay there instead of wrapping.
    note_provider_change(p, "alice", std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(provider_tick_stamp(p, 0), std::numeric_limits<std::uint64_t>::max());
}

TEST(ProviderPublication, WithoutRoutesEveryTickIsDroppedAndTheQueueHoldsOne) {
    ProviderPublicationState p;
    publish(p, {});
    // With nothing published the bound is still one, not zero.
    EXPECT_EQ(p.order.bound, 1u);
    queue_provider_publication(p, false, price("A", 1));
    EXPECT_TRUE(drained(p).empty());

    // The queue on its own, with room for two keys. Without rejection a push into a full queue
    // gives up the oldest key: A and B fill it, C pushes A out, dropped becomes 1 and B is at the
    // front.
    BoundedKeyQueue q;
    q.bound = 2;
    q.reject_when_full = false;
    EXPECT_FALSE(push_bounded_key(q, {false, "A"}));
    EXPECT_FALSE(push_bounded_key(q, {false, "B"}));
    EXPECT_FALSE(push_bounded_key(q, {true, "C"}));
    EXPECT_EQ(q.dropped, 1u);
    EXPECT_EQ(q.items.front().contract_id, "B");
    q.reject_when_full = true;
    // The queue is full with B and C. With rejection on, the push hands back the key it refused,
    // here D itself, and counts it in rejected instead of dropped.
    EXPECT_EQ(push_bounded_key(q, {false, "D"}), (PublicationKey{false, "D"}));
    EXPECT_EQ(q.rejected, 1u);
}

TEST(ProviderPublicationDrain, TheNoticeGoesOutBeforeTheTicksRoutedAfterIt) {
    RoutingApp f;
    f.providers->with_write([](auto& t) {
        rebuild_provider_publication(t.publication,
                                     ProviderRouteIndex{{{"vkm", "c1", "CU"}, {"A", "B"}}},
                                     ProviderRouteIndex{});
        queue_provider_publication(t.publication, false, price("A", 1));
        // The notice discards A's pending tick, which is why no push for A is expected below.
        note_provider_change(t.publication, "alice", 2000);
        // The clock value 1000 lies behind the notice's 2000, yet the stamp must come out above
        // 2000, or B's tick would look older than the change it follows.
        const auto stamp = provider_tick_stamp(t.publication, 1000);
        queue_provider_publication(t.publication, false, price("B", 2, true, stamp));
    });
    services::marketdata_services::publish_market_data_providers(f.app());
    const auto pushes = f.pushes();
    // One push for the notice and two for B: its decimals flag adds a metadata push ahead of the
    // price itself.
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].first, "halvo-market-data-providers-changed");
    EXPECT_EQ(pushes[0].second, R"({"changed_at_ms":2000,"username":"alice"})");
    EXPECT_EQ(pushes[1].first, "trade:md:price-metadata");
    EXPECT_EQ(pushes[2].first, "trade:md:price");
    const auto b = read_pushed_tick(pushes[2].second);
    EXPECT_EQ(b.contract_id, "B");
    EXPECT_GT(b.stamp, 2000u);
    // The flag is clear again: the next caller drains.
    EXPECT_FALSE(f.providers->with_read([](const auto& t) { return t.draining; }));
}

// A bus that holds the first depth push until the test lets it go.
struct HeldBus {
    // Guards the fields below, which the emitting thread and the test thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::vector<std::string> pushed;

    // The handler keeps a pointer to this object, so the HeldBus must outlive every emit through
    // the bus.
    std::shared_ptr<outbound_events::AppEventBus> bus() {
        return std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) -> outbound_events::AppEventBus::EmitResult {
                std::unique_lock lock(mutex);
                if (event == "trade:md:dom" && !released) {
                    holding = true;
                    changed.notify_all();
                    // Waiting gives up the mutex, so the test can lock it and look at pushed while
                    // the emit is still held.
                    changed.wait(lock, [&] { return released; });
                }
                // Recorded only after the hold ends, so pushed stays empty for as long as the
                // first drain is stuck.
                pushed.push_back(read_pushed_tick(std::string(json)).contract_id);
                changed.notify_all();
                return {};
            });
    }
};

TEST(ProviderPublicationDrain, ASecondCallerReturnsAtOnceAndTheFirstEmitsItsItems) {
    test_support::TestApp test;
    HeldBus held;
    test.app.manage(held.bus());
    auto providers = std::make_shared<ProductMarketDataState>();
    test.app.manage(providers);
    const auto queue = [&](const std::string& id) {
        providers->with_write(
            [&](auto& t) { queue_provider_publication(t.publication, true, depth(id)); });
    };
    providers->with_write([](auto& t) {
        rebuild_provider_publication(t.publication, ProviderRouteIndex{},
                                     ProviderRouteIndex{{{"vkm", "c1", "CU"}, {"A", "B"}}});
    });
    queue("A");
    // Needs a thread of its own: a deferred task would not start before get(), and the wait for
    // holding below would run out.
    auto first = std::async(std::launch::async, [&] {
        services::marketdata_services::publish_market_data_providers(test.app);
    });
    {
        std::unique_lock lock(held.mutex);
        // From here on the first drain has taken A and is inside its emit, so B can't be queued
        // too early. The 20 seconds only limit how long a failing run hangs.
        ASSERT_TRUE(held.changed.wait_for(lock, 20s, [&] { return held.holding; }));
    }
    queue("B");
    // Returns while the first drain is still held in its emit.
    services::marketdata_services::publish_market_data_providers(test.app);
    {
        std::unique_lock lock(held.mutex);
        // Still empty after the second call, so that call did not emit B itself but left it to the
        // drain in progress.
        EXPECT_TRUE(held.pushed.empty());
        held.released = true;
        held.changed.notify_all();
        // The wait releases the mutex, which lets the held emit finish. The first drain then looks
        // again and finds B, queued after it had started.
        ASSERT_TRUE(held.changed.wait_for(lock, 20s, [&] { return held.pushed.size() == 2; }));
        EXPECT_EQ(held.pushed, (std::vector<std::string>{"A", "B"}));
    }
    // Joins the first drain before the flag is read, since the drain may still be finishing after
    // its last push.
    first.get();
    EXPECT_FALSE(providers->with_read([](const auto& t) { return t.draining; }));
}

}  // namespace
}  // namespace ozmira_halvo::state::metadata_state
