/*
 * Carries records from the bridge's threads to the session's readers. A record enters through
 * on_ctp_bridge_event, is validated and copied by accept, and is queued under lanes_mutex_;
 * readers then take it out through the poll and take functions, which check the fault first. The
 * fault, token and disconnect flag are atomics, so they can be read without the lock. The
 * order-event sequence is raised under the same lock as the queueing, which lets the watermark
 * pair it with an empty lane.
 */
#include "adapters/ctp/native/callback_state.hpp"

#include <limits>
#include <string>

#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::native {

namespace {

// Kinds that change what the order book may hold: they move the order-event sequence.
constexpr bool is_order_affecting_kind(std::int32_t kind) {
    return kind == 2 || kind == 6 || kind == 7 || kind == 19 || kind == 20 || kind == 23;
}

constexpr std::int32_t kErrorResponseKind = 4;
constexpr std::int32_t kFrontDisconnectedKind = 2;

}  // namespace

CtpEventLane::CtpEventLane(std::size_t capacity) : slots_(capacity) {}

// The lane is a ring: with capacity 4, head_ 3 and two events queued, the next goes to slot (3 +
// 2) % 4 = 1. The full test comes first, so a lane of capacity 0 refuses the event before the
// modulo could divide by zero.
bool CtpEventLane::push(CtpNativeEvent&& event) {
    if (size_ == slots_.size()) return false;
    slots_[(head_ + size_) % slots_.size()] = std::move(event);
    ++size_;
    return true;
}

// Moves the oldest event out and advances head_, wrapping at the end; the slot itself stays
// allocated for reuse.
std::optional<CtpNativeEvent> CtpEventLane::pop() {
    if (size_ == 0) return std::nullopt;
    std::optional<CtpNativeEvent> event(std::move(slots_[head_]));
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return event;
}

CtpCallbackState::CtpCallbackState(std::uint64_t token, PayloadSizes payload_sizes,
                                   std::size_t capacity)
    : session_token_(token),
      issued_token_(token),
      lanes_(capacity),
      payload_sizes_(payload_sizes) {}

// With a token of 41, the current token becomes 42 while issued_token_ stays 41. Records carrying
// 41 are then dropped, and the mismatch is what check_ctp_order_lane detects.
void CtpCallbackState::retire_session_token() {
    session_token_.fetch_add(1);
    notify_.notify_one();
}

void CtpCallbackState::mark_fault(CtpFault fault) {
    CtpFault expected = CtpFault::None;
    // The exchange succeeds only from None, so a later fault cannot replace the first one.
    fault_.compare_exchange_strong(expected, fault);
    notify_.notify_one();
}

bool CtpCallbackState::count_order_event() {
    std::uint64_t current = order_event_sequence_.load();
    do {
        // Refuses to wrap, since a sequence restarting at 0 would fall below watermarks taken
        // earlier. A failed exchange reloads current, so this test runs again on the fresh value.
        if (current == std::numeric_limits<std::uint64_t>::max()) return false;
    } while (!order_event_sequence_.compare_exchange_weak(current, current + 1));
    return true;
}

void CtpCallbackState::on_event(const CtpBridgeEvent* record) noexcept {
    try {
        if (record == nullptr) {
            mark_fault(CtpFault::NativeFailure);
            return;
        }
        if (record->context != session_token_.load()) return;  // a record of an ended session
        accept(*record);
    } catch (...) {
        // Nothing may travel back into the bridge.
        mark_fault(CtpFault::NativeFailure);
    }
}

void CtpCallbackState::accept(const CtpBridgeEvent& record) {
    // As unsigned values, negative inputs become large and fail the "> 1" tests below.
    const auto api = static_cast<std::uint32_t>(record.api);
    const auto last = static_cast<std::uint32_t>(record.last);
    // The order of the tests matters: the kind's range is proven before it indexes payload_sizes_,
    // and a null payload is accepted only with length 0.
    const bool malformed =
        api > 1 || last > 1 || record.kind < 1 || record.kind > kEventKinds ||
        record.payload_len > kMaxPayloadBytes ||
        record.payload_len != payload_sizes_[static_cast<std::size_t>(record.kind)] ||
        (record.payload_len > 0 && record.payload == nullptr) ||
        !ctp_kind_allows_api(record.kind, record.api);
    if (malformed) {
        mark_fault(CtpFault::NativeFailure);
        return;
    }
    // The copy is made before the lock, so the lock covers only checks and the append.
    CtpNativeEvent event;
    if (record.payload_len > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(record.payload);
        event.payload.assign(bytes, bytes + record.payload_len);
    }
    if (record.kind == kErrorResponseKind &&
        !domain::payloads::is_queueable_ctp_error_response(event.payload)) {
        mark_fault(CtpFault::NativeFailure);
        return;
    }
    event.kind = static_cast<std::uint32_t>(record.kind);
    event.api = api;
    event.request_id = record.request_id;
    event.is_last = last == 1;

    std::unique_lock lock(lanes_mutex_);
    if (record.context != session_token_.load()) return;  // released while we copied
    // Set before counting and queueing, so a disconnect is remembered even when its event finds
    // the lane full.
    if (record.kind == kFrontDisconnectedKind) disconnected_.store(true);
    // Counted before the push. If the push then fails, the sequence has moved without an event,
    // but the overflow fault stops the watermark from being handed out.
    if (is_order_affecting_kind(record.kind) && !count_order_event()) {
        lock.unlock();
        mark_fault(CtpFault::NativeFailure);
        return;
    }
    if (!lanes_.lane_for(event.kind).push(std::move(event))) {
        lock.unlock();
        mark_fault(CtpFault::CallbackOverflow);
        return;
    }
    // Released before the wake-up, so the woken reader does not run straight into a held lock.
    lock.unlock();
    notify_.notify_one();
}

