#include "state/orders_state/order_state_emitters.hpp"

#include <map>

#include "infra/adapters/worker_supervisor.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/orders_services/operation_owner.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::state::orders_state {

namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;

namespace {
constexpr const char* kOrderEmitLog = "ozmira_halvo::state::orders_state::order_state";

void push_order_views(const platform::shell::AppHandle& app,
                      const std::vector<OrderWithSeq>& views) {
    for (const auto& view : views)
        (void)outbound_events::emit_ws_event(
            app, "trade:orders",
            outbound_events::WsEvent(dtos::events_dtos::TradeOrderUpdateEvent{view}));
}
}  // namespace

std::optional<OrderWithSeq> order_state_apply_and_alert(const platform::shell::AppHandle& app,
                                                        np::Order order) {
    auto cache = app.try_state<OrderState>();
    if (!cache) return std::nullopt;
    auto key = order_entry_key(order);
    if (!key) {
        OZ_LOG_WARN(kOrderEmitLog,
                    "order update without its identity (client order id, and the account of an "
                    "order naming its connection) not stored: client order id {}",
                    order.client_order_id.value_or(""));
        return std::nullopt;
    }
    order.latency.backend_received_ms = app.runtime().wall_clock().now_unix_ms();
    return cache->upsert(*key, std::move(order));
}

void emit_orders_changed(const platform::shell::AppHandle& app,
                         const std::optional<std::string>& owner_profile,
                         std::string_view adapter_kind, const std::vector<OrderWithSeq>& views) {
    push_order_views(app, views);
    for (const auto& view : views)
        services::orders_services::journal_observe_emitted_order(
            app, owner_profile, std::string(adapter_kind), view.order);
}

void apply_operation_to_order_state(const platform::shell::AppHandle& app,
                                    const std::string& owner_profile,
                                    const orders::OrderOperation& operation) {
    auto cache = app.try_state<OrderState>();
    auto fence = app.try_state<broker_state::MetadataRouteFenceState>();
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!cache || !fence || !supervisor) return;
    const auto& target = operation.identity.target;
    if (target.connection_id.empty() || target.worker_generation == 0) return;

    std::set<std::string> changed;
    fence->run_fenced([&] {
        auto current = services::orders_services::operation_owner_profile(app);
        if (!current || *current != owner_profile) return;
        auto running = supervisor->find_worker(target.adapter_type, target.connection_id);
        if (!running || *running != target) return;
        changed = cache->apply_operation(operation, target);
    });
    if (changed.empty()) return;
    push_order_views(app, cache->views_for_keys(changed));
}

}  // namespace ozmira_halvo::state::orders_state
