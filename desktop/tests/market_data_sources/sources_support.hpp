// An application with the market-data source states as start-up registers them: the window
// registry, the four subscription records, the revision state, the depth books and the two
// coordinators (without schedulers: the test takes their requests); the identities the tests
// use; and a way to move an engine's counters to their limit (which no sequence of real calls
// reaches).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator_probe.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "state/app_runtime.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"
#include "test_app.hpp"

namespace ozmira_subscriptions::domain::subscriptions::engine {

// The engine names this a friend: moves its counters next to their limit.
struct SubscriptionEngineTestAccess {
    static void set_acquire_counter(SubscriptionEngine& e, std::uint64_t v) {
        e.acquire_counter_ = v;
    }
    static void set_desired_revision(SubscriptionEngine& e, std::uint64_t v) {
        e.desired_revision_ = v;
    }
};

}  // namespace ozmira_subscriptions::domain::subscriptions::engine

namespace ozmira_halvo::test_support {

namespace md = state::marketdata_state;
using Symbols = std::vector<std::string>;

inline md::MarketDataSourceId window_panel(std::string label, std::string panel = "p1") {
    return {md::MarketDataSourceType::window, std::move(label), "dock", std::move(panel)};
}
inline md::MarketDataSourceId whole_window(std::string label) {
    return {md::MarketDataSourceType::window, std::move(label), std::nullopt, std::nullopt};
}
inline md::MarketDataSourceId task_source(std::string name = "greeks", std::string id = "options") {
    return {md::MarketDataSourceType::task, std::move(name), std::move(id), std::nullopt};
}

// Moves the record's engine counter (the acquire counter, else the desired revision) to its
// limit, through the engine's own all-or-nothing change.
enum class EngineCounter { acquire, desired_revision };
inline void exhaust(md::MarketDataSubState& state, EngineCounter counter) {
    using Access =
        ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngineTestAccess;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    state.with_write([&](md::SubscriptionRecord& record) {
        auto done = record.engine.transact(
            [&](ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine& engine)
                -> ozmira_shared::Result<void> {
                if (counter == EngineCounter::acquire)
                    Access::set_acquire_counter(engine, kMax);
                else
                    Access::set_desired_revision(engine, kMax);
                return {};
            });
        ASSERT_TRUE(done);
    });
}

inline void expect_error(const ozmira_shared::error::ApiError& e, const std::string& code,
                         const std::string& message, std::optional<std::string> key) {
    EXPECT_EQ(e.error_code, code);
    EXPECT_EQ(e.error_msg, message);
    EXPECT_EQ(e.error_key, key);
}

inline void expect_window_closed(const ozmira_shared::error::ApiError& e,
                                 const std::string& label) {
    expect_error(e, "MD2003",
                 "market-data source window '" + label + "' is closed or has been replaced",
                 "MD2003.sourceWindowClosed");
}

inline void expect_superseded(const ozmira_shared::error::ApiError& e, const std::string& source) {
    expect_error(e, "MD2003", "market-data source operation for '" + source + "' was superseded",
                 "MD2003.sourceOperationSuperseded");
}

// The states as the program's start-up registers them, in an application of their own.
struct SourcesApp {
    SourcesApp() {
        app.manage(runtime);
        app.manage(prices);
        app.manage(depth);
        app.manage(greeks);
        app.manage(surfaces);
        app.manage(revisions);
        app.manage(books);
        app.manage(contracts);
        app.manage(iv);
        app.manage(price_requests.coordinator);
        app.manage(depth_requests.coordinator);
    }

    TestApp test;
    const platform::shell::AppHandle& app = test.app;
    std::shared_ptr<state::AppRuntime> runtime = std::make_shared<state::AppRuntime>();
    std::shared_ptr<md::MarketDataSubState> prices = std::make_shared<md::MarketDataSubState>();
    std::shared_ptr<md::MarketDataDomSubState> depth =
        std::make_shared<md::MarketDataDomSubState>();
    std::shared_ptr<md::MarketDataGreeksSubState> greeks =
        std::make_shared<md::MarketDataGreeksSubState>();
    std::shared_ptr<md::MarketDataSurfaceSubState> surfaces =
        std::make_shared<md::MarketDataSurfaceSubState>();
    std::shared_ptr<md::MarketDataSourceRevisionState> revisions =
        std::make_shared<md::MarketDataSourceRevisionState>();
    std::shared_ptr<state::broker_state::MarketDataDomBookState> books =
        std::make_shared<state::broker_state::MarketDataDomBookState>();
    // A Greeks release takes the released options' points out of the implied-volatility cache.
    std::shared_ptr<state::broker_state::ContractMetadataState> contracts =
        std::make_shared<state::broker_state::ContractMetadataState>();
    std::shared_ptr<state::broker_state::IvCacheState> iv =
        std::make_shared<state::broker_state::IvCacheState>();
    PriceCoordinatorProbe price_requests;
    DepthCoordinatorProbe depth_requests;
};

}  // namespace ozmira_halvo::test_support
