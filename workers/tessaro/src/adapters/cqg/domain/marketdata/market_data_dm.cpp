/*
 * Merges one real-time message into the price record the caller passes in, builds depth records
 * from the same message type, and lists symbol texts for a contract code. The price path runs in a
 * fixed order: clear on a snapshot, quotes, day values, time, market state, change, then rounding
 * to the tick. The depth path is separate: build_cqg_dom_price chooses the scale and the ids,
 * map_cqg_dom_quotes collects the levels, and the id map moves on only when a record came out.
 * Nothing is kept here between calls; the price record and the id map belong to the caller.
 */
#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "adapters/cqg/domain/metadata/ascii_text.hpp"
#include "adapters/cqg/domain/orders/order_dm.hpp"
#include "ozmira_shared/utils/decimal.hpp"
#include "ozmira_shared/utils/month_code.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::domain::marketdata {

namespace {

// Quote types and indicators as CQG numbers them.
constexpr std::uint32_t kQuoteTrade = 0;
constexpr std::uint32_t kQuoteBestBid = 1;
constexpr std::uint32_t kQuoteBestAsk = 2;
constexpr std::uint32_t kQuoteBidDepth = 3;
constexpr std::uint32_t kQuoteAskDepth = 4;
constexpr std::uint32_t kQuoteSettlement = 5;
constexpr std::uint32_t kIndicatorOpen = 1;
constexpr std::uint32_t kIndicatorHigh = 2;
constexpr std::uint32_t kIndicatorLow = 3;
constexpr std::uint32_t kIndicatorLast = 4;
constexpr std::uint32_t kIndicatorYesterdaySettlement = 5;
constexpr std::uint32_t kIndicatorDepthCleared = 8;
constexpr std::uint32_t kIndicatorClose = 11;
constexpr std::uint32_t kExchangeStateOpen = 2;

// A quote time below this is whole seconds, at or above it milliseconds.
constexpr std::int64_t kSecondsBelow = 100'000'000'000;
// 2000-01-01T00:00:00Z and 2101-01-01T00:00:00Z in milliseconds.
constexpr std::int64_t kEarliestQuoteMs = 946'684'800'000;
// Exclusive bound: the last time accepted is one millisecond before it.
constexpr std::int64_t kQuoteEndMs = 4'133'980'800'000;

// A quote is a whole number of the contract's units times the scale, a float off the decimal
// (15839 at 0.01 is 158.39000000000001). Read by its shortest decimal and snapped to the float
// nearest a whole number of ticks, every price lands on the float its decimal reads as (158.39,
// 1000000000.0078125 at 1/128), which the exact reading of an order sent at that price takes.
constexpr ozmira_shared::utils::TickReading kQuoteReading =
    ozmira_shared::utils::TickReading::shortest;

bool has_indicator(const std::vector<std::uint32_t>& indicators, std::uint32_t indicator) {
    return std::find(indicators.begin(), indicators.end(), indicator) != indicators.end();
}

// The product is not yet on a tick. Price records are rounded once at the end of the mapping,
// depth levels one by one in dom_quote_with.
double scaled(std::int64_t scaled_price, double scale) {
    return static_cast<double>(scaled_price) * scale;
}

// An absent decimal and one that does not fit a whole 64-bit quantity both give none, so callers
// cannot tell them apart. A decimal that is present but has no fields set gives 0.
std::optional<std::uint64_t> quantity_of(const webapi::wire::Box<webapi::Decimal>& decimal) {
    if (!decimal) return std::nullopt;
    return cqg_decimal_to_u64(*decimal);
}

// Last price, its availability flag, trading day and change are not reset here. The last price
// therefore survives a snapshot that brings no new one, while the mapping rewrites the other two
// for every message.
void clear_for_snapshot(MarketDataPrice& price) {
    price.bid_price.reset();
    price.offer_price.reset();
    price.bid_volume.reset();
    price.offer_volume.reset();
    price.open.reset();
    price.close.reset();
    price.high.reset();
    price.low.reset();
    price.limit_up.reset();
    price.limit_down.reset();
    price.prev_settlement.reset();
    price.settlement.reset();
    price.last_vol.reset();
    price.open_interest.reset();
    price.timestamp.reset();
    price.volume = 0;
    price.volume_available = false;
    price.instrument_status.reset();
}

// Quotes are applied in message order, so of two quotes for the same member the later one stays.
void apply_quote(MarketDataPrice& price, const webapi::Quote& quote, double scale) {
    const double value = scaled(quote.scaled_price, scale);
    switch (quote.type) {
        case kQuoteTrade:
            price.last_price = value;
            price.last_price_available = true;
            // Assigned even when there is no usable volume, so the size of an earlier trade never
            // stands beside this trade's price.
            price.last_vol = quantity_of(quote.volume);
            // The indicators are tested independently: one trade that is both the open and the
            // high of the day sets both members.
            if (has_indicator(quote.indicators, kIndicatorOpen)) price.open = value;
            if (has_indicator(quote.indicators, kIndicatorHigh)) price.high = value;
            if (has_indicator(quote.indicators, kIndicatorLow)) price.low = value;
            if (has_indicator(quote.indicators, kIndicatorLast)) price.last_price = value;
            if (has_indicator(quote.indicators, kIndicatorClose)) price.close = value;
            break;
        case kQuoteBestBid:
            price.bid_price = value;
            // A bid without a usable volume empties the old size instead of pairing it with the
            // new price; the ask below does the same.
            price.bid_volume = quantity_of(quote.volume);
            break;
        case kQuoteBestAsk:
            price.offer_price = value;
            price.offer_volume = quantity_of(quote.volume);
            break;
        case kQuoteSettlement:
            if (has_indicator(quote.indicators, kIndicatorYesterdaySettlement)) {
                price.prev_settlement = value;
            } else {
                price.settlement = value;
            }
            break;
        default:
            break;  // depth levels go to the depth record; other types are not prices here
    }
}

// Unlike a quote, an absent value here leaves its member as it was. This runs after the message's
// quotes, so where both carry a value this one stays.
void apply_market_values(MarketDataPrice& price, const webapi::MarketValues& values, double scale) {
    const auto set = [&](std::optional<double>& member, const std::optional<std::int64_t>& source) {
        if (source) member = scaled(*source, scale);
    };
    set(price.open, values.scaled_open_price);
    set(price.high, values.scaled_high_price);
    set(price.low, values.scaled_low_price);
    set(price.close, values.scaled_close_price);
    set(price.prev_settlement, values.scaled_yesterday_settlement);
    set(price.settlement, values.scaled_settlement);
    // Takes the first source that is present, the close being the last resort. When all three are
    // absent the reference names the empty close, and the last price stays untouched.
    const std::optional<std::int64_t>& last =
        values.scaled_last_price_no_settlement ? values.scaled_last_price_no_settlement
        : values.scaled_last_trade_price       ? values.scaled_last_trade_price
                                               : values.scaled_close_price;
    if (last) {
        price.last_price = scaled(*last, scale);
        price.last_price_available = true;
    }
    // Tests for presence, not for a nonzero amount: a total volume of 0 is stored and marked
    // available.
    if (const auto volume = quantity_of(values.total_volume)) {
        price.volume = *volume;
        price.volume_available = true;
    }
    if (const auto last_volume = quantity_of(values.last_trade_volume))
        price.last_vol = last_volume;
    if (const auto interest = quantity_of(values.open_interest)) price.open_interest = interest;
    // Replaces the day taken from quotes_trade_date; a trade date below 1 leaves that day in
    // place.
    if (auto day = cqg_trade_date_text(values.trade_date)) price.trading_day = std::move(day);
}

// Writes the text of the latest quote time, read against the base time, into `timestamp` (reusing
// its room) when it falls in 2000 to 2100; otherwise leaves it as it was.
void write_quote_time(std::optional<std::string>& timestamp, std::int64_t latest,
                      std::optional<std::int64_t> base_time_ms) {
    std::int64_t ms = 0;
    // With a base time the quote time is a millisecond offset: base 1700000000000 and offset 1500
    // give 1700000001500. Without one, its size decides the unit: 1700000000 is below the limit,
    // so it is seconds and becomes 1700000000000.
    if (base_time_ms) {
        if (__builtin_add_overflow(*base_time_ms, latest, &ms)) return;
    } else if (latest < kSecondsBelow) {
        if (__builtin_mul_overflow(latest, std::int64_t{1000}, &ms)) return;
    } else {
        ms = latest;
    }
    // Also rejects negative times, so the division and remainder below never see a negative
    // number.
    if (ms < kEarliestQuoteMs || ms >= kQuoteEndMs) return;
    std::string& text = timestamp ? *timestamp : timestamp.emplace();
    text.clear();
    // Split into whole seconds and nanoseconds: 1700000001500 gives 1700000001 and 500000000. The
    // remainder is at most 999, so the product fits 32 bits.
    orders::append_utc_instant_text(text, ms / 1000,
                                    static_cast<std::int32_t>(ms % 1000) * 1'000'000);
}

// Keeps the greatest time seen, whatever the order of the quotes; a quote without a time changes
// nothing.
void note_time(std::optional<std::int64_t>& latest, const webapi::Quote& quote) {
    if (quote.quote_utc_time && (!latest || *quote.quote_utc_time > *latest))
        latest = quote.quote_utc_time;
}

// The bytes of `text` without any white-space character, letters raised.
std::string compacted_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (const std::size_t n =
                ozmira_shared::utils::white_space::detail::white_space_prefix(text)) {
            text.remove_prefix(n);
            continue;
        }
        // Backslashes are dropped as well as white space, so "cme\es\202512" becomes
        // "CMEES202512". Bytes outside a to z pass unchanged.
        if (text.front() != '\\') out.push_back(metadata::ascii_upper(text.front()));
        text.remove_prefix(1);
    }
    return out;
}

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
// the comparison.
bool is_plain_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::uint64_t> cqg_decimal_to_u64(const webapi::Decimal& decimal) {
    // Missing fields count as 0, so an empty decimal is the quantity 0, not none.
    const std::int64_t significand = decimal.significand.value_or(0);
    const std::int32_t exponent = decimal.exponent.value_or(0);
    if (significand < 0) return std::nullopt;
    if (exponent < 0) {
        // 25 with exponent -1 is 2.5 and rounds to 3. The exponent is negated as a double because
        // negating the smallest 32-bit integer would overflow. A power too large for a double
        // becomes infinity, and the quotient is then 0.
        const double value = std::round(static_cast<double>(significand) /
                                        std::pow(10.0, -static_cast<double>(exponent)));
        // 2^64 is exactly representable; every double below it converts.
        if (!std::isfinite(value) || value < 0 || value >= 18446744073709551616.0)
            return std::nullopt;
        return static_cast<std::uint64_t>(value);
    }
    // Bounds the loop below, whatever exponent arrives.
    if (exponent > 63) return std::nullopt;
    using U128 = unsigned __int128;
    // Works in 128 bits so that a result past 64 bits is seen rather than wrapped: 1 with exponent
    // 19 fits, 2 with exponent 19 is above the 64-bit maximum and gives none. From exponent 39 the
    // power itself overflows, so even a significand of 0 gives none.
    U128 power = 1;
    for (std::int32_t i = 0; i < exponent; ++i) {
        if (__builtin_mul_overflow(power, U128{10}, &power)) return std::nullopt;
    }
    U128 product = 0;
    if (__builtin_mul_overflow(static_cast<U128>(significand), power, &product))
        return std::nullopt;
    if (product > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(product);
}

std::optional<std::string> cqg_trade_date_text(std::int64_t trade_date) {
    if (trade_date < 1) return std::nullopt;
    return std::to_string(trade_date);
}

void map_cqg_real_time_market_data(MarketDataPrice& price,
                                   const webapi::RealTimeMarketData& message, double price_scale,
                                   double tick_size, std::optional<std::int64_t> base_time_ms) {
    // Must come before the quotes, or it would wipe the values this message brings.
    if (message.is_snapshot.value_or(false)) clear_for_snapshot(price);
    const double scale = message.correct_price_scale.value_or(price_scale);
    // Rewritten for every message, so a message without a quotes trade date empties the day unless
    // its day values supply one below.
    price.trading_day =
        message.quotes_trade_date ? cqg_trade_date_text(*message.quotes_trade_date) : std::nullopt;
    std::optional<std::int64_t> latest_time;
    for (const webapi::Quote& quote : message.quotes) {
        apply_quote(price, quote, scale);
        note_time(latest_time, quote);
    }
    // Corrections only take part in the latest time here; their prices are not applied to the
    // record.
    for (const webapi::Quote& correction : message.corrections) note_time(latest_time, correction);
    for (const webapi::MarketValues& values : message.market_values) {
        // Entries with any other day index are ignored, so they cannot overwrite the record's
        // values.
        if (values.day_index == 0) apply_market_values(price, values, scale);
    }
    if (latest_time) write_quote_time(price.timestamp, *latest_time, base_time_ms);
    // A message without a market state keeps the last known status; a market state without an
    // exchange state clears it.
    if (message.market_state) {
        const webapi::wire::Box<webapi::TradingState>& trading =
            message.market_state->trading_state;
        if (trading && trading->exchange_state) {
            price.instrument_status = *trading->exchange_state == kExchangeStateOpen;
        } else {
            price.instrument_status.reset();
        }
    }
    // Computed only now because quotes and day values may each replace the last price or the
    // previous settlement.
    price.change = price.prev_settlement ? price.last_price - *price.prev_settlement : 0.0;
    // Comes last so that it sees the prices written by all the steps above, which store raw scaled
    // values.
    price.round_to_tick(tick_size, kQuoteReading);
}

namespace {

// Takes a ready rounder so that a message with many levels needs only one.
std::optional<CqgDomQuote> dom_quote_with(const webapi::Quote& quote, double price_scale,
                                          const ozmira_shared::utils::TickRounder& rounder) {
    CqgDomQuote level;
    if (quote.type == kQuoteBidDepth) {
        level.side = CqgDomSide::bid;
    } else if (quote.type == kQuoteAskDepth) {
        level.side = CqgDomSide::ask;
    } else {
        return std::nullopt;
    }
    // Checked before the volume: a cleared level is 0 even if the quote still carries a size.
    if (has_indicator(quote.indicators, kIndicatorDepthCleared)) {
        level.volume = 0;
    } else if (const auto volume = quantity_of(quote.volume)) {
        level.volume = *volume;
    } else {
        // The level is skipped rather than given volume 0, which would read as a cleared level.
        return std::nullopt;
    }
    level.price = rounder.round(scaled(quote.scaled_price, price_scale)).value;
    return level;
}

}  // namespace

std::optional<CqgDomQuote> map_cqg_dom_quote(const webapi::Quote& quote, double price_scale,
                                             double tick_size) {
    return dom_quote_with(quote, price_scale,
                          ozmira_shared::utils::TickRounder(tick_size, kQuoteReading));
}

std::optional<MarketDataDomPrice> map_cqg_dom_quotes(std::string_view key,
                                                     const webapi::RealTimeMarketData& message,
                                                     double price_scale, double tick_size,
                                                     std::uint64_t last_id, std::uint64_t new_id) {
    MarketDataDomPrice record;
    // Room for every depth quote up front: one allocation per side instead of a doubling series.
    std::size_t bids = 0;
    // These counts are upper bounds, since a level without a usable volume is dropped later.
    std::size_t asks = 0;
    for (const auto* list : {&message.quotes, &message.corrections}) {
        for (const webapi::Quote& quote : *list) {
            bids += quote.type == kQuoteBidDepth ? 1 : 0;
            asks += quote.type == kQuoteAskDepth ? 1 : 0;
        }
    }
    record.bid_dom.reserve(bids);
    record.offer_dom.reserve(asks);
    const ozmira_shared::utils::TickRounder rounder(tick_size, kQuoteReading);
    const auto add = [&](const webapi::Quote& quote) {
        const std::optional<CqgDomQuote> level = dom_quote_with(quote, price_scale, rounder);
        if (!level) return;
        (level->side == CqgDomSide::bid ? record.bid_dom : record.offer_dom)
            .push_back({level->volume, level->price});
    };
    // Levels are appended without merging, so a price present in both lists appears twice, the
    // correction after the quote.
    for (const webapi::Quote& quote : message.quotes) add(quote);
    for (const webapi::Quote& correction : message.corrections) add(correction);
    if (record.bid_dom.empty() && record.offer_dom.empty() && !message.is_snapshot.value_or(false))
        return std::nullopt;
    record.contract_id = std::string(key);
    record.last_incremental_price_id = last_id;
    record.incremental_price_id = new_id;
    return record;
}

std::optional<MarketDataDomPrice> build_cqg_dom_price(const CqgDepthSubscription& subscription,
                                                      const webapi::RealTimeMarketData& message,
                                                      CqgIncrementalPriceIds& last_ids) {
    // Looked up by view, so no key string is built for a key already known.
    const auto found = last_ids.find(subscription.key);
    const std::uint64_t last = found == last_ids.end() ? 0 : found->second;
    // Stays at the maximum instead of wrapping to 0, which stands for no earlier id.
    const std::uint64_t next = last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
    const bool snapshot = message.is_snapshot.value_or(false);
    // A snapshot does not restart the numbering. With last id 41, an incremental record goes from
    // 41 to 42, and a snapshot from 0 to 42.
    std::optional<MarketDataDomPrice> record = map_cqg_dom_quotes(
        subscription.key, message, message.correct_price_scale.value_or(subscription.price_scale),
        subscription.tick_size, snapshot ? 0 : last, next);
    // Returns before the map is touched, so a message without a record leaves no gap in the ids.
    if (!record) return std::nullopt;
    if (found != last_ids.end()) {
        found->second = next;
    } else {
        last_ids.emplace(std::string(subscription.key), next);
    }
    return record;
}

std::vector<std::string> build_cqg_symbol_candidates(std::string_view canonical_code) {
    const orders::CanonicalContractIdParts raw =
        orders::split_canonical_contract_id(canonical_code);
    // A missing segment becomes an empty text, which the tests below treat like a blank one.
    const auto part = [](const std::optional<std::string>& text) {
        return metadata::ascii_upper(
            ozmira_shared::utils::white_space::trim_white_space(text.value_or(std::string())));
    };
    const std::string exchange = part(raw.exchange);
    const std::string product = part(raw.contract_name);
    const std::string contract = part(raw.contract_date);
    std::vector<std::string> candidates;
    if (!product.empty() && !contract.empty()) {
        // A six-byte contract that is not plain ASCII would be cut inside a character.
        const bool shortens = contract.size() == 6 && is_plain_ascii(contract);
        // For "CME\ES\202512" this block adds ES202512, ES2512, CMEES202512 and CMEES2512. Without
        // an exchange only the first two are made.
        candidates.push_back(product + contract);
        if (shortens) candidates.push_back(product + contract.substr(2));
        if (!exchange.empty()) {
            candidates.push_back(exchange + product + contract);
            if (shortens) candidates.push_back(exchange + product + contract.substr(2));
        }
        if (const auto month_code = ozmira_shared::utils::futures_month_code(contract)) {
            candidates.push_back(product + *month_code);
            candidates.push_back("F.US." + product + *month_code);
        }
        // Handles a contract already written as month letter and two digits: Z25 with product ES
        // gives "F.US.ESZ25", the plain ESZ25 having been added above. The size test comes first,
        // so reading the first byte is valid.
        if (contract.size() == 3 &&
            ozmira_shared::utils::kFuturesMonthLetters.find(contract[0]) !=
                std::string_view::npos &&
            metadata::all_ascii_digits(std::string_view(contract).substr(1))) {
            candidates.push_back("F.US." + product + contract);
        }
    }
    // Added even when the code did not split into product and contract, so any code with something
    // besides white space and backslashes yields a candidate.
    if (std::string whole = compacted_upper(canonical_code); !whole.empty())
        candidates.push_back(std::move(whole));
    // std::unique drops only neighbouring duplicates, so the sort must come first. The resulting
    // order is by bytes and expresses no preference among the candidates.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

}  // namespace tessaro::adapters::cqg::domain::marketdata
