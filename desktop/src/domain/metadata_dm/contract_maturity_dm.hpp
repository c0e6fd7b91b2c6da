// Product kinds and the user's display formats of contract maturities.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::metadata_dm {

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

}  // namespace ozmira_halvo::domain::metadata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductKind> {
    using E = ozmira_halvo::domain::metadata_dm::HalvoProductKind;
    static constexpr auto decl =
        enumeration<E>("HalvoProductKind", {{E::future, "future"}, {E::forward, "forward"}})
            .declared_at({"ozmira_halvo::domain::metadata_dm::contract_maturity_dm",
                          "domain/metadata_dm/contract_maturity_dm.hpp", 11, 1});
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractDisplayFormat> {
    using E = ozmira_halvo::domain::metadata_dm::ContractDisplayFormat;
    static constexpr auto decl =
        enumeration<E>(
            "ContractDisplayFormat",
            {{E::yymm, "yymm"}, {E::mmyy, "mmyy"}, {E::ddmmyy, "ddmmyy"}, {E::yymmdd, "yymmdd"}})
            .declared_at({"ozmira_halvo::domain::metadata_dm::contract_maturity_dm",
                          "domain/metadata_dm/contract_maturity_dm.hpp", 15, 1});
};

// Exactly the two members: any other member is refused.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractDisplayFormats> {
    using T = ozmira_halvo::domain::metadata_dm::ContractDisplayFormats;
    static constexpr auto decl =
        record<T>("ContractDisplayFormats")
            .doc(" Global display preferences for all Halvo products of the signed-in user.")
            .declared_at({"ozmira_halvo::domain::metadata_dm::contract_maturity_dm",
                          "domain/metadata_dm/contract_maturity_dm.hpp", 17, 1})
            .deny_unknown_members()
            .members(field("future", &T::future), field("forward", &T::forward));
};
