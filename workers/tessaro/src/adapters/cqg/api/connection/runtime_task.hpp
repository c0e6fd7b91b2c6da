// The body of the CQG session runtime task: it awaits the session's runtime loop and nothing
// else. The session's exit signal sender travels with it and is released when the task ends in
// any way, cancellation included (by the frame's destruction, since code after a cancelled wait
// never runs), which is what tells the session supervisor that the runtime has gone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <variant>

#include "ozmira_shared/async/oneshot.hpp"

namespace tessaro::adapters::cqg::api::connection {

// Completes (sent or released) when the runtime task has ended.
using CqgRuntimeExitSender = ozmira_shared::async::OneshotSender<std::monostate>;

boost::asio::awaitable<void> cqg_session_runtime_task(boost::asio::awaitable<void> loop,
                                                      CqgRuntimeExitSender exit_tx);

}  // namespace tessaro::adapters::cqg::api::connection
