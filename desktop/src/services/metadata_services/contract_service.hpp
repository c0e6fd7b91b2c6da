// The contract service's operations around the contract index: the search key, the split of
// requested products into those the index holds and those to fetch, the route check a contract
// request passes before and after its worker, the fenced store of loaded contracts, and the
// free-text search the page's pickers ask (answered from the index alone, no worker asked).
//
// The contract list query answers the contracts of a list of products on one connection: the
// cached ones (among what the captured route loaded), the missing ones fetched in one worker
// request (VKM) or one driver call (CQG, CTP), their contract sources committed, and the fetched
// ones cached and answered only while the captured route is still current.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/metadata_dm/halvo_contract_dm.hpp"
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

// The sources the fetched contracts give, for the own catalogue's mapping: per product code of
// exactly two parts, each non-blank after trimming (exchange, product name), one record per
// contract whose trimmed date (the term) and trimmed native code (else the term) are not blank.
std::vector<domain::metadata_dm::ContractSourceRecord> build_contract_source_records(
    std::string_view adapter_kind, std::string_view connection_id,
    const ContractsByProduct& fetched);

// The contracts of `products` (codes compared exactly) on `connection_id`, or, without one, on the
// instance that serves the product catalogue. US0002 without a session; the resolver's errors
// ("AM0001.unauthenticated", IN0001 for "metadata"); IN0001 when the route cannot be captured or,
// for an all-cached answer, is no longer current. Missing products are fetched once: VKM through
// its worker (MD0003 for a query that cannot be written, MD0001 for the request, MD0007 for a reply
// that does not read, the worker's own refusal, IN0001 when the route moved before or after the
// request; lists of two or more contracts sorted stably by date), CQG and CTP through the
// driver (IN0001 unless the record is of the kind, enabled and connected). A second resolution or
// route capture that fails answers the cached part alone. The contract sources go to the commit
// coordinator (its errors end the query, nothing cached) under the query's own user, and only while
// the route still holds (else the cached part alone). The fetched contracts are cached and
// answered with the cached ones while the route holds; otherwise the cached part alone.
boost::asio::awaitable<ozmira_shared::Result<ContractsByProduct>> query_contract_list(
    platform::shell::AppHandle app, std::vector<std::string> products,
    std::optional<std::string> connection_id);

// A surface item's contracts: the query for that one product on the catalogue's instance, its
// contracts of that option kind in list order, as "<product>\<contract_date>"; none for a product
// the answer lacks.
boost::asio::awaitable<ozmira_shared::Result<std::vector<std::string>>>
load_contract_metadata_for_subscription(platform::shell::AppHandle app, std::string product_code,
                                        ozmira_shared::nats::nats_payload::OptionKind kind);

// The search: an empty list for a blank query; otherwise at most L items (`limit`, default 100,
// kept within 1..500) of 3 x L candidates from the index, narrowed to the query's product symbol
// when some candidate has it (no narrowing with a product filter, or a dot before the query's
// first digit), ordered stably by match grade, contract date and product code.
std::vector<dtos::metadata_dtos::ContractSearchItemDto> search_contracts(
    const state::broker_state::ContractMetadataState& index,
    const dtos::metadata_dtos::ContractSearchRequest& request);

}  // namespace ozmira_halvo::services::metadata_services
