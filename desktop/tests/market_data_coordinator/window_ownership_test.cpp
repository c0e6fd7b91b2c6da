// Window ownership of market-data sources over the real window registry: the depth acquire of a
// window source, and what a closed or replaced window gives back in each domain (the token that
// held a source decides, one reconcile request to the domain's own coordinator, the surface
// commands of the window superseded).
#include <gtest/gtest.h>

#include "../market_data_sources/sources_support.hpp"
#include "services/marketdata_services/marketdata_dom_price_service.hpp"
#include "services/marketdata_services/marketdata_greeks_service.hpp"
#include "services/marketdata_services/marketdata_price_service.hpp"
#include "services/marketdata_services/marketdata_surface_service.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"

namespace ozmira_halvo::test_support::window_ownership_tests {
namespace {

namespace mds = services::marketdata_services;
namespace mdst = state::marketdata_state;
using OwnedSymbols = std::vector<std::string>;

bool holds(const mdst::MarketDataSubState& state, const mdst::MarketDataSourceId& id) {
    const auto key = mdst::market_data_source_id_from_dto(id).value();
    return state.with_read(
        [&](const mdst::SubscriptionRecord& record) { return record.owners.contains(key); });
}

// A source held by the window incarnation (label, token) with `symbols`.
void hold(mdst::MarketDataSubState& state, const mdst::MarketDataSourceId& id, std::uint64_t token,
          const OwnedSymbols& symbols) {
    const auto generation = mdst::market_data_acquire_source(state, id, token).value();
    ASSERT_TRUE(mdst::market_data_reconcile_symbols(state, id, generation, 1, symbols));
}

void settle(mdst::MarketDataSubState& state) {
    while (auto action = mdst::market_data_begin_reconcile(state))
        ASSERT_TRUE(mdst::market_data_complete_reconcile_succeeded(state, action->action));
}

TEST(DomSourceAcquire, WindowsMustBeOpenAndTasksNeedNoWindow) {
    SourcesApp f;
    const auto main = f.runtime->next_window_generation("main");
    f.runtime->next_window_generation("closing");
    f.runtime->mark_window_closing("closing");

    const auto panel = window_panel("main");
    ASSERT_TRUE(mds::market_data_acquire_dom_source(f.app, panel));
    EXPECT_TRUE(holds(*f.depth, panel));
    EXPECT_FALSE(holds(*f.prices, panel));
    // The window's token is the registry's generation: its clean-up takes the source.
    EXPECT_FALSE(mdst::market_data_release_window_sources(*f.depth, "main", main + 1).value());
    EXPECT_TRUE(holds(*f.depth, panel));
    (void)mdst::market_data_release_window_sources(*f.depth, "main", main);
    EXPECT_FALSE(holds(*f.depth, panel));

    // A task source is no window's: no registry entry is needed.
    const auto task = task_source("dom", "ladder");
    ASSERT_TRUE(mds::market_data_acquire_dom_source(f.app, task));
    EXPECT_TRUE(holds(*f.depth, task));

    for (const std::string label : {"closing", "unknown"}) {
        SCOPED_TRACE(label);
        auto refused = mds::market_data_acquire_dom_source(f.app, window_panel(label));
        ASSERT_FALSE(refused);
        expect_error(refused.error(), "MD2003",
                     "DOM market-data source window '" + label + "' is already closed",
                     "MD2003.sourceWindowClosed");
        EXPECT_FALSE(holds(*f.depth, window_panel(label)));
    }
}

// The price and depth clean-ups, each against its own record and coordinator.
TEST(WindowSourceRelease, PriceAndDepthReleaseOnlyTheirTokenAndAskTheirOwnCoordinator) {
    struct Domain {
        std::string name;
        bool depth;
    };
    for (const Domain& d : {Domain{"price", false}, Domain{"depth", true}}) {
        SCOPED_TRACE(d.name);
        SourcesApp f;
        mdst::MarketDataSubState& own = d.depth ? *f.depth : *f.prices;
        mdst::MarketDataSubState& other = d.depth ? *f.prices : *f.depth;
        const auto release = [&](std::string_view label, std::uint64_t token) {
            return d.depth ? mds::release_dom_window_sources(f.app, label, token)
                           : mds::release_price_window_sources(f.app, label, token);
        };
        const auto asked = [&] {
            return d.depth ? f.depth_requests.take() : f.price_requests.take();
        };
        const auto other_asked = [&] {
            return d.depth ? f.price_requests.take() : f.depth_requests.take();
        };
        const auto old_panel = window_panel("chart", "p1");
        const auto new_panel = window_panel("chart", "p2");
        hold(own, old_panel, 5, {"CU2501"});
        hold(own, new_panel, 6, {"AL2502"});
        hold(other, old_panel, 5, {"ZN2503"});
        settle(own);
        settle(other);

        // A label nobody holds: success, and no coordinator is asked.
        ASSERT_TRUE(release("nobody", 5));
        EXPECT_FALSE(asked());
        EXPECT_FALSE(other_asked());

        // (chart, 5) goes; (chart, 6) stays; the other domain's record is left alone.
        ASSERT_TRUE(release("chart", 5));
        EXPECT_FALSE(holds(own, old_panel));
        EXPECT_TRUE(holds(own, new_panel));
        EXPECT_TRUE(holds(other, old_panel));
        EXPECT_TRUE(asked());
        EXPECT_FALSE(asked());  // exactly one request
        EXPECT_FALSE(other_asked());
        EXPECT_EQ(mdst::market_data_snapshot(own).desired, (mdst::SymbolSet{"AL2502"}));

        // A coordinator that has ended: the release still happened, the request is refused.
        if (d.depth)
            f.depth_requests.end_scheduler();
        else
            f.price_requests.end_scheduler();
        auto refused = release("chart", 6);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_key, "MD2003.sourceCoordinatorUnavailable");
        EXPECT_FALSE(holds(own, new_panel));
    }
}

TEST(WindowSourceRelease, SurfaceReleaseAppliesAtOnceAndSupersedesTheWindowsCommands) {
    SourcesApp f;
    const auto token = f.runtime->next_window_generation("surface");
    const auto panel = window_panel("surface");
    const auto elsewhere = window_panel("other");
    f.runtime->next_window_generation("other");
    const auto lease = mdst::market_data_source_revision(f.app, panel).value();
    const auto other_lease = mdst::market_data_source_revision(f.app, elsewhere).value();
    const OwnedSymbols keys{"CU2501"};
    ASSERT_TRUE(mdst::guarded_surface_subscribe_symbols(f.app, panel, lease, keys));
    ASSERT_TRUE(mdst::guarded_surface_subscribe_symbols(f.app, elsewhere, other_lease,
                                                        OwnedSymbols{"AL2502"}));

    ASSERT_TRUE(mds::release_surface_window_sources(f.app, "surface", token));
    EXPECT_FALSE(holds(*f.surfaces, panel));
    EXPECT_EQ(mdst::market_data_snapshot(*f.surfaces).applied, (mdst::SymbolSet{"AL2502"}));
    EXPECT_FALSE(f.price_requests.take());  // surfaces are applied here, never reconciled
    // A command of the window still running when it closed cannot bring its source back.
    auto late = mdst::guarded_surface_subscribe_symbols(f.app, panel, lease, keys);
    ASSERT_FALSE(late);
    expect_superseded(late.error(), "surface");
    EXPECT_FALSE(holds(*f.surfaces, panel));
    // The other window's commands stay current.
    EXPECT_TRUE(mdst::guarded_surface_subscribe_symbols(f.app, elsewhere, other_lease,
                                                        OwnedSymbols{"NI2503"}));
}

TEST(WindowSourceRelease, GreeksReleaseAppliesAtOnceAndKeepsOtherWindowsContracts) {
    SourcesApp f;
    auto& greeks = f.greeks->subscriptions();
    const OwnedSymbols both{"C100", "C200"}, one{"C200"};
    ASSERT_TRUE(mdst::market_data_subscribe_symbols(greeks, window_panel("options"), 3, both));
    ASSERT_TRUE(mdst::market_data_subscribe_symbols(greeks, window_panel("board"), 4, one));
    ASSERT_EQ(mdst::market_data_snapshot(greeks).applied, (mdst::SymbolSet{"C100", "C200"}));

    ASSERT_TRUE(mds::release_greeks_window_sources(f.app, "options", 3));
    EXPECT_FALSE(holds(greeks, window_panel("options")));
    EXPECT_TRUE(holds(greeks, window_panel("board")));
    EXPECT_EQ(mdst::market_data_snapshot(greeks).applied, (mdst::SymbolSet{"C200"}));
    // Nothing left for the window: still success.
    EXPECT_TRUE(mds::release_greeks_window_sources(f.app, "options", 3));
}

// The options a closed window alone wanted leave the implied-volatility cache, at the expiry and
// strike of their metadata; those another window still wants, and those whose metadata gives no
// expiry date, stay.
TEST(WindowSourceRelease, GreeksReleaseRemovesTheReleasedOptionsVolatilities) {
    SourcesApp f;
    const auto option = [](std::string date, std::optional<std::string> expiry, double strike) {
        ozmira_shared::nats::nats_payload::Contract c;
        c.contract_date = std::move(date);
        c.expiry_date = std::move(expiry);
        c.strike_price = strike;
        c.c_p = ozmira_shared::nats::nats_payload::OptionKind::call;
        return c;
    };
    f.contracts->contract_metadata_replace(state::broker_state::ContractsByProduct{
        {{"SHFE\\ag",
          {option("2606C5000", "20260525", 5000), option("2606C5200", "20260525", 5200),
           option("2606C5400", std::nullopt, 5400), option("2606C5600", "2026-05-25", 5600)}}}});
    constexpr std::int64_t kExpiry = 1'779'667'200'000;  // 2026-05-25T00:00:00Z
    const std::vector<std::string> options{"SHFE\\ag\\2606C5000", "SHFE\\ag\\2606C5200",
                                           "SHFE\\ag\\2606C5400", "SHFE\\ag\\2606C5600"};
    for (std::size_t i = 0; i < options.size(); ++i) {
        state::broker_state::IvCacheEntry entry;
        entry.product_kind_key = "SHFE\\ag\\call";
        entry.expiry_epoch_ms = kExpiry;
        entry.strike = 5000 + 200.0 * static_cast<double>(i);
        f.iv->iv_cache_upsert(options[i], {entry.strike, 0.2, std::nullopt, 0, {}}, entry);
    }
    auto& greeks = f.greeks->subscriptions();
    ASSERT_TRUE(mdst::market_data_subscribe_symbols(greeks, window_panel("options"), 3,
                                                    OwnedSymbols(options.begin(), options.end())));
    ASSERT_TRUE(mdst::market_data_subscribe_symbols(greeks, window_panel("board"), 4,
                                                    OwnedSymbols{options[1]}));
    ASSERT_TRUE(mds::release_greeks_window_sources(f.app, "options", 3));
    EXPECT_FALSE(f.iv->iv_cache_entry(options[0]));
    EXPECT_TRUE(f.iv->iv_cache_entry(options[1]));  // the board still wants it
    EXPECT_TRUE(f.iv->iv_cache_entry(options[2]));  // no expiry date to find its point by
    EXPECT_TRUE(f.iv->iv_cache_entry(options[3]));  // an expiry date not in YYYYMMDD form
}

}  // namespace
}  // namespace ozmira_halvo::test_support::window_ownership_tests
