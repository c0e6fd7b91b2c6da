// Stopping a test's child process (a server that must stop answering) and knowing it has stopped.
#pragma once

#include <chrono>
#include <cstdint>

namespace ozmira_shared::testing {

// Whether every thread of process `pid` is stopped.
bool all_threads_stopped(std::uint32_t pid);

// Sends SIGSTOP to `pid` and waits, up to `deadline`, until every thread of it has stopped. The
// signal takes effect only once a thread of the process runs to take it: on a busy machine the
// others may go on serving for a while after the signal was sent. Whether it stopped in time.
bool stop_process(std::uint32_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace ozmira_shared::testing
