// The Greeks and surface visibility commands over the real source states: what each command
// leaves in a panel's Greeks set and in its two price mirrors, when the price coordinator is
// asked, and that no panel's change takes another panel's Greeks or surface points.
#include <gtest/gtest.h>

#include "api/marketdata_api/marketdata_greeks_api.hpp"
#include "api/marketdata_api/marketdata_surface_api.hpp"
#include "greeks_support.hpp"
#include "services/marketdata_services/marketdata_greeks_service.hpp"

namespace ozmira_halvo::test_support::greeks_subscriptions_tests {
namespace {

namespace api = api::marketdata_api;
namespace mds = services::marketdata_services;

const std::string kCall = "EX\\OPT\\C100";
const std::string kPut = "EX\\OPT\\P100";

dtos::marketdata_dtos::MarketDataSubRequestDto request(md::MarketDataSourceId source,
                                                       Symbols symbols) {
    return {std::move(source), std::move(symbols)};
}

md::MarketDataSourceId options_of(const md::MarketDataSourceId& id) {
    return mds::greeks_derived_source_id(id, mds::kGreeksOptionsSource);
}
md::MarketDataSourceId underlyings_of(const md::MarketDataSourceId& id) {
    return mds::greeks_derived_source_id(id, mds::kGreeksUnderlyingsSource);
}

// The price coordinator's work done: what the record wants counts as applied.
void settle_prices(md::MarketDataSubState& prices) {
    while (auto action = md::market_data_begin_reconcile(prices))
        ASSERT_TRUE(md::market_data_complete_reconcile_succeeded(prices, action->action));
}

// A result of the option, so that its removal can be seen.
void cache_point(state::broker_state::IvCacheState& iv, const std::string& contract) {
    state::broker_state::IvCacheEntry entry;
    entry.product_kind_key = contract == kPut ? "EX\\OPT\\put" : "EX\\OPT\\call";
    entry.expiry_epoch_ms = kBoardExpiryMs;
    entry.strike = 100;
    iv.iv_cache_upsert(contract, {100, 0.2, std::nullopt, 0, {}}, entry);
}

void expect_success(const ozmira_shared::Result<std::string>& answer) {
    ASSERT_TRUE(answer) << answer.error().error_msg;
    EXPECT_EQ(*answer, "success");
}

// The surface commands over the indexed board, run to their end.
using SurfaceRequest = dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto;
ozmira_shared::Result<std::string> surface_subscribe(GreeksSourcesApp& f, SurfaceRequest dto) {
    return f.test.block_on(
        api::md_surface_subscribe_symbols(f.app, std::move(dto), mds::indexed_surface_contracts));
}
ozmira_shared::Result<std::string> surface_unsubscribe(GreeksSourcesApp& f, SurfaceRequest dto) {
    return f.test.block_on(
        api::md_surface_unsubscribe_symbols(f.app, std::move(dto), mds::indexed_surface_contracts));
}

TEST(GreeksSubscribe, MirrorsTheWholeSetAndAsksTheCoordinatorOnlyForAChange) {
    GreeksSourcesApp f;
    f.runtime->next_window_generation("chain");
    const auto panel = window_panel("chain");

    expect_success(api::md_greeks_subscribe_symbols(f.app, request(panel, {kCall, " EX\\OPT "})));
    expect_success(api::md_greeks_subscribe_symbols(f.app, request(panel, {kPut})));
    EXPECT_EQ(f.greeks_symbols(panel), (Symbols{"EX\\OPT", kCall, kPut}));
    // A key of fewer than three pieces is mirrored as an option and gives no underlying.
    EXPECT_EQ(f.price_symbols(options_of(panel)), (Symbols{"EX\\OPT", kCall, kPut}));
    EXPECT_EQ(f.price_symbols(underlyings_of(panel)), (Symbols{"EX\\FUT\\2703", "EX\\FUT\\P100"}));
    EXPECT_TRUE(f.price_requests.take());

    // What the panel holds already changes nothing: the coordinator is not asked.
    settle_prices(*f.prices);
    expect_success(api::md_greeks_subscribe_symbols(f.app, request(panel, {kCall})));
    EXPECT_FALSE(f.price_requests.take());
    // Unsubscribing what it does not hold removes nothing and refreshes with what stays.
    expect_success(api::md_greeks_unsubscribe_symbols(f.app, request(panel, {"EX\\OPT\\C999"})));
    EXPECT_EQ(f.greeks_symbols(panel), (Symbols{"EX\\OPT", kCall, kPut}));
    EXPECT_FALSE(f.price_requests.take());

    expect_success(api::md_greeks_unsubscribe_symbols(f.app, request(panel, {kPut, "EX\\OPT"})));
    EXPECT_EQ(f.price_symbols(options_of(panel)), (Symbols{kCall}));
    EXPECT_EQ(f.price_symbols(underlyings_of(panel)), (Symbols{"EX\\FUT\\2703"}));
    EXPECT_TRUE(f.price_requests.take());
}

// With the coordinator gone the subscribe fails, and only what that request added goes again:
// the panel keeps the Greeks of the option it held, and its mirrors match what it keeps.
TEST(GreeksSubscribe, AFailureTakesBackOnlyTheRequestsOwnSymbols) {
    GreeksSourcesApp f;
    f.runtime->next_window_generation("chain");
    const auto panel = window_panel("chain");
    expect_success(api::md_greeks_subscribe_symbols(f.app, request(panel, {kCall})));
    f.price_requests.end_scheduler();

    auto refused = api::md_greeks_subscribe_symbols(f.app, request(panel, {kCall, kPut}));
    ASSERT_FALSE(refused);
    expect_error(refused.error(), "MD2003", "market-data service coordinator is unavailable",
                 "MD2003.sourceCoordinatorUnavailable");
    EXPECT_EQ(f.greeks_symbols(panel), (Symbols{kCall}));
    EXPECT_EQ(f.price_symbols(options_of(panel)), (Symbols{kCall}));
    EXPECT_EQ(f.price_symbols(underlyings_of(panel)), (Symbols{"EX\\FUT\\2703"}));
}

// Two panels on one option: hiding one releases its set and empties its mirrors, but only the
// option no panel holds any more loses its surface point.
TEST(GreeksVisibility, HidingOnePanelKeepsTheOtherPanelsOptionsAndPoints) {
    GreeksSourcesApp f;
    f.runtime->next_window_generation("chain");
    const auto first = window_panel("chain", "p1");
    const auto second = window_panel("chain", "p2");
    expect_success(api::md_greeks_subscribe_symbols(f.app, request(first, {kCall, kPut})));
    expect_success(api::md_greeks_subscribe_symbols(f.app, request(second, {kCall})));
    cache_point(*f.iv, kCall);
    cache_point(*f.iv, kPut);

    expect_success(api::md_greeks_set_visibility(f.app, first, false));
    EXPECT_EQ(f.greeks_symbols(first), Symbols{});
    EXPECT_EQ(f.price_symbols(options_of(first)), Symbols{});
    EXPECT_EQ(f.price_symbols(underlyings_of(first)), Symbols{});
    EXPECT_FALSE(f.iv->iv_cache_entry(kPut));
    EXPECT_TRUE(f.iv->iv_cache_entry(kCall));
    EXPECT_EQ(f.price_symbols(options_of(second)), (Symbols{kCall}));

    // Shown again, the panel has nothing until it subscribes again.
    expect_success(api::md_greeks_set_visibility(f.app, first, true));
    EXPECT_EQ(f.greeks_symbols(first), Symbols{});
    EXPECT_EQ(f.price_symbols(options_of(first)), Symbols{});

    // The last panel's unsubscribe takes the point.
    expect_success(api::md_greeks_unsubscribe_symbols(f.app, request(second, {kCall})));
    EXPECT_FALSE(f.iv->iv_cache_entry(kCall));
}

TEST(SurfaceVisibility, HidingTheSurfaceAlsoHidesTheGreeksOfTheSameSource) {
    GreeksSourcesApp f;
    f.runtime->next_window_generation("surface");
    const auto panel = window_panel("surface");
    expect_success(api::md_greeks_subscribe_symbols(f.app, request(panel, {kCall})));
    const auto lease = md::market_data_source_revision(f.app, panel).value();
    ASSERT_TRUE(
        md::guarded_surface_subscribe_symbols(f.app, panel, lease, Symbols{"EX\\OPT\\call"}));

    expect_success(api::md_surface_set_visibility(f.app, panel, true));
    EXPECT_TRUE(md::market_data_active_keys(*f.surfaces, "EX\\OPT\\call"));
    EXPECT_EQ(f.greeks_symbols(panel), (Symbols{kCall}));

    expect_success(api::md_surface_set_visibility(f.app, panel, false));
    EXPECT_FALSE(md::market_data_active_keys(*f.surfaces, "EX\\OPT\\call"));
    EXPECT_EQ(f.greeks_symbols(panel), Symbols{});
    EXPECT_EQ(f.price_symbols(options_of(panel)), Symbols{});
    EXPECT_EQ(f.price_symbols(underlyings_of(panel)), Symbols{});
}

// A surface's product kind brings its option contracts into the same source's Greeks set, and
// takes them out again; an option another panel holds keeps its point.
TEST(SurfaceSubscribe, TheProductKindsOptionsFollowTheSurface) {
    GreeksSourcesApp f;
    f.runtime->next_window_generation("surface");
    const auto panel = window_panel("surface");
    const auto board = window_panel("surface", "p2");
    const dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto calls{
        panel, {{"EX", "OPT", greeks_np::OptionKind::call}}};
    expect_success(api::md_greeks_subscribe_symbols(f.app, request(board, {kCall})));

    expect_success(surface_subscribe(f, calls));
    EXPECT_TRUE(md::market_data_active_keys(*f.surfaces, "EX\\OPT\\call"));
    EXPECT_FALSE(md::market_data_active_keys(*f.surfaces, "EX\\OPT\\put"));
    EXPECT_EQ(f.greeks_symbols(panel), (Symbols{"EX\\OPT\\202702", kCall}));
    EXPECT_EQ(f.price_symbols(options_of(panel)), (Symbols{"EX\\OPT\\202702", kCall}));
    EXPECT_EQ(f.price_symbols(underlyings_of(panel)),
              (Symbols{"EX\\FUT\\202702", "EX\\FUT\\2703"}));
    cache_point(*f.iv, kCall);
    state::broker_state::IvCacheEntry later;
    later.product_kind_key = "EX\\OPT\\call";
    later.expiry_epoch_ms = 1'803'772'800'000;  // 2027-02-28, from its contract date
    later.strike = 110;
    f.iv->iv_cache_upsert("EX\\OPT\\202702", {110, 0.2, std::nullopt, 0, {}}, later);

    expect_success(surface_unsubscribe(f, calls));
    EXPECT_FALSE(md::market_data_active_keys(*f.surfaces, "EX\\OPT\\call"));
    EXPECT_EQ(f.greeks_symbols(panel), Symbols{});
    EXPECT_EQ(f.price_symbols(options_of(panel)), Symbols{});
    EXPECT_FALSE(f.iv->iv_cache_entry("EX\\OPT\\202702"));
    EXPECT_TRUE(f.iv->iv_cache_entry(kCall)) << "the board still holds it";
}

// A surface request without items answers before its source is looked at; with one, the same
// closed window is refused.
TEST(SurfaceSubscribe, AnEmptyRequestAnswersWithoutAdmittingItsSource) {
    GreeksSourcesApp f;
    f.runtime->next_window_generation("closing");
    (void)f.runtime->mark_window_closing("closing");
    const dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto empty{window_panel("closing"), {}};
    auto one = empty;
    one.items.push_back({"EX", "OPT", greeks_np::OptionKind::call});
    using Command = ozmira_shared::Result<std::string> (*)(GreeksSourcesApp&, SurfaceRequest);
    for (const auto& [name, command] :
         {std::pair<std::string, Command>{"subscribe", &surface_subscribe},
          std::pair<std::string, Command>{"unsubscribe", &surface_unsubscribe}}) {
        SCOPED_TRACE(name);
        expect_success(command(f, empty));
        auto refused = command(f, one);
        ASSERT_FALSE(refused);
        expect_window_closed(refused.error(), "closing");
    }
    EXPECT_FALSE(md::market_data_active_keys(*f.surfaces, "EX\\OPT\\call"));
}

// Every command admits its source first: a closed window or a malformed id changes nothing.
TEST(GreeksCommands, ASourceThatIsNotAdmittedChangesNothing) {
    GreeksSourcesApp f;
    f.runtime->next_window_generation("closing");
    (void)f.runtime->mark_window_closing("closing");
    const md::MarketDataSourceId half{md::MarketDataSourceType::window, "chain", "dock",
                                      std::nullopt};
    f.runtime->next_window_generation("chain");
    using Command = std::function<ozmira_shared::Result<std::string>(md::MarketDataSourceId)>;
    const std::vector<std::pair<std::string, Command>> commands = {
        {"subscribe",
         [&](auto id) { return api::md_greeks_subscribe_symbols(f.app, request(id, {kCall})); }},
        {"unsubscribe",
         [&](auto id) { return api::md_greeks_unsubscribe_symbols(f.app, request(id, {kCall})); }},
        {"greeks visibility",
         [&](auto id) { return api::md_greeks_set_visibility(f.app, id, false); }},
        {"surface visibility",
         [&](auto id) { return api::md_surface_set_visibility(f.app, id, false); }},
    };
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        auto closed = command(window_panel("closing"));
        ASSERT_FALSE(closed);
        expect_window_closed(closed.error(), "closing");
        auto malformed = command(half);
        ASSERT_FALSE(malformed);
        EXPECT_EQ(malformed.error().error_code, "MD3002");
    }
    EXPECT_FALSE(md::market_data_active_keys(f.greeks->subscriptions(), kCall));
    EXPECT_FALSE(f.price_requests.take());
}

}  // namespace
}  // namespace ozmira_halvo::test_support::greeks_subscriptions_tests
