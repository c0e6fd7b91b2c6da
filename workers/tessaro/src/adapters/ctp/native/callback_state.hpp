// What the bridge's callback writes and the CTP sessions read. The bridge calls back on its own
// threads (trader and market data, possibly at once); the callback only checks, copies and queues
// each record into one of two bounded lanes, "trade_control" (every kind but 5) and "quote" (kind
// 5, market-data snapshots), so a burst of quotes can fill only its own lane and never delays or
// displaces order, trade, response and connection events. Whatever goes wrong in the callback
// becomes a sticky fault that readers report as a CT0001 error; nothing ever travels back into the
// bridge.
//
// The session token tells stale records apart: records must carry it in their context; the
// release of the session moves it on, after which the records of the ended session are ignored
// and the order-lane checks report that the session needs reconciling.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/ctp/native/bridge_abi.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::native {

using PayloadSizes = std::array<std::uint32_t, kEventKinds + 1>;

// The fault state: 0 healthy, 1 a lane overflowed, 2 a malformed record or an internal failure.
enum class CtpFault : std::uint8_t { None = 0, CallbackOverflow = 1, NativeFailure = 2 };

inline constexpr std::size_t kCtpLaneCapacity = 1024;
inline constexpr std::string_view kTradeControlLane = "trade_control";
inline constexpr std::string_view kQuoteLane = "quote";

// One accepted callback record, owned by the worker.
struct CtpNativeEvent {
    std::vector<std::uint8_t> payload;  // the kind's declared size; may be empty
    std::uint32_t kind = 0;             // 1..24
    std::uint32_t api = 0;              // 0 trader, 1 market data
    std::int32_t request_id = 0;
    bool is_last = false;
};

// A first-in first-out queue of events with a fixed capacity, its storage allocated in full when
// it is made. A full lane refuses a new event and keeps the queued ones.
class CtpEventLane {
public:
    explicit CtpEventLane(std::size_t capacity);

    // False (and `event` left as it was) when the lane is full.
    bool push(CtpNativeEvent&& event);
    std::optional<CtpNativeEvent> pop();
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return slots_.size(); }

private:
    std::vector<CtpNativeEvent> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Where a reader's deferral lanes may hand a market-data snapshot (kind 5) at once instead of
// setting it aside: true when it took the snapshot, false to set it aside with the rest; an error
// ends the reader.
using CtpQuoteOutlet = std::function<Result<bool>(CtpNativeEvent&)>;

// The two lanes: the callback state's, or a reader's deferral lanes for events it took but does
// not handle yet.
struct CtpEventLanes {
    CtpEventLane trade_control;
    CtpEventLane quote;
    // A reader's lanes only: a snapshot that nothing set aside comes before goes here at once, so
    // prices flow while the reader waits; none, and every snapshot is set aside.
    CtpQuoteOutlet live_quotes;

    explicit CtpEventLanes(std::size_t capacity) : trade_control(capacity), quote(capacity) {}
    // Kind 5 to quote, every other kind to trade_control.
    CtpEventLane& lane_for(std::uint32_t kind) { return kind == 5 ? quote : trade_control; }
    bool empty() const { return trade_control.empty() && quote.empty(); }
};

class CtpCallbackState {
public:
    // Use new_ctp_callback_state.
    CtpCallbackState(std::uint64_t token, PayloadSizes payload_sizes, std::size_t capacity);
    CtpCallbackState(const CtpCallbackState&) = delete;
    CtpCallbackState& operator=(const CtpCallbackState&) = delete;

    // Wakes one reader per accepted or faulting record; a wake-up with nobody waiting is kept.
    ozmira_shared::async::Notify& notify() { return notify_; }

    // The token the bridge was given; never changes.
    std::uint64_t issued_token() const { return issued_token_; }
    // The token records must carry now.
    std::uint64_t session_token() const { return session_token_.load(); }
    // Ends the session's callbacks: records still carrying the old token are ignored from now on,
    // the order-lane checks report reconciliation, and one waiting reader wakes.
    void retire_session_token();

    std::uint64_t order_event_sequence() const { return order_event_sequence_.load(); }
    bool disconnected() const { return disconnected_.load(); }
    CtpFault fault() const { return fault_.load(); }
    // Moves the fault from healthy to `fault` (the first fault wins) and wakes one reader.
    void mark_fault(CtpFault fault);

    // One callback record of the bridge; never throws.
    void on_event(const CtpBridgeEvent* record) noexcept;

private:
    // Tests reach states no session lives to see (a sequence at its largest value).
    friend struct CtpCallbackStateTestAccess;
    friend Result<std::uint64_t> ctp_order_event_watermark(CtpCallbackState& state);
    friend Result<std::optional<CtpNativeEvent>> take_ctp_trade_control_event(
        CtpCallbackState& state);
    friend Result<std::optional<CtpNativeEvent>> poll_ctp_native_event(CtpCallbackState& state);

    void accept(const CtpBridgeEvent& record);
    bool count_order_event();

    ozmira_shared::async::Notify notify_;
    std::atomic<std::uint64_t> session_token_;
    const std::uint64_t issued_token_;
    std::atomic<std::uint64_t> order_event_sequence_{0};
    std::mutex lanes_mutex_;
    CtpEventLanes lanes_;  // guarded by lanes_mutex_
    const PayloadSizes payload_sizes_;
    std::atomic<bool> disconnected_{false};
    std::atomic<CtpFault> fault_{CtpFault::None};
};

// The state with both tokens at `token`, lanes of `capacity` events each, healthy;
// CT0001.nativeFailure for a capacity of 0.
Result<std::shared_ptr<CtpCallbackState>> new_ctp_callback_state(std::uint64_t token,
                                                                 const PayloadSizes& payload_sizes,
                                                                 std::size_t capacity);

// A fresh, empty pair of lanes of 1,024 events each.
CtpEventLanes new_ctp_event_lanes();

// The function the bridge calls; `user_data` is the session's CtpCallbackState.
extern "C" void on_ctp_bridge_event(void* user_data, const CtpBridgeEvent* record) noexcept;

// Success while the state has no fault; CT0001.callbackOverflow or CT0001.nativeFailure.
Result<void> check_ctp_session_health(const CtpCallbackState& state);

// The health check, then CT0001.reconciliationRequired once the front disconnected or the
// session was released. Order-side code calls it before acting on the order book.
Result<void> check_ctp_order_lane(const CtpCallbackState& state);

// The order-event sequence to keep as a watermark: the order-lane check, then
// CT0001.reconciliationRequired while a trade_control event waits to be read.
Result<std::uint64_t> ctp_order_event_watermark(CtpCallbackState& state);

// The oldest trade_control event (the quote lane untouched), or none; after the health check.
Result<std::optional<CtpNativeEvent>> take_ctp_trade_control_event(CtpCallbackState& state);

// The oldest trade_control event, else the oldest quote, else none; after the health check.
Result<std::optional<CtpNativeEvent>> poll_ctp_native_event(CtpCallbackState& state);

// Sets an event a reader took but does not handle aside in `lanes` (kind 5 to quote, the rest to
// trade_control). A full lane discards it: CT0001.callbackOverflow with the fields `lane` and
// `capacity`; the callback state's fault is not touched.
Result<void> requeue_ctp_native_event(CtpEventLanes& lanes, CtpNativeEvent event);

}  // namespace tessaro::adapters::ctp::native
