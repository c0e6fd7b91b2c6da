// The broker metadata state on its own: merges, replacements and loading marks of the live
// catalogue with their revisions, the stored catalogues, the owner, and readers racing writers.
#include "state/broker_state/broker_metadata_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ozmira_halvo::state::broker_state;
using ozmira_halvo::domain::broker_connection_dm::TessaroKind;

Product metadata_product(std::string exchange, std::string name, double tick = 0.25) {
    Product product;
    product.exchange_name = std::move(exchange);
    product.product_name = std::move(name);
    product.tick_size = tick;
    return product;
}

MetadataSnapshot metadata_catalogue(std::optional<std::string> kind, std::optional<std::string> id,
                                    bool complete) {
    MetadataSnapshot snapshot;
    snapshot.adapter_type = std::move(kind);
    snapshot.connection_id = std::move(id);
    snapshot.loading_complete = complete;
    snapshot.products = {metadata_product("CME", "ES")};
    return snapshot;
}

std::vector<std::string> live_keys(const BrokerMetadataState& state) {
    std::vector<std::string> keys;
    for (const auto& product : state.broker_metadata_live_snapshot().products)
        keys.push_back(broker_metadata_product_key(product));
    return keys;
}

TEST(BrokerMetadataState, TheLiveCatalogueChangesAndItsRevisionRisesOncePerChange) {
    struct Row {
        const char* what;
        std::function<void(BrokerMetadataState&)> steps;
        std::vector<std::string> keys;
        std::uint64_t revision;
        bool loading_complete;
    };
    const std::vector<Row> rows = {
        {"one key twice in a batch: the later stays",
         [](BrokerMetadataState& s) {
             s.broker_metadata_merge_products(
                 {metadata_product(" CME ", "ES", 1), metadata_product("CME", "ES\t", 2)});
             EXPECT_EQ(s.broker_metadata_lookup_by_key("CME\\ES")->tick_size, 2);
         },
         {"CME\\ES"},
         1,
         true},
        {"blank names on no catalogue: an empty one at revision 0",
         [](BrokerMetadataState& s) {
             s.broker_metadata_merge_products(
                 {metadata_product(" ", ""), metadata_product("", "")});
         },
         {},
         0,
         true},
        {"blank names on a catalogue change nothing",
         [](BrokerMetadataState& s) {
             s.broker_metadata_merge_products({metadata_product("CME", "ES")});
             s.broker_metadata_merge_products({metadata_product(" ", " ")});
         },
         {"CME\\ES"},
         1,
         true},
        {"an empty batch creates nothing",
         [](BrokerMetadataState& s) { s.broker_metadata_merge_products({}); },
         {},
         0,
         true},
        {"loading false twice: one change",
         [](BrokerMetadataState& s) {
             s.broker_metadata_merge_products({metadata_product("CME", "ES")});
             s.broker_metadata_set_loading_complete(false);
             s.broker_metadata_set_loading_complete(false);
         },
         {"CME\\ES"},
         2,
         false},
        {"loading false on no catalogue: revision 1",
         [](BrokerMetadataState& s) { s.broker_metadata_set_loading_complete(false); },
         {},
         1,
         false},
        {"a replacement on no catalogue: revision 1, in key order",
         [](BrokerMetadataState& s) {
             s.broker_metadata_replace_catalogue(
                 TessaroKind::cqg,
                 {metadata_product("NYMEX", "CL"), metadata_product("CME", "ES"),
                  metadata_product("", " ")},
                 std::nullopt);
         },
         {"CME\\ES", "NYMEX\\CL"},
         1,
         true},
        {"a replacement drops the old products and the old mappings",
         [](BrokerMetadataState& s) {
             s.broker_metadata_replace_catalogue(TessaroKind::vkm, {metadata_product("CME", "ES")},
                                                 EnumMappings{});
             s.broker_metadata_set_loading_complete(false);
             s.broker_metadata_replace_catalogue(TessaroKind::cqg,
                                                 {metadata_product("NYMEX", "CL")}, std::nullopt);
             EXPECT_FALSE(s.broker_metadata_enum_mappings());
             EXPECT_TRUE(s.broker_metadata_kind_is(TessaroKind::cqg));
         },
         {"NYMEX\\CL"},
         3,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        BrokerMetadataState state;
        row.steps(state);
        const auto live = state.broker_metadata_live_snapshot();
        EXPECT_EQ(live_keys(state), row.keys);
        EXPECT_EQ(live.revision, row.revision);
        EXPECT_EQ(live.loading_complete, row.loading_complete);
    }
}

TEST(BrokerMetadataState, WithoutALiveCatalogueReadersSeeNothingAndNothingLoading) {
    BrokerMetadataState state;
    const auto live = state.broker_metadata_live_snapshot();
    EXPECT_TRUE(live.products.empty());
    EXPECT_EQ(live.revision, 0U);
    EXPECT_TRUE(live.loading_complete);
    EXPECT_FALSE(live.enum_mappings);
    EXPECT_FALSE(state.broker_metadata_lookup_by_key("CME\\ES"));
    EXPECT_FALSE(state.broker_metadata_kind_is(TessaroKind::vkm));
    EXPECT_TRUE(state.broker_metadata_leg_mode_table_matches({}));
    EXPECT_FALSE(state.broker_metadata_leg_mode_table_matches({{"1", "Buy"}}));
}

TEST(BrokerMetadataState, TheKindAndTheLegModeTableAreThoseOfACompleteCatalogue) {
    BrokerMetadataState state;
    EnumMappings mappings;
    mappings.strategy_leg_contract_mode = {{"1", "Outright"}, {"2", "Spread"}};
    state.broker_metadata_replace_catalogue(TessaroKind::vkm, {metadata_product("CME", "ES")},
                                            mappings);
    EXPECT_TRUE(state.broker_metadata_kind_is(TessaroKind::vkm));
    EXPECT_FALSE(state.broker_metadata_kind_is(TessaroKind::cqg));
    EXPECT_TRUE(state.broker_metadata_leg_mode_table_matches({{"2", "Spread"}, {"1", "Outright"}}));
    EXPECT_FALSE(state.broker_metadata_leg_mode_table_matches({{"1", "Outright"}}));
    // A load under way: the previous catalogue's kind no longer counts, even once it completes.
    state.broker_metadata_set_loading_complete(false);
    EXPECT_FALSE(state.broker_metadata_kind_is(TessaroKind::vkm));
    state.broker_metadata_set_loading_complete(true);
    EXPECT_FALSE(state.broker_metadata_kind_is(TessaroKind::vkm));
}

TEST(BrokerMetadataState, OnlyCompleteCataloguesNamingTheirRouteAreStoredAndRetiredByIt) {
    BrokerMetadataState state;
    state.broker_metadata_store_catalogue(metadata_catalogue("cqg", "c2", true));
    state.broker_metadata_store_catalogue(metadata_catalogue("cqg", "c9", false));
    state.broker_metadata_store_catalogue(metadata_catalogue("cqg", std::nullopt, true));
    state.broker_metadata_store_catalogue(metadata_catalogue(std::nullopt, "c8", true));
    state.broker_metadata_store_catalogue(metadata_catalogue("ctp", "c1", true));
    state.broker_metadata_store_catalogue(metadata_catalogue("cqg", "c1", true));
    // Key order: "cqg\0c1" < "cqg\0c2" < "ctp\0c1".
    EXPECT_EQ(state.broker_metadata_catalogue_connections(),
              (std::vector<std::string>{"c1", "c2", "c1"}));
    EXPECT_TRUE(state.broker_metadata_catalogue_for({"c2", "cqg"}));
    EXPECT_FALSE(state.broker_metadata_catalogue_for({"C2", "cqg"}));
    EXPECT_FALSE(state.broker_metadata_catalogue_for({"c2", "CQG"}));

    // The owner is "cqg"/"c1": retiring another connection's catalogue leaves the live one.
    state.broker_metadata_replace_catalogue(TessaroKind::cqg, {metadata_product("CME", "ES")},
                                            std::nullopt);
    state.broker_metadata_set_owner({"c1", "cqg"});
    state.broker_metadata_remove_catalogue("cqg", "c2");
    EXPECT_FALSE(state.broker_metadata_catalogue_for({"c2", "cqg"}));
    EXPECT_TRUE(state.broker_metadata_owner_matches({"c1", "cqg"}));
    EXPECT_EQ(live_keys(state), std::vector<std::string>{"CME\\ES"});
    // Identities in another letter case are another owner.
    EXPECT_FALSE(state.broker_metadata_owner_matches({"C1", "cqg"}));
    state.broker_metadata_remove_catalogue("cqg", "C1");
    EXPECT_TRUE(state.broker_metadata_owner_matches({"c1", "cqg"}));
    state.broker_metadata_remove_catalogue("cqg", "c1");
    EXPECT_FALSE(state.broker_metadata_owner_matches({"c1", "cqg"}));
    EXPECT_TRUE(live_keys(state).empty());
    EXPECT_EQ(state.broker_metadata_live_snapshot().revision, 0U);
    EXPECT_TRUE(state.broker_metadata_catalogue_for({"c1", "ctp"}));

    state.broker_metadata_set_selected_identity(RouteIdentity{"c1", "ctp"});
    state.broker_metadata_clear();
    EXPECT_FALSE(state.broker_metadata_selected_identity());
    EXPECT_TRUE(state.broker_metadata_catalogue_connections().empty());
}

TEST(BrokerMetadataState, ReadersRacingMergesAndReplacementsSeeTheProductsOfTheIndex) {
    BrokerMetadataState state;
    std::vector<Product> catalogue;
    for (int i = 0; i < 200; ++i) catalogue.push_back(metadata_product("CME", std::to_string(i)));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int round = 0; round < 200; ++round) {
            state.broker_metadata_replace_catalogue(TessaroKind::cqg, catalogue, std::nullopt);
            state.broker_metadata_merge_products(
                {metadata_product("ICE", std::to_string(round)), metadata_product("CME", "7")});
            if (round % 10 == 0) state.broker_metadata_reset();
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            const auto live = state.broker_metadata_live_snapshot();
            // Key order, one product per key: what an index's values are.
            for (std::size_t i = 1; i < live.products.size(); ++i)
                if (!(broker_metadata_product_key(live.products[i - 1]) <
                      broker_metadata_product_key(live.products[i])))
                    ++bad;
            if (const auto product = state.broker_metadata_lookup_by_key("CME\\7"))
                if (product->product_name != "7") ++bad;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
