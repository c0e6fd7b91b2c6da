#include "adapters/vkm/state/websocket/ws_command.hpp"

#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::vkm::state::websocket {

std::string_view queue_error_text(VkmWsCommandQueueError kind) {
    switch (kind) {
        case VkmWsCommandQueueError::sender_unavailable:
            return "websocket command sender is unavailable";
        case VkmWsCommandQueueError::not_authenticated:
            return "websocket is not connected and authenticated";
        case VkmWsCommandQueueError::queue_full:
            return "websocket command queue is full";
        case VkmWsCommandQueueError::receiver_disconnected:
            return "websocket command receiver is disconnected";
        case VkmWsCommandQueueError::stale_session:
            return "websocket command belongs to a stale session";
        case VkmWsCommandQueueError::lock_poisoned:
            return "websocket command session lock is poisoned";
    }
    return "websocket command sender is unavailable";
}

ApiError ws_command_error(std::string_view message) {
    return ozmira_shared::error::api_error_from_code("MD1002").with_message(message);
}

ApiError ws_command_queue_error(VkmWsCommandQueueError kind) {
    return ws_command_error("failed to queue websocket command: " +
                            std::string(queue_error_text(kind)));
}

}  // namespace tessaro::adapters::vkm::state::websocket
