/*
 * Takes ticks that arrive under a provider's native contract id and copies them to the keyed
 * symbols routed to that contract. A price tick passes from the connection check to the routed
 * copies queued under the provider state's write lock, then to the drain, the emission under its
 * own id and last the monitor samples. A depth tick is only applied to the wanted books and
 * queued. Monitor samples carry a scope key made of the connection and provider revisions, and are
 * dropped when either has moved before they are applied.
 */
#include "services/marketdata_services/provider_tick_routing.hpp"

#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/date.hpp"
#include "services/marketdata_services/market_data_price_emit.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/broker_state/market_data_price_tick.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace np = ozmira_shared::nats::nats_payload;
namespace mds = state::metadata_state;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using state::broker_connection_state::BrokerConnectionState;

namespace {

// Both conditions matter: a connected record whose credentials are not ready still delivers ticks,
// but gives no scope and so no monitor samples.
bool counts_for_scope(const BrokerConnectionRecord& record) {
    return record.credentials_ready && record.status == BrokerConnectionStatus::connected;
}

// Revisions 12 and 5 give "12:5". The colon keeps pairs such as 1 and 23 ("1:23") apart from 12
// and 3 ("12:3"), and a move of either revision changes the text, which is how an outdated sample
// is recognised.
std::string scope_key_text(std::uint64_t connections_revision, std::uint64_t provider_revision) {
    return std::to_string(connections_revision) + ':' + std::to_string(provider_revision);
}

// Null when the route was built for another user or nothing is routed from this contract. The
// pointer leads into the route's own index, so use it only while the provider state's lock is
// held.
const mds::ProviderRouteIndex::mapped_type* routed_symbols(const mds::ProviderRoute& route,
                                                           std::string_view username,
                                                           std::string_view adapter_type,
                                                           std::string_view connection_id,
                                                           std::string_view contract_id) {
    if (route.owner != username) return nullptr;
    const auto found =
        route.index.find(mds::NativeSourceView{adapter_type, connection_id, contract_id});
    return found == route.index.end() ? nullptr : &found->second;
}

// The tick's connection read once, record and revision together: the tick is taken only from a
// connected connection of its kind, and counts for a scope when that connection's credentials are
// ready as well.
struct TickConnection {
    bool connected = false;
    bool counts_for_scope = false;
    // The connections revision at which both flags were true; it becomes the first half of the
    // tick's scope key.
    std::uint64_t revision = 0;
};

TickConnection read_tick_connection(const BrokerConnectionState& connections,
                                    std::string_view adapter_type, std::string_view connection_id) {
    // Two lock holds; a revision that did not move across the read proves the record belongs
    // to it.
    const std::string id(connection_id);
    for (;;) {
        const auto before = connections.revision();
        const auto record = connections.get(id);
        const auto after = connections.revision();
        if (before != after) continue;
        TickConnection read;
        read.revision = after;
        // A missing record, another status and a record of another adapter kind all read as not
        // connected, so a matching connection id alone is not enough.
        read.connected = record && record->status == BrokerConnectionStatus::connected &&
                         tessaro_kind_name(record->adapter_kind) == adapter_type;
        // The record is dereferenced only after connected has proved that it exists.
        read.counts_for_scope = read.connected && counts_for_scope(*record);
        return read;
    }
}

// The native tick is a sample of its own contract only when it comes from the connection that
// serves market data now.
bool from_market_data_instance(const platform::shell::AppHandle& app, std::string_view adapter_type,
                               std::string_view connection_id) {
    // Resolved anew at each call, so the answer follows a change of the serving connection. When
    // nothing resolves, the native tick is no sample.
    const auto resolved = metadata_services::resolve_adapter_instance(
        app, metadata_services::AdapterCapability::market_data,
        metadata_services::kAdapterKindNames);
    return resolved && tessaro_kind_name(resolved->kind) == adapter_type &&
           resolved->connection_id == connection_id;
}

}  // namespace

