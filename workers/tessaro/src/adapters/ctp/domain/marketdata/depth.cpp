/*
 * Turns one raw depth record into the price and depth messages of its contract, and keeps two
 * per-contract memories that the caller owns and passes in. A payload is decoded first, then
 * mapped with the catalogue entry of its instrument. The mapping also yields the tick's exchange
 * time, which is what the freshness gate compares with the newest time it recorded. The day limits
 * take a separate path: they are read straight from the record, held by contract key, and found
 * again only for the same instrument and trading day. Nothing here locks, so calls that share a
 * map must not overlap.
 */
#include "adapters/ctp/domain/marketdata/depth.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::domain::marketdata {
namespace payload = ozmira_shared::nats::nats_payload;

namespace {

// China Standard Time, the fixed offset every CTP exchange time is given in.
constexpr std::int64_t kCtpUtcOffsetMs = 8LL * 3600 * 1000;

// Makes an unusable figure absent instead of passing it on: 0 and DBL_MAX (about 1.8e308) both
// give none, while -35.5 stays a price.
std::optional<double> valid_depth_price(double price) {
    if (!is_valid_ctp_price(price)) return std::nullopt;
    return price;
}

// The levels of one side with a valid price and volume, in their order.
template <class Price, class Volume>
std::vector<payload::MarketDataDomLevel> retained_depth_levels(Price price, Volume volume) {
    // Levels that fail the test are left out, not padded, so a position in the result is not the
    // record's level number. With volumes 0, 7, 3 and valid prices, the first entry holds level 1
    // with its 7 lots.
    std::vector<payload::MarketDataDomLevel> levels;
    levels.reserve(kCtpDepthLevels);
    for (std::size_t level = 0; level < kCtpDepthLevels; ++level) {
        const double p = price(level);
        const std::int32_t v = volume(level);
        // The volume test comes before the cast; a negative volume would otherwise become a huge
        // unsigned number.
        if (is_valid_ctp_price(p) && v > 0) levels.push_back({static_cast<std::uint64_t>(v), p});
    }
    return levels;
}

// Gives the whole part of the figure: 1234.9 becomes 1234. Both range tests below are written as
// negated comparisons because a NaN fails every comparison and so ends as none; casting it, or a
// value out of range, would be undefined.
std::optional<std::uint64_t> depth_open_interest(double value) {
    if (value == 0) return 0;  // either sign
    // 2^64 is the first value the integer part cannot hold.
    if (!(value > 0) || !(value < 18446744073709551616.0)) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The update time "HH:MM:SS" as its three parts, none for any other shape.
std::optional<std::array<std::string_view, 3>> split_depth_update_time(std::string_view text) {
    // The length is tested first so that the two index reads stay inside the text; "9:30:00" has
    // seven characters and gives none.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    // The parts are views into the caller's text and must not outlive it. Whether they are digits
    // is left to read_depth_time_part.
    return std::array{text.substr(0, 2), text.substr(3, 2), text.substr(6, 2)};
}

std::optional<unsigned> read_depth_time_part(std::string_view part) {
    // One plus sign at most is dropped: "+5" reads as 5, while "+" and "++5" give none.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing inside the loop bounds the value before the next multiplication, so a long run
        // of digits cannot overflow. Leading zeros do no harm: "0009" reads as 9.
        if (value > 255) return std::nullopt;
    }
    return value;
}

// One instant in two forms: the text goes into the price message, the number to the freshness
// gate.
struct CtpDepthTickTime {
    std::string text;
    std::int64_t epoch_ms = 0;
};

// The record's exchange time, when its calendar day, time and milliseconds all read.
Result<std::optional<CtpDepthTickTime>> depth_tick_time(const CtpDepthPayload& record) {
    // Two outcomes are kept apart here. A text field that cannot be read fails the whole record,
    // while one that reads but is no date or time only leaves the tick untimed.
    auto action_day = record.action_day();
    if (!action_day) return Err(std::move(action_day).error());
    const auto day = orders::parse_ctp_trading_day(*action_day);
    if (!day) return std::optional<CtpDepthTickTime>{};
    auto update_time = record.update_time();
    if (!update_time) return Err(std::move(update_time).error());
    const auto parts = split_depth_update_time(*update_time);
    if (!parts) return std::optional<CtpDepthTickTime>{};
    const auto time_of_day =
        parse_ctp_update_time((*parts)[0], (*parts)[1], (*parts)[2], record.update_millisec());
    if (!time_of_day) return std::optional<CtpDepthTickTime>{};
    // sys_days counts this midnight as if it were UTC, so the eight hours are taken off below. For
    // 09:30:00.500 the time of day is 34,200,500 ms, less 28,800,000 leaves 5,400,500, which is
    // 01:30:00.500 UTC. Times before 08:00 fall on the previous UTC day.
    const auto midnight = std::chrono::sys_days(*day).time_since_epoch();
    const std::int64_t epoch_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(midnight).count() +
        time_of_day->count() - kCtpUtcOffsetMs;
    return std::optional<CtpDepthTickTime>{
        CtpDepthTickTime{orders::ctp_timestamp_text(*day, *time_of_day), epoch_ms}};
}

}  // namespace

