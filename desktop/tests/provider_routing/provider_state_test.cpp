// The provider state: edits applied as one compare-and-set, each user's choices of their own, the
// routes and their pending providers, which change only at the revision their work was planned
// at, and what every change of providers does to the routes, the caches and the publication.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "routing_support.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::state::metadata_state {
namespace {

using test_support::RoutingApp;

ProductMarketDataProviderEdit choose(std::string product, std::optional<std::string> expected,
                                     std::optional<std::string> provider) {
    return {std::move(product), std::move(expected), std::move(provider)};
}

constexpr const char* kEs = R"(["halvo","CME","ES"])";
constexpr const char* kCu = R"(["halvo","SHFE","cu"])";
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::string key_of(const ozmira_shared::Result<ProviderChoices>& result) {
    return result ? std::string("ok")
                  : result.error().error_key.value_or(result.error().error_code);
}

// What a change of providers touches, read together.
struct Observed {
    std::uint64_t revision = 0;
    std::size_t price_entries = 0;
    std::size_t depth_entries = 0;
    std::optional<ProviderChangeNotice> notice;
    bool cached = false;
};

Observed observe(RoutingApp& f) {
    Observed o = f.providers->with_read([](const auto& t) {
        return Observed{t.revision, t.price_route.index.size(), t.depth_route.index.size(),
                        t.publication.change, false};
    });
    o.cached = f.caches.prices->latest_price("CU").has_value();
    return o;
}

// A route entry on each domain and a cached price, so that a change shows what it empties.
void seed(RoutingApp& f) {
    f.route("alice", false, "c1", "CU", {"HALVO-CU"});
    f.route("alice", true, "c1", "CU", {"HALVO-CU"});
    auto tick = test_support::routing_price("CU", 1.0);
    (void)f.caches.prices->price_cache_apply_tick(tick.price, std::nullopt);
    f.providers->with_write([](auto& t) { t.publication.change.reset(); });
}

TEST(ProductMarketDataState, EditsApplyTogetherOrNotAtAll) {
    RoutingApp f;
    auto& state = *f.providers;
    const std::vector<ProductMarketDataProviderEdit> first = {choose(kEs, std::nullopt, "cqg-1"),
                                                              choose(kCu, std::nullopt, "ctp-1")};
    auto applied = product_market_data_set_provider(state, "alice", 0, first, f.app());
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (ProviderChoices{{kEs, "cqg-1"}, {kCu, "ctp-1"}}));
    EXPECT_EQ(product_market_data_current_revision(state), 1u);

    std::vector<ProductMarketDataProviderEdit> too_many;
    std::vector<ProductMarketDataProviderEdit> most;
    for (int i = 0; i <= 2000; ++i) {
        auto edit = choose(R"(["halvo","X","P)" + std::to_string(i) + R"("])", std::nullopt, "p");
        if (i < 2000) most.push_back(edit);
        too_many.push_back(std::move(edit));
    }
    struct Case {
        std::string name;
        std::uint64_t revision;
        std::vector<ProductMarketDataProviderEdit> edits;
        std::string refusal;
    };
    const std::vector<Case> refused = {
        {"an old revision", 0, {choose(kEs, "cqg-1", "cqg-2")}, "PC0001.staleEdit"},
        {"one edit saw another provider",
         1,
         {choose(kEs, "cqg-1", "cqg-2"), choose(kCu, "ctp-9", std::nullopt)},
         "PC0001.staleEdit"},
        {"an edit that saw none where one is chosen",
         1,
         {choose(kEs, std::nullopt, "x")},
         "PC0001.staleEdit"},
        {"an edit that saw one where none is chosen",
         1,
         {choose(R"(["halvo","X","none"])", "cqg-1", "x")},
         "PC0001.staleEdit"},
        {"no edits", 1, {}, "PC0001.invalidRequest"},
        {"2001 edits", 1, too_many, "PC0001.invalidRequest"},
        {"one product twice",
         1,
         {choose(kEs, "cqg-1", "a"), choose(kEs, "cqg-1", "b")},
         "PC0001.invalidRequest"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            key_of(product_market_data_set_provider(state, "alice", c.revision, c.edits, f.app())),
            c.refusal);
        // Nothing of the refused edits took effect.
        EXPECT_EQ(product_market_data_providers(state, "alice"),
                  (std::pair<std::uint64_t, ProviderChoices>{1, {{kEs, "cqg-1"}, {kCu, "ctp-1"}}}));
    }

