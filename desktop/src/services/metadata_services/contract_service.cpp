/*
 * Answers contract lists from an in-memory index where it can and from an adapter where it cannot,
 * and serves text search from that index alone. A list query takes a route ticket, splits the
 * codes into held and missing, fetches the missing ones, commits their source records and then
 * stores them in the index. Time passes at each await, so the ticket is checked again through the
 * route fence before the commit and before the store. The session identity read at the start is
 * used throughout, so a sign-in change during a fetch shows up as a route that no longer holds.
 */
#include "services/metadata_services/contract_service.hpp"

#include <algorithm>
#include <utility>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/contract_source_commit_coordinator.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/contract_symbol_lookup.hpp"

namespace ozmira_halvo::services::metadata_services {

namespace {

constexpr std::string_view kContractServiceLog =
    "ozmira_halvo::services::metadata_services::contract_service";
constexpr std::size_t kContractSearchDefaultLimit = 100;
constexpr std::size_t kContractSearchMaxLimit = 500;

// Only bytes from 'a' to 'z' change, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched. "es-2512" becomes "ES-2512".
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
        // With a scope, a product that another route loaded counts as missing here and is fetched
        // again for this one.
        auto contracts = scope ? index.contract_metadata_read_for_route(*scope, code)
                               : index.contract_metadata_read(code);
        // Presence decides, not length: a held product with an empty list counts as found. A
        // missing code asked twice is listed twice, so codes A, B, A with nothing held give
        // missing A, B, A.
        if (contracts)
            split.found.insert_or_assign(code, std::move(*contracts));
        else
            split.missing.push_back(code);
    }
    return split;
}

ozmira_shared::Result<void> contract_route_is_current(const platform::shell::AppHandle& app,
                                                      const ContractRequestRoute& route) {
    // The session is compared first, and the revision is looked up only if it matches. The
    // revision check catches an adapter that was replaced while its connection id stayed the same.
    const bool current =
        application_services::session_matches_user(app, route.session_identity) &&
        app.state<state::broker_connection_state::AdapterConnectionState>()
            ->adapter_revision_is_current(route.connection_id, route.adapter_revision);
    // Only the success of this resolution matters. Its own error is dropped in favour of the
    // single error below, so callers get the same answer whichever check failed.
    const auto resolved = resolve_adapter_instance_for_connection(
        app, route.purpose, domain::broker_connection_dm::tessaro_kind_name(route.adapter_kind),
        route.connection_id);
    if (current && resolved) return ozmira_shared::Ok;
    return ozmira_shared::Err(runtime_adapter_unavailable_error(route.purpose));
}

namespace {

// The checked store of `store_contract_metadata_fenced`: whether the route held and it was stored.
bool store_contracts_checked(const platform::shell::AppHandle& app,
                             state::broker_state::MetadataRouteFenceState& fence,
                             state::broker_state::ContractMetadataState& index,
                             state::broker_state::RouteTicket ticket,
                             std::optional<std::uint64_t> lease, std::string_view session_identity,
                             const std::optional<std::string>& connection_id,
                             state::broker_state::MetadataRoute store_route,
                             const ContractsByProduct& loaded) {
    // Both writes are handed to the fence as a callback instead of being made here, so they run
    // only if the ticket is accepted. The callbacks capture by reference and are valid only during
    // this call.
    const bool stored = fence.with_current_route_checked(
        std::move(ticket), lease,
        [&] {
            return resolve_runtime_adapter_for_connection(app, session_identity, connection_id);
        },
        [&] {
            // The contracts are passed unmoved to both writes because callers still use them
            // afterwards: the query moves the lists into its answer once this returns.
            index.contract_metadata_merge(std::move(store_route), loaded);
            index.contract_metadata_replace(loaded);
        });
    if (!stored)
        lib::logging::log_fields(
            lib::logging::Level::Info, kContractServiceLog,
            "Discarding contract metadata because the selected route changed while loading",
            {{"connection_id", connection_id.value_or("")}});
    return stored;
}

}  // namespace

