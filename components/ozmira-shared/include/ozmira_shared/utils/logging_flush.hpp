// A bounded wait for the log writer (utils/logging.hpp), for a caller about to end the process
// without running destructors, so that its last lines are not lost.
#pragma once

#include <chrono>

namespace ozmira_shared::utils::logging {

// Waits up to `limit` until every line queued before the call has been handed to the output.
// True when they were; false at the limit or when logging is not installed. Never waits longer.
bool flush_logging(std::chrono::milliseconds limit) noexcept;

}  // namespace ozmira_shared::utils::logging