// The revision is returned even when no matching record is found, so a caller must test the flag
// before building a key from it.
std::pair<bool, std::uint64_t> connection_scope_revision(const BrokerConnectionState& connections,
                                                         std::string_view adapter_type,
                                                         std::string_view connection_id) {
    // The record and the revision are read under two lock holds; a revision that did not move
    // across the read proves the record belongs to it.
    const std::string id(connection_id);
    for (;;) {
        const auto before = connections.revision();
        const auto record = connections.get(id);
        const auto after = connections.revision();
        if (before != after) continue;
        const bool found = record && counts_for_scope(*record) &&
                           tessaro_kind_name(record->adapter_kind) == adapter_type;
        return {found, after};
    }
}

// With a source, that one connection must be connected, ready and of the given kind. Without one,
// a single counting connection of a kind other than tt is enough. Either way the key holds the
// revision of all connections, so a change to an unrelated connection also makes a new key.
std::optional<std::string> provider_scope_key(const BrokerConnectionState& connections,
                                              std::uint64_t provider_revision,
                                              std::optional<ProviderScopeSource> source) {
    if (source) {
        const auto [found, revision] =
            connection_scope_revision(connections, source->adapter_type, source->connection_id);
        if (!found) return std::nullopt;
        return scope_key_text(revision, provider_revision);
    }
    const auto snapshot = state::broker_connection_state::broker_connection_snapshot(connections);
    // Records and revision come from the same snapshot. If only tt connections count, the loop
    // finds nothing and there is no scope.
    for (const auto& record : snapshot.records)
        if (counts_for_scope(record) && record.adapter_kind != TessaroKind::tt)
            return scope_key_text(snapshot.revision, provider_revision);
    return std::nullopt;
}

// No lock is held once the key is returned, so it may be outdated by the time it is used;
// apply_provider_monitor_sample therefore builds it again before accepting a sample.
std::optional<std::string> product_market_data_scope_key(
    const platform::shell::AppHandle& app, std::optional<ProviderScopeSource> source) {
    const auto revision =
        mds::product_market_data_current_revision(*app.state<mds::ProductMarketDataState>());
    return provider_scope_key(*app.state<BrokerConnectionState>(), revision, source);
}

// The checks nest: the session must still be the sample's, then the provider revision, then the
// scope key. The result comes from the session check alone, so true does not mean that the monitor
// took the sample.
bool apply_provider_monitor_sample(const platform::shell::AppHandle& app,
                                   const ProviderMonitorSample& sample) {
    const auto session = app.state<state::auth_state::SessionState>();
    const auto providers = app.state<mds::ProductMarketDataState>();
    const auto connections = app.state<BrokerConnectionState>();
    const auto monitor = app.state<state::monitoring::MonitorState>();
    return session->run_if_current(sample.identity, [&] {
        providers->with_read([&](const auto& tables) {
            if (tables.revision != sample.provider_revision) return;
            // Computed afresh under the provider lock. A sample captured at "12:5" is dropped if
            // the connections have since moved to revision 13, because the key is now "13:5".
            const auto scope =
                provider_scope_key(*connections, sample.provider_revision,
                                   ProviderScopeSource{sample.adapter_type, sample.connection_id});
            if (!scope || *scope != sample.scope_key) return;
            monitor->apply_market_data_sample(sample.identity, sample.scope_key, sample.sample,
                                              sample.now_ms);
        });
    });
}

// Gives monitored contracts that have no sample yet the price already in the cache, so that they
// need not wait for the next tick. A contract without a cached price stays waiting.
void sample_held_prices(const platform::shell::AppHandle& app,
                        const domain::auth_dm::SessionIdentity& identity, std::uint64_t now_ms) {
    const auto monitor = app.state<state::monitoring::MonitorState>();
    const auto waiting = monitor->monitored_contracts_without_sample();
    if (waiting.empty()) return;
    const auto providers = app.state<mds::ProductMarketDataState>();
    const auto connections = app.state<BrokerConnectionState>();
    const auto cache = app.state<state::broker_state::MarketDataPriceCache>();
    (void)app.state<state::auth_state::SessionState>()->run_if_current(identity, [&] {
        // Under the provider state's lock: a change of providers clears the cache under it, so a
        // price read here belongs to the revision the scope key names.
        providers->with_read([&](const auto& tables) {
            // No source is named, since these prices are looked up by contract alone; any counting
            // connection other than tt provides the scope.
            const auto scope = provider_scope_key(*connections, tables.revision, std::nullopt);
            if (!scope) return;
            for (const auto& contract : waiting)
                if (const auto held = cache->latest_price(contract))
                    monitor->apply_market_data_sample(identity, *scope, *held, now_ms);
        });
    });
}