ContractsByProduct store_contract_metadata_fenced(
    const platform::shell::AppHandle& app, state::broker_state::MetadataRouteFenceState& fence,
    state::broker_state::ContractMetadataState& index, state::broker_state::RouteTicket ticket,
    std::optional<std::uint64_t> lease, std::string_view session_identity,
    const std::optional<std::string>& connection_id, state::broker_state::MetadataRoute store_route,
    ContractsByProduct loaded) {
    (void)store_contracts_checked(app, fence, index, std::move(ticket), lease, session_identity,
                                  connection_id, std::move(store_route), loaded);
    // The stored flag is dropped, so a caller of this function cannot tell a stored result from a
    // discarded one. The list query needs that difference and calls the checked helper directly.
    return loaded;
}

std::vector<domain::metadata_dm::ContractSourceRecord> build_contract_source_records(
    std::string_view adapter_kind, std::string_view connection_id,
    const ContractsByProduct& fetched) {
    using ozmira_shared::utils::white_space::trim_white_space;
    std::vector<domain::metadata_dm::ContractSourceRecord> records;
    for (const auto& [code, contracts] : fetched.contracts_by_product) {
        const auto split = code.find('\\');
        // The code must hold exactly one backslash. "X\ES" splits at 1 into "X" and "ES"; "X\ES\F"
        // has a second one at 4 and is skipped, as is a plain "ES".
        if (split == std::string::npos || code.find('\\', split + 1) != std::string::npos) continue;
        const auto exchange = trim_white_space(std::string_view(code).substr(0, split));
        const auto product = trim_white_space(std::string_view(code).substr(split + 1));
        if (exchange.empty() || product.empty()) continue;
        for (const auto& contract : contracts) {
            const auto term = trim_white_space(contract.contract_date);
            // The term stands in only when the native code is absent. A native code that is
            // present but blank stays blank, and the next check then drops that contract.
            const auto native =
                contract.native_code ? trim_white_space(*contract.native_code) : term;
            if (term.empty() || native.empty()) continue;
            // The trimmed pieces are copied into strings of their own, so the records do not
            // depend on the fetched lists, which are moved from later.
            records.push_back({std::string(adapter_kind), std::string(connection_id),
                               std::string(exchange), std::string(product), std::string(term),
                               std::string(native)});
        }
    }
    return records;
}

