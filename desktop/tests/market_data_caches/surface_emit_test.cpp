// Surface points in batches: keys pending for 250 ms of virtual time (or until 500 are pending)
// go out as one batch of the fresh points whose surface some window wants.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "caches_support.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/marketdata_services/market_data_surface_emit.hpp"

namespace {

using namespace ozmira_halvo;
using namespace std::chrono_literals;
using services::marketdata_services::emit_surface_updates;
using services::marketdata_services::queue_surface_emit;
using state::broker_state::EmitQueuePush;
using state::broker_state::IvCacheEntry;
using state::broker_state::MarketDataEmitQueueState;
using test_support::CachesApp;

const std::string kAgCalls = "SHFE\\ag\\call";
const std::string kAgPuts = "SHFE\\ag\\put";

void priced(CachesApp& f, const std::string& contract, const std::string& surface, double strike,
            double iv) {
    IvCacheEntry e;
    e.product_kind_key = surface;
    e.source = "Direct";
    e.expiry_epoch_ms = 1'780'000'000'000;
    e.strike = strike;
    e.iv = iv;
    e.last_update_ms = 1'770'000'000'000;
    e.warning_flags = 4;
    f.iv->iv_cache_upsert(contract, {strike, iv, std::nullopt, e.last_update_ms, {}}, e);
}

TEST(SurfaceEmitQueue, TheFirstKeyArmsAndTheFiveHundredthFlushes) {
    MarketDataEmitQueueState queue;
    EXPECT_TRUE(queue.emit_queue_take_surface_iv().empty());
    EXPECT_EQ(queue.emit_queue_push("K0", 500), (EmitQueuePush{true, false}));
    for (int i = 1; i < 499; ++i)
        ASSERT_EQ(queue.emit_queue_push("K" + std::to_string(i), 500), (EmitQueuePush{}));
    // A pending key again: still 499, no flush.
    EXPECT_EQ(queue.emit_queue_push("K7", 500), (EmitQueuePush{}));
    EXPECT_EQ(queue.emit_queue_push("K499", 500), (EmitQueuePush{false, true}));
    EXPECT_EQ(queue.emit_queue_take_surface_iv().size(), 500u);
    // After the immediate flush the next key arms a timed flush again.
    EXPECT_EQ(queue.emit_queue_push("K500", 500), (EmitQueuePush{true, false}));
    queue.emit_queue_clear();
    EXPECT_TRUE(queue.emit_queue_take_surface_iv().empty());
    EXPECT_EQ(queue.emit_queue_push("K501", 500), (EmitQueuePush{true, false}));
}

// One batch 250 ms after the first key: one point per contract with the values at flush time,
// grouped per wanted surface, every width null; unwanted surfaces and unpriced keys left out.
TEST(SurfaceEmit, ATimedFlushSendsTheFreshPointsOfTheWantedSurfaces) {
    CachesApp f(test_support::virtual_time_options(1'770'000'000'000));
    CachesApp::want(*f.surfaces, {kAgCalls, kAgPuts});
    f.test.block_on([&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 10; ++i) {
            priced(f, "C5000", kAgCalls, 5000, 0.20 + i * 0.01);
            queue_surface_emit(f.test.app, "C5000");
        }
        priced(f, "P4800", kAgPuts, 4800, 0.31);
        queue_surface_emit(f.test.app, "P4800");
        priced(f, "CU-C", "SHFE\\cu\\call", 70000, 0.4);  // nobody wants copper calls
        queue_surface_emit(f.test.app, "CU-C");
        queue_surface_emit(f.test.app, "never priced");
        co_await ozmira_shared::async::sleep_for(249ms);
        EXPECT_TRUE(f.pushed("trade:md:surface").empty());
        co_await ozmira_shared::async::sleep_for(2ms);
    }());
    const auto batches = f.pushed("trade:md:surface");
    ASSERT_EQ(batches.size(), 1u);
    auto batch = ozmira_shared::codec::parse_value(batches[0]);
    ASSERT_TRUE(batch);
    const auto& updates = batch->find("batch")->find("updates")->as_array();
    ASSERT_EQ(updates.size(), 2u);
    for (const auto& surface : updates) {
        const auto& points = surface.find("points")->as_array();
        ASSERT_EQ(points.size(), 1u);
        EXPECT_TRUE(points[0].find("bid_ask_width")->is_null());
        const auto key = surface.find("product_kind_key")->as_string();
        EXPECT_NEAR(points[0].find("iv")->to_double(), key == kAgCalls ? 0.29 : 0.31, 1e-12) << key;
    }
    EXPECT_NE(batches[0].find("\"backend_emitted_ms\":1770000000250"), std::string::npos)
        << batches[0];
}

TEST(SurfaceEmit, TheFiveHundredthKeyFlushesInThePushingTask) {
    CachesApp f(test_support::virtual_time_options(1'770'000'000'000));
    CachesApp::want(*f.surfaces, {kAgCalls});
    f.test.block_on([&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 500; ++i) {
            const auto contract = "C" + std::to_string(i);
            priced(f, contract, kAgCalls, 4000 + i, 0.2);
            queue_surface_emit(f.test.app, contract);
        }
        // At once, before any virtual time has passed.
        EXPECT_EQ(f.pushed("trade:md:surface").size(), 1u);
        // The timed flush armed by the first key still runs and finds nothing: no second batch.
        co_await ozmira_shared::async::sleep_for(300ms);
        EXPECT_EQ(f.pushed("trade:md:surface").size(), 1u);
        // A later key arms a new timed flush.
        queue_surface_emit(f.test.app, "C1");
        co_await ozmira_shared::async::sleep_for(300ms);
    }());
    const auto batches = f.pushed("trade:md:surface");
    ASSERT_EQ(batches.size(), 2u);
    auto first = ozmira_shared::codec::parse_value(batches[0]);
    EXPECT_EQ(
        first->find("batch")->find("updates")->as_array()[0].find("points")->as_array().size(),
        500u);
}

TEST(SurfaceEmit, NothingWantedOrALogoutInBetweenSendsNothing) {
    CachesApp f(test_support::virtual_time_options(1'770'000'000'000));
    f.test.block_on([&]() -> boost::asio::awaitable<void> {
        priced(f, "C5000", kAgCalls, 5000, 0.2);
        queue_surface_emit(f.test.app, "C5000");
        co_await ozmira_shared::async::sleep_for(300ms);
        // Wanted now, but the logout clears the pending key before the armed flush runs.
        CachesApp::want(*f.surfaces, {kAgCalls});
        queue_surface_emit(f.test.app, "C5000");
        f.emit_queue->emit_queue_clear();
        co_await ozmira_shared::async::sleep_for(300ms);
    }());
    EXPECT_TRUE(f.pushed("trade:md:surface").empty());
    // A flush with nothing pending sends nothing either.
    emit_surface_updates(f.test.app);
    EXPECT_TRUE(f.pushed("trade:md:surface").empty());
}

}  // namespace