// Sends the cached prices of the given symbols to one window only. Symbols without a cached price
// are skipped: of three symbols with two held, the window gets two events, both with the same
// stamp.
void send_held_prices(const platform::shell::AppHandle& app, std::string window_label,
                      std::span<const std::string> symbols) {
    if (symbols.empty()) return;
    const auto providers = app.state<mds::ProductMarketDataState>();
    const auto cache = app.state<state::broker_state::MarketDataPriceCache>();
    const auto now = app.runtime().wall_clock().now_unix_ms();
    std::vector<np::MarketDataPrice> held;
    // A write hold because the stamp is drawn from the publication state. Routed price ticks enter
    // the cache under the same lock, so none can slip in between the reads.
    providers->with_write([&](auto& tables) {
        std::optional<std::uint64_t> stamp;
        for (const auto& symbol : symbols) {
            auto price = cache->latest_price(symbol);
            if (!price) continue;
            // Taken at the first price found, so a request that finds nothing held draws no stamp.
            if (!stamp) stamp = mds::provider_tick_stamp(tables.publication, now);
            // The cache's own order of the contract's ticks stays; the broker's hops do not.
            np::PipelineTimestamps latency;
            latency.backend_received_ms = *stamp;
            latency.chart_timestamp_ms = price->latency.chart_timestamp_ms;
            latency.chart_sequence = price->latency.chart_sequence;
            price->latency = latency;
            held.push_back(std::move(*price));
        }
    });
    // Emitted after the lock is released; the prices were moved into a local list for this.
    for (auto& price : held)
        (void)outbound_events::emit_ws_event_to(
            app, window_label, outbound_events::WsTopic::md_price,
            outbound_events::WsEvent(dtos::events_dtos::TradeMdPriceUpdateEvent{std::move(price)}));
}

// One native tick can leave as several: a copy for each routed and wanted symbol, then the tick
// under its own id. All share one stamp. A tick whose connection is not connected, or is of
// another kind, is dropped before anything is cached or stamped.
void apply_product_market_data(const platform::shell::AppHandle& app, std::string_view adapter_kind,
                               std::string_view connection_id, np::MarketDataPriceEnvelope price) {
    const auto connections = app.state<BrokerConnectionState>();
    const auto source = read_tick_connection(*connections, adapter_kind, connection_id);
    if (!source.connected) return;

    // Copied because the price is moved away before the monitor check at the end needs the id.
    const std::string native_id = price.price.contract_id;
    const auto providers = app.state<mds::ProductMarketDataState>();
    // Read before the write lock below is taken. If the providers change in between, the samples
    // still carry this older revision and apply_provider_monitor_sample drops them.
    const auto revision = mds::product_market_data_current_revision(*providers);
    const auto identity = app.state<state::auth_state::SessionState>()->identity();
    std::optional<std::string> scope;
    // Without a session or ready credentials the scope stays empty; the tick is still emitted, but
    // no samples are collected.
    if (identity && source.counts_for_scope) scope = scope_key_text(source.revision, revision);
    const bool monitoring = identity && scope;
    const auto monitor = app.state<state::monitoring::MonitorState>();
    std::vector<np::MarketDataPrice> samples;

    std::shared_ptr<state::marketdata_state::MarketDataSubState> wanted;
    std::shared_ptr<state::broker_state::MarketDataPriceCache> cache;
    const auto now = app.runtime().wall_clock().now_unix_ms();
    const auto stamp = providers->with_write([&](auto& tables) {
        const auto taken = mds::provider_tick_stamp(tables.publication, now);
        // The stamp is drawn before this exit because the tick under its own id needs it even when
        // there is no session or route.
        if (!identity) return taken;
        const auto* symbols = routed_symbols(tables.price_route, identity->first, adapter_kind,
                                             connection_id, native_id);
        if (symbols == nullptr) return taken;
        wanted = app.state<state::marketdata_state::MarketDataSubState>();
        bool normalised = false;
        for (const auto& symbol : *symbols) {
            // A routed symbol that nobody wants is neither cached nor queued, so the route may
            // list more symbols than are served.
            if (!state::marketdata_state::market_data_active_keys(*wanted, symbol)) continue;
            // Once for all copies; the tick under its own id normalises it again, which leaves a
            // normalised day as it is.
            if (!normalised) {
                price.price.trading_day = ozmira_shared::utils::date::normalize_optional_date_only(
                    price.price.trading_day);
                cache = app.state<state::broker_state::MarketDataPriceCache>();
                normalised = true;
            }
            // The price is passed without being moved, as the next symbol and the tick under its
            // own id still need it.
            auto applied = state::broker_state::prepare_routed_price_tick(
                *cache, price, std::string_view(symbol), taken);
            if (monitoring && monitor->is_contract_monitored(symbol))
                samples.push_back(applied.price);
            mds::queue_provider_publication(tables.publication, false, std::move(applied));
        }
        return taken;
    });
    // Must follow the write hold, since the drain takes the same lock. Unless another caller is
    // already draining, the queued copies go out before the tick under its own id.
    publish_market_data_providers(app);

    auto emitted = emit_price_updates(
        app, state::broker_state::prepare_price_tick(app, std::move(price), std::nullopt, stamp));
    if (!monitoring) return;
    // Only the tick under its own id needs the serving-connection test; the routed copies were
    // already matched to their provider by the route.
    if (monitor->is_contract_monitored(native_id) &&
        from_market_data_instance(app, adapter_kind, connection_id))
        samples.push_back(std::move(emitted));
    for (auto& sample : samples) {
        // Every sample carries the revision and scope captured at the start, not current ones, so
        // that the later check can detect a change.
        const ProviderMonitorSample captured{*identity,
                                             revision,
                                             *scope,
                                             std::string(adapter_kind),
                                             std::string(connection_id),
                                             std::move(sample),
                                             app.runtime().wall_clock().now_unix_ms()};
        (void)apply_provider_monitor_sample(app, captured);
    }
}

