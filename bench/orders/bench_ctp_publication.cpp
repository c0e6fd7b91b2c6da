// The CTP order publication's texts, in the same run as their bare peer. Run by hand:
//     build/<dir>/bench/orders/bench_ctp_publication
//
// - CtpUpdatesAndFills: 10,000 order updates and 10,000 fill events of a registry, each built from
//   the registry's entry (the "ctp:" and "ctp-fill:" ids, the price text, the display day) and
//   written with the session's target first.
// - BareTargetedWrites: the same 10,000 orders and fills, built once outside the loop, written by
//   the shared event writers the VKM and CQG workers publish through.
// Goal: the CTP texts within 1.5 times the bare writes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/orders/publication.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "api/events/event_writers.hpp"
#include "ctp_bench_orders.hpp"

namespace {
namespace orders = tessaro::adapters::ctp::domain::orders;
namespace writers = tessaro::api::events::event_writers;

constexpr int kOrders = 10000;

struct PublicationInput {
    orders::CtpOrderRegistry registry;
    std::vector<std::string> references;
};

const PublicationInput& publication_input() {
    static const PublicationInput input = [] {
        PublicationInput made;
        auto registry = orders::new_ctp_order_registry("ctp-1", "8001234", "20260105", "99");
        made.registry = std::move(*registry);
        made.registry.target = {"ctp", "ctp-1", 7};
        for (int i = 0; i < kOrders; ++i) {
            std::string reference = "client-" + std::to_string(i);
            // Sent, then reported numbered and part traded, then its fill applied.
            orders::CtpOrderRecord record = ctp_bench_orders::bench_ctp_order(i);
            orders::CtpOrderRecord sent = record;
            sent.exchange_order_id.clear();
            sent.native_status = 'a';
            (void)orders::register_ctp_order(made.registry, reference, sent);
            record.native_status = '1';
            record.traded_volume = 1;
            (void)orders::apply_ctp_order_event(made.registry, record);
            const orders::CtpTradeRecord fill = ctp_bench_orders::bench_ctp_fill(record, i);
            (void)orders::apply_ctp_trade_event(made.registry, fill);
            made.registry.pending_fills.push_back({reference, fill});
            made.references.push_back(std::move(reference));
        }
        return made;
    }();
    return input;
}

void CtpUpdatesAndFills(benchmark::State& state) {
    const PublicationInput& input = publication_input();
    // The session dates every update and fill it publishes with the time of publication.
    const std::string published_at = orders::ctp_timestamp_text_at(1798592400000);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& reference : input.references) {
            auto update =
                orders::serialize_ctp_order_update(input.registry, reference, published_at);
            if (!update) {
                state.SkipWithError("an update was refused");
                return;
            }
            bytes += update->size();
        }
        for (const auto& pending : input.registry.pending_fills) {
            auto fill = orders::serialize_ctp_fill_event(input.registry, pending, published_at);
            if (!fill) {
                state.SkipWithError("a fill was refused");
                return;
            }
            bytes += fill->size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kOrders);
}

void BareTargetedWrites(benchmark::State& state) {
    const PublicationInput& input = publication_input();
    std::vector<ozmira_shared::nats::nats_payload::Order> built_orders;
    std::vector<ozmira_shared::nats::nats_payload::TradeFill> built_fills;
    for (const std::string& reference : input.references) {
        const orders::CtpOrderEntry& entry = input.registry.orders.at(reference);
        built_orders.push_back(orders::build_ctp_order_update(
            "ctp-1", "8001234", reference, entry.order, entry.progress, entry.average_fill_price));
    }
    for (const auto& pending : input.registry.pending_fills)
        built_fills.push_back(*orders::build_ctp_fill_event(
            "ctp-1", "8001234", pending.order_reference, pending.fill, "20260105"));
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& order : built_orders)
            bytes += writers::serialize_targeted_order(order)->size();
        for (const auto& fill : built_fills)
            bytes += writers::serialize_targeted_trade_fill(fill)->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kOrders);
}

BENCHMARK(CtpUpdatesAndFills)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BareTargetedWrites)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
