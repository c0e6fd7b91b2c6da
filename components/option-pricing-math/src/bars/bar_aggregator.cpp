/*
 * Turns a contract's ticks into price bars at six interval lengths at once, keeping a bounded
 * history for each. A tick is first checked on its own, then against the last accepted tick of its
 * contract, and only then do bars change, so a refused tick leaves the state as it was. In each
 * series the tick either updates the newest bar or closes it and opens another, and the caller
 * gets copies of the bars touched. Bars close only through the arrival of a later tick; no clock
 * is read here.
 */
#include "ozmira_options_engine_math/bars/bar_aggregator.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_options_engine_math::bars::bar_aggregator {

namespace {

using ozmira_shared::Err;
using namespace tick_errors;

// The lengths of the intervals, in code order.
constexpr std::array<std::int64_t, kBarIntervals.size()> kIntervalLengths{
    1'000, 60'000, 300'000, 600'000, 900'000, 1'800'000};

// Integer division drops the remainder, so buckets align to time zero and not to the first tick:
// 1'234'567 in a one-minute series gives 20 * 60'000 = 1'200'000.
std::int64_t bucket_start(std::int64_t timestamp, BarInterval interval) noexcept {
    const std::int64_t length = interval_millis(interval);
    return timestamp / length * length;  // timestamps are not negative
}

// Whether `timestamp` falls in the bucket of `bar`, whose start is a multiple of the interval's
// length: the bucket_start comparison without its division, which every tick of a live bar would
// pay six times over. Both times are not negative, so the difference cannot overflow.
bool in_bucket(const Bar& bar, std::int64_t timestamp) noexcept {
    // A bar's interval is always one of the six.
    return timestamp >= bar.start_ms &&
           timestamp - bar.start_ms < kIntervalLengths[static_cast<std::size_t>(bar.interval)];
}

// The return after the switch covers a value outside the enumeration; with no default label, a
// compiler can still warn about a missing case.
std::string_view reason_text(InvalidTickReason reason) noexcept {
    switch (reason) {
        case InvalidTickReason::BlankContract:
            return "contract_id must not be empty";
        case InvalidTickReason::NegativeTime:
            return "event_timestamp_ms must not be negative";
        case InvalidTickReason::NonFinitePrice:
            return "price must be finite";
        case InvalidTickReason::BadVolume:
            return "volume must be finite and non-negative";
    }
    return "invalid";
}

// Returns the first rule broken, in the order tested, or nothing for a valid tick. Negative prices
// pass, and so does a tick without volume.
std::optional<InvalidTickReason> invalid(const BarTick& tick) {
    // Trimming serves this test alone: ingest looks up and stores the id with its white space.
    if (ozmira_shared::utils::white_space::trim_white_space(tick.contract_id).empty()) {
        return InvalidTickReason::BlankContract;
    }
    if (tick.event_timestamp_ms < 0) return InvalidTickReason::NegativeTime;
    if (!std::isfinite(tick.price)) return InvalidTickReason::NonFinitePrice;
    // The finiteness test is needed beside the sign test because NaN < 0.0 is false.
    if (tick.volume && (!std::isfinite(*tick.volume) || *tick.volume < 0.0)) {
        return InvalidTickReason::BadVolume;
    }
    return std::nullopt;
}

}  // namespace

// A value outside the enumeration falls back to one second, so bucket_start never divides by zero.
std::int64_t interval_millis(BarInterval interval) noexcept {
    const auto at = static_cast<std::size_t>(interval);
    return at < kIntervalLengths.size() ? kIntervalLengths[at] : kIntervalLengths[0];
}

std::string_view to_string(BarInterval interval) noexcept {
    switch (interval) {
        case BarInterval::OneSecond:
            return "1s";
        case BarInterval::OneMinute:
            return "1m";
        case BarInterval::FiveMinutes:
            return "5m";
        case BarInterval::TenMinutes:
            return "10m";
        case BarInterval::FifteenMinutes:
            return "15m";
        case BarInterval::ThirtyMinutes:
            return "30m";
    }
    return "1s";
}

std::string_view to_string(PriceBasis basis) noexcept {
    switch (basis) {
        case PriceBasis::LastTrade:
            return "last trade";
        case PriceBasis::Bid:
            return "bid";
        case PriceBasis::Offer:
            return "offer";
        case PriceBasis::Mid:
            return "mid quote";
    }
    return "last trade";
}

// std::visit needs an overload for each alternative, so a new error kind without its text here
// does not compile.
std::string to_string(const BarTickError& error) {
    struct Text {
        std::string operator()(const InvalidTick& e) const {
            return "invalid tick: " + std::string(reason_text(e.reason));
        }
        std::string operator()(const StaleSequence& e) const {
            return "stale sequence " + std::to_string(e.sequence) + "; last accepted sequence is " +
                   std::to_string(e.last_accepted);
        }
        std::string operator()(const StaleTimestamp& e) const {
            return "stale timestamp " + std::to_string(e.timestamp) +
                   "; last accepted timestamp is " + std::to_string(e.last_accepted);
        }
        std::string operator()(const BasisMismatch& e) const {
            return "price basis " + std::string(to_string(e.basis)) +
                   " does not match last accepted basis " + std::string(to_string(e.last_accepted));
        }
        std::string operator()(const VolumeOverflow&) const {
            return "tick volume would overflow a live bar volume";
        }
    };
    return std::visit(Text{}, error);
}

ozmira_shared::Result<BarAggregator, BarConfigError> BarAggregator::create(std::size_t max_bars) {
    // The limit counts the live bar too, and ingest reads the newest bar right after trimming, so
    // a series must be able to hold at least one.
    if (max_bars == 0) return Err(BarConfigError{"max_bars must be greater than 0"});
    return BarAggregator(max_bars);
}

// Null means no tick of this contract was accepted. The pointer leads into the aggregator's own
// storage, so later ticks change what it shows. The interval is used directly as an index and must
// be one of the six.
const BarSeries* BarAggregator::series(std::string_view contract_id, BarInterval interval) const {
    const auto it = contracts_.find(contract_id);
    if (it == contracts_.end()) return nullptr;
    return &it->second.series[static_cast<std::size_t>(interval)];
}

ozmira_shared::Result<std::vector<Bar>, BarTickError> BarAggregator::ingest(const BarTick& tick) {
    if (auto reason = invalid(tick)) return Err(BarTickError{InvalidTick{*reason}});

    auto found = contracts_.find(tick.contract_id);
    if (found != contracts_.end()) {
        const LastAccepted& last = found->second.last;
        // Sequences must rise strictly but may skip: after 7, another 7 is refused and 10 is
        // accepted.
        if (tick.sequence <= last.sequence) {
            return Err(BarTickError{StaleSequence{tick.sequence, last.sequence}});
        }
        // An equal timestamp is accepted, since several trades or quotes can share a millisecond.
        if (tick.event_timestamp_ms < last.event_timestamp_ms) {
            return Err(
                BarTickError{StaleTimestamp{tick.event_timestamp_ms, last.event_timestamp_ms}});
        }
        // The first accepted tick fixes the contract's basis, so one bar never mixes, say, bids
        // with trades.
        if (tick.basis != last.basis)
            return Err(BarTickError{BasisMismatch{tick.basis, last.basis}});

        // Every live bar the tick would add its volume to must stay finite, or nothing changes.
        if (tick.volume) {
            // This pass runs over all series before any is changed; checking inside the update
            // loop could leave some bars with the tick and others without.
            for (const BarSeries& series : found->second.series) {
                if (series.bars.empty()) continue;
                const Bar& live = series.bars.back();
                // Only sums need the check: a new bar, or a live one without volume, takes the
                // tick's own volume, already known to be finite.
                if (in_bucket(live, tick.event_timestamp_ms) && live.volume &&
                    !std::isfinite(*live.volume + *tick.volume)) {
                    return Err(BarTickError{VolumeOverflow{}});
                }
            }
        }
    } else {
        Contract contract;
        for (std::size_t i = 0; i < kBarIntervals.size(); ++i) {
            // The position must equal the interval's enumeration value, because series() finds a
            // series by that value.
            contract.series[i] = BarSeries{tick.contract_id, kBarIntervals[i], max_bars_, {}};
        }
        found = contracts_.emplace(tick.contract_id, std::move(contract)).first;
    }

    // Room for the six live bars and two closed ones: a tick closes a bar in more than two series
    // only at a five-minute boundary, and a block this size comes from the allocator's fast lists
    // (twelve bars' did not).
    std::vector<Bar> changed;
    // This is a starting capacity, not a limit. A tick at 300'000 after one at 299'999 closes the
    // one-second, one-minute and five-minute bars, giving nine entries, and the vector grows.
    changed.reserve(kBarIntervals.size() + 2);
    for (BarSeries& series : found->second.series) {
        if (!series.bars.empty() && in_bucket(series.bars.back(), tick.event_timestamp_ms)) {
            Bar& live = series.bars.back();
            live.high = std::max(live.high, tick.price);
            live.low = std::min(live.low, tick.price);
            live.close = tick.price;
            live.last_update_ms = tick.event_timestamp_ms;
            // A bar's volume stays absent until a tick brings one, which keeps "unknown" apart
            // from zero.
            if (tick.volume) live.volume = live.volume ? *live.volume + *tick.volume : *tick.volume;
            changed.push_back(live);
            continue;
        }
        if (!series.bars.empty()) {
            // The closed bar is copied out before its successor, so a caller applying the result
            // in order sees the close first. Its last update time remains that of its own last
            // tick.
            series.bars.back().closed = true;
            changed.push_back(series.bars.back());
        }
        const std::int64_t start = bucket_start(tick.event_timestamp_ms, series.interval);
        // One bar is opened however long the gap was; skipped buckets get no empty bars.
        series.bars.push_back(Bar{tick.contract_id, series.interval, start, tick.price, tick.price,
                                  tick.price, tick.price, tick.volume, tick.event_timestamp_ms,
                                  false, tick.basis});
        // With a limit of 1 this drops the bar just closed, which the caller still receives
        // because it was copied above.
        if (series.bars.size() > max_bars_) series.bars.pop_front();
        changed.push_back(series.bars.back());
    }
    // Recorded only once the bars are updated, so refused ticks do not advance the sequence, time
    // or basis that later ticks are compared with.
    found->second.last = LastAccepted{tick.sequence, tick.event_timestamp_ms, tick.basis};
    return changed;
}

}  // namespace ozmira_options_engine_math::bars::bar_aggregator
