#include "services/metadata_services/contract_service.hpp"

#include <algorithm>
#include <utility>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_state/contract_symbol_lookup.hpp"

namespace ozmira_halvo::services::metadata_services {

namespace {

constexpr std::string_view kContractServiceLog =
    "ozmira_halvo::services::metadata_services::contract_service";
constexpr std::size_t kContractSearchDefaultLimit = 100;
constexpr std::size_t kContractSearchMaxLimit = 500;

std::string contract_search_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

}  // namespace

std::string normalize_contract_search_key(std::string_view text) {
    return state::broker_state::compact_contract_key(text);
}

ContractProductSplit split_contract_products(
    const state::broker_state::ContractMetadataState& index, std::span<const std::string> codes,
    const std::optional<state::broker_state::MetadataRoute>& scope) {
    ContractProductSplit split;
    for (const auto& code : codes) {
        auto contracts = scope ? index.contract_metadata_read_for_route(*scope, code)
                               : index.contract_metadata_read(code);
        if (contracts)
            split.found.insert_or_assign(code, std::move(*contracts));
        else
            split.missing.push_back(code);
    }
    return split;
}

ozmira_shared::Result<void> contract_route_is_current(const platform::shell::AppHandle& app,
                                                      const ContractRequestRoute& route) {
    const bool current =
        application_services::session_matches_user(app, route.session_identity) &&
        app.state<state::broker_connection_state::AdapterConnectionState>()
            ->adapter_revision_is_current(route.connection_id, route.adapter_revision);
    const auto resolved = resolve_adapter_instance_for_connection(
        app, route.purpose, domain::broker_connection_dm::tessaro_kind_name(route.adapter_kind),
        route.connection_id);
    if (current && resolved) return ozmira_shared::Ok;
    return ozmira_shared::Err(runtime_adapter_unavailable_error(route.purpose));
}

ContractsByProduct store_contract_metadata_fenced(
    const platform::shell::AppHandle& app, state::broker_state::MetadataRouteFenceState& fence,
    state::broker_state::ContractMetadataState& index, state::broker_state::RouteTicket ticket,
    std::optional<std::uint64_t> lease, std::string_view session_identity,
    const std::optional<std::string>& connection_id, state::broker_state::MetadataRoute store_route,
    ContractsByProduct loaded) {
    const bool stored = fence.with_current_route_checked(
        std::move(ticket), lease,
        [&] {
            return resolve_runtime_adapter_for_connection(app, session_identity, connection_id);
        },
        [&] {
            index.contract_metadata_merge(std::move(store_route), loaded);
            index.contract_metadata_replace(loaded);
        });
    if (!stored)
        lib::logging::log_fields(
            lib::logging::Level::Info, kContractServiceLog,
            "Discarding contract metadata because the selected route changed while loading",
            {{"connection_id", connection_id.value_or("")}});
    return loaded;
}

std::vector<dtos::metadata_dtos::ContractSearchItemDto> search_contracts(
    const state::broker_state::ContractMetadataState& index,
    const dtos::metadata_dtos::ContractSearchRequest& request) {
    using ozmira_shared::utils::white_space::trim_white_space;
    const auto trimmed = trim_white_space(request.query);
    if (trimmed.empty()) return {};
    const auto query = contract_search_upper(trimmed);
    const auto normalized = normalize_contract_search_key(query);
    const auto symbol = std::string(state::broker_state::split_at_first_digit(normalized).first);
    const std::size_t limit = std::clamp<std::size_t>(
        request.limit.value_or(kContractSearchDefaultLimit), 1, kContractSearchMaxLimit);
    std::optional<std::string> filter;
    if (request.product_code) {
        const auto code = trim_white_space(*request.product_code);
        if (!code.empty()) filter = std::string(code);
    }

    auto candidates = index.search_contract_metadata(filter, query, 3 * limit);
    if (!filter && !symbol.empty() && symbol.find('.') == std::string::npos) {
        const auto has_symbol = [&](const state::broker_state::ContractSearchHit& hit) {
            return state::broker_state::product_symbol(hit.first) == symbol;
        };
        if (std::any_of(candidates.begin(), candidates.end(), has_symbol))
            std::erase_if(candidates, [&](const auto& hit) { return !has_symbol(hit); });
    }

    struct Ranked {
        std::uint8_t grade;
        const state::broker_state::ContractSearchHit* hit;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(candidates.size());
    for (const auto& hit : candidates)
        ranked.push_back(
            {state::broker_state::contract_match_grade(hit.first, hit.second, query), &hit});
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.grade != b.grade) return a.grade < b.grade;
        if (a.hit->second.contract_date != b.hit->second.contract_date)
            return a.hit->second.contract_date < b.hit->second.contract_date;
        return a.hit->first < b.hit->first;
    });
    if (ranked.size() > limit) ranked.resize(limit);
    std::vector<dtos::metadata_dtos::ContractSearchItemDto> items;
    items.reserve(ranked.size());
    for (const auto& entry : ranked)
        items.push_back(
            dtos::metadata_dtos::contract_search_item(entry.hit->first, entry.hit->second));
    return items;
}

}  // namespace ozmira_halvo::services::metadata_services