namespace {

namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::broker_state::RouteIdentity;
using state::broker_state::RouteTicket;

ApiError contract_list_unavailable() {
    return runtime_adapter_unavailable_error(AdapterCapability::metadata);
}

// The user whose contract-source file a query's commit writes: the query's own session's user,
// trimmed; "guest" for a blank one.
std::string contract_commit_user(std::string_view session_identity) {
    // Cuts at the first NUL, so the session token does not become part of the user name: " u1 ",
    // NUL, "tok" gives "u1". Without a NUL the whole text is taken as the user.
    const auto user = ozmira_shared::utils::white_space::trim_white_space(
        session_identity.substr(0, session_identity.find('\0')));
    return user.empty() ? std::string("guest") : std::string(user);
}

// The worker's contracts of the missing products, checked before and after the request.
asio::awaitable<Result<ContractsByProduct>> fetch_worker_contracts(
    platform::shell::AppHandle app, const ResolvedAdapterInstance& adapter,
    std::string session_identity, const std::vector<std::string>& missing) {
    namespace payload = ozmira_shared::nats::nats_payload;
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    // Resolves the adapter again under the fence. The scope, token, revision and kind used below
    // come from this context, not from the adapter passed in.
    auto context =
        with_route_fence_resolve_adapter(*fence, app, adapter.connection_id, session_identity);
    if (!context) co_return Err(std::move(context).error());
    auto client =
        co_await app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->client();
    if (!client) co_return Err(std::move(client).error());
    // One snapshot serves the checks on both sides of the request, so any change between them is
    // measured against the same session and revision.
    const ContractRequestRoute route{context->session_identity, context->connection_id,
                                     context->revision, context->adapter_kind,
                                     AdapterCapability::metadata};
    if (!contract_route_is_current(app, route)) co_return Err(contract_list_unavailable());
    // The product list is encoded on its own first, because the request body carries it as text in
    // one field.
    auto query = ozmira_shared::codec::write_text(missing);
    if (!query)
        co_return Err(ozmira_shared::error::api_error_from_code("MD0003").with_message(
            "failed to encode contract_list query payload: " + query.error().text()));
    auto subject = ozmira_shared::nats::metadata_contract_list_req_subject(context->scope);
    if (!subject) co_return Err(std::move(subject).error());
    const payload::GetMetaDataRequest body{"contract_list", std::move(*query), context->token};
    auto asking = ozmira_shared::nats::request::request_json<ContractsByProduct>(
        *client, std::move(*subject), body, "MD0001", "MD0007");
    auto answer = co_await std::move(asking);
    // This check comes before the answer's own error is looked at: if the route moved, the caller
    // gets the unavailable error even when the request itself failed.
    if (!contract_route_is_current(app, route)) co_return Err(contract_list_unavailable());
    if (!answer) co_return Err(std::move(answer).error());
    for (auto& [code, contracts] : answer->contracts_by_product) {
        if (contracts.size() < 2) continue;
        // Dates are compared as text, so "2512" precedes "2603", but "10" would precede "9".
        // Contracts with equal dates, such as several strikes of one expiry, keep the order of the
        // reply.
        std::stable_sort(contracts.begin(), contracts.end(), [](const auto& a, const auto& b) {
            return a.contract_date < b.contract_date;
        });
    }
    co_return std::move(*answer);
}

// The driver's contracts of the missing products, for a record of the kind, enabled and connected.
asio::awaitable<Result<ContractsByProduct>> fetch_driver_contracts(
    platform::shell::AppHandle app, const ResolvedAdapterInstance& adapter,
    std::vector<std::string> missing) {
    const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
        adapter.connection_id);
    // The record is read afresh, so a connection that was disabled, dropped or changed to another
    // kind since the adapter was resolved is refused before the driver is called.
    if (!record || record->adapter_kind != adapter.kind || !record->enabled ||
        record->status != domain::broker_connection_dm::BrokerConnectionStatus::connected)
        co_return Err(contract_list_unavailable());
    auto steps = app.try_state<MetadataDriverSteps>();
    // The driver call is a step registered in the application state. A missing registration or an
    // empty step gives the same error as an unusable connection.
    if (!steps || !steps->contract_list) co_return Err(contract_list_unavailable());
    auto listing = steps->contract_list(app, adapter.connection_id, std::move(missing));
    // The route is not checked again here after the driver answers; the calling query does that
    // through the fence before it commits or stores anything.
    co_return co_await std::move(listing);
}

}  // namespace

