// Every frame the VKM websocket client reads goes here, one at a time and in arrival order: it is
// read (dtos/decoding/vkm_frame: in one pass over its text, the value tree only when something
// needs it), offered to the provider-result tap once the connection has authenticated, recognised
// as the back end's device-data request, or dispatched by its `type` to the handler of that kind.
// The router itself carries out the outcome of authentication. Handlers are slots filled by the
// session; a kind whose slot is empty is logged as unhandled, like an unknown type.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "adapters/vkm/state/ws_session_state.hpp"
#include "infra/transport/bounded_sink.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"

namespace tessaro::adapters::vkm::api::connection {

using dtos::decoding::vkm_frame::VkmFrame;
using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;

// A handler of one kind of message: the frame, whose record it may take. A handler that reads the
// parsed message takes `const Value&` (the frame converts, parsing itself then).
using VkmWsTopicHandler = std::function<Result<void>(VkmFrame&)>;

struct VkmWsRouterHandlers {
    VkmWsTopicHandler provider_result_tap;  // every message of an authenticated connection
    VkmWsTopicHandler device_data;          // the back end's device-data request
    VkmWsTopicHandler pong;
    VkmWsTopicHandler price;
    VkmWsTopicHandler depth;
    VkmWsTopicHandler fill;
    VkmWsTopicHandler order_update;  // "pbOrderInfo", "pbStrategyOrderInfo"
    VkmWsTopicHandler positions;
    VkmWsTopicHandler account;  // "pbAccountInfo"
    // Queues a connection status on the session's publisher; never waits.
    std::function<void(ConnectionStatus, std::optional<ConnectionReasonCode>)> queue_status;
    // Tells the market-data subscription session that the connection authenticated.
    std::function<Result<void>()> subscriptions_authenticated;
};

class VkmWsRouter {
public:
    VkmWsRouter(VkmWsRouterHandlers handlers, state::ws_session_state::VkmWsSessionState& session);

    Result<void> route(const tessaro::infra::transport::bounded_sink::WsFrame& frame);

    // Cleared at every connect (the session's on_connected); set by the first successful "auth".
    void connected() { authenticated_->store(false); }
    bool connection_authenticated() const { return authenticated_->load(); }

private:
    Result<void> authenticate(const Value& message);
    Result<void> dispatch(VkmFrame& message, std::string_view type, const std::string& raw);

    VkmWsRouterHandlers handlers_;
    state::ws_session_state::VkmWsSessionState& session_;
    std::shared_ptr<std::atomic<bool>> authenticated_;
};

// `event` (else `type`) is exactly "server:request_device_data" and the message carries none of
// response_code, error_code, error_message.
bool is_vkm_device_data_request(const Value& message);
// The same for a frame, from its envelope when it has one.
bool is_vkm_device_data_request(const VkmFrame& frame);

// The back end's refusal of a connection's authentication (an "auth" answer that is an error, or
// an "error" before the connection authenticated) comes back as the message's error_code, else
// AU0110, with this text before the cause.
inline constexpr std::string_view kVkmWsAuthFailedPrefix = "VKM websocket auth failed: ";
bool is_vkm_ws_auth_refusal(const ApiError& error);

// An "error" message: success for response_code 0; before authentication the authentication
// error (the message's error_code, else AU0110, "VKM websocket auth failed: ..."), after it the
// back end's error as it is.
Result<void> handle_vkm_ws_error_message(const Value& message, bool authenticated);

}  // namespace tessaro::adapters::vkm::api::connection
