// Mapping one CQG real-time market data update (4 quotes: a trade, the best bid and ask, a
// settlement; 10 depth levels; one day's market values) into the contract's cached price record
// and a depth record, beside the codec's decode of the same frame, in the same run with the rounds
// interleaved, so a drift of the machine's speed falls on both alike.
//
// The mapping runs on the message the decode produced, against a price record and an id map that
// already exist, as the market-data service holds them. The allocations of the price mapping are
// counted (operator new): once the record exists an update allocates nothing beyond its texts.
//
// Prints p50 and p99 in microseconds and the mapping's p50 over the decode's. Goal: mapping at most
// 0.5x the decode time; no allocation in the price mapping per update.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "batch_samples.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace webapi = tessaro::adapters::cqg::webapi;
namespace md = tessaro::adapters::cqg::domain::marketdata;

webapi::Quote quote(std::uint32_t type, std::int64_t price, std::int64_t volume,
                    std::int64_t time) {
    webapi::Quote q;
    q.type = type;
    q.scaled_price = price;
    q.volume.emplace().significand = volume;
    q.quote_utc_time = time;
    return q;
}

webapi::ServerMsg recorded_update() {
    webapi::ServerMsg m;
    webapi::RealTimeMarketData& u = m.real_time_market_data.emplace_back();
    u.contract_id = 7;
    u.quotes.push_back(quote(0, 512'375, 3, 1'500));
    u.quotes.back().indicators = {2};
    u.quotes.push_back(quote(1, 512'350, 12, 1'501));
    u.quotes.push_back(quote(2, 512'400, 9, 1'502));
    u.quotes.push_back(quote(5, 509'500, 0, 1'503));
    u.quotes.back().indicators = {5};
    for (int i = 0; i < 10; ++i) {
        const bool bid = i % 2 == 0;
        u.quotes.push_back(
            quote(bid ? 3 : 4, 512'375 + (bid ? -25 : 25) * (i / 2 + 1), 5 + i, 1'504));
    }
    webapi::MarketValues& v = u.market_values.emplace_back();
    v.scaled_open_price = 510'000;
    v.scaled_high_price = 515'250;
    v.scaled_low_price = 509'125;
    v.scaled_last_trade_price = 512'375;
    v.scaled_yesterday_settlement = 509'500;
    v.total_volume.emplace().significand = 184'213;
    v.open_interest.emplace().significand = 2'114'001;
    v.trade_date = 20'251'219;
    u.quotes_trade_date = 20'251'219;
    return m;
}

using bench_support::Samples;
using bench_support::time_batch;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    constexpr int kBatch = 20;
    std::vector<std::byte> frame;
    if (!webapi::encode_cqg_server_msg(recorded_update(), frame)) return 1;
    const auto decoded = webapi::decode_cqg_server_msg(frame);
    if (!decoded) return 1;
    const webapi::RealTimeMarketData& message = decoded->real_time_market_data.front();

    md::MarketDataPrice price;
    price.contract_id = "CME\\ES\\202512";
    md::CqgIncrementalPriceIds ids;
    const md::CqgDepthSubscription subscription{"CME\\ES\\202512", 0.01, 0.25};
    const std::int64_t base_time = 1'767'000'000'000;
    // The record and the id exist, as in the service's cache.
    md::map_cqg_real_time_market_data(price, message, 0.01, 0.25, base_time);
    (void)md::build_cqg_dom_price(subscription, message, ids);

    Samples decode;
    Samples map_price;
    Samples map_both;
    std::uint64_t price_allocations = 0;
    std::uint64_t price_updates = 0;
    for (int r = 0; r < rounds; ++r) {
        decode.ns.push_back(time_batch(kBatch, [&] {
            auto m = webapi::decode_cqg_server_msg(frame);
            if (!m) std::abort();
        }));
        const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
        map_price.ns.push_back(time_batch(kBatch, [&] {
            md::map_cqg_real_time_market_data(price, message, 0.01, 0.25, base_time);
        }));
        price_allocations += g_allocations.load(std::memory_order_relaxed) - before;
        price_updates += kBatch;
        map_both.ns.push_back(time_batch(kBatch, [&] {
            md::map_cqg_real_time_market_data(price, message, 0.01, 0.25, base_time);
            auto depth = md::build_cqg_dom_price(subscription, message, ids);
            if (!depth) std::abort();
        }));
    }
    const double decode_p50 = decode.percentile(0.5);
    std::printf("CQG market data update: %zu bytes, %d rounds of %d\n", frame.size(), rounds,
                kBatch);
    const auto row = [&](const char* label, Samples& s) {
        const double p50 = s.percentile(0.5);
        std::printf("  %-26s p50 %8.3f us  p99 %8.3f us  over decode %.2f\n", label, p50 / 1000.0,
                    s.percentile(0.99) / 1000.0, p50 / decode_p50);
    };
    row("decode (codec)", decode);
    row("price mapping", map_price);
    row("price and depth mapping", map_both);
    std::printf(
        "  price mapping allocations per update: %.2f (its texts: trading day, timestamp)\n",
        static_cast<double>(price_allocations) / static_cast<double>(price_updates));
    return 0;
}
