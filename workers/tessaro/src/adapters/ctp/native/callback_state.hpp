// What the bridge's callback writes and the CTP sessions read: the session token that stale
// callbacks are told apart by, the fault mark, and the notification that wakes a waiting reader.
// The bridge calls back on its own threads; everything here is safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "adapters/ctp/native/bridge_abi.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/notify.hpp"

namespace tessaro::adapters::ctp::native {

using PayloadSizes = std::array<std::uint32_t, kEventKinds + 1>;

enum class CtpFault : std::uint8_t { None, CallbackOverflow, NativeFailure };

class CtpCallbackState {
public:
    CtpCallbackState(std::uint64_t session_token, PayloadSizes payload_sizes);

    // Ends the session's callbacks: records still carrying the old token are ignored from now on,
    // and a reader waiting on `notify` wakes.
    void retire_session_token();
    std::uint64_t session_token() const { return session_token_.load(); }

    CtpFault fault() const { return fault_.load(); }
    void mark_fault(CtpFault fault);

    // One callback record of the bridge.
    void on_event(const CtpBridgeEvent& event);
    std::uint64_t events_received() const { return events_.load(); }

    ozmira_shared::async::Notify& notify() { return notify_; }

private:
    std::atomic<std::uint64_t> session_token_;
    std::atomic<CtpFault> fault_{CtpFault::None};
    std::atomic<std::uint64_t> events_{0};
    PayloadSizes payload_sizes_;
    ozmira_shared::async::Notify notify_;
};

// The function the bridge calls; `user_data` is the session's CtpCallbackState.
extern "C" void on_ctp_bridge_event(void* user_data, const CtpBridgeEvent* event);

// Success while the callback state has no fault; CT0001.callbackOverflow or CT0001.nativeFailure.
Result<void> check_ctp_session_health(const CtpCallbackState& state);

}  // namespace tessaro::adapters::ctp::native
