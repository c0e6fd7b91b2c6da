#include "infra/runtime/bounded_request_queue.hpp"

#include <array>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::runtime {

namespace logging = ozmira_shared::utils::logging;

namespace {
constexpr std::string_view kBoundedRequestQueueLog =
    "ozmira_halvo::infra::runtime::bounded_request_queue";

void log_queue_warning(std::string_view message, std::string_view queue, std::string_view stage,
                       ozmira_shared::async::Clock::duration timeout) {
    if (!logging::log_enabled(logging::Level::Warn, kBoundedRequestQueueLog)) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    const std::array<logging::LogField, 3> fields = {
        logging::LogField{"queue", std::string(queue)},
        logging::LogField{"stage", std::string(stage)},
        logging::LogField{"timeout_ms", std::to_string(ms)},
    };
    logging::log_event(logging::Level::Warn, kBoundedRequestQueueLog, message, fields);
}
}  // namespace

namespace detail {
void log_admission_timed_out(std::string_view queue,
                             ozmira_shared::async::Clock::duration timeout) {
    log_queue_warning("Request queue admission timed out", queue, "admission", timeout);
}
void log_reply_timed_out(std::string_view queue, ozmira_shared::async::Clock::duration timeout) {
    log_queue_warning("Request queue outcome unknown; refresh required", queue, "reply", timeout);
}
}  // namespace detail

std::string_view request_queue_error_name(RequestQueueError error) {
    switch (error) {
        case RequestQueueError::Busy:
            return "Busy";
        case RequestQueueError::Unavailable:
            return "Unavailable";
        case RequestQueueError::ReplyTimedOut:
            return "ReplyTimedOut";
        case RequestQueueError::ReplyDropped:
            return "ReplyDropped";
    }
    return "Unknown";
}

ozmira_shared::error::ApiError request_queue_error_to_api_error(RequestQueueError error) {
    const bool admitted =
        error == RequestQueueError::ReplyTimedOut || error == RequestQueueError::ReplyDropped;
    return ozmira_shared::error::api_error_from_code("AM0001").with_key(
        admitted ? "AM0001.outcomeUnknown" : "AM0001.busy");
}

}  // namespace ozmira_halvo::infra::runtime
