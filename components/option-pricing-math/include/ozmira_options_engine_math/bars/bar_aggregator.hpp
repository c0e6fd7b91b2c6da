// BarAggregator: open-high-low-close bars of six fixed lengths from a stream of price ticks per
// contract, keeping the most recent bars of every (contract, interval) series and reporting after
// each tick which bars it changed.
//
// It does no input or output and reads no clock: every time comes from the ticks, so the live
// bar of a quiet contract stays open until a tick of a later bucket arrives. A refused tick is
// refused before anything changes. No locks: the price cache that owns one per contract serialises
// access (snapshots under its read lock).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ozmira_shared/result.hpp"

namespace ozmira_options_engine_math::bars::bar_aggregator {

enum class BarInterval : std::uint8_t {
    OneSecond,
    OneMinute,
    FiveMinutes,
    TenMinutes,
    FifteenMinutes,
    ThirtyMinutes,
};

// Every interval, in code order: the order in which a tick updates them and reports their bars.
inline constexpr std::array<BarInterval, 6> kBarIntervals{
    BarInterval::OneSecond,  BarInterval::OneMinute,      BarInterval::FiveMinutes,
    BarInterval::TenMinutes, BarInterval::FifteenMinutes, BarInterval::ThirtyMinutes};

// 1,000 to 1,800,000.
std::int64_t interval_millis(BarInterval interval) noexcept;
// "1s", "1m", "5m", "10m", "15m", "30m".
std::string_view to_string(BarInterval interval) noexcept;

// Which price a tick carries. The price cache feeds last-trade ticks only.
enum class PriceBasis : std::uint8_t { LastTrade, Bid, Offer, Mid };

// "last trade", "bid", "offer", "mid quote".
std::string_view to_string(PriceBasis basis) noexcept;

struct BarTick {
    std::string contract_id;                   // must contain a non-blank character
    std::int64_t event_timestamp_ms = 0;       // >= 0
    std::uint64_t sequence = 0;                // grows strictly per contract
    double price = 0.0;                        // finite, any sign
    std::optional<double> volume;              // finite and not below zero (-0 passes)
    PriceBasis basis = PriceBasis::LastTrade;  // the contract's first accepted tick fixes it
};

struct Bar {
    std::string contract_id;
    BarInterval interval = BarInterval::OneSecond;
    std::int64_t start_ms = 0;  // the tick time rounded down to a multiple of the length
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    std::optional<double> volume;  // absent while no tick of the bar carried one
    std::int64_t last_update_ms = 0;
    bool closed = false;  // true once a later bar of the series has opened; never changed after
    PriceBasis basis = PriceBasis::LastTrade;

    friend bool operator==(const Bar&, const Bar&) = default;
};

// The bars of one (contract, interval), oldest first; the newest is the live bar.
struct BarSeries {
    std::string contract_id;
    BarInterval interval = BarInterval::OneSecond;
    std::size_t max_bars = 0;
    std::deque<Bar> bars;
};

struct LastAccepted {
    std::uint64_t sequence = 0;
    std::int64_t event_timestamp_ms = 0;
    PriceBasis basis = PriceBasis::LastTrade;
};

// Why a tick is invalid, in the order of checking.
enum class InvalidTickReason : std::uint8_t {
    BlankContract,
    NegativeTime,
    NonFinitePrice,
    BadVolume
};

namespace tick_errors {
struct InvalidTick {
    InvalidTickReason reason;
};
struct StaleSequence {
    std::uint64_t sequence;
    std::uint64_t last_accepted;
};
struct StaleTimestamp {
    std::int64_t timestamp;
    std::int64_t last_accepted;
};
struct BasisMismatch {
    PriceBasis basis;
    PriceBasis last_accepted;
};
struct VolumeOverflow {};
}  // namespace tick_errors

using BarTickError =
    std::variant<tick_errors::InvalidTick, tick_errors::StaleSequence, tick_errors::StaleTimestamp,
                 tick_errors::BasisMismatch, tick_errors::VolumeOverflow>;

// "invalid tick: price must be finite", "stale sequence 7; last accepted sequence is 9", ...
std::string to_string(const BarTickError& error);

struct BarConfigError {
    std::string_view message;
};

class BarAggregator {
public:
    // An aggregator of all six intervals keeping at most `max_bars` bars per series (the price
    // cache uses 800); 0 is refused.
    static ozmira_shared::Result<BarAggregator, BarConfigError> create(std::size_t max_bars);

    // Applies the tick to every interval, in code order, and returns per interval the bar that it
    // closed (if any) followed by the live bar: 6 to 12 bars.
    ozmira_shared::Result<std::vector<Bar>, BarTickError> ingest(const BarTick& tick);

    // The series of the contract and interval, if the contract has had an accepted tick.
    const BarSeries* series(std::string_view contract_id, BarInterval interval) const;

    std::size_t max_bars() const noexcept { return max_bars_; }

private:
    explicit BarAggregator(std::size_t max_bars) : max_bars_(max_bars) {}

    struct Contract {
        LastAccepted last;
        std::array<BarSeries, kBarIntervals.size()> series;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };

    std::size_t max_bars_;
    std::unordered_map<std::string, Contract, KeyHash, std::equal_to<>> contracts_;
};

}  // namespace ozmira_options_engine_math::bars::bar_aggregator