Result<std::shared_ptr<CtpCallbackState>> new_ctp_callback_state(std::uint64_t token,
                                                                 const PayloadSizes& payload_sizes,
                                                                 std::size_t capacity) {
    // Lanes without slots would turn the first event into an overflow.
    if (capacity == 0) return Err(ctp_error("nativeFailure"));
    return std::make_shared<CtpCallbackState>(token, payload_sizes, capacity);
}

CtpEventLanes new_ctp_event_lanes() {
    return CtpEventLanes(kCtpLaneCapacity);
}

extern "C" void on_ctp_bridge_event(void* user_data, const CtpBridgeEvent* record) noexcept {
    if (user_data == nullptr) return;
    static_cast<CtpCallbackState*>(user_data)->on_event(record);
}

Result<void> check_ctp_session_health(const CtpCallbackState& state) {
    switch (state.fault()) {
        case CtpFault::None:
            return Ok;
        case CtpFault::CallbackOverflow:
            return Err(ctp_error("callbackOverflow"));
        case CtpFault::NativeFailure:
            return Err(ctp_error("nativeFailure"));
    }
    // Reached only by a value outside the enumerators, which counts as a failure rather than as
    // healthy.
    return Err(ctp_error("nativeFailure"));
}

Result<void> check_ctp_order_lane(const CtpCallbackState& state) {
    // A fault is reported ahead of the need to reconcile.
    if (auto healthy = check_ctp_session_health(state); !healthy) return healthy;
    if (state.disconnected() || state.session_token() != state.issued_token())
        return Err(ctp_error("reconciliationRequired"));
    return Ok;
}

Result<std::uint64_t> ctp_order_event_watermark(CtpCallbackState& state) {
    if (auto usable = check_ctp_order_lane(state); !usable) return Err(std::move(usable).error());
    // The callback counts and queues under this lock, so an empty lane here means each event
    // counted so far has already been taken by a reader. Read without it, the sequence could
    // include an event still on its way into the lane.
    std::lock_guard lock(state.lanes_mutex_);
    if (!state.lanes_.trade_control.empty()) return Err(ctp_error("reconciliationRequired"));
    return state.order_event_sequence_.load();
}

Result<std::optional<CtpNativeEvent>> take_ctp_trade_control_event(CtpCallbackState& state) {
    if (auto healthy = check_ctp_session_health(state); !healthy)
        return Err(std::move(healthy).error());
    std::lock_guard lock(state.lanes_mutex_);
    return state.lanes_.trade_control.pop();
}

Result<std::optional<CtpNativeEvent>> poll_ctp_native_event(CtpCallbackState& state) {
    if (auto healthy = check_ctp_session_health(state); !healthy)
        return Err(std::move(healthy).error());
    std::lock_guard lock(state.lanes_mutex_);
    // Quotes are handed out only when no trade_control event waits, so a steady flow of those
    // holds quotes back.
    if (auto event = state.lanes_.trade_control.pop()) return event;
    return state.lanes_.quote.pop();
}

Result<void> requeue_ctp_native_event(CtpEventLanes& lanes, CtpNativeEvent event) {
    const bool quote = event.kind == 5;
    CtpEventLane& lane = quote ? lanes.quote : lanes.trade_control;
    // The event joins the back of the lane, behind those set aside earlier, which keeps the order
    // in which the reader took them.
    if (lane.push(std::move(event))) return Ok;
    return Err(
        ctp_callback_overflow_error(quote ? kQuoteLane : kTradeControlLane, lane.capacity()));
}

}  // namespace tessaro::adapters::ctp::native
