// The contract service's operations around the contract index: the search key, the split of
// requested products into those the index holds and those to fetch, the route check a contract
// request passes before and after its worker, the fenced store of loaded contracts, and the
// free-text search the page's pickers ask (answered from the index alone, no worker asked).
//
// The contract list query calls them in this order: split, route check, the worker, route check,
// fenced store, then the contract-source commit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/metadata_dtos/contract_search_dto.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using ozmira_shared::nats::nats_payload::Contract;
using ozmira_shared::nats::nats_payload::ContractsByProduct;

// The text without white space and without "-", "/", "\" and "_", ASCII letters upper-cased: the
// form in which the index compares contract keys (`compact_contract_key`).
std::string normalize_contract_search_key(std::string_view text);

// Requested products split by what the index holds: found ones with their contracts (a code
// asked twice keeps the later lookup), the missing ones in request order.
struct ContractProductSplit {
    std::map<std::string, std::vector<Contract>> found;
    std::vector<std::string> missing;
};

// Each code looked up by itself, or, with `scope`, among what that route loaded.
ContractProductSplit split_contract_products(
    const state::broker_state::ContractMetadataState& index, std::span<const std::string> codes,
    const std::optional<state::broker_state::MetadataRoute>& scope);

// What a contract request holds from its start.
struct ContractRequestRoute {
    std::string session_identity;  // user name, NUL, session token
    std::string connection_id;
    std::uint64_t adapter_revision = 0;
    TessaroKind adapter_kind = TessaroKind::vkm;
    AdapterCapability purpose = AdapterCapability::metadata;
};

// Success while the session is the current one, the connection's adapter revision is still the
// one recorded and the instance resolves live for the purpose; otherwise IN0001 for the purpose
// (which check failed is not told).
ozmira_shared::Result<void> contract_route_is_current(const platform::shell::AppHandle& app,
                                                      const ContractRequestRoute& route);

// The loaded contracts written into the index as one checked commit of the route fence (resolved
// by `resolve_runtime_adapter_for_connection`; the lease compared when given): merged under
// `store_route`, then replacing the index's products. A stale route writes nothing and logs
// "Discarding contract metadata because the selected route changed while loading" once. Either
// way the loaded contracts are answered.
ContractsByProduct store_contract_metadata_fenced(
    const platform::shell::AppHandle& app, state::broker_state::MetadataRouteFenceState& fence,
    state::broker_state::ContractMetadataState& index, state::broker_state::RouteTicket ticket,
    std::optional<std::uint64_t> lease, std::string_view session_identity,
    const std::optional<std::string>& connection_id, state::broker_state::MetadataRoute store_route,
    ContractsByProduct loaded);

// The search: an empty list for a blank query; otherwise at most L items (`limit`, default 100,
// kept within 1..500) of 3 x L candidates from the index, narrowed to the query's product symbol
// when some candidate has it (no narrowing with a product filter, or a dot before the query's
// first digit), ordered stably by match grade, contract date and product code.
std::vector<dtos::metadata_dtos::ContractSearchItemDto> search_contracts(
    const state::broker_state::ContractMetadataState& index,
    const dtos::metadata_dtos::ContractSearchRequest& request);

}  // namespace ozmira_halvo::services::metadata_services