    // Clearing one and changing another answers the whole table; another user's is apart.
    const std::vector<ProductMarketDataProviderEdit> second = {choose(kEs, "cqg-1", std::nullopt),
                                                               choose(kCu, "ctp-1", "ctp-2")};
    EXPECT_EQ(*product_market_data_set_provider(state, "alice", 1, second, f.app()),
              (ProviderChoices{{kCu, "ctp-2"}}));
    EXPECT_TRUE(product_market_data_snapshot(state, "bob").products.empty());
    // The same revision once more: the second of two requests planned together.
    EXPECT_EQ(key_of(product_market_data_set_provider(state, "alice", 1,
                                                      {{choose(kCu, "ctp-2", "ctp-3")}}, f.app())),
              "PC0001.staleEdit");
    // 2000 distinct edits are one request; the untouched product stays in the answer.
    auto all = product_market_data_set_provider(state, "alice", 2, most, f.app());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2001u);
    EXPECT_EQ(all->at(kCu), "ctp-2");
    EXPECT_EQ(product_market_data_current_revision(state), 3u);
}

// Every kind of change of providers: whether it changed, and what it did to the revision, the
// route entries, the caches and the notice.
TEST(ProductMarketDataState, EveryChangeOfProvidersEmptiesTheRoutesAndNotesTheChange) {
    using Change = std::function<void(RoutingApp&)>;
    struct Case {
        std::string name;
        Change change;
        bool changes;
        std::size_t entries_left;  // on each domain
        std::optional<std::string> notice_for;
    };
    const std::vector<Case> cases = {
        {"a product edit",
         [](RoutingApp& f) {
             const auto revision = product_market_data_current_revision(*f.providers);
             ASSERT_TRUE(product_market_data_set_provider(
                 *f.providers, "alice", revision, {{choose(kCu, std::nullopt, "c2")}}, f.app()));
         },
         true, 0, "alice"},
        {"a different adapter table",
         [](RoutingApp& f) {
             EXPECT_TRUE(product_market_data_set_adapter_providers(*f.providers, "alice",
                                                                   {{"vkm", "c2"}}, f.app()));
         },
         true, 0, "alice"},
        {"the same adapter table",
         [](RoutingApp& f) {
             EXPECT_FALSE(product_market_data_set_adapter_providers(*f.providers, "alice",
                                                                    {{"vkm", "c1"}}, f.app()));
         },
         false, 1, std::nullopt},
        {"a catalogue reset",
         [](RoutingApp& f) { product_market_data_clear(*f.providers, "alice", f.app()); }, true, 0,
         "alice"},
        {"the routed connection retired",
         [](RoutingApp& f) {
             product_market_data_retire_adapter(*f.providers, "VKM", "c1", "alice", f.app());
         },
         true, 0, "alice"},
        {"another connection retired, nobody signed in",
         [](RoutingApp& f) {
             product_market_data_retire_adapter(*f.providers, "vkm", "c9", std::nullopt, f.app());
         },
         true, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingApp f;
        ASSERT_TRUE(product_market_data_set_adapter_providers(*f.providers, "alice",
                                                              {{"vkm", "c1"}}, f.app()));
        seed(f);
        const auto before = observe(f);
        ASSERT_TRUE(before.cached);
        c.change(f);
        const auto after = observe(f);
        EXPECT_EQ(after.revision, before.revision + (c.changes ? 1 : 0));
        EXPECT_EQ(after.price_entries, c.entries_left);
        EXPECT_EQ(after.depth_entries, c.entries_left);
        EXPECT_EQ(after.cached, !c.changes);
        EXPECT_EQ(after.notice ? std::optional(after.notice->username) : std::nullopt,
                  c.notice_for);
        // The published keys follow the entries left.
        const auto published =
            f.providers->with_read([](const auto& t) { return t.publication.published.size(); });
        EXPECT_EQ(published, c.entries_left * 2);
    }
}

TEST(ProductMarketDataState, TheLargestRevisionRefusesEditsAndStaysWhereItIs) {
    RoutingApp f;
    f.providers->with_write([](auto& t) { t.revision = kLargest; });
    EXPECT_EQ(key_of(product_market_data_set_provider(
                  *f.providers, "alice", kLargest, {{choose(kCu, std::nullopt, "c1")}}, f.app())),
              "PC0001.unavailable");
    EXPECT_TRUE(
        product_market_data_set_adapter_providers(*f.providers, "alice", {{"vkm", "c1"}}, f.app()));
    product_market_data_clear(*f.providers, "alice", f.app());
    product_market_data_retire_adapter(*f.providers, "vkm", "c1", "alice", f.app());
    EXPECT_EQ(product_market_data_current_revision(*f.providers), kLargest);
}

TEST(ProductMarketDataState, RoutesAndPendingProvidersChangeOnlyAtThePlannedRevision) {
    RoutingApp f;
    auto& state = *f.providers;
    const ProviderSource cqg{"cqg", "cqg-1"}, ctp{"ctp", "ctp-1"};
    ProviderRouteIndex index{{{"cqg", "cqg-1", "ES"}, {"HALVO-ES"}}};
    auto before = product_market_data_install_route(state, "alice", 0, false, index, {cqg});
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty());
    before = product_market_data_install_route(state, "alice", 0, false, index, {ctp});
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (ProviderSources{cqg}));
    // Each domain keeps its own.
    EXPECT_TRUE(product_market_data_snapshot(state, "alice").depth_pending.empty());

    // Work planned before the table changed counts for nothing: the route keeps its owner, its
    // (emptied) index and its pending providers.
    ASSERT_TRUE(
        product_market_data_set_adapter_providers(state, "alice", {{"cqg", "cqg-2"}}, f.app()));
    product_market_data_ack_reconciled(state, 0, false, cqg);
    EXPECT_EQ(product_market_data_snapshot(state, "alice").price_pending,
              (ProviderSources{cqg, ctp}));
    auto stale = product_market_data_install_route(state, "bob", 0, false, index, {});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().error_key, "PC0001.staleEdit");
    state.with_read([](const auto& t) {
        EXPECT_EQ(t.price_route.owner, "alice");
        EXPECT_TRUE(t.price_route.index.empty());
    });

    product_market_data_ack_reconciled(state, 1, false, cqg);
    EXPECT_EQ(product_market_data_snapshot(state, "alice").price_pending, (ProviderSources{ctp}));
    product_market_data_ack_reconciled(state, 1, true, ctp);  // the other domain's: no change
    EXPECT_EQ(product_market_data_snapshot(state, "alice").price_pending, (ProviderSources{ctp}));
    // A retirement takes the connection out of the pending providers too (either spelling).
    product_market_data_retire_adapter(state, "CTP", "ctp-1", std::nullopt, f.app());
    EXPECT_TRUE(product_market_data_snapshot(state, "alice").price_pending.empty());
}

