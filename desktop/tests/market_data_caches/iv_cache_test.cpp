// The implied-volatility cache: one entry per contract beside one point per (expiry, strike) on
// the entry's surface, a surface gone with its last point, and lookups by exact surface key.
#include <gtest/gtest.h>

#include <string>

#include "state/broker_state/iv_cache_state.hpp"

namespace {

using ozmira_halvo::state::broker_state::IvCacheEntry;
using ozmira_halvo::state::broker_state::IvCacheState;
using ozmira_halvo::state::broker_state::IvSurfaceQuote;
using ozmira_halvo::state::broker_state::SurfaceLookupMode;

constexpr std::int64_t kIvExpiryMs = 1'780'000'000'000;
constexpr std::int64_t kIvNowMs = 1'770'000'000'000;
const std::string kIvAgCalls = "SHFE\\ag\\call";

IvCacheEntry result_of(std::string surface, double strike, double iv) {
    IvCacheEntry e;
    e.product_kind_key = std::move(surface);
    e.source = "Direct";
    e.expiry_epoch_ms = kIvExpiryMs;
    e.strike = strike;
    e.iv = iv;
    e.last_update_ms = kIvNowMs;
    return e;
}

void store_result(IvCacheState& cache, const std::string& contract, const IvCacheEntry& entry) {
    cache.iv_cache_upsert(contract, {entry.strike, entry.iv, std::nullopt, kIvNowMs, {}}, entry);
}

std::optional<double> volatility_at(const IvCacheState& cache, const std::string& surface,
                                    double strike) {
    const auto found = cache.iv_cache_surface_lookup(surface, kIvExpiryMs, strike, kIvNowMs, 10'000,
                                                     SurfaceLookupMode::StrikeThenExpiry);
    if (!found) return std::nullopt;
    return found->iv;
}

TEST(IvCache, TheLaterResultOfAContractReplacesItsEntryAndItsPoint) {
    IvCacheState cache;
    EXPECT_FALSE(cache.iv_cache_entry("C5000"));
    store_result(cache, "C5000", result_of(kIvAgCalls, 5000, 0.20));
    store_result(cache, "C5000", result_of(kIvAgCalls, 5000, 0.25));
    EXPECT_EQ(cache.iv_cache_entry("C5000")->iv, 0.25);
    EXPECT_EQ(volatility_at(cache, kIvAgCalls, 5000), 0.25);
    // Interpolated only between two points: one point gives nothing at another strike.
    EXPECT_FALSE(volatility_at(cache, kIvAgCalls, 5100));
}

TEST(IvCache, RemovingAContractTakesItsPointAndAnEmptiedSurface) {
    IvCacheState cache;
    store_result(cache, "C5000", result_of(kIvAgCalls, 5000, 0.20));
    store_result(cache, "C5200", result_of(kIvAgCalls, 5200, 0.30));
    store_result(cache, "P5000", result_of("SHFE\\ag\\put", 5000, 0.22));
    const auto between = volatility_at(cache, kIvAgCalls, 5100);
    ASSERT_TRUE(between);
    EXPECT_GT(*between, 0.20);
    EXPECT_LT(*between, 0.30);

    cache.iv_cache_remove("C5200", kIvExpiryMs, 5200);
    EXPECT_FALSE(cache.iv_cache_entry("C5200"));
    EXPECT_EQ(volatility_at(cache, kIvAgCalls, 5000), 0.20);  // the surface's other point stays
    EXPECT_FALSE(volatility_at(cache, kIvAgCalls, 5100));

    cache.iv_cache_remove("P5000", kIvExpiryMs, 5000);
    EXPECT_FALSE(cache.iv_cache_surface_lookup("SHFE\\ag\\put", kIvExpiryMs, 5000, kIvNowMs, 10'000,
                                               SurfaceLookupMode::StrikeOnly));
    // Unknown contracts and keys that differ only in case change and find nothing.
    cache.iv_cache_remove("never priced", kIvExpiryMs, 5000);
    EXPECT_FALSE(volatility_at(cache, "shfe\\ag\\call", 5000));
    EXPECT_EQ(volatility_at(cache, kIvAgCalls, 5000), 0.20);
}

}  // namespace
