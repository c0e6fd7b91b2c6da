#include "adapters/cqg/domain/orders/order_dm.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "adapters/cqg/domain/metadata/ascii_text.hpp"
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

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year =
        static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// "20", two digits and a month 01 to 12 at the end of a symbol longer than 8 characters. The
// two middle characters must be digits too, so no symbol yields a date that names no month.
bool has_long_year_month_suffix(std::string_view symbol) {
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
        if (!parts.exchange || !parts.contract_name ||
            !equals_ascii_ignore_case(*parts.contract_name, root)) {
            continue;
        }
        ++counts[std::move(*parts.exchange)];
    }
    const auto most_frequent = [&](bool allow_cqg) -> std::optional<std::string> {
        const std::pair<const std::string, std::size_t>* best = nullptr;
        for (const auto& entry : counts) {
            if (!allow_cqg && equals_ascii_ignore_case(entry.first, "cqg")) continue;
            if (best == nullptr || entry.second > best->second) best = &entry;
        }
        if (best == nullptr) return std::nullopt;
        return best->first;
    };
    if (auto exchange = most_frequent(false)) return std::move(*exchange);
    if (!instrument_group_name.empty()) return std::string(instrument_group_name);
    if (auto exchange = most_frequent(true)) return std::move(*exchange);
    return "CQG";
}

}  // namespace

std::string canonical_cqg_contract_id(std::uint32_t contract_id,
                                      const metadata::CqgContractsById& contracts_by_id,
                                      const webapi::ContractMetadata* metadata) {
    if (const auto cached = contracts_by_id.find(contract_id); cached != contracts_by_id.end()) {
        return cached->second.canonical_symbol;
    }
    if (metadata != nullptr) {
        if (const std::optional<std::string> symbol = cqg_contract_symbol(*metadata)) {
            const std::string upper = ascii_upper(*symbol);
            const std::string_view s(upper);
            std::optional<std::pair<std::string_view, std::string>> root_and_date;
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

CanonicalContractIdParts split_canonical_contract_id(std::string_view canonical_contract_id) {
    CanonicalContractIdParts parts;
    std::optional<std::string>* slots[] = {&parts.exchange, &parts.contract_name,
                                           &parts.contract_date};
    std::string_view rest = canonical_contract_id;
    for (std::optional<std::string>* slot : slots) {
        const std::size_t end = rest.find('\\');
        const std::string_view part = rest.substr(0, end);
        if (!part.empty()) *slot = std::string(part);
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
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    auto it = std::back_inserter(out);
    if (date.year < 0) {
        it = fmt::format_to(it, "-{:04}", -date.year);
    } else {
        it = fmt::format_to(it, "{:04}", date.year);
    }
    it = fmt::format_to(it, "-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day,
                        second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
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
    if (seconds < kEarliestTextSeconds || seconds >= kEndTextSeconds) return std::nullopt;
    // Within these bounds the carry cannot overflow.
    std::int64_t nanos = timestamp->nanos;
    seconds += nanos / kNanosPerSecond;
    nanos %= kNanosPerSecond;
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        --seconds;
    }
    if (seconds < kEarliestTextSeconds || seconds >= kEndTextSeconds) return std::nullopt;
    return utc_instant_text(seconds, static_cast<std::int32_t>(nanos));
}

}  // namespace tessaro::adapters::cqg::domain::orders
