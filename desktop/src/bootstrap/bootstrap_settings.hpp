// What start-up may be told from outside the code: nothing in production. Tests may move the local
// NATS server's ports and shorten or lengthen the waits through these environment variables:
//   OZMIRA_TEST_NATS_CLIENT_PORT, OZMIRA_TEST_NATS_MONITOR_PORT   the local server's ports
//   OZMIRA_TEST_WINDOW_READY_FALLBACK_MS                          the first window's ready fallback
// A value that is not a number in range is ignored.
#pragma once

#include <chrono>

#include "infra/nats_server/nats_server.hpp"
#include "platform/shell/app_folders.hpp"

namespace ozmira_halvo::bootstrap {

struct BootstrapSettings {
    // Where the local server program is looked for, its ports and its waits.
    ozmira_halvo::infra::nats_server::NatsServerStartOptions nats;
    // How long the first window may stay hidden waiting for its page.
    std::chrono::milliseconds window_ready_fallback{3000};

    static BootstrapSettings from_environment(
        const platform::shell::EnvironmentReader& environment);
};

}  // namespace ozmira_halvo::bootstrap