// The depth counterpart of the routed part of apply_product_market_data. It answers the stamp in
// every case, also when nothing is routed, and leaves the given tick unchanged.
std::uint64_t product_market_data_apply_dom(std::string_view username, bool depth,
                                            std::string_view adapter_type,
                                            std::string_view connection_id,
                                            std::string_view contract_id,
                                            const np::MarketDataDomPrice& tick,
                                            const platform::shell::AppHandle& app) {
    const auto now = app.runtime().wall_clock().now_unix_ms();
    return app.state<mds::ProductMarketDataState>()->with_write([&](auto& tables) {
        const auto stamp = mds::provider_tick_stamp(tables.publication, now);
        // The depth argument selects which of the two domains' routes is searched; the username
        // must be the route's owner.
        const auto* symbols =
            routed_symbols(tables.route(depth), username, adapter_type, connection_id, contract_id);
        if (symbols == nullptr) return stamp;
        const auto wanted = app.state<state::marketdata_state::MarketDataDomSubState>();
        const auto books = app.state<state::broker_state::MarketDataDomBookState>();
        for (const auto& symbol : *symbols) {
            // A fresh copy per symbol, because the contract id and stamp are overwritten and the
            // book may be moved into the queue.
            np::MarketDataDomPrice copy = tick;
            copy.contract_id = symbol;
            copy.latency.backend_received_ms = stamp;
            // The book state asks the callback whether the symbol is wanted; an empty result means
            // there is nothing to queue.
            auto book = books->dom_book_apply_if_wanted(copy, [&](std::string_view id) {
                return state::marketdata_state::market_data_active_keys(*wanted, id);
            });
            // Queues only. The book goes out at the next publish_market_data_providers call, or
            // through a drain that is already running.
            if (book) mds::queue_provider_publication(tables.publication, true, std::move(*book));
        }
        return stamp;
    });
}

// Draws a stamp from the same publication state as the routed ticks, under the same write lock,
// without routing or queuing anything.
std::uint64_t product_market_data_tick_stamp(const platform::shell::AppHandle& app) {
    const auto now = app.runtime().wall_clock().now_unix_ms();
    return app.state<mds::ProductMarketDataState>()->with_write(
        [&](auto& tables) { return mds::provider_tick_stamp(tables.publication, now); });
}

}  // namespace ozmira_halvo::services::marketdata_services
