/*
 * Turns contract terms into checked maturities, maturities into codes and labels, and discovered
 * sources into derived catalogue contracts. A term is split by its length and then passes
 * checked_maturity, the one gate for calendar ranges, before a code or label is written from it.
 * The derivation indexes the products' mappings, groups the sources by derived id and adapter
 * type, and emits contracts from the groups that hold a single source. It rewrites the contract
 * ids of the sources in place.
 */
#include "domain/metadata_dm/contract_maturity_dm.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "domain/metadata_dm/catalog_source_sets_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/utils/month_code.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoProductKind);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ContractDisplayFormat);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ContractDisplayFormats);

namespace ozmira_halvo::domain::metadata_dm {

namespace {

using ozmira_shared::utils::kFuturesMonthLetters;

bool maturity_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of `text`'s digits, or -1 when one of them is not a digit.
int maturity_digits_value(std::string_view text) {
    // Callers pass at most four characters, so the value stays within 9999 and cannot overflow. An
    // empty text would give 0, not -1.
    int value = 0;
    for (char c : text) {
        if (!maturity_digit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The month of a month letter, or -1.
int maturity_letter_month(char c) {
    // The letters stand in month order, so the position plus one is the month: "H" at position 2
    // gives 3.
    const auto at = kFuturesMonthLetters.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at) + 1;
}

bool maturity_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int maturity_days_in_month(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && maturity_leap_year(year)) return 29;
    // The month must be 1..12 or the index leaves the table; checked_maturity tests it before
    // calling.
    return kDays[static_cast<std::size_t>(month - 1)];
}

std::optional<ContractMaturity> checked_maturity(int year, int month, std::optional<int> day) {
    // The -1 of an unreadable month fails here too, so the parser passes it on untested. The range
    // test must come before the casts below, which would wrap a negative number into a plausible
    // one.
    if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
    const auto y = static_cast<std::uint16_t>(year);
    const auto m = static_cast<std::uint8_t>(month);
    if (!day) return YearMonthMaturity{y, m};
    // "20250230" is refused because 30 exceeds the 28 days of that February, while "20240229"
    // passes.
    if (*day < 1 || *day > maturity_days_in_month(year, month)) return std::nullopt;
    return DateMaturity{y, m, static_cast<std::uint8_t>(*day)};
}

void append_two_digits(std::string& out, int value) {
    // Writes the last two decimal digits with a leading zero: 5 gives "05", and 125 would give
    // "25".
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

bool display_formats_valid(const ContractDisplayFormats& formats) {
    return (formats.future == ContractDisplayFormat::yymm ||
            formats.future == ContractDisplayFormat::mmyy) &&
           (formats.forward == ContractDisplayFormat::ddmmyy ||
            formats.forward == ContractDisplayFormat::yymmdd);
}

std::optional<ContractMaturity> parse_contract_maturity(std::string_view term, bool dated) {
    // Lets a "-" through at any position; the branches below refuse a misplaced one, since it
    // reads neither as a digit nor as a month letter.
    for (char c : term)
        if (!maturity_digit(c) && c != '-' && maturity_letter_month(c) < 0) return std::nullopt;
    // A term under four characters takes -1 without being cut, and so is refused on the next line.
    const int year = term.size() >= 4 ? maturity_digits_value(term.substr(0, 4)) : -1;
    if (year < 0) return std::nullopt;
    if (!dated) {
        // "2025H" takes its month from the letter and "202503" from the last two digits; both give
        // year 2025, month 3.
        if (term.size() == 5) return checked_maturity(year, maturity_letter_month(term[4]), {});
        if (term.size() == 6)
            return checked_maturity(year, maturity_digits_value(term.substr(4, 2)), {});
        return std::nullopt;
    }
    int month = -1;
    int day = -1;
    // The length alone picks the form: 7 is "2025H15", 8 is "20250315" and 10 is "2025-03-15".
    // Parts are cut at fixed positions, which the length guarantees to exist.
    switch (term.size()) {
        case 7:
            month = maturity_letter_month(term[4]);
            day = maturity_digits_value(term.substr(5, 2));
            break;
        case 8:
            month = maturity_digits_value(term.substr(4, 2));
            day = maturity_digits_value(term.substr(6, 2));
            break;
        case 10:
            if (term[4] != '-' || term[7] != '-') return std::nullopt;
            month = maturity_digits_value(term.substr(5, 2));
            day = maturity_digits_value(term.substr(8, 2));
            break;
        default:
            return std::nullopt;
    }
    if (day < 0) return std::nullopt;
    return checked_maturity(year, month, day);
}

std::string contract_maturity_code(const ContractMaturity& maturity) {
    return std::visit(
        [](const auto& m) {
            std::string code;
            // Two pairs keep the year at four digits: 2025 gives "20" and "25", year 5 gives "00"
            // and "05".
            append_two_digits(code, m.year / 100);
            append_two_digits(code, m.year % 100);
            // Needs a month of 1..12, which checked_maturity guarantees for parsed terms; a
            // default-built maturity has month 0 and must not be passed.
            code.push_back(kFuturesMonthLetters[static_cast<std::size_t>(m.month - 1)]);
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, DateMaturity>)
                append_two_digits(code, m.day);
            return code;
        },
        maturity);
}

std::string format_contract_maturity_label(const ContractMaturity& maturity,
                                           ContractDisplayFormat format) {
    std::string label;
    if (const auto* ym = std::get_if<YearMonthMaturity>(&maturity)) {
        // The century is dropped, so 1925 and 2025 give the same label; labels are for display and
        // cannot identify a contract.
        const int yy = ym->year % 100;
        if (format == ContractDisplayFormat::yymm) {
            append_two_digits(label, yy);
            append_two_digits(label, ym->month);
            return label;
        }
        if (format == ContractDisplayFormat::mmyy) {
            append_two_digits(label, ym->month);
            append_two_digits(label, yy);
            return label;
        }
        return contract_maturity_code(maturity);
    }
    const auto& date = std::get<DateMaturity>(maturity);
    const int yy = date.year % 100;
    if (format == ContractDisplayFormat::ddmmyy) {
        append_two_digits(label, date.day);
        append_two_digits(label, date.month);
        append_two_digits(label, yy);
        return label;
    }
    if (format == ContractDisplayFormat::yymmdd) {
        append_two_digits(label, yy);
        append_two_digits(label, date.month);
        append_two_digits(label, date.day);
        return label;
    }
    return contract_maturity_code(maturity);
}

std::optional<std::pair<std::string, std::string>> contract_display_label(
    const std::map<std::string, HalvoProduct, std::less<>>& products_by_id,
    const ContractDisplayFormats& formats, std::string_view contract_id) {
    // Splitting at the last backslash lets the product id contain one itself: "a\b\2025H" gives
    // product "a\b" and term "2025H".
    const auto split = contract_id.rfind('\\');
    if (split == std::string_view::npos) return std::nullopt;
    // The map's transparent comparator lets the view be looked up without building a string.
    const auto product = products_by_id.find(contract_id.substr(0, split));
    if (product == products_by_id.end()) return std::nullopt;
    const bool dated = product->second.kind == HalvoProductKind::forward;
    const auto maturity = parse_contract_maturity(contract_id.substr(split + 1), dated);
    if (!maturity) return std::nullopt;
    return std::pair{
        std::string(contract_id),
        format_contract_maturity_label(*maturity, dated ? formats.forward : formats.future)};
}

std::vector<HalvoContract> derive_source_contracts(const std::vector<HalvoProduct>& products,
                                                   std::vector<ResolvedContractSource>& sources) {
    using AdapterProduct = ProductSourceView;
    // A validated catalogue maps each adapter product once; otherwise the first product decides.
    std::unordered_map<AdapterProduct, const HalvoProduct*, CatalogViewHash> by_adapter_product;
    // The index holds views into the mappings and pointers to the elements of `products`, so it
    // must not outlive that vector or see it change.
    for (const auto& product : products)
        for (const auto& m : product.mappings)
            by_adapter_product.try_emplace(
                AdapterProduct{m.adapter_type, m.adapter_exchange_name, m.product_name}, &product);

    // (derived id, adapter type) -> the indexes of the sources falling on it.
    // The first source falling on it and how many do.
    struct SourcesOnContract {
        // Index into `sources`, meaningful once `count` is above 0.
        std::size_t first = 0;
        std::size_t count = 0;
    };
    // Ordered by id and then adapter type, so the groups of one contract are neighbours, on which
    // the last loop relies. The adapter type is a view into `sources`; neither the vector's size
    // nor that text may change while the map lives.
    std::map<std::pair<std::string, std::string_view>, SourcesOnContract> groups;
    // The sources come ordered, so the terms of one adapter product follow each other: its
    // lookup is reused while the adapter product stays the same.
    std::optional<AdapterProduct> looked_up;
    const HalvoProduct* looked_up_product = nullptr;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto& source = sources[i];
        const auto& s = source.source;
        const AdapterProduct adapter_product{s.adapter_type, s.adapter_exchange_name,
                                             s.product_name};
        // The empty optional equals no adapter product, so the first source is looked up.
        // Unordered sources would cost more lookups but give the same result.
        if (looked_up != adapter_product) {
            const auto found = by_adapter_product.find(adapter_product);
            looked_up = adapter_product;
            looked_up_product = found == by_adapter_product.end() ? nullptr : found->second;
        }
        // Leaving before the reset below is what lets an unmapped source keep its stored id.
        if (!looked_up_product) continue;
        // The product decides for its sources, even where no contract can be derived.
        source.halvo_contract_id.reset();
        const HalvoProduct& product = *looked_up_product;
        const auto maturity =
            parse_contract_maturity(s.term, product.kind == HalvoProductKind::forward);
        if (!maturity) continue;
        std::string id = product.id;
        id.push_back('\\');
        // The canonical code makes different spellings meet: for one future product, "202503" and
        // "2025H" both end the id in "2025H". Two such sources of one adapter type land in the
        // same group, which then counts 2.
        id += contract_maturity_code(*maturity);
        auto& on_contract = groups[{std::move(id), s.adapter_type}];
        if (on_contract.count++ == 0) on_contract.first = i;
    }

    std::vector<HalvoContract> derived;
    for (const auto& [key, members] : groups) {
        // The skipped sources keep the empty id set above. A group of another adapter type on the
        // same id still counts, so the contract can appear without a mapping for the ambiguous
        // type.
        if (members.count != 1) continue;  // two sources of one adapter type: neither is picked
        auto& source = sources[members.first];
        source.halvo_contract_id = key.first;
        // Comparing with the last contract suffices because equal ids are neighbours. As this
        // follows the skip, an id with nothing but ambiguous groups yields no contract.
        if (derived.empty() || derived.back().id != key.first) derived.push_back({key.first, {}});
        derived.back().mappings.push_back(source.source);
    }
    return derived;
}

}  // namespace ozmira_halvo::domain::metadata_dm
