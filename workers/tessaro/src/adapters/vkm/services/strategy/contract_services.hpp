// The back-end side of the strategy contract requests: list, create, update and delete over REST,
// one client per request. A change whose outcome the worker cannot know (the POST failed or did
// not finish in time, or the reply carries no integer `response_code`) is ST0007: the back end
// may have applied it, so the user is told to refresh the list rather than to retry.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace tessaro::adapters::vkm::services::strategy::contract_services {

namespace payload = ozmira_shared::nats::nats_payload;
using infra::rest::NetworkEndpoint;
using ozmira_shared::error::ApiError;

// How long a create, update or delete may take before its outcome counts as unknown.
inline constexpr std::chrono::milliseconds kVkmMutationDeadline{5000};

// A strategy contract as the back end takes it: `min_active_vol` as a whole number.
struct VkmStrategyContractBody {
    std::string contract_name;
    std::string contract_date;
    std::string price_formula;
    double tick_size = 0;
    std::int32_t min_active_vol = 0;
    std::string max_vol;
    std::vector<payload::StrategyLegContract> leg_contracts;

    friend bool operator==(const VkmStrategyContractBody&,
                           const VkmStrategyContractBody&) = default;
};

struct VkmStrategyContractUpdateBody {
    std::string original_contract_name;
    std::string original_contract_date;
    VkmStrategyContractBody modified_strategy_contract;
};

struct VkmStrategyContractDeleteBody {
    std::vector<std::string> strategy_contracts;
};

// `min_active_vol` must be finite, whole and within 1..2147483647; otherwise the error of `code`
// (ST0002 create, ST0003 update) keyed "<code>.invalidMinActiveVolume" with the fields `max`
// "2147483647" and `validation_field` "min_active_vol", its message template left as it is.
Result<VkmStrategyContractBody, ApiError> build_vkm_strategy_contract_body(
    const payload::StrategyContract& contract, std::string_view code);

// GET /user/strategy/contract_list, classified under ST0001 (no integer `response_code` is a
// rejection), then the list normalised. Logs the raw result and what was decoded.
boost::asio::awaitable<Result<payload::StrategyContractList, ApiError>> contract_list_service(
    NetworkEndpoint endpoint, std::string token);

// POST /user/strategy/contract/{create,update,delete}, each under `deadline`.
boost::asio::awaitable<Result<void, ApiError>> contract_create_service(
    NetworkEndpoint endpoint, payload::StrategyContractCreateRequest request,
    std::chrono::milliseconds deadline = kVkmMutationDeadline);
boost::asio::awaitable<Result<void, ApiError>> contract_update_service(
    NetworkEndpoint endpoint, payload::StrategyContractUpdateRequest request,
    std::chrono::milliseconds deadline = kVkmMutationDeadline);
boost::asio::awaitable<Result<void, ApiError>> contract_delete_service(
    NetworkEndpoint endpoint, payload::StrategyContractDeleteRequest request,
    std::chrono::milliseconds deadline = kVkmMutationDeadline);

}  // namespace tessaro::adapters::vkm::services::strategy::contract_services

// The bodies are written with their keys in this order.
template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractBody> {
    using T =
        tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractBody;
    static constexpr auto decl =
        record<T>("VkmStrategyContractBody")
            .members(field("contract_name", &T::contract_name),
                     field("contract_date", &T::contract_date),
                     field("price_formula", &T::price_formula), field("tick_size", &T::tick_size),
                     field("min_active_vol", &T::min_active_vol), field("max_vol", &T::max_vol),
                     field("leg_contracts", &T::leg_contracts));
};

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractUpdateBody> {
    using T = tessaro::adapters::vkm::services::strategy::contract_services::
        VkmStrategyContractUpdateBody;
    static constexpr auto decl =
        record<T>("VkmStrategyContractUpdateBody")
            .members(field("original_contract_name", &T::original_contract_name),
                     field("original_contract_date", &T::original_contract_date),
                     field("modified_strategy_contract", &T::modified_strategy_contract));
};

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractDeleteBody> {
    using T = tessaro::adapters::vkm::services::strategy::contract_services::
        VkmStrategyContractDeleteBody;
    static constexpr auto decl = record<T>("VkmStrategyContractDeleteBody")
                                     .members(field("strategy_contracts", &T::strategy_contracts));
};

OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractBody);
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractUpdateBody);
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractDeleteBody);
