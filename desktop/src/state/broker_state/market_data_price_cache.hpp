// The program's memory of prices: the latest price and the price decimals of every contract that
// has delivered one, and, for the contracts a chart has asked for (at most 64, the least recently
// used giving way), a history of at most one point per second of chart time and live bars.
//
// Every accepted tick passes through `price_cache_apply_tick`, which stamps it with its chart time
// (its arrival, never earlier than the contract's previous chart time) and a per-contract chart
// sequence; the emitted price, the history points and the bars all carry the same ordering. A
// chart time therefore never goes back: after the wall clock steps back, ticks gather in the last
// second's point and bar until the clock has caught up.
//
// One reader-writer lock guards everything, so a tick, its history point, its bars and its place
// in the usage order change together for every reader. Nothing is kept on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/marketdata_dm/marketdata_dm.hpp"
#include "ozmira_runtime_safety/monotonic_fence.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "state/broker_state/contract_key_hash.hpp"
#include "state/broker_state/market_data_bar_cache.hpp"

namespace ozmira_halvo::state::broker_state {

using domain::marketdata_dm::ChartHistoryPoint;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

// Contracts with a history and bars at most.
inline constexpr std::size_t kMaxChartContracts = 64;
// Points per history: one per second of chart time, about four hours and ten minutes.
inline constexpr std::size_t kChartHistoryCapacity = 15'000;

struct PriceCacheEntry {
    MarketDataPrice price;  // the latest tick, as stamped
    std::optional<std::uint8_t> price_decimals;
};

// A contract's history: the points in a ring whose room is taken once, when the history is made,
// so that a tick never allocates for it.
class ChartHistory {
public:
    ChartHistory();

    // Records the tick's prices (each finite one it has) at its chart stamps: a tick without a
    // chart time above 0, a chart sequence or any price, or whose sequence is not above the last
    // recorded one, adds nothing. A tick in the same second as the last point updates that point.
    void push(const MarketDataPrice& price);

    std::vector<ChartHistoryPoint> points() const;
    std::size_t size() const { return ring_.size(); }

private:
    ChartHistoryPoint& at(std::size_t index) { return ring_[(head_ + index) % ring_.size()]; }

    ozmira_runtime_safety::MonotonicFence fence_;
    std::vector<ChartHistoryPoint> ring_;
    std::size_t head_ = 0;  // the oldest point once the ring is full
};

// What applying a tick gives back: the stamped copy, the contract's decimals after it and whether
// they changed.
struct PriceApplyResult {
    MarketDataPrice price;
    std::optional<std::uint8_t> price_decimals;
    bool decimals_changed = false;
};

class MarketDataPriceCache {
public:
    // Stamps and stores the tick as its contract's latest price (the contract id, untrimmed, is
    // the key); its trading day in the date-only form, dropped when it has none. With a receive
    // stamp, the chart time becomes the later of it and the previous chart time and the chart
    // sequence the previous one plus 1; without one, the tick keeps the stamps it brought.
    // `tick_decimals`: the scale the tick was quoted in; the stored decimals only ever grow.
    // A charted contract's bars and history take the tick too.
    PriceApplyResult price_cache_apply_tick(MarketDataPrice tick,
                                            std::optional<std::uint8_t> tick_decimals);

    // The contract's history, oldest first; starts the contract's history and bars (seeded with
    // its latest price) when it has none, evicting the least recently used contract beyond 64.
    // Empty for a blank id.
    std::vector<ChartHistoryPoint> chart_history_snapshot(std::string_view contract_id);

    // The contract's bars of one interval, oldest first. Never starts tracking: empty unless the
    // contract's history was asked for.
    std::vector<Bar> chart_bar_snapshot(std::string_view contract_id, BarInterval interval) const;

    // Contract id -> decimals, for every contract whose decimals are known.
    std::map<std::string, std::uint8_t> price_decimals_snapshot() const;

    // The stored latest price, the id used exactly as given.
    std::optional<MarketDataPrice> latest_price(std::string_view contract_id) const;
    // What `read` makes of the stored latest price (null when there is none), read in place under
    // the cache's lock: for a reader that needs a figure of the tick, not a copy of it.
    template <class Read>
    decltype(auto) read_latest_price(std::string_view contract_id, Read&& read) const {
        std::shared_lock lock(mutex_);
        const auto entry = prices_.find(contract_id);
        return read(entry == prices_.end() ? nullptr : &entry->second.price);
    }

    void price_cache_clear();

private:
    // Moves the contract to the most recently used end of the usage order.
    void touch_locked(std::string_view contract_id);

    mutable std::shared_mutex mutex_;
    std::deque<std::string> chart_order_;
    ContractMap<PriceCacheEntry> prices_;
    ContractMap<BarAggregator> bars_;
    ContractMap<ChartHistory> histories_;
};

}  // namespace ozmira_halvo::state::broker_state
