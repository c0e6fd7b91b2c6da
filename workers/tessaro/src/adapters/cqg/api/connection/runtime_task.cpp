#include "adapters/cqg/api/connection/runtime_task.hpp"

#include <utility>

namespace tessaro::adapters::cqg::api::connection {

boost::asio::awaitable<void> cqg_session_runtime_task(boost::asio::awaitable<void> loop,
                                                      CqgRuntimeExitSender exit_tx) {
    // Held in the frame: released after the loop, or when a cancellation destroys the frame.
    const CqgRuntimeExitSender held = std::move(exit_tx);
    co_await std::move(loop);
}

}  // namespace tessaro::adapters::cqg::api::connection
