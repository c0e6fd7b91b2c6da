// A text search over the contracts the desktop program holds, as the front end asks for it, and
// one hit of it as the front end receives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::dtos::metadata_dtos {

// Read as the page sent it: members of other names are skipped, the query is not trimmed and the
// limit not clamped here (the search service does both).
struct ContractSearchRequest {
    std::string query;
    std::optional<std::string> product_code;
    std::optional<std::uint16_t> limit;

    friend bool operator==(const ContractSearchRequest&, const ContractSearchRequest&) = default;
};

// All seven members are always written, an absent value and a strike that is no finite number as
// null.
struct ContractSearchItemDto {
    std::string contract_id;  // "<product code>\<contract date>"
    std::string product_code;
    std::string contract_date;
    std::optional<std::string> contract_term;
    std::optional<ozmira_shared::nats::nats_payload::OptionKind> c_p;
    std::optional<double> strike_price;
    std::optional<std::string> expiry_date;

    friend bool operator==(const ContractSearchItemDto&, const ContractSearchItemDto&) = default;
};

// The hit for one held contract of the product `product_code`.
ContractSearchItemDto contract_search_item(
    std::string_view product_code, const ozmira_shared::nats::nats_payload::Contract& contract);

// Compact JSON, members in declaration order. Fails only for a `c_p` that holds no declared kind.
ozmira_shared::Result<std::string, ozmira_shared::codec::Error> serialize_contract_search_item(
    const ContractSearchItemDto& item);

// The request from a command call's parsed arguments, member "req", which must be present;
// arguments that are no object hold no member.
ozmira_shared::Result<ContractSearchRequest, ozmira_shared::codec::Error>
deserialize_contract_search_request(const ozmira_shared::codec::Value& args);

}  // namespace ozmira_halvo::dtos::metadata_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::metadata_dtos::ContractSearchRequest> {
    using T = ozmira_halvo::dtos::metadata_dtos::ContractSearchRequest;
    static constexpr auto decl =
        record<T>("ContractSearchRequest")
            .declared_in("ozmira_halvo::dtos::metadata_dtos::contract_search_dto")
            .members(
                field("query", &T::query),
                field("product_code", &T::product_code).defaulted().described_optional_member(),
                field("limit", &T::limit).defaulted().described_optional_member());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::metadata_dtos::ContractSearchItemDto> {
    using T = ozmira_halvo::dtos::metadata_dtos::ContractSearchItemDto;
    static constexpr auto decl =
        record<T>("ContractSearchItemDto")
            .declared_in("ozmira_halvo::dtos::metadata_dtos::contract_search_dto")
            .members(field("contract_id", &T::contract_id), field("product_code", &T::product_code),
                     field("contract_date", &T::contract_date),
                     field("contract_term", &T::contract_term), field("c_p", &T::c_p),
                     field("strike_price", &T::strike_price),
                     field("expiry_date", &T::expiry_date));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::metadata_dtos::ContractSearchRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::metadata_dtos::ContractSearchItemDto);