asio::awaitable<Result<ContractsByProduct>> query_contract_list(
    platform::shell::AppHandle app, std::vector<std::string> products,
    std::optional<std::string> connection_id) {
    // Despite its name, this call yields the session identity on success and an error only when
    // there is no usable session.
    auto identity =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!identity) co_return Err(std::move(identity).error());
    const std::string session_identity = std::move(*identity);
    auto index = app.state<state::broker_state::ContractMetadataState>();
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    // Resolves the adapter anew on each call, which lets the fence compare the present route with
    // a ticket. It refers to locals of this coroutine, which stay alive across the awaits.
    const auto resolver = [&] {
        return resolve_runtime_adapter_for_connection(app, session_identity, connection_id);
    };
    // The cache scope combines connection, kind, epoch and revision, so a change in any one of
    // them makes a different scope.
    const auto scope_of = [](const RouteTicket& ticket) {
        return state::broker_state::MetadataRoute{
            ticket.route.connection_id, ticket.route.adapter_kind, ticket.epoch, ticket.revision};
    };

    std::optional<RouteTicket> captured;
    // Only a named connection fixes the route before the lookup. Without one the lookup is
    // unscoped, and an answer held entirely in the index needs no adapter.
    if (connection_id) {
        auto resolved = resolve_contract_list_adapter(app, session_identity, connection_id);
        if (!resolved) co_return Err(std::move(resolved).error());
        captured = fence->with_current_route(resolved->route_identity(), resolver);
        if (!captured) co_return Err(contract_list_unavailable());
    }
    std::optional<state::broker_state::MetadataRoute> scope;
    if (captured) scope = scope_of(*captured);
    auto split = split_contract_products(*index, products, scope);
    ContractsByProduct found;
    found.contracts_by_product = std::move(split.found);

    // An empty product list also ends here, with an empty answer and no fetch.
    if (split.missing.empty()) {
        if (!captured) co_return found;
        // The found contracts are moved out only inside the callback, that is, once the fence has
        // accepted a copy of the ticket.
        auto current = fence->with_current_route_checked(
            RouteTicket(*captured), std::nullopt, resolver, [&] { return std::move(found); });
        if (!current) co_return Err(contract_list_unavailable());
        co_return std::move(*current);
    }

    auto adapter = resolve_contract_list_adapter(app, session_identity, connection_id);
    if (!adapter) co_return found;
    // A ticket taken before the lookup is kept, not renewed, so a route change since then is still
    // noticed by the later checks.
    std::optional<RouteTicket> route = captured;
    if (!route) route = fence->with_current_route(adapter->route_identity(), resolver);
    if (!route) co_return found;

    Result<ContractsByProduct> fetched = ContractsByProduct{};
    if (adapter->kind == TessaroKind::vkm) {
        // The adapter and the missing codes are passed by reference. They live in this coroutine,
        // which waits for the fetch to finish, so they must not be moved from or changed before
        // the await below completes.
        auto fetching = fetch_worker_contracts(app, *adapter, session_identity, split.missing);
        fetched = co_await std::move(fetching);
    } else {
        auto fetching = fetch_driver_contracts(app, *adapter, split.missing);
        fetched = co_await std::move(fetching);
    }
    // A failed fetch ends the whole query with its error, and the cached part is not returned.
    if (!fetched) co_return Err(std::move(fetched).error());

    auto records =
        build_contract_source_records(route->route.adapter_kind, adapter->connection_id, *fetched);
    // With no records, for example when no fetched code has two parts, the commit is skipped, but
    // the contracts are still stored and answered.
    if (!records.empty()) {
        // A route that moved (a logout above all) must not commit its sources under whoever is
        // signed in next: the commit goes under the query's own user, and only while it holds.
        if (!fence->with_current_route_checked(RouteTicket(*route), std::nullopt, resolver,
                                               [] {})) {
            // Logged here because this path returns before the checked store, which logs the same
            // message itself.
            lib::logging::log_fields(
                lib::logging::Level::Info, kContractServiceLog,
                "Discarding contract metadata because the selected route changed while loading",
                {{"connection_id", adapter->connection_id}});
            co_return found;
        }
        auto coordinator = app.try_state<ContractSourceCommitCoordinator>();
        if (!coordinator)
            co_return Err(
                contract_source_commit_error("contract-source commit coordinator is unavailable"));
        // The commit comes before the index is written. If it fails, the index is left without
        // these products, so a later query does not find them cached by this one and skip their
        // sources.
        auto committing =
            coordinator->commit(contract_commit_user(session_identity), std::move(records));
        if (auto committed = co_await std::move(committing); !committed)
            co_return Err(std::move(committed).error());
    }

    // Built before the next call, because that call moves the ticket away and the order in which
    // arguments are evaluated is not fixed.
    const auto store_route = scope_of(*route);
    // The fence is asked a second time because the route may have moved while the commit was
    // awaited.
    if (!store_contracts_checked(app, *fence, *index, std::move(*route), std::nullopt,
                                 session_identity, connection_id, store_route, *fetched))
        co_return found;
    // Whatever products the reply holds are added, and a requested product that it lacks is simply
    // absent from the answer.
    for (auto& [code, contracts] : fetched->contracts_by_product)
        found.contracts_by_product.insert_or_assign(code, std::move(contracts));
    co_return found;
}