Result<CtpDepthPayload> decode_ctp_depth_record(std::span<const std::uint8_t> payload) {
    return payloads::decode_ctp_fixed_record<CtpDepthPayload>(payload);
}

bool is_valid_ctp_price(double price) {
    // Only the magnitude is bounded, so negative prices pass.
    return std::isfinite(price) && price != 0 && std::fabs(price) < 1e100;
}

Result<CtpDepthMapping> map_ctp_depth_record(const CtpDepthPayload& record,
                                             const CtpCatalogueEntry& entry) {
    auto instrument = record.instrument_id();
    if (!instrument) return Err(std::move(instrument).error());
    // The entry supplies the contract key and the tick size below, so a record of another
    // instrument would go out under the wrong contract.
    if (*instrument != entry.instrument_id) return Err(ctp_error("nativeFailure"));
    auto exchange = record.exchange_id();
    if (!exchange) return Err(std::move(exchange).error());
    // An empty exchange text is let through; only a text that names a different exchange is
    // refused.
    if (!exchange->empty() && *exchange != entry.product.exchange_name)
        return Err(ctp_error("nativeFailure"));

    CtpDepthMapping mapped;
    payload::MarketDataPrice& price = mapped.price;
    payload::MarketDataDomPrice& dom = mapped.dom;
    dom.bid_dom = retained_depth_levels([&](std::size_t l) { return record.bid_price(l); },
                                        [&](std::size_t l) { return record.bid_volume(l); });
    dom.offer_dom = retained_depth_levels([&](std::size_t l) { return record.ask_price(l); },
                                          [&](std::size_t l) { return record.ask_volume(l); });

    const std::optional<double> last = valid_depth_price(record.last_price());
    // An absent last price goes out as 0, so a reader has to look at the availability flag to tell
    // the two apart.
    price.last_price = last.value_or(0);
    price.last_price_available = last.has_value();
    price.prev_settlement = valid_depth_price(record.pre_settlement_price());
    // Needs both figures: 3510 against a previous settlement of 3500 gives 10, and 0 stands in
    // when either is absent.
    price.change = last && price.prev_settlement ? *last - *price.prev_settlement : 0;
    const std::int32_t volume = record.volume();
    price.volume = volume < 0 ? 0 : static_cast<std::uint64_t>(volume);
    // A volume of 0 is available; only a negative one is reported as unavailable.
    price.volume_available = volume >= 0;
    // The best bid is the first level that was kept, which may be a deeper one than the record's
    // level 0. An empty side leaves the price fields at their defaults.
    if (!dom.bid_dom.empty()) {
        price.bid_price = dom.bid_dom.front().p;
        price.bid_volume = dom.bid_dom.front().v;
    }
    if (!dom.offer_dom.empty()) {
        price.offer_price = dom.offer_dom.front().p;
        price.offer_volume = dom.offer_dom.front().v;
    }
    price.open = valid_depth_price(record.open_price());
    price.close = valid_depth_price(record.close_price());
    price.high = valid_depth_price(record.high_price());
    price.low = valid_depth_price(record.low_price());
    price.limit_up = valid_depth_price(record.upper_limit_price());
    price.limit_down = valid_depth_price(record.lower_limit_price());
    price.settlement = valid_depth_price(record.settlement_price());
    price.open_interest = depth_open_interest(record.open_interest());
    price.contract_id = entry.contract_key;
    dom.contract_id = entry.contract_key;

    auto trading_day = record.trading_day();
    if (!trading_day) return Err(std::move(trading_day).error());
    if (orders::parse_ctp_trading_day(*trading_day)) price.trading_day = std::string(*trading_day);
    auto tick_time = depth_tick_time(record);
    if (!tick_time) return Err(std::move(tick_time).error());
    if (*tick_time) {
        price.timestamp = std::move((*tick_time)->text);
        mapped.tick_time_ms = (*tick_time)->epoch_ms;
    }

    price.round_to_tick(entry.product.tick_size);
    // Set again after the rounding, so that whatever it did, no change goes out without a last
    // price.
    if (!price.last_price_available) price.change = 0;
    return mapped;
}

