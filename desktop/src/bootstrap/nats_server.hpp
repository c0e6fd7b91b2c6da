// Start-up's part of the local NATS server: its folder under the application data, its
// configuration file with the run's secret, and the started server, registered as managed state.
#pragma once

#include <chrono>
#include <string>

#include "infra/nats_server/nats_server.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::bootstrap {

// How the program reaches the server it started: the client address and the run's secret, which
// the workers it starts receive in their environment. Managed state.
struct EmbeddedNatsAccess {
    std::string client_url;
    ozmira_halvo::infra::nats_server::NatsSecret secret;
    ozmira_shared::nats::nats_client::NatsClientSettings client_settings;
};

// Prepares and starts the server (none when its program is not installed) and registers
// `EmbeddedNatsServer` and `EmbeddedNatsAccess`. Failures are the preparation's errors (NT0001
// for folders and files, the start's own codes).
ozmira_shared::Result<void> prepare_embedded_nats(
    const platform::shell::AppHandle& app,
    const ozmira_halvo::infra::nats_server::NatsServerStartOptions& options);

// Watches the registered server (none: nothing to watch). When it ends by itself, every connection
// over it is handled as lost, and the server is started again with the run's configuration and
// secret, to which the workers reconnect by themselves; when it cannot be started again, or has
// ended kNatsRestartLimit times within kNatsRestartWindow, the program is asked to exit (code 1)
// through its exit sequence.
inline constexpr int kNatsRestartLimit = 3;
inline constexpr std::chrono::seconds kNatsRestartWindow{60};
void watch_embedded_nats(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::bootstrap
