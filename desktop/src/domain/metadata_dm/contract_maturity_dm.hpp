// Product kinds, the user's display formats of contract maturities, and the maturity rules built
// on them: an adapter's contract term read as a maturity, the maturity's canonical code that names
// derived catalogue contracts, the display label of a catalogue contract, and the catalogue
// contracts derived from the discovered sources. Pure functions: any thread may call them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::metadata_dm {

struct HalvoProduct;
struct HalvoContract;
struct ResolvedContractSource;

// A future matures in a month, a forward on a day: the kind decides how a term is read.
enum class HalvoProductKind : std::uint8_t { future, forward };

// How a maturity is shown. Futures use the first two, forwards the last two (the catalogue's
// validation refuses other pairings; reading accepts any value for either).
enum class ContractDisplayFormat : std::uint8_t { yymm, mmyy, ddmmyy, yymmdd };

struct ContractDisplayFormats {
    ContractDisplayFormat future = ContractDisplayFormat::yymm;
    ContractDisplayFormat forward = ContractDisplayFormat::ddmmyy;

    friend bool operator==(const ContractDisplayFormats&, const ContractDisplayFormats&) = default;
};

// Futures shown by year and month ("yymm", "mmyy"), forwards by a full date ("ddmmyy",
// "yymmdd"): what every stored catalogue and every change of the formats must hold.
bool display_formats_valid(const ContractDisplayFormats& formats);

// A future's maturity: year 1..9999, month 1..12.
struct YearMonthMaturity {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    friend auto operator<=>(const YearMonthMaturity&, const YearMonthMaturity&) = default;
};

// A forward's maturity: a day of the proleptic Gregorian calendar in the years 1..9999.
struct DateMaturity {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    friend auto operator<=>(const DateMaturity&, const DateMaturity&) = default;
};

using ContractMaturity = std::variant<YearMonthMaturity, DateMaturity>;

// The maturity an adapter's term names; `dated` (a forward product) reads a full date, otherwise a
// year and month. Futures: "2025H", "202503"; forwards: "2025H15", "20250315", "2025-03-15".
// Only digits, "-" and the upper-case month letters; nothing for any other term.
std::optional<ContractMaturity> parse_contract_maturity(std::string_view term, bool dated);

// Four-digit year, month letter, and for a date a two-digit day: "2025H", "2025H15", "0005F".
std::string contract_maturity_code(const ContractMaturity& maturity);

// The label in `format`, with a two-digit year ("2503", "150325"); a format of the other form
// renders the maturity code.
std::string format_contract_maturity_label(const ContractMaturity& maturity,
                                           ContractDisplayFormat format);

// The catalogue contract `contract_id` with its label: its product (the text before the last
// backslash) must be in `products_by_id` and its term (the text after) must read for the
// product's kind, then the kind's format of `formats` renders it. Nothing otherwise.
std::optional<std::pair<std::string, std::string>> contract_display_label(
    const std::map<std::string, HalvoProduct, std::less<>>& products_by_id,
    const ContractDisplayFormats& formats, std::string_view contract_id);

// The catalogue contracts that the products derive from the discovered sources, ascending by id,
// each mapping one source per adapter type in ascending adapter type. A source whose adapter
// product a catalogue product maps loses any stored contract's id and takes the derived contract's
// "<product id>\<maturity code>" instead, or none when its term does not read for the product's
// kind or another source of its adapter type falls on the same derived contract (ambiguous).
// Sources of unmapped adapter products keep their ids.
std::vector<HalvoContract> derive_source_contracts(const std::vector<HalvoProduct>& products,
                                                   std::vector<ResolvedContractSource>& sources);

}  // namespace ozmira_halvo::domain::metadata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductKind> {
    using E = ozmira_halvo::domain::metadata_dm::HalvoProductKind;
    static constexpr auto decl =
        enumeration<E>("HalvoProductKind", {{E::future, "future"}, {E::forward, "forward"}})
            .declared_in("ozmira_halvo::domain::metadata_dm::contract_maturity_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractDisplayFormat> {
    using E = ozmira_halvo::domain::metadata_dm::ContractDisplayFormat;
    static constexpr auto decl =
        enumeration<E>(
            "ContractDisplayFormat",
            {{E::yymm, "yymm"}, {E::mmyy, "mmyy"}, {E::ddmmyy, "ddmmyy"}, {E::yymmdd, "yymmdd"}})
            .declared_in("ozmira_halvo::domain::metadata_dm::contract_maturity_dm");
};

// Exactly the two members: any other member is refused.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractDisplayFormats> {
    using T = ozmira_halvo::domain::metadata_dm::ContractDisplayFormats;
    static constexpr auto decl =
        record<T>("ContractDisplayFormats")
            .doc(" Global display preferences for all Halvo products of the signed-in user.")
            .declared_in("ozmira_halvo::domain::metadata_dm::contract_maturity_dm")
            .deny_unknown_members()
            .members(field("future", &T::future), field("forward", &T::forward));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoProductKind);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ContractDisplayFormat);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ContractDisplayFormats);
