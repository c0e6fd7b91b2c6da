/*
 * Turns CQG order statuses into canonical orders and supplies the id, time and decimal conversions
 * that this mapping is built from. In map_cqg_order_status the contract id comes first, since
 * exchange, name and date are split back out of it; then the price scale and tick are settled,
 * because each price that follows is rounded with them. Values that cannot be converted mostly
 * become absent fields, and raw codes are kept beside their canonical forms, so one odd value does
 * not lose the status. No state is kept between calls: results depend on the arguments alone.
 */
#include "adapters/cqg/domain/orders/order_dm.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

#include "adapters/cqg/domain/metadata/ascii_text.hpp"
#include "ozmira_shared/utils/decimal.hpp"
#include "ozmira_shared/utils/month_code.hpp"

namespace tessaro::adapters::cqg::domain::orders {

namespace {

using metadata::ascii_upper;
using metadata::equals_ascii_ignore_case;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// -9999-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr std::int64_t kEarliestTextSeconds = -377'705'116'800;
constexpr std::int64_t kEndTextSeconds = 253'402'300'800;

// The year is signed and counts a year 0, so the text functions have to write the minus sign
// themselves. Month runs from 1 to 12 and day from 1 to 31.
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t days) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day is the
    // last day of its year, so the month arithmetic below needs no leap-year case. Day 0 becomes
    // 719468, which is era 4, year of era 369, day of year 306, and comes out as 1970-01-01.
    days += 719'468;
    // An era is 400 years, or 146097 days. Integer division truncates toward zero, so negative
    // counts are shifted first to get the floor; otherwise day_of_era would be negative before its
    // cast to unsigned.
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
    // Takes the leap days out of the day count so that dividing by 365 gives a year from 0 to 399.
    // The last term matters only on the era's final day, 146096, which would otherwise be counted
    // into year 400.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months are counted from March as 0 to February as 11. The five months March to July have 153
    // days, and that pattern of lengths repeats, which is what the 153 and 5 encode.
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year =
        static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// "20", two digits and a month 01 to 12 at the end of a symbol longer than 8 characters. The
// two middle characters must be digits too, so no symbol yields a date that names no month.
bool has_long_year_month_suffix(std::string_view symbol) {
    // Leaves a root of at least three characters in front of the six digits: "ESU202512" passes,
    // "ES202512" does not.
    if (symbol.size() <= 8) return false;
    const std::string_view six = symbol.substr(symbol.size() - 6);
    if (six.substr(0, 2) != "20" || !metadata::all_ascii_digits(six)) return false;
    const int month = (six[4] - '0') * 10 + (six[5] - '0');
    return month >= 1 && month <= 12;
}

// The exchange for `root`: the most frequent among the cached contracts of that root, a "cqg" one
// only when no other is known and no group name is given. Ties go to the smallest text, so the
// choice does not depend on the map's order.
std::string choose_exchange(std::string_view root,
                            const metadata::CqgContractsById& contracts_by_id,
                            std::string_view instrument_group_name) {
    std::map<std::string, std::size_t, std::less<>> counts;
    for (const auto& entry : contracts_by_id) {
        CanonicalContractIdParts parts = split_canonical_contract_id(entry.second.canonical_symbol);
        // Cached ids without an exchange or a name cannot vote. The root is compared without
        // regard to case, because the caller passes it in upper case while cached ids keep their
        // own spelling.
        if (!parts.exchange || !parts.contract_name ||
            !equals_ascii_ignore_case(*parts.contract_name, root)) {
            continue;
        }
        // Exchanges are counted by exact text, so two spellings that differ in case collect
        // separate counts.
        ++counts[std::move(*parts.exchange)];
    }
    const auto most_frequent = [&](bool allow_cqg) -> std::optional<std::string> {
        const std::pair<const std::string, std::size_t>* best = nullptr;
        for (const auto& entry : counts) {
            if (!allow_cqg && equals_ascii_ignore_case(entry.first, "cqg")) continue;
            // The strict comparison keeps the earlier entry on a tie, and the map iterates in text
            // order: with two contracts each on "CBOT" and "CME", "CBOT" is chosen.
            if (best == nullptr || entry.second > best->second) best = &entry;
        }
        if (best == nullptr) return std::nullopt;
        return best->first;
    };
    // The order of these returns is the ranking. One cached "CME" contract beats five "cqg" ones;
    // with "cqg" ones alone a given group name wins over them; the literal is reached when the
    // cache has no contract of this root and there is no group name.
    if (auto exchange = most_frequent(false)) return std::move(*exchange);
    if (!instrument_group_name.empty()) return std::string(instrument_group_name);
    if (auto exchange = most_frequent(true)) return std::move(*exchange);
    return "CQG";
}

namespace payload = ozmira_shared::nats::nats_payload;

// 10^n for n of 0 to 18, none beyond.
std::optional<std::int64_t> power_of_ten(std::int32_t n) {
    // 10^18 is the largest power of ten that fits a signed 64-bit integer, so the multiplication
    // below cannot overflow.
    if (n < 0 || n > 18) return std::nullopt;
    std::int64_t p = 1;
    for (std::int32_t i = 0; i < n; ++i) p *= 10;
    return p;
}

// Several codes share a status: 2 and 14 are both rejected, 8 and 15 both filled. An unlisted code
// such as 13 gives others rather than none, so a mapped order's status is always set, and
// status_code keeps the difference.
std::optional<payload::CanonicalOrderStatus> order_status_of(std::uint32_t code) {
    using S = payload::CanonicalOrderStatus;
    switch (code) {
        case 1:
            return S::sent;
        case 2:
            return S::rejected;
        case 3:
            return S::working;
        case 4:
            return S::expired;
        case 5:
            return S::cancel_pending;
        case 6:
            return S::amend_pending;
        case 7:
            return S::cancelled;
        case 8:
            return S::filled;
        case 9:
            return S::parked;
        case 10:
            return S::sender_disconnected;
        case 11:
            return S::armed;
        case 12:
            return S::held_order;
        case 14:
            return S::rejected;
        case 15:
            return S::filled;
        case 16:
            return S::part_filled;
        default:
            return S::others;
    }
}

// An absent code compares unequal to both numbers and so gives none, like an unknown one.
std::optional<payload::CanonicalOrderSide> order_side_of(std::optional<std::uint32_t> code) {
    if (code == 1U) return payload::CanonicalOrderSide::buy;
    if (code == 2U) return payload::CanonicalOrderSide::sell;
    return std::nullopt;
}

std::optional<payload::OrderType> order_type_of(std::uint32_t code) {
    using T = payload::OrderType;
    switch (code) {
        case 1:
            return T::market;
        case 2:
            return T::limit;
        case 3:
            return T::stop;
        case 4:
            return T::stop_limit;
        default:
            return std::nullopt;
    }
}

std::optional<payload::TimeInForce> time_in_force_of(std::uint32_t code) {
    using T = payload::TimeInForce;
    switch (code) {
        case 1:
            return T::day;
        case 2:
            return T::gtc;
        case 3:
            return T::gtd;
        default:
            return std::nullopt;
    }
}

// A raw code in the record's signed 32-bit member; codes above its range are not CQG's.
std::optional<std::int32_t> raw_code(std::optional<std::uint32_t> code) {
    // The comparison is made in unsigned arithmetic before the cast, so a large code becomes
    // absent instead of turning up as a negative number.
    if (!code || *code > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(*code);
}

// The first entry with a matching id wins. The result points into `status`, so it is valid only
// while that status lives unchanged; null means the status describes other contracts or none.
const webapi::ContractMetadata* metadata_of(const webapi::OrderStatus& status,
                                            std::uint32_t contract_id) {
    for (const webapi::ContractMetadata& m : status.contract_metadata) {
        if (m.contract_id == contract_id) return &m;
    }
    return nullptr;
}

// An absent quantity and one that is not a whole 32-bit number both end as none.
std::optional<std::int32_t> whole_of(const webapi::wire::Box<webapi::Decimal>& decimal) {
    if (!decimal) return std::nullopt;
    return cqg_decimal_whole_i32(*decimal);
}

}  // namespace

// A missing code is read as 0, which has no case of its own and falls to the default.
std::optional<payload::CanonicalOpenClose> cqg_open_close_of(std::optional<std::uint32_t> code) {
    switch (code.value_or(0)) {
        case 1:
            return payload::CanonicalOpenClose::open;
        case 2:
        case 3:
            return payload::CanonicalOpenClose::close;
        default:
            return std::nullopt;
    }
}

std::optional<payload::CanonicalHedgeFlag> cqg_hedge_flag_of(std::optional<std::uint32_t> code) {
    if (code == 1U) return payload::CanonicalHedgeFlag::speculate;
    if (code == 2U) return payload::CanonicalHedgeFlag::arbitrage;
    if (code == 3U) return payload::CanonicalHedgeFlag::hedge;
    return std::nullopt;
}

// A cached id is returned as it stands, without looking at the metadata. Otherwise a symbol
// "esu202512" with group name "CME" and an empty cache gives CME\ESU\202512. The last resort still
// has two parts, so splitting it yields CQG as exchange and the number as contract name, with no
// date.
std::string canonical_cqg_contract_id(std::uint32_t contract_id,
                                      const metadata::CqgContractsById& contracts_by_id,
                                      const webapi::ContractMetadata* metadata) {
    if (const auto cached = contracts_by_id.find(contract_id); cached != contracts_by_id.end()) {
        return cached->second.canonical_symbol;
    }
    if (metadata != nullptr) {
        if (const std::optional<std::string> symbol = cqg_contract_symbol(*metadata)) {
            // The views taken below, including the root kept in root_and_date, point into this
            // string, so it must outlive the final format call.
            const std::string upper = ascii_upper(*symbol);
            const std::string_view s(upper);
            std::optional<std::pair<std::string_view, std::string>> root_and_date;
            // The six-digit form is tested first and excludes the month-code form, so a symbol
            // ending in a full year and month is never cut three characters from its end.
            if (has_long_year_month_suffix(s)) {
                root_and_date.emplace(s.substr(0, s.size() - 6),
                                      std::string(s.substr(s.size() - 6)));
            } else if (s.size() > 3) {
                if (auto date =
                        ozmira_shared::utils::month_code_to_year_month(s.substr(s.size() - 3))) {
                    root_and_date.emplace(s.substr(0, s.size() - 3), std::move(*date));
                }
            }
            if (root_and_date) {
                const std::string exchange = choose_exchange(root_and_date->first, contracts_by_id,
                                                             metadata->instrument_group_name);
                return fmt::format("{}\\{}\\{}", exchange, root_and_date->first,
                                   root_and_date->second);
            }
        }
    }
    return fmt::format("CQG\\{}", contract_id);
}

// Parts are assigned by position, so an empty one leaves its slot absent without moving the
// others: CME\\202512 gives an exchange and a date but no name.
CanonicalContractIdParts split_canonical_contract_id(std::string_view canonical_contract_id) {
    CanonicalContractIdParts parts;
    std::optional<std::string>* slots[] = {&parts.exchange, &parts.contract_name,
                                           &parts.contract_date};
    std::string_view rest = canonical_contract_id;
    for (std::optional<std::string>* slot : slots) {
        const std::size_t end = rest.find('\\');
        const std::string_view part = rest.substr(0, end);
        if (!part.empty()) *slot = std::string(part);
        // Without a further separator the part just taken was the whole remainder. Stopping here
        // also keeps the prefix removal below from using npos as a length.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return parts;
}

std::optional<std::string> cqg_contract_symbol(const webapi::ContractMetadata& metadata) {
    if (metadata.contract_symbol && !metadata.contract_symbol->empty())
        return *metadata.contract_symbol;
    if (!metadata.dialect_contract_symbol.empty()) return metadata.dialect_contract_symbol;
    return std::nullopt;
}

void append_utc_instant_text(std::string& out, std::int64_t seconds, std::int32_t nanos) {
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t second_of_day = seconds % kSecondsPerDay;
    // Division truncates toward zero, so instants before 1970 leave a negative remainder. Second
    // -1 starts as day 0, second -1 and becomes day -1, second 86399: 1969-12-31T23:59:59Z.
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    auto it = std::back_inserter(out);
    // The sign is written apart from the number because a zero-padded width counts the minus: year
    // -5 would come out as "-005" instead of "-0005".
    if (date.year < 0) {
        it = fmt::format_to(it, "-{:04}", -date.year);
    } else {
        it = fmt::format_to(it, "{:04}", date.year);
    }
    it = fmt::format_to(it, "-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day,
                        second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
    // Each trailing zero dropped also narrows the field, which preserves leading zeros: 250000000
    // ends as 25 in two digits, ".25", and 5000000 as 5 in three digits, ".005". The zero test is
    // needed for the loop to end.
    if (nanos != 0) {
        int digits = 9;
        while (nanos % 10 == 0) {
            nanos /= 10;
            --digits;
        }
        it = fmt::format_to(it, ".{:0{}}", nanos, digits);
    }
    out.push_back('Z');
}

std::string utc_instant_text(std::int64_t seconds, std::int32_t nanos) {
    std::string text;
    append_utc_instant_text(text, seconds, nanos);
    return text;
}

std::optional<std::string> cqg_timestamp_text(const webapi::Timestamp* timestamp) {
    if (timestamp == nullptr) return std::nullopt;
    std::int64_t seconds = timestamp->seconds;
    // The upper bound is exclusive. Checking before the carry is what keeps the additions below
    // within 64 bits.
    if (seconds < kEarliestTextSeconds || seconds >= kEndTextSeconds) return std::nullopt;
    // Within these bounds the carry cannot overflow.
    std::int64_t nanos = timestamp->nanos;
    seconds += nanos / kNanosPerSecond;
    nanos %= kNanosPerSecond;
    // The remainder takes the sign of nanos, so a negative one borrows a second: 10 seconds and -1
    // nanoseconds become 9 seconds and 999999999, the range the text function expects.
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        --seconds;
    }
    // Checked again because the carry can cross a bound: the last second of year 9999 with
    // 1000000000 nanoseconds lands in year 10000.
    if (seconds < kEarliestTextSeconds || seconds >= kEndTextSeconds) return std::nullopt;
    return utc_instant_text(seconds, static_cast<std::int32_t>(nanos));
}

std::string utc_date_text(std::int64_t seconds) {
    std::int64_t days = seconds / kSecondsPerDay;
    // Rounds down for instants before 1970, so second -1 falls on 1969-12-31 and not on
    // 1970-01-01.
    if (seconds % kSecondsPerDay < 0) --days;
    const CivilDate date = civil_from_days(days);
    if (date.year < 0) return fmt::format("-{:04}-{:02}-{:02}", -date.year, date.month, date.day);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

double cqg_decimal_value(const webapi::Decimal& decimal) {
    const auto significand = static_cast<double>(decimal.significand.value_or(0));
    const std::int32_t exponent = decimal.exponent.value_or(0);
    // The exponent is negated as a double, since the lowest 32-bit value has no positive
    // counterpart in its own type. Powers of ten up to 10^22 are exact in a double, so dividing by
    // one rounds once, where multiplying by an inexact 0.1 would round twice.
    if (exponent < 0) return significand / std::pow(10.0, -static_cast<double>(exponent));
    return significand * std::pow(10.0, static_cast<double>(exponent));
}

// Stays in integers throughout, so no rounding can make a fraction look whole. 2500 with exponent
// -2 gives 25, 2550 with exponent -2 gives none, and 5 with exponent 3 gives 5000.
std::optional<std::int32_t> cqg_decimal_whole_i32(const webapi::Decimal& decimal) {
    std::int64_t value = decimal.significand.value_or(0);
    const std::int32_t exponent = decimal.exponent.value_or(0);
    if (exponent < 0) {
        // A 64-bit significand over more than 18 places is whole only when it is 0.
        const std::int64_t places = -static_cast<std::int64_t>(exponent);
        if (places > 18) {
            if (value != 0) return std::nullopt;
        } else {
            // Places lie between 1 and 18 here, so the power exists and can be dereferenced
            // unchecked.
            const std::int64_t divisor = *power_of_ten(static_cast<std::int32_t>(places));
            if (value % divisor != 0) return std::nullopt;
            value /= divisor;
        }
    } else if (value != 0) {
        // A zero significand skips this step, so it stays 0 under any exponent, even one whose
        // power of ten is not representable. For other values a missing power or an overflowing
        // product means the number is far outside 32 bits.
        const std::optional<std::int64_t> factor = power_of_ten(exponent);
        if (!factor || __builtin_mul_overflow(value, *factor, &value)) return std::nullopt;
    }
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<CqgMappedOrderStatus> map_cqg_order_status(
    const webapi::OrderStatus& status, const metadata::CqgContractsById& contracts_by_id,
    const accounts::CqgAccountDirectory& accounts, std::string_view stable_client_order_id) {
    // These are the parts without which the order could not be identified or read. The check must
    // come before the dereference of status.order below.
    if (status.order_id.empty() || stable_client_order_id.empty() || !status.order) {
        return std::nullopt;
    }
    const webapi::Order& cqg = *status.order;
    const webapi::ContractMetadata* metadata = metadata_of(status, cqg.contract_id);

    CqgMappedOrderStatus mapped;
    payload::Order& order = mapped.order;
    order.contract_id = canonical_cqg_contract_id(cqg.contract_id, contracts_by_id, metadata);
    CanonicalContractIdParts parts = split_canonical_contract_id(order.contract_id);
    order.exchange_name = std::move(parts.exchange);
    order.contract_name = std::move(parts.contract_name);
    order.contract_date = std::move(parts.contract_date);

    double price_scale = 1.0;
    double tick = 0.0;
    // A cached contract settles both values by itself, and the metadata is not consulted even if
    // the cached tick is not positive. The scale then stands in as the tick, so prices are rounded
    // to the smallest step the raw integers can express.
    if (const auto cached = contracts_by_id.find(cqg.contract_id);
        cached != contracts_by_id.end()) {
        price_scale = cached->second.correct_price_scale;
        tick = cached->second.tick_size > 0 ? cached->second.tick_size : price_scale;
    } else {
        if (metadata != nullptr && metadata->correct_price_scale > 0)
            price_scale = metadata->correct_price_scale;
        tick = metadata != nullptr && metadata->tick_size > 0 ? metadata->tick_size : price_scale;
    }

    order.user_id = status.entered_by_user;
    if (const auto account = accounts.find(status.account_id); account != accounts.end())
        order.trader_account = account->second;
    order.order_id = status.exec_order_id;
    order.broker_order_id = status.order_id;
    order.client_order_id = std::string(stable_client_order_id);
    // Filled only when CQG's own id differs from the stable one, so an order still under its first
    // id does not name itself as its predecessor.
    if (!cqg.cl_order_id.empty() && cqg.cl_order_id != stable_client_order_id)
        order.prev_client_order_id = cqg.cl_order_id;

    // Each canonical value is paired with its raw code: a code this mapping does not know leaves
    // the canonical member absent while the number is still passed on.
    order.side = order_side_of(cqg.side);
    order.order_side = raw_code(cqg.side);
    order.order_type = order_type_of(cqg.order_type);
    order.time_in_force = time_in_force_of(cqg.duration);
    order.canonical_open_close = cqg_open_close_of(cqg.open_close_instruction);
    order.open_close = raw_code(cqg.open_close_instruction);
    order.canonical_hedge_flag = cqg_hedge_flag_of(cqg.speculation_type);
    order.hedge_flag = raw_code(cqg.speculation_type);
    order.status = order_status_of(status.status);
    order.status_code = raw_code(status.status);

    if (cqg.qty) {
        // The two quantities can disagree in presence: 25 with exponent -1 gives a qty of 2.5 and
        // no lots.
        order.qty = cqg_decimal_value(*cqg.qty);
        order.lots = cqg_decimal_whole_i32(*cqg.qty);
    }
    order.amount_filled = whole_of(status.fill_qty);
    order.remaining_qty = whole_of(status.remaining_qty);

    const ozmira_shared::utils::TickRounder rounder(tick);
    // Raw prices are integers in units of the scale: 602525 at a scale of 0.01 is 6025.25.
    // Multiplying by a binary fraction can miss the exact price by a last bit, which rounding to
    // the tick takes out.
    const auto scaled = [&](std::int64_t value) {
        return rounder.round(static_cast<double>(value) * price_scale).value;
    };
    if (cqg.scaled_limit_price || cqg.scaled_stop_price) {
        // A stop-limit's first price is its stop, its second the limit, as the requests carry them.
        const double base =
            scaled(cqg.scaled_limit_price ? *cqg.scaled_limit_price : *cqg.scaled_stop_price);
        order.price = base;
        // With a stop of 100 and a limit of 101, price is 101, price1 is 100 and price2 is 101.
        // With just one of the two, that one fills both price and price1, and price2 stays absent.
        if (cqg.scaled_limit_price && cqg.scaled_stop_price) {
            order.price1 =
                ozmira_shared::utils::format_decimal(scaled(*cqg.scaled_stop_price), tick);
            order.price2 = ozmira_shared::utils::format_decimal(base, tick);
        } else {
            order.price1 = ozmira_shared::utils::format_decimal(base, tick);
        }
    }
    // Zero counts as no average and leaves the field absent. This price is rounded to the tick but
    // not multiplied by the scale, unlike the limit and stop prices.
    if (status.avg_fill_price_correct != 0.0)
        order.average_price = rounder.round(status.avg_fill_price_correct).value;
    order.non_exec_reason = status.reject_message;

    // The first attribute of that name wins, in any letter case; it is the name
    // build_cqg_order_comment writes on the way out.
    for (const webapi::UserAttribute& attribute : cqg.user_attributes) {
        if (equals_ascii_ignore_case(attribute.name, "comment")) {
            order.remarks = attribute.value;
            break;
        }
    }
    order.c_strategy = cqg.algo_strategy;
    if (cqg.good_thru_date) order.good_till_date = fmt::format("{}", *cqg.good_thru_date);
    if (metadata != nullptr) order.broker_contract_symbol = cqg_contract_symbol(*metadata);

    order.insert_time =
        cqg_timestamp_text(cqg.when_utc_timestamp ? &*cqg.when_utc_timestamp : nullptr);
    // Covers both an absent order time and one outside the writable years, since the conversion
    // returns none for either. The submission time must be settled before the two copies below are
    // made.
    if (!order.insert_time)
        order.insert_time = cqg_timestamp_text(&status.submission_utc_timestamp);
    order.timestamp = order.insert_time;
    order.submit_time = order.insert_time;
    // Unlike the other times this one has no substitute, so an unwritable status time leaves the
    // field unset.
    if (std::optional<std::string> updated = cqg_timestamp_text(&status.status_utc_timestamp))
        order.exchange_update_time = std::move(*updated);

    // price_scale and tick_size are the very values used above, so a later request built from this
    // record can convert prices the same way.
    mapped.stable_client_order_id = std::string(stable_client_order_id);
    mapped.cqg_client_order_id = cqg.cl_order_id;
    mapped.cqg_order_id = status.order_id;
    mapped.price_scale = price_scale;
    mapped.account_id = status.account_id;
    mapped.tick_size = tick;
    return mapped;
}

std::vector<webapi::UserAttribute> build_cqg_order_comment(
    const std::optional<std::string>& remark) {
    std::vector<webapi::UserAttribute> attributes;
    // Presence decides, not content: a remark that is present but empty still produces an
    // attribute with an empty value.
    if (remark) {
        webapi::UserAttribute& comment = attributes.emplace_back();
        comment.name = "comment";
        comment.value = *remark;
    }
    return attributes;
}

}  // namespace tessaro::adapters::cqg::domain::orders
