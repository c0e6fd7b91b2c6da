// Strategy contracts: user-defined spread instruments kept on the VKM back end, priced by a
// formula over their legs. The records travel between the front end, the desktop program and the
// worker; validate_strategy_contract is the desktop program's check before it asks a worker to
// create or update one.
//
// A strategy contract's key is "STRATEGY\<contract name>\<contract date>", unescaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::nats_payload {

// One leg: an outright contract with its multipliers and execution settings. The settings that do
// not apply to the leg's mode hold -1 (`active_region` the text "-1", `min_move` 1).
struct StrategyLegContract {
    std::int32_t leg_id = 0;  // numbered from 1 in list order by the editor
    std::string exchange_name;
    std::string contract_name;
    std::string contract_date;
    std::int32_t side = 0;  // 0: the strategy's side; 1: the opposite side
    double lots_multiplier = 0;
    std::int32_t support_multiplier =
        0;                  // -1 (disabled) or at least the lots multiplier rounded up
    std::int32_t mode = 0;  // 0 passive, 1 active, unless the worker's mapping labels it
    std::int32_t safe_depth = 0;
    std::string active_region;
    std::int32_t min_move = 0;
    std::int32_t tolerance = 0;
    std::int32_t time_al = 0;
    std::int32_t stop_al = 0;
    std::int32_t hedge_flag = 0;  // a code (0 speculation ... 3 all), not a canonical hedge flag

    friend bool operator==(const StrategyLegContract&, const StrategyLegContract&) = default;
};

struct StrategyContract {
    std::string contract_name;
    std::string contract_date;
    std::string price_formula;  // over the legs' prices, p1, p2, ...
    double tick_size = 0;
    double min_active_vol = 0;  // a whole number of at least 1, carried as a float
    std::string max_vol;        // carried as text
    std::vector<StrategyLegContract> leg_contracts;

    friend bool operator==(const StrategyContract&, const StrategyContract&) = default;
};

struct StrategyContractList {
    std::vector<StrategyContract> contracts;
    std::optional<std::string> st_group;  // written as null when absent
    std::uint64_t revision = 0;           // the desktop program's; a worker leaves it 0

    friend bool operator==(const StrategyContractList&, const StrategyContractList&) = default;
};

// The body of `strategy.contract-list.req`.
struct StrategyContractListRequest {
    std::string token;  // the back end's access token

    friend bool operator==(const StrategyContractListRequest&,
                           const StrategyContractListRequest&) = default;
};

// The body of `strategy.contract-create.req`.
struct StrategyContractCreateRequest {
    std::string token;
    StrategyContract strategy_contract;

    friend bool operator==(const StrategyContractCreateRequest&,
                           const StrategyContractCreateRequest&) = default;
};

// The body of `strategy.contract-update.req`: the contract as it was, by name and date, and its new
// definition.
struct StrategyContractUpdateRequest {
    std::string token;
    std::string original_contract_name;
    std::string original_contract_date;
    StrategyContract modified_strategy_contract;

    friend bool operator==(const StrategyContractUpdateRequest&,
                           const StrategyContractUpdateRequest&) = default;
};

// The body of `strategy.contract-delete.req`.
struct StrategyContractDeleteRequest {
    std::string token;
    std::vector<std::string> strategy_contracts;  // keys, "STRATEGY\<name>\<date>"

    friend bool operator==(const StrategyContractDeleteRequest&,
                           const StrategyContractDeleteRequest&) = default;
};

// "STRATEGY\<contract name>\<contract date>".
std::string strategy_contract_key(std::string_view contract_name, std::string_view contract_date);

// Whether `text` begins as a strategy contract's key does: "STRATEGY\", its letters in any case.
bool is_strategy_contract_key(std::string_view text);

// The check before a create ("ST0002") or update ("ST0003"): the first failing rule gives the
// catalogue error of `code` with the rule's text as its message and no key. Reads only.
Result<void, error::ApiError> validate_strategy_contract(const StrategyContract& contract,
                                                         std::string_view code);

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::StrategyLegContract> {
    using T = ozmira_shared::nats::nats_payload::StrategyLegContract;
    static constexpr auto decl =
        record<T>("StrategyLegContract")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("leg_id", &T::leg_id), field("exchange_name", &T::exchange_name),
                     field("contract_name", &T::contract_name),
                     field("contract_date", &T::contract_date), field("side", &T::side),
                     field("lots_multiplier", &T::lots_multiplier),
                     field("support_multiplier", &T::support_multiplier), field("mode", &T::mode),
                     field("safe_depth", &T::safe_depth), field("active_region", &T::active_region),
                     field("min_move", &T::min_move), field("tolerance", &T::tolerance),
                     field("time_al", &T::time_al), field("stop_al", &T::stop_al),
                     field("hedge_flag", &T::hedge_flag));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::StrategyContract> {
    using T = ozmira_shared::nats::nats_payload::StrategyContract;
    static constexpr auto decl =
        record<T>("StrategyContract")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("contract_name", &T::contract_name),
                     field("contract_date", &T::contract_date),
                     field("price_formula", &T::price_formula), field("tick_size", &T::tick_size),
                     field("min_active_vol", &T::min_active_vol), field("max_vol", &T::max_vol),
                     field("leg_contracts", &T::leg_contracts));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::StrategyContractList> {
    using T = ozmira_shared::nats::nats_payload::StrategyContractList;
    static constexpr auto decl =
        record<T>("StrategyContractList")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(
                field("contracts", &T::contracts),
                field("st_group", &T::st_group).defaulted().described_optional_member(),
                field("revision", &T::revision)
                    .described_as(PrimitiveKind::u32)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Backend-owned revision of the committed Strategy Contract snapshot.\n\n"
                         " The VKM worker always leaves this at zero; the desktop backend assigns\n"
                         " the authoritative value before returning the list to a window."));
};

// Every member of the four request bodies is required (null included as a failure); members of
// other names are skipped; the array form holds every member.
template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::StrategyContractListRequest> {
    using T = ozmira_shared::nats::nats_payload::StrategyContractListRequest;
    static constexpr auto decl = record<T>("StrategyContractListRequest")
                                     .declared_in("ozmira_shared::nats::nats_payload::tessaro")
                                     .members(field("token", &T::token));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::StrategyContractCreateRequest> {
    using T = ozmira_shared::nats::nats_payload::StrategyContractCreateRequest;
    static constexpr auto decl =
        record<T>("StrategyContractCreateRequest")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("token", &T::token), field("strategy_contract", &T::strategy_contract));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::StrategyContractUpdateRequest> {
    using T = ozmira_shared::nats::nats_payload::StrategyContractUpdateRequest;
    static constexpr auto decl =
        record<T>("StrategyContractUpdateRequest")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("token", &T::token),
                     field("original_contract_name", &T::original_contract_name),
                     field("original_contract_date", &T::original_contract_date),
                     field("modified_strategy_contract", &T::modified_strategy_contract));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::StrategyContractDeleteRequest> {
    using T = ozmira_shared::nats::nats_payload::StrategyContractDeleteRequest;
    static constexpr auto decl = record<T>("StrategyContractDeleteRequest")
                                     .declared_in("ozmira_shared::nats::nats_payload::tessaro")
                                     .members(field("token", &T::token),
                                              field("strategy_contracts", &T::strategy_contracts));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyLegContract);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyContract);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyContractList);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyContractListRequest);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyContractCreateRequest);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyContractUpdateRequest);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyContractDeleteRequest);
