// An application holding the market-data caches and their neighbours (contract metadata, the
// subscription states, the Greeks work queue without its workers), with a recorder in place of
// the web views; a runtime of real threads, or of none in virtual time for the timed flush.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../event_intake/intake_support.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_emit_queue_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"

namespace ozmira_halvo::test_support {

namespace caches_bs = state::broker_state;
namespace caches_md = state::marketdata_state;

// A runtime without threads whose clocks move only in virtual time (auto-advanced whenever every
// task waits), the wall clock starting at `start_unix_ms`.
inline ozmira_shared::async::RuntimeOptions virtual_time_options(std::uint64_t start_unix_ms) {
    // Both clocks are built on this one object: it is the runtime's `.clock` and also the base
    // handed to the wall clock, so elapsed time and wall time come from a single source and cannot
    // be advanced separately.
    auto steady = std::make_shared<ozmira_shared::async::VirtualClock>();
    steady->set_auto_advance(true);
    // Only the worker count is zero; one blocking thread is still asked for.
    return {.worker_threads = 0,
            .blocking_threads = 1,
            .clock = steady,
            .wall_clock =
                std::make_shared<ozmira_shared::async::VirtualWallClock>(steady, start_unix_ms)};
}

// Fixture whose public pointers name the same state objects that the application is given, so a
// test can prepare a cache through a member, run code that takes only `test.app`, and read the
// effect back through that member. Both constructors register the same set.
struct CachesApp {
    // The body runs after the default member initialisers below, so every pointer is already
    // filled when it is registered.
    CachesApp() { register_all(); }
    explicit CachesApp(ozmira_shared::async::RuntimeOptions options) : test(std::move(options)) {
        register_all();
    }

    // Makes the contracts wanted by a task source of the subscription record.
    static void want(caches_md::MarketDataSubState& record, const std::vector<std::string>& keys) {
        // The id is the same on every call, so two calls for one record speak as one source, not
        // as two.
        const caches_md::MarketDataSourceId task{caches_md::MarketDataSourceType::task, "test",
                                                 "caches", std::nullopt};
        const auto generation = caches_md::market_data_acquire_source(record, task, std::nullopt);
        // A failed ASSERT returns from `want` alone and the calling test runs on; here it also
        // keeps an empty `generation` from being dereferenced on the next line.
        ASSERT_TRUE(generation);
        // This sets what is wanted, not what is applied: a test that needs the keys applied must
        // still begin and complete a reconcile on the record.
        ASSERT_TRUE(caches_md::market_data_reconcile_symbols(record, task, *generation, 1, keys));
    }

    // The pushes on `topic`, in order.
    std::vector<std::string> pushed(const std::string& topic) {
        // Repeats are kept and a topic without pushes gives an empty vector: from (a, 1), (b, 2),
        // (a, 3), asking for a returns 1, 3.
        std::vector<std::string> found;
        for (const auto& [t, json] : recorder->snapshot())
            if (t == topic) found.push_back(json);
        return found;
    }

    // Declared first, so it is built before the state objects and destroyed after the fixture has
    // let go of its own pointers to them.
    TestApp test;
    std::shared_ptr<PushRecorder> recorder = std::make_shared<PushRecorder>();
    std::shared_ptr<caches_bs::ContractMetadataState> contracts =
        std::make_shared<caches_bs::ContractMetadataState>();
    std::shared_ptr<caches_bs::BrokerMetadataState> products =
        std::make_shared<caches_bs::BrokerMetadataState>();
    std::shared_ptr<caches_bs::MarketDataPriceCache> prices =
        std::make_shared<caches_bs::MarketDataPriceCache>();
    std::shared_ptr<caches_bs::MarketDataDomBookState> books =
        std::make_shared<caches_bs::MarketDataDomBookState>();
    std::shared_ptr<caches_bs::IvCacheState> iv = std::make_shared<caches_bs::IvCacheState>();
    std::shared_ptr<caches_bs::MarketDataEmitQueueState> emit_queue =
        std::make_shared<caches_bs::MarketDataEmitQueueState>();
    std::shared_ptr<caches_md::MarketDataSubState> price_subscriptions =
        std::make_shared<caches_md::MarketDataSubState>();
    std::shared_ptr<caches_md::MarketDataDomSubState> depth_subscriptions =
        std::make_shared<caches_md::MarketDataDomSubState>();
    std::shared_ptr<caches_md::MarketDataGreeksSubState> greeks =
        std::make_shared<caches_md::MarketDataGreeksSubState>();
    std::shared_ptr<caches_md::MarketDataSurfaceSubState> surfaces =
        std::make_shared<caches_md::MarketDataSurfaceSubState>();
    // The queue takes the default values of its config; no test options reach it.
    std::shared_ptr<services::marketdata_services::GreeksWorkQueueState> greeks_queue =
        std::make_shared<services::marketdata_services::GreeksWorkQueueState>(
            services::marketdata_services::GreeksWorkQueueConfig{});

private:
    void register_all() {
        // What the application gets is the bus made by the recorder, while `pushed` reads from the
        // recorder itself.
        test.app.manage(recorder->bus(recorder));
        test.app.manage(contracts);
        test.app.manage(products);
        test.app.manage(prices);
        test.app.manage(books);
        test.app.manage(iv);
        test.app.manage(emit_queue);
        test.app.manage(price_subscriptions);
        test.app.manage(depth_subscriptions);
        test.app.manage(greeks);
        test.app.manage(surfaces);
        test.app.manage(greeks_queue);
    }
};

}  // namespace ozmira_halvo::test_support
