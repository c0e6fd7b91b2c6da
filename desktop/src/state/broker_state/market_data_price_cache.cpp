/*
 * Stamps incoming ticks, stores them as latest prices and passes them on to the bars and history
 * of charted contracts. Asking for a history is what makes a contract charted: it creates both
 * structures, seeds them from the stored price and may evict another contract. From then on every
 * tick feeds them in the same locked step. The usage order lists contracts that have a history, so
 * histories, bars and order must be added and removed together.
 */
#include "state/broker_state/market_data_price_cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "ozmira_shared/utils/date.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::broker_state {

namespace {

// NaN and infinite values are treated as missing prices.
std::optional<double> finite_price(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

}  // namespace

ChartHistory::ChartHistory() {
    ring_.reserve(kChartHistoryCapacity);
}

void ChartHistory::push(const MarketDataPrice& price) {
    const auto& stamps = price.latency;
    if (!stamps.chart_timestamp_ms || !stamps.chart_sequence) return;
    // A chart time beyond the signed range would be negative as a point's time.
    if (*stamps.chart_timestamp_ms == 0 ||
        *stamps.chart_timestamp_ms >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return;
    const auto timestamp = static_cast<std::int64_t>(*stamps.chart_timestamp_ms);
    // The last price needs its availability flag as well as a finite value; bid and offer need
    // only be present and finite.
    const std::optional<double> last =
        price.last_price_available ? finite_price(price.last_price) : std::nullopt;
    const auto bid = finite_price(price.bid_price);
    const auto offer = finite_price(price.offer_price);
    if (!last && !bid && !offer) return;
    // A true result means the sequence was refused. The fence is advanced only after the other
    // checks, so a tick without a usable price does not use up its sequence.
    if (fence_.advance_fence(ozmira_runtime_safety::FenceValue::Unsigned(*stamps.chart_sequence)))
        return;
    if (!ring_.empty()) {
        ChartHistoryPoint& newest = at(ring_.size() - 1);
        // Whole seconds are compared: 12300 and 12900 ms share second 12 and merge, while 13000 ms
        // starts a new point. When merging, a price the tick lacks keeps its earlier value.
        if (newest.timestamp / 1000 == timestamp / 1000) {
            newest.timestamp = timestamp;
            newest.sequence = *stamps.chart_sequence;
            if (last) newest.last_price = last;
            if (bid) newest.bid_price = bid;
            if (offer) newest.offer_price = offer;
            return;
        }
    }
    const ChartHistoryPoint point{last, bid, offer, timestamp, *stamps.chart_sequence};
    if (ring_.size() < kChartHistoryCapacity) {
        ring_.push_back(point);
        return;
    }
    // Full: the oldest point gives way.
    ring_[head_] = point;
    // After the first overwrite, slot 0 holds the newest point and head_ is 1. Index 14999 then
    // maps to (1 + 14999) % 15000 = 0, so the newest point is still found at the last index.
    head_ = (head_ + 1) % ring_.size();
}

std::vector<ChartHistoryPoint> ChartHistory::points() const {
    std::vector<ChartHistoryPoint> out;
    out.reserve(ring_.size());
    // An empty ring never enters the loop, so the modulo by its size is not reached with zero.
    for (std::size_t i = 0; i < ring_.size(); ++i) out.push_back(ring_[(head_ + i) % ring_.size()]);
    return out;
}

PriceApplyResult MarketDataPriceCache::price_cache_apply_tick(
    MarketDataPrice tick, std::optional<std::uint8_t> tick_decimals) {
    if (tick.trading_day)
        tick.trading_day = ozmira_shared::utils::date::normalize_date_only(*tick.trading_day);

    std::unique_lock lock(mutex_);
    auto entry = prices_.find(std::string_view(tick.contract_id));
    if (tick.latency.backend_received_ms) {
        std::uint64_t previous_time = 0;
        std::uint64_t previous_sequence = 0;
        if (entry != prices_.end()) {
            previous_time = entry->second.price.latency.chart_timestamp_ms.value_or(0);
            previous_sequence = entry->second.price.latency.chart_sequence.value_or(0);
        }
        // With a previous chart time of 5000, a tick received at 4800 is stamped 5000 and one
        // received at 5200 is stamped 5200.
        tick.latency.chart_timestamp_ms =
            std::max(*tick.latency.backend_received_ms, previous_time);
        // A contract's first tick gets sequence 1. At the largest value the sequence stays put
        // instead of wrapping to 0.
        tick.latency.chart_sequence = previous_sequence == std::numeric_limits<std::uint64_t>::max()
                                          ? previous_sequence
                                          : previous_sequence + 1;
    }

    // The decimals only grow: a tick quoted with more of them than known raises them.
    std::optional<std::uint8_t> decimals;
    if (entry != prices_.end()) decimals = entry->second.price_decimals;
    bool changed = false;
    // With 2 decimals stored, a tick quoted in 4 raises them and reports a change; a later one
    // quoted in 3 leaves 4 and reports none. The first known scale also counts as a change.
    if (tick_decimals && (!decimals || *tick_decimals > *decimals)) {
        decimals = tick_decimals;
        changed = true;
    }

    if (entry != prices_.end()) {
        // Assigned over the stored copy, so that its texts reuse their room.
        entry->second.price = tick;
        entry->second.price_decimals = decimals;
    } else {
        prices_.emplace(tick.contract_id, PriceCacheEntry{tick, decimals});
    }

    // This view points into tick, so its uses must come before tick is moved into the result.
    const std::string_view id(tick.contract_id);
    if (auto bars = bars_.find(id); bars != bars_.end())
        apply_price_to_bars(bars->second, id, tick, false);
    if (auto history = histories_.find(id); history != histories_.end()) {
        history->second.push(tick);
        // A tick counts as use, so a charted contract that keeps trading stays away from the
        // eviction end even if no chart asks for it again.
        touch_locked(id);
    }
    return PriceApplyResult{std::move(tick), decimals, changed};
}

std::vector<ChartHistoryPoint> MarketDataPriceCache::chart_history_snapshot(
    std::string_view contract_id) {
    const auto id = ozmira_shared::utils::white_space::trim_white_space(contract_id);
    if (id.empty()) return {};
    // Exclusive although it looks like a read: the call may create, evict, seed and reorder.
    std::unique_lock lock(mutex_);
    auto history = histories_.find(id);
    if (history == histories_.end()) {
        // At 64 histories one eviction leaves 63, making room for the new one. The second
        // condition prevents reading the front of an empty order.
        while (histories_.size() >= kMaxChartContracts && !chart_order_.empty()) {
            const std::string evicted = std::move(chart_order_.front());
            chart_order_.pop_front();
            if (auto it = histories_.find(std::string_view(evicted)); it != histories_.end())
                histories_.erase(it);
            if (auto it = bars_.find(std::string_view(evicted)); it != bars_.end()) bars_.erase(it);
        }
        history = histories_.try_emplace(std::string(id)).first;
    }
    touch_locked(id);

    const auto latest = prices_.find(id);
    const MarketDataPrice* price = latest != prices_.end() ? &latest->second.price : nullptr;
    auto bars = bars_.find(id);
    if (bars == bars_.end()) {
        bars = bars_.emplace(std::string(id), new_chart_bar_aggregator()).first;
        // Only a new aggregator is seeded; an existing one was already given this price when the
        // tick was applied.
        if (price != nullptr) apply_price_to_bars(bars->second, id, *price, true);
    }
    // The fence refuses a price already recorded, so repeated snapshots add nothing.
    if (price != nullptr) history->second.push(*price);
    return history->second.points();
}

std::vector<Bar> MarketDataPriceCache::chart_bar_snapshot(std::string_view contract_id,
                                                          BarInterval interval) const {
    const auto id = ozmira_shared::utils::white_space::trim_white_space(contract_id);
    if (id.empty()) return {};
    // A shared lock is enough because the usage order is not touched, so reading bars alone does
    // not protect a contract from eviction.
    std::shared_lock lock(mutex_);
    const auto bars = bars_.find(id);
    if (bars == bars_.end()) return {};
    return chart_bar_series(bars->second, id, interval);
}

std::map<std::string, std::uint8_t> MarketDataPriceCache::price_decimals_snapshot() const {
    std::map<std::string, std::uint8_t> out;
    std::shared_lock lock(mutex_);
    for (const auto& [id, entry] : prices_)
        if (entry.price_decimals) out.emplace(id, *entry.price_decimals);
    return out;
}

std::optional<MarketDataPrice> MarketDataPriceCache::latest_price(
    std::string_view contract_id) const {
    std::shared_lock lock(mutex_);
    const auto entry = prices_.find(contract_id);
    if (entry == prices_.end()) return std::nullopt;
    return entry->second.price;
}

void MarketDataPriceCache::price_cache_clear() {
    // Histories must go together with the prices: the next tick's sequence restarts at 1, which
    // the fence of a surviving history would refuse.
    std::unique_lock lock(mutex_);
    prices_.clear();
    bars_.clear();
    histories_.clear();
    chart_order_.clear();
}

void MarketDataPriceCache::touch_locked(std::string_view contract_id) {
    // Skips the linear scan when the same contract is used repeatedly. Otherwise touching A in [A,
    // B, C] gives [B, C, A], and a contract not yet listed is appended.
    if (!chart_order_.empty() && chart_order_.back() == contract_id) return;
    std::string kept;
    bool found = false;
    for (auto it = chart_order_.begin(); it != chart_order_.end();) {
        if (*it == contract_id) {
            // The stored string is moved out before its slot is erased, so reordering a known
            // contract needs no new copy of its id.
            if (!found) kept = std::move(*it);
            found = true;
            it = chart_order_.erase(it);
        } else {
            ++it;
        }
    }
    chart_order_.push_back(found ? std::move(kept) : std::string(contract_id));
}

}  // namespace ozmira_halvo::state::broker_state
