// The market-data hot paths beside their bare peers, in one run. Run by hand from the bench
// preset: build/bench/bench/market_data/bench_market_data
//
// - ActiveKeys: the test every price and depth tick passes (`market_data_active_keys`), from four
//   threads while a fifth reconciles the source that holds the 200 wanted symbols (one reconcile
//   every 500 us, alternating two sets that differ in 20 symbols), beside a shared_mutex around an
//   unordered_set with a writer that replaces the set at the same pace. Half of the keys asked
//   for are wanted.
// - DomBookApply: one depth increment of 10 levels (5 a side: a removal, an insertion and three
//   volume changes each) on a book of 50 levels a side, the whole book built as the page gets it,
//   beside the same 10 updates on two bare std::map sides (and, for the record, beside those
//   updates followed by copying both sides out).
// Goal: within 1.5x of the bare forms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace {

namespace md = ozmira_halvo::state::marketdata_state;
namespace np = ozmira_shared::nats::nats_payload;
using namespace std::chrono_literals;

constexpr int kWanted = 200;
constexpr auto kReconcileEvery = 500us;

std::string symbol(int n) {
    return "SHFE\\cu\\2" + std::to_string(100000 + n);
}

// The two sets the reconciler alternates, and the keys the readers ask for (every second one is
// wanted in both sets).
struct KeyTables {
    std::vector<std::string> sets[2];
    std::vector<std::string> asked;
    KeyTables() {
        for (int n = 0; n < kWanted; ++n) {
            sets[0].push_back(symbol(n));
            sets[1].push_back(symbol(n + 20));
        }
        for (int n = 20; n < kWanted; ++n) {
            asked.push_back(symbol(n));
            asked.push_back(symbol(n + 1000));
        }
    }
};
const KeyTables& tables() {
    static const KeyTables t;
    return t;
}

class OurKeys {
public:
    OurKeys() {
        generation_ = md::market_data_acquire_source(state_, source_, std::nullopt).value();
        write();
    }
    void write() {
        const std::uint64_t revision = ++revision_;
        (void)md::market_data_reconcile_symbols(state_, source_, generation_, revision,
                                                tables().sets[revision % 2]);
    }
    bool lookup(const std::string& key) const { return md::market_data_active_keys(state_, key); }

private:
    md::MarketDataSubState state_;
    md::MarketDataSourceId source_{md::MarketDataSourceType::task, "bench", "prices", std::nullopt};
    std::uint64_t generation_ = 0;
    std::uint64_t revision_ = 0;
};

class BareKeys {
public:
    BareKeys() {
        for (int i = 0; i < 2; ++i) sets_[i] = {tables().sets[i].begin(), tables().sets[i].end()};
        write();
    }
    void write() {
        std::unique_lock lock(mutex_);
        current_ = sets_[++revision_ % 2];
    }
    bool lookup(const std::string& key) const {
        std::shared_lock lock(mutex_);
        return current_.contains(key);
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_set<std::string> sets_[2];
    std::unordered_set<std::string> current_;
    std::uint64_t revision_ = 0;
};

template <class Keys>
void BM_ActiveKeys(benchmark::State& state) {
    static Keys* keys = nullptr;
    static std::thread reconciler;
    static std::atomic<bool> stop{false};
    if (state.thread_index() == 0) {
        keys = new Keys();
        stop = false;
        reconciler = std::thread([] {
            auto next = std::chrono::steady_clock::now();
            while (!stop.load(std::memory_order_relaxed)) {
                keys->write();
                next += kReconcileEvery;
                std::this_thread::sleep_until(next);
            }
        });
    }
    const auto& asked = tables().asked;
    std::size_t at = static_cast<std::size_t>(state.thread_index()) * 37;
    std::size_t wanted = 0;
    for (auto _ : state) {
        wanted += keys->lookup(asked[at]) ? 1 : 0;
        if (++at == asked.size()) at = 0;
    }
    benchmark::DoNotOptimize(wanted);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        stop = true;
        reconciler.join();
        delete keys;
        keys = nullptr;
    }
}
BENCHMARK_TEMPLATE(BM_ActiveKeys, OurKeys)->Name("ActiveKeys/ours")->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ActiveKeys, BareKeys)->Name("ActiveKeys/bare")->Threads(4)->UseRealTime();

