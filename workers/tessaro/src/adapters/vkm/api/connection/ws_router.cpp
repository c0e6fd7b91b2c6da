#include "adapters/vkm/api/connection/ws_router.hpp"

#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::api::connection {

namespace {

namespace logging = ozmira_shared::utils::logging;
using tessaro::adapters::vkm::infra::rest::response::wrap_vkm_error;
using tessaro::infra::transport::bounded_sink::WsFrame;

constexpr std::string_view kWsRouterTarget = "tessaro::adapters::vkm::api::connection::ws_router";

void router_info(std::string_view message, std::vector<logging::LogField> fields) {
    if (!logging::log_enabled(logging::Level::Info, kWsRouterTarget)) return;
    logging::log_event(logging::Level::Info, kWsRouterTarget, message, fields);
}

std::string_view router_frame_kind(WsFrame::Kind kind) {
    switch (kind) {
        case WsFrame::Kind::text:
            return "Text";
        case WsFrame::Kind::binary:
            return "Binary";
        case WsFrame::Kind::ping:
            return "Ping";
        case WsFrame::Kind::pong:
            return "Pong";
        case WsFrame::Kind::close:
            return "Close";
    }
    return "Other";
}

const Value* router_text_member(const Value& message, std::string_view name) {
    const Value* member = message.is_object() ? message.find(name) : nullptr;
    return member != nullptr && member->is_string() ? member : nullptr;
}

ApiError router_auth_error(const Value& message, const ApiError& cause) {
    const Value* code = router_text_member(message, "error_code");
    return ozmira_shared::error::api_error_from_code(code != nullptr ? code->as_string() : "AU0110")
        .with_message(std::string(kVkmWsAuthFailedPrefix) + cause.error_msg);
}

Result<void> router_call(const VkmWsTopicHandler& handler, VkmFrame& message, std::string_view type,
                         const std::string& raw) {
    if (!handler) {
        router_info("VKM websocket received unhandled message type",
                    {{"msg_type", std::string(type)}, {"raw", raw}});
        return Ok;
    }
    return handler(message);
}

}  // namespace

VkmWsRouter::VkmWsRouter(VkmWsRouterHandlers handlers,
                         state::ws_session_state::VkmWsSessionState& session)
    : handlers_(std::move(handlers)),
      session_(session),
      authenticated_(std::make_shared<std::atomic<bool>>(false)) {}

bool is_vkm_ws_auth_refusal(const ApiError& error) {
    return error.error_msg.starts_with(kVkmWsAuthFailedPrefix);
}

bool is_vkm_device_data_request(const Value& message) {
    if (!message.is_object()) return false;
    const Value* kind = message.find("event");
    if (kind == nullptr) kind = message.find("type");
    if (kind == nullptr || !kind->is_string() || kind->as_string() != "server:request_device_data")
        return false;
    return message.find("response_code") == nullptr && message.find("error_code") == nullptr &&
           message.find("error_message") == nullptr;
}

bool is_vkm_device_data_request(const VkmFrame& frame) {
    const auto* envelope = frame.envelope();
    if (envelope == nullptr) return is_vkm_device_data_request(frame.message());
    // "event" when present, whatever its type; else "type".
    const std::optional<std::string>& kind = envelope->has_event ? envelope->event : envelope->type;
    if (!kind || *kind != "server:request_device_data") return false;
    return !envelope->has_response_code && !envelope->has_error_code &&
           !envelope->has_error_message;
}

Result<void> handle_vkm_ws_error_message(const Value& message, bool authenticated) {
    auto wrapped = wrap_vkm_error(message);
    if (wrapped) return Ok;
    if (!authenticated) return Err(router_auth_error(message, wrapped.error()));
    return Err(std::move(wrapped).error());
}

Result<void> VkmWsRouter::authenticate(const Value& message) {
    auto wrapped = wrap_vkm_error(message);
    if (!wrapped) {
        session_.set(false);
        if (handlers_.queue_status)
            handlers_.queue_status(ConnectionStatus::failed, ConnectionReasonCode::auth_failed);
        return Err(router_auth_error(message, wrapped.error()));
    }
    bool expected = false;
    if (!authenticated_->compare_exchange_strong(expected, true)) return Ok;
    session_.set(true);
    if (handlers_.queue_status) handlers_.queue_status(ConnectionStatus::connected, std::nullopt);
    if (handlers_.subscriptions_authenticated) return handlers_.subscriptions_authenticated();
    return Ok;
}

Result<void> VkmWsRouter::route(const WsFrame& frame) {
    if (frame.kind != WsFrame::Kind::text) {
        router_info("VKM websocket received non-text message",
                    {{"other", std::string(router_frame_kind(frame.kind)) + "(" +
                                   std::to_string(frame.payload.size()) + " bytes)"}});
        return Ok;
    }
    VkmFrame message(frame.payload);
    std::string_view type = "unknown";
    if (const auto* envelope = message.envelope()) {
        if (envelope->type) type = *envelope->type;
    } else {
        const auto& parsed = message.tree();
        if (!parsed) {
            // Built and logged once.
            return Err(
                ozmira_shared::error::api_error_with_detail("VKM0003", parsed.error().text()));
        }
        if (const Value* type_member = router_text_member(*parsed, "type"))
            type = type_member->as_string();
    }

    if (authenticated_->load() && handlers_.provider_result_tap) {
        if (auto tapped = handlers_.provider_result_tap(message); !tapped) return tapped;
    }
    if (is_vkm_device_data_request(message)) {
        return router_call(handlers_.device_data, message, "server:request_device_data",
                           frame.payload);
    }
    return dispatch(message, type, frame.payload);
}

Result<void> VkmWsRouter::dispatch(VkmFrame& message, std::string_view type,
                                   const std::string& raw) {
    if (type == "auth") return authenticate(message.message());
    if (type == "pong") {
        auto wrapped = wrap_vkm_error(message.message());
        if (!wrapped) return Err(std::move(wrapped).error());
        return router_call(handlers_.pong, message, type, raw);
    }
    if (type == "error") {
        const bool was_authenticated = authenticated_->load();
        auto handled = handle_vkm_ws_error_message(message.message(), was_authenticated);
        if (!handled && !was_authenticated && handlers_.queue_status)
            handlers_.queue_status(ConnectionStatus::failed, ConnectionReasonCode::auth_failed);
        return handled;
    }
    if (type == "pbOrderInfo" || type == "pbStrategyOrderInfo")
        return router_call(handlers_.order_update, message, type, raw);
    if (type == "pbFillInfo") return router_call(handlers_.fill, message, type, raw);
    if (type == "pbTraderAccountPositionPacket")
        return router_call(handlers_.positions, message, type, raw);
    if (type == "MarketDataPrice") return router_call(handlers_.price, message, type, raw);
    if (type == "MarketDataDOMPrice") {
        router_info("VKM websocket DOM payload", {{"raw", raw}});
        return router_call(handlers_.depth, message, type, raw);
    }
    if (type == "pbAccountInfo") return router_call(handlers_.account, message, type, raw);
    if (type == "OrderRejectionDto" || type == "pbRspAddCentralSTOrder" ||
        type == "pbCentralSTMessage") {
        auto wrapped = wrap_vkm_error(message.message());
        if (!wrapped) return Err(std::move(wrapped).error());
        return Ok;
    }
    router_info("VKM websocket received unhandled message type",
                {{"msg_type", std::string(type)}, {"raw", raw}});
    return Ok;
}

}  // namespace tessaro::adapters::vkm::api::connection