// A contract that a plan sends nowhere is news once: not again while the same domain's next plans
// or the other domain's send it nowhere for the same provider, again for another provider, and
// again once both domains had sent it somewhere.
TEST(ProductMarketDataState, AContractSentNowhereIsNewsOnceWhileSomeDomainStillSendsItNowhere) {
    ProductMarketDataState state;
    const ProviderSource ctp{"ctp", "ctp-1"}, vkm{"vkm", "vkm-1"};
    const UnlistedContract es_ctp{"CME\\ES\\202703", ctp}, es_vkm{"CME\\ES\\202703", vkm},
        rb_vkm{"SHFE\\rb\\202605", vkm};
    struct Plan {
        const char* what;
        bool depth;
        UnlistedContracts unlisted;
        UnlistedContracts news;
    };
    const std::vector<Plan> plans = {
        {"the first plan", false, {es_ctp}, {es_ctp}},
        {"the same plan again", false, {es_ctp}, {}},
        {"the depth's plan of the same", true, {es_ctp}, {}},
        {"a second contract", false, {es_ctp, rb_vkm}, {rb_vkm}},
        {"another provider", false, {es_vkm}, {es_vkm}},
        {"the prices sent it, the depth did not", false, {}, {}},
        {"the depth sent it too", true, {}, {}},
        {"back again", false, {es_ctp}, {es_ctp}},
    };
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan.what);
        EXPECT_EQ(product_market_data_note_unlisted(state, plan.depth, plan.unlisted), plan.news);
    }
}

}  // namespace
}  // namespace ozmira_halvo::state::metadata_state
