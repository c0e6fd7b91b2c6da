#include "services/marketdata_services/product_market_data_service.hpp"

#include <algorithm>
#include <memory>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/marketdata_services/market_data_provider_routing.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/marketdata_services/product_market_data_reconcile.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/strategy_state/halvo_contract_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using domain::broker_connection_dm::is_loadable_adapter_type;
using domain::broker_connection_dm::read_tessaro_kind;
using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::AdapterInstanceConfig;
using domain::metadata_dm::product_catalog_error;
using dtos::metadata_dtos::HalvoContractCatalog;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::metadata_state::ProductMarketDataSnapshot;
using state::metadata_state::ProductMarketDataState;
using state::metadata_state::ProviderSource;
using state::metadata_state::UnlistedContracts;

namespace {

constexpr std::string_view kProductMarketDataServiceLog =
    "ozmira_halvo::services::marketdata_services::product_market_data_service";

std::string compact_array(const std::vector<std::string>& texts) {
    return *ozmira_shared::codec::write_text(texts);  // a list of texts always writes
}

// The first two backslash-separated parts of a contract id: its product's id.
std::string_view product_id_of_contract(std::string_view contract_id) {
    const auto first = contract_id.find('\\');
    if (first == std::string_view::npos) return contract_id;
    const auto second = contract_id.find('\\', first + 1);
    return second == std::string_view::npos ? contract_id : contract_id.substr(0, second);
}

// Whether two adapter-type texts name one kind (ASCII letters in either case).
bool same_adapter_kind(std::string_view a, std::string_view b) {
    const auto kind = read_tessaro_kind(a);
    return kind && domain::broker_connection_dm::names_tessaro_kind(a, *kind) &&
           domain::broker_connection_dm::names_tessaro_kind(b, *kind);
}

// How the provider of adapter type `adapter_type` knows a keyed symbol's contract: a native key
// only by its own adapter kind; an own-catalogue contract by its mapping for that kind.
Result<SurfaceSource> provider_contract(const std::optional<HalvoContractCatalog>& catalog,
                                        const MarketDataProviderKey& key,
                                        std::string_view adapter_type) {
    if (key.kind == MarketDataProviderKey::Kind::native) {
        if (!same_adapter_kind(key.adapter_type, adapter_type))
            return Err(product_catalog_error("providerUnavailable"));
        return SurfaceSource{key.exchange, key.product, key.term};
    }
    if (catalog) {
        const auto id = key.exchange + '\\' + key.product + '\\' + key.term;
        for (const auto& contract : catalog->contracts) {
            if (contract.id != id) continue;
            for (const auto& mapping : contract.mappings)
                if (same_adapter_kind(mapping.adapter_type, adapter_type))
                    return SurfaceSource{mapping.adapter_exchange_name, mapping.product_name,
                                         mapping.term};
        }
    }
    return Err(product_catalog_error("providerUnavailable"));
}

Result<std::vector<AdapterInstanceConfig>> configured_instances(
    const platform::shell::AppHandle& app) {
    auto loaded = infra::adapters::current_runtime_config(app);
    if (!loaded) return Err(std::move(loaded).error());
    return std::move(loaded->adapter_instances);
}

// The kind's name a worker's ticks are routed under, for an adapter type as configured; a type
// that names no kind keeps its own text (and is never matched by a tick).
std::string route_kind_name(std::string_view adapter_type) {
    const auto kind = domain::broker_connection_dm::adapter_type_kind(adapter_type);
    return std::string(kind ? domain::broker_connection_dm::tessaro_kind_name(*kind)
                            : adapter_type);
}

// The connected instance that serves plain symbols, of any kind.
Result<ProviderSource> plain_symbol_provider(const platform::shell::AppHandle& app) {
    auto resolved = metadata_services::resolve_adapter_instance(
        app, metadata_services::AdapterCapability::market_data);
    if (!resolved) return Err(std::move(resolved).error());
    return ProviderSource{
        std::string(domain::broker_connection_dm::tessaro_kind_name(resolved->kind)),
        std::move(resolved->connection_id)};
}

// The connected instance that serves strategy contracts (a VKM one), the only broker that prices
// them; none while there is none.
std::optional<ProviderSource> strategy_symbol_provider(const platform::shell::AppHandle& app) {
    auto resolved = metadata_services::resolve_adapter_instance(
        app, metadata_services::AdapterCapability::strategy_contracts);
    if (!resolved) return std::nullopt;
    return ProviderSource{
        std::string(domain::broker_connection_dm::tessaro_kind_name(resolved->kind)),
        std::move(resolved->connection_id)};
}

// Whether the symbol is a contract path ("<exchange>\<product>\<term>"), whose product a loaded
// catalogue may list.
bool is_contract_path(std::string_view symbol) {
    return !symbol.empty() && symbol.front() != '[' && split_contract_id(symbol).size() == 3;
}

// The products of one connection's catalogue, by key.
ListedProducts listing_of(std::string adapter_type, std::string connection_id,
                          const std::vector<ozmira_shared::nats::nats_payload::Product>& products) {
    ListedProducts listed{std::move(adapter_type), std::move(connection_id), {}};
    for (const auto& product : products)
        listed.products.insert(state::broker_state::broker_metadata_product_key(product));
    return listed;
}

// The products of the provider's stored catalogue; none while none is stored.
std::optional<ListedProducts> stored_listing(const platform::shell::AppHandle& app,
                                             const ProviderSource& provider) {
    const auto stored =
        app.state<state::broker_state::BrokerMetadataState>()->broker_metadata_catalogue_for(
            {provider.connection_id, provider.adapter_type});
    if (!stored || !stored->loading_complete) return std::nullopt;
    return listing_of(provider.adapter_type, provider.connection_id, stored->products);
}

// Each contract that a plan sends nowhere for the first time, logged once while it stays so.
void log_unlisted(const UnlistedContracts& news) {
    for (const auto& contract : news)
        log_fields(Level::Warn, kProductMarketDataServiceLog,
                   "Market data not requested: no connected connection's products list the "
                   "contract",
                   {{"contract", contract.contract_path},
                    {"adapter", contract.provider.adapter_type},
                    {"connection_id", contract.provider.connection_id}});
}

// The products of the loaded catalogue of each adapter type's chosen market-data connection
// (`adapters`, adapter type -> connection id) while it is live, VKM's first, then CQG's, then
// CTP's: a product two adapter types list goes to the kind the connected instance for plain
// symbols is picked by first, too.
std::vector<ListedProducts> listed_products(const platform::shell::AppHandle& app,
                                            const std::map<std::string, std::string>& adapters) {
    const auto metadata = app.state<state::broker_state::BrokerMetadataState>();
    auto owners = collect_metadata_owners<domain::metadata_dm::MetadataSnapshot>(
        adapters, [&](const std::string& adapter, const std::string& connection_id) {
            return metadata_services::resolve_metadata_owner(app, *metadata, adapter,
                                                             connection_id);
        });
    std::vector<std::pair<TessaroKind, ListedProducts>> found;
    for (auto& owner : owners) {
        const auto kind =
            domain::broker_connection_dm::tessaro_kind_from_name(owner.adapter_type.value_or(""));
        if (!kind || !owner.connection_id) continue;
        found.emplace_back(
            *kind, listing_of(std::string(domain::broker_connection_dm::tessaro_kind_name(*kind)),
                              std::move(*owner.connection_id), owner.products));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ListedProducts> ordered;
    ordered.reserve(found.size());
    for (auto& [kind, listed] : found) ordered.push_back(std::move(listed));
    return ordered;
}

// The provider reconciliations of one run, each a task of its own so that they wait at once;
// the ones still running when the run is dropped (the attempt's deadline) are aborted with it.
class ProviderTasks {
public:
    ProviderTasks() = default;
    ProviderTasks(const ProviderTasks&) = delete;
    ProviderTasks& operator=(const ProviderTasks&) = delete;
    ~ProviderTasks() {
        for (auto& task : tasks_) task.abort();
    }
    void start(const asio::any_io_executor& executor, asio::awaitable<Result<void>> work) {
        tasks_.push_back(async::spawn(executor, std::move(work)));
    }
    std::vector<async::TaskHandle<Result<void>>>& tasks() { return tasks_; }

private:
    std::vector<async::TaskHandle<Result<void>>> tasks_;
};

}  // namespace

const std::string& symbol_product_key_text(const SymbolProductKey& key) {
    return std::visit([](const auto& k) -> const std::string& { return k.key; }, key);
}

std::vector<std::string> split_contract_id(std::string_view contract_id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = contract_id.find('\\', start);
        parts.emplace_back(contract_id.substr(
            start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

Result<std::optional<SymbolProductKey>> parse_symbol_product_key(std::string_view symbol) {
    if (symbol.empty() || symbol.front() != '[') return std::optional<SymbolProductKey>{};
    auto parts = ozmira_shared::codec::read_text<std::vector<std::string>>(symbol);
    if (!parts) return Err(product_catalog_error("invalidRequest"));
    auto& p = *parts;
    if (p.size() == 6 && p[0] == "adapter") {
        auto key = compact_array({p[0], p[1], p[2], p[3]});
        return std::optional<SymbolProductKey>(
            NativeSymbolProductKey{std::move(key), std::move(p[1]), std::move(p[2]),
                                   std::move(p[3]), std::move(p[4]), std::move(p[5])});
    }
    if (p.size() == 2 && p[0] == "halvo") {
        const auto pieces = split_contract_id(p[1]);
        if (pieces.size() != 3) return Err(product_catalog_error("invalidId"));
        return std::optional<SymbolProductKey>(CatalogueSymbolProductKey{
            compact_array({"halvo", pieces[0], pieces[1]}), std::move(p[1])});
    }
    return Err(product_catalog_error("invalidRequest"));
}

Result<void> validate_product_provider_edits(
    const HalvoContractCatalog& catalog, std::span<const AdapterInstanceConfig> adapter_instances,
    std::span<const dtos::metadata_dtos::ProductMarketDataProviderEdit> edits) {
    // Product id -> the adapter types that can supply it.
    std::map<std::string, std::set<std::string>, std::less<>> suppliers;
    for (const auto& product : catalog.products) {
        auto& types = suppliers[product.id];
        for (const auto& mapping : product.mappings) types.insert(mapping.adapter_type);
    }
    for (const auto& contract : catalog.contracts) {
        auto& types = suppliers[std::string(product_id_of_contract(contract.id))];
        for (const auto& mapping : contract.mappings) types.insert(mapping.adapter_type);
    }
    for (const auto& edit : edits) {
        // Only the canonical text of the key is accepted: it is compared byte for byte wherever
        // it serves as a key, so any other spelling would name nothing.
        auto parts = ozmira_shared::codec::read_text<std::vector<std::string>>(edit.product);
        if (!parts || parts->size() != 3 || (*parts)[0] != "halvo" ||
            compact_array(*parts) != edit.product)
            return Err(product_catalog_error("invalidRequest"));
        const auto product = suppliers.find((*parts)[1] + '\\' + (*parts)[2]);
        if (product == suppliers.end()) return Err(product_catalog_error("staleEdit"));
        if (!edit.provider) continue;
        const bool served = std::any_of(
            adapter_instances.begin(), adapter_instances.end(), [&](const auto& instance) {
                return instance.connection_id == *edit.provider &&
                       product->second.contains(instance.adapter_type) &&
                       is_loadable_adapter_type(instance.adapter_type);
            });
        if (!served) return Err(product_catalog_error("providerUnavailable"));
    }
    return {};
}

Result<MarketDataProviderPlan> plan_market_data_providers(
    std::span<const std::string> symbols, const ProductMarketDataSnapshot& providers,
    const std::map<std::string, std::string>& instances,
    const std::optional<HalvoContractCatalog>& catalog,
    const std::function<Result<std::optional<ProviderSource>>(std::string_view symbol)>&
        plain_provider) {
    MarketDataProviderPlan plan;
    const SurfaceSourceResolver contract_of = [&](const MarketDataProviderKey& key,
                                                  std::string_view adapter_type) {
        return provider_contract(catalog, key, adapter_type);
    };
    for (const auto& symbol : symbols) {
        auto parsed = parse_market_data_provider_ids(symbol);
        if (!parsed) return Err(std::move(parsed).error());
        if (!*parsed) {
            auto found = plain_provider(symbol);
            if (!found) return Err(std::move(found).error());
            if (*found) plan.groups[std::move(**found)].insert(symbol);
            continue;
        }
        auto route = resolve_market_data_provider(symbol, providers.products, providers.adapters,
                                                  instances, contract_of);
        if (!route) {
            plan.provider_error = product_catalog_error("providerUnavailable");
            continue;
        }
        if (!*route) continue;  // no provider chosen for the product: nothing to serve it
        plan.groups[ProviderSource{(*route)->adapter_type, (*route)->connection_id}].insert(
            (*route)->contract_path);
        plan.routes[state::metadata_state::NativeSourceKey{route_kind_name((*route)->adapter_type),
                                                           (*route)->connection_id,
                                                           (*route)->contract_path}]
            .insert(symbol);
    }
    return plan;
}

asio::awaitable<Result<void>> reconcile_product_market_data(platform::shell::AppHandle app,
                                                            std::vector<std::string> symbols,
                                                            std::vector<std::string> resent,
                                                            bool depth) {
    auto capture = capture_provider_work(app);
    if (!capture) co_return Err(std::move(capture).error());
    auto providers = app.state<ProductMarketDataState>();
    const bool needs_sources = std::any_of(symbols.begin(), symbols.end(), [](const auto& s) {
        return !s.empty() && s.front() == '[';
    });

    std::optional<HalvoContractCatalog> catalog;
    if (needs_sources) {
        // The user's adapter table, as saved, decides the providers of native products.
        auto source = [app]() { return configured_instances(app); };
        auto read = adapter_market_data_request(app.state<state::auth_state::SessionState>(),
                                                std::move(source),
                                                app.state<AdapterMarketDataState>(), std::nullopt);
        auto table = co_await std::move(read);
        if (!table) co_return Err(std::move(table).error());
        if (auto current = check_provider_work(app, *capture); !current) co_return current;
        if (state::metadata_state::product_market_data_set_adapter_providers(
                *providers, capture->username, std::move(*table), app))
            publish_market_data_providers(app);
        auto own = services::metadata_services::request_reply_with_session(app);
        auto stored = co_await std::move(own);
        if (!stored) co_return Err(std::move(stored).error());
        if (auto current = check_provider_work(app, *capture); !current) co_return current;
        catalog = std::move(*stored);
    }
    const auto snapshot =
        state::metadata_state::product_market_data_snapshot(*providers, capture->username);

    auto configured = configured_instances(app);
    if (!configured) co_return Err(std::move(configured).error());
    std::map<std::string, std::string> instances;  // loadable ones: connection id -> adapter type
    for (const auto& instance : *configured)
        if (is_loadable_adapter_type(instance.adapter_type))
            instances.emplace(instance.connection_id, instance.adapter_type);

    // A path goes to the connection whose catalogue lists its product, by the adapter table the
    // state holds (every read of the table and every change of it, and every catalogue loaded,
    // asks for a new attempt); a strategy contract only to the instance that serves strategy
    // contracts (another broker cannot resolve it, and its refusal fails that provider's
    // reconciliation, retried without end); any other plain symbol to the one instance that
    // serves them. Each found once.
    const bool names_contracts = std::any_of(symbols.begin(), symbols.end(),
                                             [](const auto& s) { return is_contract_path(s); });
    const auto listed =
        names_contracts ? listed_products(app, snapshot.adapters) : std::vector<ListedProducts>{};
    // A path that none of those lists goes to the instance that serves plain symbols only while
    // that one's products are not known or list it: a worker refuses a contract it does not list
    // (a CQG or CTP one the whole set with it), so it would take the prices of the contracts it
    // does list away, and the path stays unpriced until a connection that lists it connects.
    std::optional<ProviderSource> serves_plain;
    std::optional<ListedProducts> plain_listing;
    std::optional<std::optional<ProviderSource>> serves_strategies;
    UnlistedContracts unlisted;
    auto plain = [&](std::string_view symbol) -> Result<std::optional<ProviderSource>> {
        if (ozmira_shared::nats::nats_payload::is_strategy_contract_key(symbol)) {
            if (!serves_strategies) serves_strategies = strategy_symbol_provider(app);
            return *serves_strategies;
        }
        if (const auto* lister = plain_symbol_lister(symbol, listed))
            return ProviderSource{lister->adapter_type, lister->connection_id};
        if (!serves_plain) {
            auto found = plain_symbol_provider(app);
            if (!found) return Err(std::move(found).error());
            serves_plain = std::move(*found);
            if (names_contracts) plain_listing = stored_listing(app, *serves_plain);
        }
        if (const auto product = contract_path_product(symbol);
            product && plain_listing && !plain_listing->products.contains(*product)) {
            unlisted.insert({std::string(symbol), *serves_plain});
            return std::optional<ProviderSource>{};
        }
        return *serves_plain;
    };
    auto plan = plan_market_data_providers(symbols, snapshot, instances, catalog, plain);
    if (!plan) co_return Err(std::move(plan).error());
    // The resent symbols are some of the wanted ones, so they plan as those did.
    decltype(plan->groups) afresh;
    if (!resent.empty()) {
        auto planned = plan_market_data_providers(resent, snapshot, instances, catalog, plain);
        if (planned) afresh = std::move(planned->groups);
    }
    log_unlisted(state::metadata_state::product_market_data_note_unlisted(*providers, depth,
                                                                          std::move(unlisted)));

    if (auto current = check_provider_work(app, *capture); !current) co_return current;
    state::metadata_state::ProviderSources sent;
    for (const auto& [provider, wanted] : plan->groups)
        if (!wanted.empty()) sent.insert(provider);
    auto pending = state::metadata_state::product_market_data_install_route(
        *providers, capture->username, snapshot.revision, depth, std::move(plan->routes), sent);
    if (!pending) co_return Err(std::move(pending).error());
    // A provider that served this domain before and serves nothing now is told so.
    for (const auto& provider : *pending) plan->groups.try_emplace(provider);

    auto executor = co_await asio::this_coro::executor;
    ProviderTasks running;
    for (auto& [provider, wanted] : plan->groups) {
        ProviderReconcileInput input{
            provider,          *capture,
            *pending,          {kProviderAckTimeout, snapshot.revision, depth},
            std::move(wanted), kDesktopSubscriptionOwner};
        if (auto again = afresh.find(provider); again != afresh.end())
            input.afresh = std::move(again->second);
        running.start(executor, reconcile_provider_subscriptions(app, std::move(input)));
    }
    Result<void> result{};
    if (plan->provider_error) result = Err(std::move(*plan->provider_error));
    for (auto& task : running.tasks()) {
        auto joined = co_await task.join();
        if (!joined)
            result =
                Err(ozmira_shared::error::api_error_with_detail("MD2003", joined.error().detail));
        else if (!*joined)
            result = Err(std::move(*joined).error());
    }
    co_return result;
}

Result<void> route_market_data_again(const platform::shell::AppHandle& app) {
    if (const auto prices = app.try_state<state::marketdata_state::MarketDataSubState>())
        state::marketdata_state::market_data_invalidate(*prices);
    if (const auto depth = app.try_state<state::marketdata_state::MarketDataDomSubState>())
        state::marketdata_state::market_data_invalidate(*depth);
    return request_all_market_data_reconcile(app);
}

Result<void> announce_market_data_provider_change(const platform::shell::AppHandle& app) {
    publish_market_data_providers(app);
    return request_all_market_data_reconcile(app);
}

asio::awaitable<Result<state::metadata_state::ProviderChoices>> set_product_market_data_providers(
    platform::shell::AppHandle app,
    std::vector<dtos::metadata_dtos::ProductMarketDataProviderEdit> edits,
    CatalogueRequest request_catalogue) {
    if (edits.empty() || edits.size() > dtos::metadata_dtos::kMaxProductProviderEdits)
        co_return Err(product_catalog_error("invalidRequest"));
    auto capture = capture_provider_work(app);
    if (!capture) co_return Err(std::move(capture).error());
    auto providers = app.state<ProductMarketDataState>();
    const auto revision = state::metadata_state::product_market_data_current_revision(*providers);

    auto read = request_catalogue(app);
    auto catalog = co_await std::move(read);
    if (!catalog) co_return Err(std::move(catalog).error());
    // The wait may have outlived the sign-in or the catalogue it read.
    if (auto current = check_provider_work(app, *capture); !current)
        co_return Err(std::move(current).error());

    auto load = [app] { return configured_instances(app); };
    auto instances = co_await async::spawn_blocking(std::move(load));
    if (!instances)
        co_return Err(
            ozmira_shared::error::api_error_with_detail("IN0001", instances.error().detail));
    if (!*instances) co_return Err(std::move(*instances).error());
    if (auto valid = validate_product_provider_edits(*catalog, **instances, edits); !valid)
        co_return Err(std::move(valid).error());

    auto applied = state::metadata_state::product_market_data_set_provider(
        *providers, capture->username, revision, edits, app);
    if (!applied) co_return Err(std::move(applied).error());
    if (auto told = announce_market_data_provider_change(app); !told)
        co_return Err(std::move(told).error());
    co_return std::move(*applied);
}

}  // namespace ozmira_halvo::services::marketdata_services
