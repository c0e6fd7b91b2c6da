// Native-only behaviour of the engine: counters at their limit (which no sequence of calls can
// reach), the reads that only the native callers have, and the API and service wrappers. The
// shared behaviour of both builds is in the vectors (vectors_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ozmira_subscriptions/services/subscriptions/subscription_service.hpp"

namespace ozmira_subscriptions::domain::subscriptions::engine {

// Moves the engine's counters close to their limit; the engine declares it a friend.
struct SubscriptionEngineTestAccess {
    static void set_acquire_counter(SubscriptionEngine& e, std::uint64_t v) {
        e.acquire_counter_ = v;
    }
    static void set_desired_revision(SubscriptionEngine& e, std::uint64_t v) {
        e.desired_revision_ = v;
    }
    static void set_generation(SubscriptionEngine& e, std::uint64_t v) { e.generation_ = v; }
    static void set_action_counter(SubscriptionEngine& e, std::uint64_t v) {
        e.action_counter_ = v;
    }
    static void set_source_revision(SubscriptionEngine& e, const std::string& source,
                                    std::uint64_t v) {
        e.sources_.at(source).revision = v;
    }
};

}  // namespace ozmira_subscriptions::domain::subscriptions::engine

namespace {

using ozmira_runtime_safety::error::kCounterExhausted;
using ozmira_subscriptions::domain::subscriptions::engine::EngineResult;
using ozmira_subscriptions::domain::subscriptions::engine::SubscriptionAction;
using ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine;
using ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngineTestAccess;
using ozmira_subscriptions::dtos::subscriptions::subscription_dto::ReconcileStatusDto;
using ozmira_subscriptions::dtos::subscriptions::subscription_dto::SymbolSet;
using ozmira_subscriptions::services::subscriptions::subscription_service::SubscriptionService;
using Access = SubscriptionEngineTestAccess;
using Symbols = std::vector<std::string>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Everything a caller can observe, to show that a refused call changed nothing.
struct Observed {
    ozmira_subscriptions::dtos::subscriptions::subscription_dto::SubscriptionSnapshot snapshot;
    std::vector<std::string> sources;
    SymbolSet symbols_of_a;
    std::optional<std::uint64_t> generation_of_a, revision_of_a;
    bool pending;
    friend bool operator==(const Observed&, const Observed&) = default;
};

Observed observe(const SubscriptionEngine& e) {
    return {e.snapshot(),           e.sources(),    e.source_symbols("a"), e.source_generation("a"),
            e.source_revision("a"), e.has_pending()};
}

TEST(SubscriptionEngineCounters, EveryExhaustedCounterRefusesWithTheStateUnchanged) {
    const Symbols x{"X"};
    const struct {
        const char* name;
        std::function<void(SubscriptionEngine&)> exhaust;
        std::function<bool(SubscriptionEngine&)> fails;  // true when the call failed RTS0004
    } cases[] = {
        {"acquire counter", [](auto& e) { Access::set_acquire_counter(e, kMax); },
         [](auto& e) { return e.acquire("b").error() == kCounterExhausted; }},
        {"desired revision on a new symbol", [](auto& e) { Access::set_desired_revision(e, kMax); },
         [&](auto& e) { return e.subscribe("a", Symbols{"Y"}).error() == kCounterExhausted; }},
        {"desired revision on dropping a symbol",
         [](auto& e) { Access::set_desired_revision(e, kMax); },
         [](auto& e) { return e.release_source("a").error() == kCounterExhausted; }},
        {"desired revision on re-acquiring a holding source",
         [](auto& e) { Access::set_desired_revision(e, kMax); },
         [](auto& e) { return e.acquire("a").error() == kCounterExhausted; }},
        {"desired revision on invalidate", [](auto& e) { Access::set_desired_revision(e, kMax); },
         [](auto& e) { return e.invalidate().error() == kCounterExhausted; }},
        {"desired revision on clear", [](auto& e) { Access::set_desired_revision(e, kMax); },
         [](auto& e) { return e.clear().error() == kCounterExhausted; }},
        {"source revision", [](auto& e) { Access::set_source_revision(e, "a", kMax); },
         [&](auto& e) { return e.replace("a", x).error() == kCounterExhausted; }},
        {"connection generation", [](auto& e) { Access::set_generation(e, kMax); },
         [](auto& e) { return e.reset_connection().error() == kCounterExhausted; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubscriptionEngine e;
        ASSERT_TRUE(e.acquire("a"));
        ASSERT_TRUE(e.set_contracts("a", 1, 1, x));
        c.exhaust(e);
        const Observed before = observe(e);
        EXPECT_TRUE(c.fails(e));
        EXPECT_EQ(observe(e), before);
    }
}

TEST(SubscriptionEngineCounters, CountersAtTheirLimitStillServeCallsThatDoNotRaiseThem) {
    SubscriptionEngine e;
    ASSERT_TRUE(e.acquire("a"));
    ASSERT_TRUE(e.set_contracts("a", 1, 1, Symbols{"X"}));
    ASSERT_TRUE(e.acquire("b"));
    Access::set_desired_revision(e, kMax);
    // A second holder of X, and giving it up again, leave the desired set as it is.
    EXPECT_TRUE(e.set_contracts("b", 2, 1, Symbols{"X"}).has_value());
    EXPECT_TRUE(e.release("b", 2, 1).has_value());
    // Dropping the last holder would change the desired set, and is refused.
    EXPECT_EQ(e.release_source("a").error(), kCounterExhausted);
    EXPECT_TRUE(e.is_desired("X"));
}

TEST(SubscriptionEngineCounters, ExhaustedActionCounterHandsOutNothing) {
    SubscriptionEngine e;
    Access::set_action_counter(e, kMax - 1);
    auto last = e.begin();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, kMax);
    ASSERT_TRUE(e.complete(*last, false));
    EXPECT_TRUE(e.has_pending());
    EXPECT_FALSE(e.begin());
    EXPECT_EQ(e.snapshot().status, ReconcileStatusDto::Failed);
}

TEST(SubscriptionEngineCounters, ClearOnAnEmptyDesiredSetIgnoresAnExhaustedRevision) {
    SubscriptionEngine e;
    Access::set_desired_revision(e, kMax);
    EXPECT_TRUE(e.clear().has_value());
    EXPECT_EQ(e.snapshot().desired_revision, kMax);
}

// replace acquires a source it does not hold; when setting the symbols then fails, the
// acquisition stays (the one error that leaves a change behind).
TEST(SubscriptionEngineReplace, KeepsItsOwnAcquisitionWhenSettingTheSymbolsFails) {
    SubscriptionEngine e;
    Access::set_desired_revision(e, kMax);
    EXPECT_EQ(e.replace("fresh", Symbols{"X"}).error(), kCounterExhausted);
    EXPECT_TRUE(e.has_source("fresh"));
    EXPECT_EQ(e.source_revision("fresh"), 0u);
    EXPECT_TRUE(e.source_symbols("fresh").empty());
    EXPECT_TRUE(e.desired().empty());
}

TEST(SubscriptionEngineReplace, TakesASetAsWellAsAList) {
    SubscriptionEngine e;
    EXPECT_EQ(e.replace("a", SymbolSet{" X ", "Y"}), true);
    EXPECT_EQ(e.source_symbols("a"), (SymbolSet{"X", "Y"}));
    EXPECT_FALSE(e.replace("a", SymbolSet{"  "}));
}

// A change of several sources applies whole or not at all; the engine kept after a committed
// change is the same engine, so the action in flight before it completes after it, and one
// begun on the copy completes on the engine.
TEST(SubscriptionEngineTransact, KeepsTheCopyOnlyWhenTheChangeSucceeds) {
    SubscriptionEngine e;
    ASSERT_TRUE(e.subscribe("a", Symbols{"X"}));
    auto in_flight = e.begin();
    ASSERT_TRUE(in_flight);
    const Observed before = observe(e);

    auto failed = e.transact([](SubscriptionEngine& copy) -> EngineResult<bool> {
        EXPECT_TRUE(copy.release_source("a"));
        Access::set_acquire_counter(copy, kMax);
        return copy.replace("b", Symbols{"Y"});
    });
    EXPECT_EQ(failed.error(), kCounterExhausted);
    EXPECT_EQ(observe(e), before);
    EXPECT_FALSE(e.has_source("b"));

    auto committed = e.transact([](SubscriptionEngine& copy) -> EngineResult<bool> {
        if (auto released = copy.release_source("a"); !released) return released;
        return copy.replace("b", Symbols{"Y"});
    });
    ASSERT_TRUE(committed);
    EXPECT_FALSE(e.has_source("a"));
    EXPECT_EQ(e.source_symbols("b"), (SymbolSet{"Y"}));
    EXPECT_TRUE(e.complete(*in_flight, true));
    auto next = e.begin();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->to_subscribe, (Symbols{"Y"}));
    EXPECT_EQ(next->to_unsubscribe, (Symbols{"X"}));

    std::optional<SubscriptionAction> begun_on_copy;
    ASSERT_TRUE(e.transact([&](SubscriptionEngine& copy) -> EngineResult<void> {
        EXPECT_TRUE(copy.complete(*next, true));
        EXPECT_TRUE(copy.subscribe("b", Symbols{"Z"}));
        begun_on_copy = copy.begin();
        return {};
    }));
    ASSERT_TRUE(begun_on_copy);
    EXPECT_TRUE(e.complete(*begun_on_copy, true));
    EXPECT_EQ(e.snapshot().applied, (SymbolSet{"Y", "Z"}));
}

TEST(SubscriptionApi, NativeReadsLookUpExactlyAsPassed) {
    SubscriptionService service;
    auto& api = service.api();
    ASSERT_TRUE(api.subscribe("panel", Symbols{" ESZ5 ", "NQZ5"}));
    EXPECT_TRUE(api.is_desired("ESZ5"));
    EXPECT_FALSE(api.is_desired(" ESZ5 "));
    EXPECT_FALSE(api.is_desired("esz5"));
    EXPECT_EQ(api.source_symbols("panel"), (SymbolSet{"ESZ5", "NQZ5"}));
    EXPECT_TRUE(api.source_symbols(" panel").empty());
    EXPECT_TRUE(api.has_source("panel"));
    EXPECT_FALSE(api.has_source("panel "));
    EXPECT_EQ(api.desired(), (Symbols{"ESZ5", "NQZ5"}));
}

// A symbol is resent while its upstream state is uncertain: after a failed action that carried
// it (also one it was to leave) and after an invalidate, until an action succeeds.
TEST(SubscriptionApi, ResentSymbolsAreThoseWhoseUpstreamStateIsUncertain) {
    SubscriptionService service;
    auto& api = service.api();
    ASSERT_TRUE(api.subscribe("panel", Symbols{"ESZ5", "NQZ5"}));
    EXPECT_FALSE(api.is_resent("ESZ5")) << "never sent: new, not resent";
    auto first = api.begin();
    ASSERT_TRUE(first);
    ASSERT_TRUE(api.complete(*first, false));
    EXPECT_TRUE(api.is_resent("ESZ5"));
    EXPECT_TRUE(api.is_resent("NQZ5"));
    ASSERT_TRUE(api.unsubscribe("panel", Symbols{"NQZ5"}));
    EXPECT_TRUE(api.is_resent("NQZ5")) << "still to be unsubscribed for certain";
    auto second = api.begin();
    ASSERT_TRUE(second);
    ASSERT_TRUE(api.complete(*second, true));
    EXPECT_FALSE(api.is_resent("ESZ5"));
    EXPECT_FALSE(api.is_resent("NQZ5"));
    ASSERT_TRUE(api.invalidate());
    EXPECT_TRUE(api.is_resent("ESZ5"));
    EXPECT_FALSE(api.is_resent(" ESZ5")) << "looked up exactly as passed";
}

TEST(SubscriptionApi, EachServiceHasAnEngineOfItsOwn) {
    SubscriptionService first;
    SubscriptionService second;
    ASSERT_TRUE(first.api().subscribe("a", Symbols{"X"}));
    EXPECT_TRUE(second.api().desired().empty());
    auto action = first.api().begin();
    ASSERT_TRUE(action);
    auto other = second.api().begin();
    ASSERT_TRUE(other);
    EXPECT_FALSE(second.api().complete(*action, true));
    EXPECT_TRUE(first.api().complete(*action, true));
}

}  // namespace
