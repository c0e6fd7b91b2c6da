// The run-event handler: on the shell's exit request it either keeps the program alive (a logout
// is handing the Main window over to the Login window) or runs the ordered clean-up of the back
// end before the shell ends the process:
//   0. when a user is signed in and no hand-off of Main's close wrote them: the settings, the
//      active workspace's window list and the window caches, within 2 seconds;
//   1. shutdown signals to the monitoring service and the price and depth coordinators;
//   2. every broker worker stopped (2-second drain of work in flight; then each is asked to stop
//      in order, and one still running 2 seconds later is killed);
//   3. the monitoring history drained (up to 3 seconds);
//   4. the order operation journal and the order audit trail drained;
//   5. the local NATS server stopped (up to 20 exit polls 100 ms apart);
//   6. the Greeks work queue stopped.
// A late or failed step is logged ("[AppExit] ...") and the next one runs. Every step may run
// again: a second exit request after the first runs the whole sequence once more.
// An exit asked by a signal (SIGINT, SIGTERM) claims the terminal exit instead of asking for it:
// during a logout hand-over it is remembered rather than dropped, so the hand-over's finish ends
// the program (the logout then asks the shell to exit, and this sequence runs).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::services::monitor_services {
class MonitorService;
}

namespace ozmira_halvo::inbound_events {

// The waits of the sequence; tests shorten them.
struct ExitDeadlines {
    std::chrono::seconds worker_drain{2};
    std::chrono::milliseconds monitor_history{3000};
    std::chrono::milliseconds journal_drain{2000};
    std::chrono::milliseconds audit_drain{2000};
    std::chrono::milliseconds alert_drain{1000};
    // The settings, the window list and the window caches of an exit that no hand-off wrote
    // (a signal, the last window closing).
    std::chrono::milliseconds window_state{2000};
};

// On the shell's main thread, for every run event; only the exit request is acted on.
void on_run_event(const platform::shell::AppHandle& app, platform::shell::RunEvent& event,
                  const ExitDeadlines& deadlines = {});

void request_monitor_shutdown(services::monitor_services::MonitorService& monitor);

// Sets the shutdown signal, then waits (on the runtime's clock) until the service reports its
// history drained or `limit` passes; returns whether it was drained. Blocking.
bool drain_monitor_history_on_exit(const platform::shell::AppHandle& app,
                                   services::monitor_services::MonitorService& monitor,
                                   std::chrono::milliseconds limit);

}  // namespace ozmira_halvo::inbound_events
