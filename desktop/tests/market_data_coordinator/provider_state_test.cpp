// The provider table: edits applied as one compare-and-set, each user's choices of their own, and
// the bookkeeping of the providers that may still hold our subscriptions, which counts only at the
// revision its work was planned at.
#include <gtest/gtest.h>

#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::state::metadata_state {
namespace {

// Builds one edit from the product key, the provider its sender believes is chosen now, and the
// provider to choose. An empty expected value means no choice was seen; an empty provider clears
// the choice.
ProductMarketDataProviderEdit choose(std::string product, std::optional<std::string> expected,
                                     std::optional<std::string> provider) {
    return {std::move(product), std::move(expected), std::move(provider)};
}

// The product keys are JSON arrays held as text, so raw literals keep their quotes unescaped.
constexpr const char* kEs = R"(["halvo","CME","ES"])";
constexpr const char* kCu = R"(["halvo","SHFE","cu"])";

TEST(ProductMarketDataState, EditsApplyTogetherOrNotAtAll) {
    ProductMarketDataState state;
    const std::vector<ProductMarketDataProviderEdit> first = {choose(kEs, std::nullopt, "cqg-1"),
                                                              choose(kCu, std::nullopt, "ctp-1")};
    // A new state stands at revision 0 and holds no choices, so the batch names 0 and both edits
    // expect none.
    auto applied = product_market_data_set_provider(state, "alice", 0, first);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (ProviderChoices{{kEs, "cqg-1"}, {kCu, "ctp-1"}}));
    // The revision counts batches, not edits: two edits move it from 0 to 1.
    EXPECT_EQ(product_market_data_current_revision(state), 1u);

    struct Case {
        std::string name;
        std::uint64_t revision;
        std::vector<ProductMarketDataProviderEdit> edits;
        std::string refusal;
    };
    // Every case starts from revision 1 with ES on cqg-1 and cu on ctp-1. In the second case the
    // ES edit matches the table and only the cu edit expects ctp-9, so it shows that a matching
    // edit is held back with its neighbour. In the last case both edits match, so the repeated
    // product alone causes the refusal, under a different key from a stale edit.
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
        {"no edits", 1, {}, "PC0001.invalidRequest"},
        {"one product twice",
         1,
         {choose(kEs, "cqg-1", "a"), choose(kEs, "cqg-1", "b")},
         "PC0001.invalidRequest"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto result = product_market_data_set_provider(state, "alice", c.revision, c.edits);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_key, c.refusal);
        // Nothing of the refused edits took effect.
        EXPECT_EQ(product_market_data_snapshot(state, "alice").products,
                  (ProviderChoices{{kEs, "cqg-1"}, {kCu, "ctp-1"}}));
        // A refusal uses up no revision; the accepted batch after the loop still names 1.
        EXPECT_EQ(product_market_data_current_revision(state), 1u);
    }

    // Clearing one and changing another; another user's table is apart.
    const std::vector<ProductMarketDataProviderEdit> second = {choose(kEs, "cqg-1", std::nullopt),
                                                               choose(kCu, "ctp-1", "ctp-2")};
    ASSERT_TRUE(product_market_data_set_provider(state, "alice", 1, second));
    EXPECT_EQ(product_market_data_snapshot(state, "alice").products,
              (ProviderChoices{{kCu, "ctp-2"}}));
    EXPECT_TRUE(product_market_data_snapshot(state, "bob").products.empty());
    EXPECT_EQ(product_market_data_current_revision(state), 2u);
}

TEST(ProductMarketDataState, AnAdapterTableMovesTheRevisionOnlyWhenItChanged) {
    ProductMarketDataState state;
    EXPECT_TRUE(product_market_data_set_adapter_providers(state, "alice", {{"cqg", "cqg-1"}}));
    // The result tells whether the stored table changed, so the same table sent again gives false.
    EXPECT_FALSE(product_market_data_set_adapter_providers(state, "alice", {{"cqg", "cqg-1"}}));
    EXPECT_EQ(product_market_data_current_revision(state), 1u);
    // The table equals alice's but is new for bob, so it counts as a change. One revision serves
    // all users: his edit moves it from 1 to 2.
    EXPECT_TRUE(product_market_data_set_adapter_providers(state, "bob", {{"cqg", "cqg-1"}}));
    EXPECT_EQ(product_market_data_current_revision(state), 2u);
    EXPECT_EQ(product_market_data_snapshot(state, "alice").adapters,
              (ProviderChoices{{"cqg", "cqg-1"}}));
}

TEST(ProductMarketDataState, PendingProvidersChangeOnlyAtThePlannedRevision) {
    ProductMarketDataState state;
    const ProviderSource cqg{"cqg", "cqg-1"}, ctp{"ctp", "ctp-1"};
    // The flag picks the domain, false for price and true for depth. Success returns the providers
    // that were pending before this install, here none. Installing leaves the revision alone, so
    // the second install can name 0 too.
    auto before = product_market_data_install_route(state, 0, false, {cqg});
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty());
    before = product_market_data_install_route(state, 0, false, {ctp});
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (ProviderSources{cqg}));
    // Each domain keeps its own.
    EXPECT_TRUE(product_market_data_snapshot(state, "alice").depth_pending.empty());

    // An acknowledgement planned before the table changed counts for nothing.
    ASSERT_TRUE(product_market_data_set_adapter_providers(state, "alice", {{"cqg", "cqg-2"}}));
    // The adapter table moved the revision to 1, so this acknowledgement at 0 is ignored and cqg
    // stays pending beside ctp. A stale install, by contrast, returns an error.
    product_market_data_ack_reconciled(state, 0, false, cqg);
    EXPECT_EQ(product_market_data_snapshot(state, "alice").price_pending,
              (ProviderSources{cqg, ctp}));
    auto stale = product_market_data_install_route(state, 0, false, {cqg});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().error_key, "PC0001.staleEdit");

    // The same acknowledgement at the current revision removes cqg and leaves ctp.
    product_market_data_ack_reconciled(state, 1, false, cqg);
    EXPECT_EQ(product_market_data_snapshot(state, "alice").price_pending, (ProviderSources{ctp}));
    // Revision 1 is current, so the domain flag alone keeps ctp pending for price.
    product_market_data_ack_reconciled(state, 1, true, ctp);  // the other domain's: no change
    EXPECT_EQ(product_market_data_snapshot(state, "alice").price_pending, (ProviderSources{ctp}));
}

}  // namespace
}  // namespace ozmira_halvo::state::metadata_state
