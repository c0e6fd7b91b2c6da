// The desktop program's start-up sequence, run once by the shell's set-up step on its main thread
// before any window exists:
//    1. prepare and start the local NATS server (a failure aborts start-up);
//    2. connect the shared NATS client (a failure is logged; the program goes on with a
//       disconnected manager, which connects on first use);
//    3. register the managed state (a failure aborts);
//    4. load persisted state (a failure of the runtime configuration aborts);
//    5. start the Greeks work queue's workers;
//    6. register the worker supervisors, then start the account summary's collection task (it
//       collects nothing until a user has signed in);
//    7. create the monitoring service;
//    8. check the packaged worker resources, which registers the adapter drivers in the runtime
//       supervisor of step 6;
//    9. open the Login window, shown by its page once it is ready or after the fallback delay
//       (a failure aborts).
// No broker worker starts here: workers start only after a user has signed in.
#pragma once

#include <chrono>

#include "bootstrap/bootstrap_settings.hpp"
#include "bootstrap/hydrate_repo.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::bootstrap {

struct BootstrapOptions {
    BootstrapSettings settings;
    HydrationLoaders loaders = HydrationLoaders::standard();
};

ozmira_shared::Result<void> app_bootstrap(const platform::shell::AppHandle& app,
                                          const BootstrapOptions& options);

// Registers the two (empty) worker supervisors: the worker processes, then the connected broker
// runtimes and their drivers.
void register_worker_supervisors(const platform::shell::AppHandle& app);

// Opens the Login window and schedules its ready fallback.
ozmira_shared::Result<void> build_windows(const platform::shell::AppHandle& app,
                                          std::chrono::milliseconds ready_fallback);

}  // namespace ozmira_halvo::bootstrap