asio::awaitable<Result<std::vector<std::string>>> load_contract_metadata_for_subscription(
    platform::shell::AppHandle app, std::string product_code,
    ozmira_shared::nats::nats_payload::OptionKind kind) {
    // No connection is named, so the lookup is unscoped and contracts already cached from any
    // route can answer.
    auto querying = query_contract_list(std::move(app), {product_code}, std::nullopt);
    auto answer = co_await std::move(querying);
    if (!answer) co_return Err(std::move(answer).error());
    std::vector<std::string> symbols;
    const auto listed = answer->contracts_by_product.find(product_code);
    if (listed == answer->contracts_by_product.end()) co_return symbols;
    // Product "X\ES" with contract date "2512" gives "X\ES\2512". Contracts of the other option
    // kinds are left out.
    for (const auto& contract : listed->second)
        if (contract.c_p == kind) symbols.push_back(product_code + "\\" + contract.contract_date);
    co_return symbols;
}

std::vector<dtos::metadata_dtos::ContractSearchItemDto> search_contracts(
    const state::broker_state::ContractMetadataState& index,
    const dtos::metadata_dtos::ContractSearchRequest& request) {
    using ozmira_shared::utils::white_space::trim_white_space;
    const auto trimmed = trim_white_space(request.query);
    if (trimmed.empty()) return {};
    const auto query = contract_search_upper(trimmed);
    const auto normalized = normalize_contract_search_key(query);
    // The part before the first digit is taken as the product symbol: "es-2512" is compacted to
    // "ES2512" and gives "ES".
    const auto symbol = std::string(state::broker_state::split_at_first_digit(normalized).first);
    // A limit of 0 becomes 1, an absent one 100 and 9000 becomes 500.
    const std::size_t limit = std::clamp<std::size_t>(
        request.limit.value_or(kContractSearchDefaultLimit), 1, kContractSearchMaxLimit);
    std::optional<std::string> filter;
    // A blank product code counts as no filter, so the symbol narrowing below still applies.
    if (request.product_code) {
        const auto code = trim_white_space(*request.product_code);
        if (!code.empty()) filter = std::string(code);
    }

    // Asks for more than will be returned, 300 for a limit of 100, so that narrowing and ranking
    // have spare candidates to drop.
    auto candidates = index.search_contract_metadata(filter, query, 3 * limit);
    if (!filter && !symbol.empty() && symbol.find('.') == std::string::npos) {
        const auto has_symbol = [&](const state::broker_state::ContractSearchHit& hit) {
            return state::broker_state::product_symbol(hit.first) == symbol;
        };
        // Candidates of other symbols go only if at least one matches exactly. With "ES" and "MES"
        // candidates, the query "ES2512" keeps "ES"; if none matched, all would stay and the list
        // would not be emptied.
        if (std::any_of(candidates.begin(), candidates.end(), has_symbol))
            std::erase_if(candidates, [&](const auto& hit) { return !has_symbol(hit); });
    }

    // Holds a pointer into the candidates, so that vector must not change from here on; the
    // narrowing above has to come first.
    struct Ranked {
        std::uint8_t grade;
        const state::broker_state::ContractSearchHit* hit;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(candidates.size());
    // The loop variable must stay a reference, since its address is kept. A copy would leave the
    // pointers dangling.
    for (const auto& hit : candidates)
        ranked.push_back(
            {state::broker_state::contract_match_grade(hit.first, hit.second, query), &hit});
    // The lowest grade comes first. Ties go to the earlier contract date, compared as text, then
    // to the product code.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.grade != b.grade) return a.grade < b.grade;
        if (a.hit->second.contract_date != b.hit->second.contract_date)
            return a.hit->second.contract_date < b.hit->second.contract_date;
        return a.hit->first < b.hit->first;
    });
    // Cut only after sorting, so the best-ranked entries are the ones kept.
    if (ranked.size() > limit) ranked.resize(limit);
    std::vector<dtos::metadata_dtos::ContractSearchItemDto> items;
    items.reserve(ranked.size());
    for (const auto& entry : ranked)
        items.push_back(
            dtos::metadata_dtos::contract_search_item(entry.hit->first, entry.hit->second));
    return items;
}

}  // namespace ozmira_halvo::services::metadata_services
