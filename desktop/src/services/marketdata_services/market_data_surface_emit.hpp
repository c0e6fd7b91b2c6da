// Surface points to the front end in batches: the Greeks workers queue the key of every option
// they priced, and one flush, 250 ms after the first key of an idle queue or at once when 500
// contracts are pending, reads each pending contract's latest result from the implied-volatility
// cache and sends the points of the surfaces some window wants as one "trade:md:surface" batch.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::broker_state {
class MarketDataEmitQueueState;
}  // namespace ozmira_halvo::state::broker_state

namespace ozmira_halvo::services::marketdata_services {

inline constexpr std::size_t kSurfaceFlushThreshold = 500;
inline constexpr std::chrono::milliseconds kSurfaceFlushDelay{250};

// Queues the contract's key. The key that brings the pending keys to 500 flushes in the caller's
// task; the first key of an idle queue arms a timed flush on its own task, which does not wait.
void queue_surface_emit(const platform::shell::AppHandle& app, std::string_view contract_key);
// The same into the pending keys the caller holds already (a Greeks worker's, held for its life).
void queue_surface_emit(const platform::shell::AppHandle& app,
                        state::broker_state::MarketDataEmitQueueState& surface_queue,
                        std::string_view contract_key);

// Takes every pending key and sends one batch of the fresh points whose surface is wanted, each
// surface's points in the order taken; nothing when no point is left. A failed push is not
// retried.
void emit_surface_updates(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