std::optional<std::chrono::milliseconds> parse_ctp_update_time(std::string_view hour,
                                                               std::string_view minute,
                                                               std::string_view second,
                                                               std::int32_t millisec) {
    const auto h = read_depth_time_part(hour);
    const auto m = read_depth_time_part(minute);
    const auto s = read_depth_time_part(second);
    // A leap second, 60, is refused like any other part out of range, so the largest result is
    // 86,399,999 ms.
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59 || millisec < 0 || millisec > 999)
        return std::nullopt;
    return std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s) +
           std::chrono::milliseconds(millisec);
}

bool accept_ctp_tick_time(CtpTickTimes& tick_times, std::string_view contract_key,
                          std::optional<std::int64_t> tick_time_ms) {
    // The map's transparent comparison lets the view be looked up directly; a string is built only
    // for a key seen for the first time.
    auto entry = tick_times.find(contract_key);
    if (entry == tick_times.end())
        entry = tick_times.emplace(std::string(contract_key), std::nullopt).first;
    // A reference into the map, so the assignment below updates the caller's memory.
    std::optional<std::int64_t>& recorded = entry->second;
    if (!tick_time_ms) return !recorded;
    // With 1000 recorded, 999 is refused, 1000 passes again, and 1001 passes and becomes the new
    // mark. An untimed tick leaves the mark alone.
    if (recorded && *recorded > *tick_time_ms) return false;
    recorded = tick_time_ms;
    return true;
}

void hold_ctp_day_limits(CtpHeldDayLimits& held, const CtpCatalogueEntry& entry,
                         const CtpDepthPayload& record) {
    const auto day = record.trading_day();
    if (!day || !orders::parse_ctp_trading_day(*day)) return;
    auto found = held.find(entry.contract_key);
    if (found == held.end()) found = held.emplace(entry.contract_key, CtpDayLimits{}).first;
    CtpDayLimits& limits = found->second;
    // When the contract key now belongs to another instrument, the held day is not compared: the
    // old limits say nothing about the new instrument, so even an earlier day replaces them.
    if (limits.instrument_id != entry.instrument_id) {
        limits.instrument_id = entry.instrument_id;
    } else if (*day < std::string_view(limits.trading_day)) {
        return;  // eight digits each, so the texts sort as the days do
    }
    if (limits.trading_day != *day) limits.trading_day.assign(*day);
    // Stored as the record gave them, without the validity test that the mapping applies to its
    // own limits, so a reader may meet 0 or DBL_MAX here.
    limits.lower_limit = record.lower_limit_price();
    limits.upper_limit = record.upper_limit_price();
}

const CtpDayLimits* find_ctp_day_limits(const CtpHeldDayLimits& held,
                                        const CtpCatalogueEntry& entry,
                                        std::string_view trading_day) {
    // The pointer returned leads into the map: it stays usable until the entry is erased, but a
    // later hold for the same contract changes the figures behind it.
    const auto found = held.find(entry.contract_key);
    if (found == held.end() || found->second.instrument_id != entry.instrument_id ||
        found->second.trading_day != trading_day)
        return nullptr;
    return &found->second;
}

}  // namespace tessaro::adapters::ctp::domain::marketdata
