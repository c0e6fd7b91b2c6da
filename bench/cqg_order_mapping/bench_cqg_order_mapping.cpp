// Mapping one CQG order status (a working stop-limit order with its contract metadata, a comment
// and a fill figure) to the canonical order and completing it from the snapshot cache holding
// 10,000 orders, beside the codec's decode of the same status bytes, in the same run with the
// rounds interleaved, so a drift of the machine's speed falls on both alike.
//
// Prints p50 and p99 in microseconds and the mapping's p50 over the decode's. Goal: mapping and
// hydration at most 1x the decode time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/cqg/domain/orders/order_dm.hpp"
#include "adapters/cqg/state/orders/order_fill_cache.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "batch_samples.hpp"

namespace {

namespace webapi = tessaro::adapters::cqg::webapi;
namespace dm = tessaro::adapters::cqg::domain;
namespace st = tessaro::adapters::cqg::state::orders;

webapi::ServerMsg recorded_status() {
    webapi::ServerMsg m;
    webapi::OrderStatus& s = m.order_statuses.emplace_back();
    s.order_id = "1823456789";
    s.chain_order_id = "1823456700";
    s.exec_order_id = "EX-88123";
    s.status = 3;
    s.account_id = 160'001;
    s.entered_by_user = "trader.one";
    s.status_utc_timestamp = {1'767'000'005, 125'000'000};
    s.submission_utc_timestamp = {1'767'000'000, 0};
    s.avg_fill_price_correct = 5123.25;
    s.fill_qty.emplace().significand = 2;
    s.remaining_qty.emplace().significand = 3;
    webapi::ContractMetadata& md = s.contract_metadata.emplace_back();
    md.contract_id = 7;
    md.contract_symbol = "EPH26";
    md.correct_price_scale = 0.01;
    md.tick_size = 0.25;
    md.instrument_group_name = "CME";
    webapi::Order& o = s.order.emplace();
    o.contract_id = 7;
    o.cl_order_id = "ozm-0000001234";
    o.side = 1;
    o.order_type = 4;
    o.duration = 1;
    o.scaled_limit_price = 512'375;
    o.scaled_stop_price = 512'300;
    o.qty.emplace().significand = 5;
    o.open_close_instruction = 1;
    o.speculation_type = 1;
    o.when_utc_timestamp.emplace() = {1'767'000'000, 0};
    o.user_attributes = dm::orders::build_cqg_order_comment(std::string("roll"));
    return m;
}

using bench_support::Samples;
using bench_support::time_batch;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    constexpr int kBatch = 20;
    std::vector<std::byte> frame;
    if (!webapi::encode_cqg_server_msg(recorded_status(), frame)) return 1;
    const auto decoded = webapi::decode_cqg_server_msg(frame);
    if (!decoded) return 1;
    const webapi::OrderStatus& status = decoded->order_statuses.front();

    const dm::metadata::CqgContractsById contracts;
    const dm::accounts::CqgAccountDirectory accounts = {{160'001, "FUT-160001"}};
    st::CqgOrderFillCache cache;
    // 10,000 orders held, this one among them, as a busy session holds them.
    for (int i = 0; i < 10'000; ++i) {
        st::Order held;
        held.trader_account = "FUT-160001";
        held.client_order_id = "ozm-" + std::to_string(1'000'000 + i);
        held.contract_id = "CME\\EP\\202603";
        (void)st::hydrate_cqg_trade_order(cache, std::move(held));
    }
    const auto map_and_hydrate = [&] {
        auto mapped =
            dm::orders::map_cqg_order_status(status, contracts, accounts, "ozm-0000001234");
        if (!mapped) std::abort();
        st::Order order = st::hydrate_cqg_trade_order(cache, std::move(mapped->order));
        if (!order.lots) std::abort();
    };
    map_and_hydrate();

    Samples decode;
    Samples mapping;
    for (int r = 0; r < rounds; ++r) {
        decode.ns.push_back(time_batch(kBatch, [&] {
            auto m = webapi::decode_cqg_server_msg(frame);
            if (!m) std::abort();
        }));
        mapping.ns.push_back(time_batch(kBatch, map_and_hydrate));
    }
    const double decode_p50 = decode.percentile(0.5);
    std::printf("CQG order status: %zu bytes, %d rounds of %d, %zu snapshots held\n", frame.size(),
                rounds, kBatch, cache.order_snapshots.size());
    const auto row = [&](const char* label, Samples& s) {
        const double p50 = s.percentile(0.5);
        std::printf("  %-26s p50 %8.3f us  p99 %8.3f us  over decode %.2f\n", label, p50 / 1000.0,
                    s.percentile(0.99) / 1000.0, p50 / decode_p50);
    };
    row("decode (codec)", decode);
    row("map and hydrate", mapping);
    return 0;
}
