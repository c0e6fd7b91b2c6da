/*
 * Collects contract keys one at a time and turns them into a single event that carries the latest
 * cached implied volatility of each contract, grouped by surface. Both queueing overloads end in
 * the same push, whose answer decides between flushing now, arming a timer, or leaving the key for
 * a later flush. The queue holds keys and no values, so a contract priced several times before a
 * flush goes out with the values the cache holds at that moment.
 */
#include "services/marketdata_services/market_data_surface_emit.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/broker_state/market_data_emit_queue_state.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace {

// The handle is taken by value because the detached coroutine outlives the caller's reference
// across the sleep.
boost::asio::awaitable<void> surface_emit_flush_task(platform::shell::AppHandle app) {
    co_await ozmira_shared::async::sleep_for(kSurfaceFlushDelay);
    // If a threshold flush emptied the queue during the sleep, this takes only the keys queued
    // since, or returns at once when there are none.
    emit_surface_updates(app);
}

}  // namespace

void queue_surface_emit(const platform::shell::AppHandle& app, std::string_view contract_key) {
    queue_surface_emit(app, *app.state<state::broker_state::MarketDataEmitQueueState>(),
                       contract_key);
}

void queue_surface_emit(const platform::shell::AppHandle& app,
                        state::broker_state::MarketDataEmitQueueState& surface_queue,
                        std::string_view contract_key) {
    const auto push = surface_queue.emit_queue_push(contract_key, kSurfaceFlushThreshold);
    if (push.flush_now) {
        emit_surface_updates(app);
        return;
    }
    if (push.arm_flush) app.runtime().spawn(surface_emit_flush_task(app)).detach();
}

void emit_surface_updates(const platform::shell::AppHandle& app) {
    auto keys =
        app.state<state::broker_state::MarketDataEmitQueueState>()->emit_queue_take_surface_iv();
    if (keys.empty()) return;
    const auto cache = app.state<state::broker_state::IvCacheState>();
    const auto surfaces = app.state<state::marketdata_state::MarketDataSurfaceSubState>();

    // The points copied out under one reading of the cache, then sorted by surface, each surface
    // asked once whether some window wants it.
    std::vector<std::pair<std::string, dtos::marketdata_dtos::SurfacePointDto>> points;
    points.reserve(keys.size());
    cache->iv_cache_read_entries(
        keys, [&](const std::string&, const state::broker_state::IvCacheEntry* entry) {
            // A key without a cache entry adds no point, so the batch can hold fewer points than
            // keys were taken.
            if (entry == nullptr) return;
            points.emplace_back(entry->product_kind_key,
                                dtos::marketdata_dtos::SurfacePointDto{
                                    entry->expiry_epoch_ms, entry->strike, entry->iv, entry->source,
                                    std::nullopt, entry->last_update_ms, entry->warning_flags});
        });
    std::map<std::string, std::vector<dtos::marketdata_dtos::SurfacePointDto>, std::less<>> grouped;
    // Remembers the answer for each surface: three points on one surface and two on another cost
    // two subscription checks, not five.
    std::map<std::string, bool, std::less<>> wanted;
    for (auto& [surface, point] : points) {
        auto asked = wanted.find(surface);
        if (asked == wanted.end())
            asked = wanted
                        .emplace(surface, state::marketdata_state::market_data_active_keys(
                                              *surfaces, surface))
                        .first;
        // The group is created only for a wanted surface, so an empty `grouped` means there is
        // nothing to send.
        if (asked->second) grouped[surface].push_back(std::move(point));
    }
    if (grouped.empty()) return;

    dtos::marketdata_dtos::MarketDataIvSurfaceBatch batch;
    batch.updates.reserve(grouped.size());
    // `points` is the group's vector here and hides the outer list. It is moved out, while the
    // surface name, a const map key, is copied.
    for (auto& [surface, points] : grouped) batch.updates.push_back({surface, std::move(points)});
    batch.latency.backend_emitted_ms = app.runtime().wall_clock().now_unix_ms();
    (void)outbound_events::emit_ws_event(
        app, outbound_events::WsTopic::md_surface,
        outbound_events::WsEvent(
            dtos::events_dtos::TradeMdSurfaceBatchUpdateEvent{std::move(batch)}));
}

}  // namespace ozmira_halvo::services::marketdata_services