constexpr int kLevels = 50;

double bid_price(int n) {
    return 70000.0 - 10.0 * n;
}
double offer_price(int n) {
    return 70010.0 + 10.0 * n;
}

np::MarketDataDomPrice whole_book() {
    np::MarketDataDomPrice book;
    book.contract_id = "SHFE\\cu\\2501";
    for (int n = 0; n < kLevels; ++n) {
        book.bid_dom.push_back({static_cast<std::uint64_t>(n + 1), bid_price(n)});
        book.offer_dom.push_back({static_cast<std::uint64_t>(n + 1), offer_price(n)});
    }
    book.incremental_price_id = 1;
    return book;
}

// Two increments that undo each other, so the book keeps its 50 levels a side: each removes a
// level, inserts one and changes three volumes a side.
std::vector<np::MarketDataDomPrice> increments() {
    std::vector<np::MarketDataDomPrice> ticks(2);
    for (int i = 0; i < 2; ++i) {
        auto& t = ticks[i];
        t.contract_id = "SHFE\\cu\\2501";
        t.last_incremental_price_id = 1 + i;
        t.incremental_price_id = 2 + i;
        const bool forward = i == 0;
        t.bid_dom = {{forward ? 0u : 7u, bid_price(10)},
                     {forward ? 9u : 0u, bid_price(10) - 5.0},
                     {11u + i, bid_price(0)},
                     {12u + i, bid_price(20)},
                     {13u + i, bid_price(40)}};
        t.offer_dom = {{forward ? 0u : 8u, offer_price(10)},
                       {forward ? 6u : 0u, offer_price(10) + 5.0},
                       {14u + i, offer_price(0)},
                       {15u + i, offer_price(20)},
                       {16u + i, offer_price(40)}};
    }
    return ticks;
}

void BM_DomBookApply(benchmark::State& state) {
    ozmira_halvo::state::broker_state::MarketDataDomBookState books;
    books.dom_book_apply(whole_book());
    const auto ticks = increments();
    std::size_t i = 0;
    for (auto _ : state) {
        auto book = books.dom_book_apply(ticks[i++ & 1]);
        benchmark::DoNotOptimize(book);
    }
}
BENCHMARK(BM_DomBookApply)->Name("DomBookApply/ours");

struct BareSides {
    std::map<double, std::uint64_t> bids;
    std::map<double, std::uint64_t> offers;
    static void apply(std::map<double, std::uint64_t>& side,
                      const std::vector<np::MarketDataDomLevel>& levels) {
        for (const auto& level : levels) {
            if (level.v == 0)
                side.erase(level.p);
            else
                side.insert_or_assign(level.p, level.v);
        }
    }
};

template <bool kCopyOut>
void BM_BareMapsApply(benchmark::State& state) {
    BareSides sides;
    const auto book = whole_book();
    BareSides::apply(sides.bids, book.bid_dom);
    BareSides::apply(sides.offers, book.offer_dom);
    const auto ticks = increments();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& tick = ticks[i++ & 1];
        BareSides::apply(sides.bids, tick.bid_dom);
        BareSides::apply(sides.offers, tick.offer_dom);
        if constexpr (kCopyOut) {
            std::vector<np::MarketDataDomLevel> bids, offers;
            bids.reserve(sides.bids.size());
            offers.reserve(sides.offers.size());
            for (auto it = sides.bids.rbegin(); it != sides.bids.rend(); ++it)
                bids.push_back({it->second, it->first});
            for (const auto& [p, v] : sides.offers) offers.push_back({v, p});
            benchmark::DoNotOptimize(bids);
            benchmark::DoNotOptimize(offers);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_BareMapsApply, false)->Name("DomBookApply/bare maps");
BENCHMARK_TEMPLATE(BM_BareMapsApply, true)->Name("DomBookApply/bare maps, copied out");

}  // namespace

BENCHMARK_MAIN();
