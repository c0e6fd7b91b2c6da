#include "state/orders_state/order_state_emitters.hpp"

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::state::orders_state {

namespace np = ozmira_shared::nats::nats_payload;

namespace {
constexpr const char* kOrderEmitLog = "ozmira_halvo::state::orders_state::order_state";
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

}  // namespace ozmira_halvo::state::orders_state
