#include "adapters/ctp/native/callback_state.hpp"

#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::native {

CtpCallbackState::CtpCallbackState(std::uint64_t session_token, PayloadSizes payload_sizes)
    : session_token_(session_token), payload_sizes_(payload_sizes) {}

void CtpCallbackState::retire_session_token() {
    session_token_.fetch_add(1);
    notify_.notify_one();
}

void CtpCallbackState::mark_fault(CtpFault fault) {
    CtpFault expected = CtpFault::None;
    fault_.compare_exchange_strong(expected, fault);
    notify_.notify_one();
}

void CtpCallbackState::on_event(const CtpBridgeEvent& event) {
    if (event.context != session_token_.load()) return;  // a record of an ended session
    if (event.kind < 1 || event.kind > kEventKinds ||
        event.payload_len != payload_sizes_[static_cast<std::size_t>(event.kind)] ||
        (event.payload_len > 0 && event.payload == nullptr)) {
        mark_fault(CtpFault::NativeFailure);
        return;
    }
    events_.fetch_add(1);
    notify_.notify_one();
}

extern "C" void on_ctp_bridge_event(void* user_data, const CtpBridgeEvent* event) {
    if (user_data == nullptr || event == nullptr) return;
    static_cast<CtpCallbackState*>(user_data)->on_event(*event);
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
    return Err(ctp_error("nativeFailure"));
}

}  // namespace tessaro::adapters::ctp::native
