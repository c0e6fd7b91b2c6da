// A closed window's market-data clean-up over the real states: every domain's sources of that
// window incarnation released in turn, a failing domain logged without stopping the others, and
// the registry entry removed only when all four were released (and never a reopened window's).
#include <gtest/gtest.h>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "../market_data_sources/sources_support.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/marketdata_window_cleanup.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"

namespace ozmira_halvo::test_support::window_cleanup_tests {
namespace {

namespace mds = services::marketdata_services;

// The window incarnation (label, token) holds one source in each of the four domains.
void hold_in_every_domain(SourcesApp& f, const std::string& label, std::uint64_t token) {
    const auto panel = window_panel(label);
    const Symbols symbols{"EX\\FUT\\" + std::to_string(token)};
    for (md::MarketDataSubState* state : {static_cast<md::MarketDataSubState*>(f.prices.get()),
                                          static_cast<md::MarketDataSubState*>(f.depth.get())}) {
        const auto generation = md::market_data_acquire_source(*state, panel, token).value();
        ASSERT_TRUE(md::market_data_reconcile_symbols(*state, panel, generation, 1, symbols));
    }
    ASSERT_TRUE(md::market_data_subscribe_symbols(*f.surfaces, panel, token, symbols));
    ASSERT_TRUE(
        md::market_data_subscribe_symbols(f.greeks->subscriptions(), panel, token, symbols));
}

// Which domains still hold the panel of `label`.
std::vector<std::string> holding(SourcesApp& f, const std::string& label) {
    const auto key = md::market_data_source_id_from_dto(window_panel(label)).value();
    const auto held = [&](const md::MarketDataSubState& state) {
        return state.with_read(
            [&](const md::SubscriptionRecord& record) { return record.owners.contains(key); });
    };
    std::vector<std::string> found;
    if (held(*f.prices)) found.emplace_back("price");
    if (held(*f.depth)) found.emplace_back("DOM");
    if (held(*f.surfaces)) found.emplace_back("Surface");
    if (held(f.greeks->subscriptions())) found.emplace_back("Greeks");
    return found;
}

bool clean_up(SourcesApp& f, const std::string& label, std::uint64_t generation) {
    return f.test.block_on(mds::clear_window_market_data(f.app, label, generation));
}

using Domains = std::vector<std::string>;

TEST(WindowMarketDataCleanup, ReleasesEveryDomainThenTheRegistryEntry) {
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "owning a source in every domain" : "owning nothing");
        SourcesApp f;
        const auto generation = f.runtime->next_window_generation("chart");
        if (owned) hold_in_every_domain(f, "chart", generation);
        ASSERT_EQ(f.runtime->mark_window_closing("chart"), generation);

        EXPECT_TRUE(clean_up(f, "chart", generation));
        EXPECT_EQ(holding(f, "chart"), Domains{});
        EXPECT_FALSE(f.runtime->clear_window("chart", generation)) << "the entry stayed";
        // Only the price and depth releases ask their coordinators, and only for work.
        EXPECT_EQ(f.price_requests.take(), owned);
        EXPECT_EQ(f.depth_requests.take(), owned);
    }
}

// A domain that cannot release (its engine's counter exhausted) keeps its source and the window's
// fenced entry; the domains after it are still released.
void clean_up_with_depth_failing(SourcesApp& f, std::uint64_t generation) {
    hold_in_every_domain(f, "ladder", generation);
    exhaust(*f.depth, EngineCounter::desired_revision);
    (void)f.runtime->mark_window_closing("ladder");
    EXPECT_FALSE(clean_up(f, "ladder", generation));
}

TEST(WindowMarketDataCleanup, AFailingDomainKeepsTheEntryAndStopsNoOtherDomain) {
    SourcesApp f;
    const auto generation = f.runtime->next_window_generation("ladder");
    clean_up_with_depth_failing(f, generation);
    EXPECT_EQ(holding(f, "ladder"), Domains{"DOM"});
    EXPECT_FALSE(f.runtime->live_window_generation("ladder"));
    EXPECT_TRUE(f.runtime->clear_window("ladder", generation)) << "the fenced entry went";
}

TEST(WindowMarketDataCleanup, TheFailureIsOneWarningNamingItsDomain) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "warn"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("warn");
            SourcesApp f;
            clean_up_with_depth_failing(f, f.runtime->next_window_generation("ladder"));
            return ::testing::Test::HasFailure() ? 2 : 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    std::vector<std::string> warnings;
    std::size_t start = 0;
    while (start < child.out.size()) {
        const auto end = child.out.find('\n', start);
        const auto line = child.out.substr(start, end - start);
        if (line.find("failed to clear window market-data ownership") != std::string::npos)
            warnings.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(warnings.size(), 1U) << child.out;
    EXPECT_NE(warnings[0].find("WARN"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("DOM"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("MD2003.sourceGenerationExhausted"), std::string::npos)
        << warnings[0];
}

// A window reopened under the same label before the clean-up of the old one ran: the new
// incarnation's entry and sources stay.
TEST(WindowMarketDataCleanup, AReopenedWindowKeepsItsEntryAndItsSources) {
    SourcesApp f;
    const auto old_generation = f.runtime->next_window_generation("chart");
    hold_in_every_domain(f, "chart", old_generation);
    (void)f.runtime->mark_window_closing("chart");
    const auto new_generation = f.runtime->next_window_generation("chart");
    ASSERT_NE(new_generation, old_generation);
    const auto other = window_panel("chart", "p2");
    const Symbols symbols{"EX\\FUT\\NEW"};
    ASSERT_TRUE(md::market_data_subscribe_symbols(f.greeks->subscriptions(), other, new_generation,
                                                  symbols));

    EXPECT_TRUE(clean_up(f, "chart", old_generation));
    EXPECT_EQ(holding(f, "chart"), Domains{});
    EXPECT_TRUE(md::market_data_active_keys(f.greeks->subscriptions(), "EX\\FUT\\NEW"));
    EXPECT_EQ(f.runtime->live_window_generation("chart"), new_generation);
}

}  // namespace
}  // namespace ozmira_halvo::test_support::window_cleanup_tests
