// The desktop program's local NATS server: found, cleared of stale copies, started as a managed
// child in its own kill-on-close job, checked for readiness on its monitoring port, recorded with
// its owner, and stopped once however many paths ask for it.
//
// A server that ends by itself is noticed by the handle's exit watch (`watch_exits`): reaped at
// once, logged, and reported to the program, which can start it again with the same configuration
// file, and so the same secret (`restart_embedded_nats_server`).
//
// The server handle also answers whether the program may talk to the server at all (`gate`):
// only to the server it started and verified, and only while that child is alive. A missing
// server program therefore means no connection, never a connection to whatever later listens on
// the port; the connection carries the per-run secret.
//
// Every value is the production one by default; folders, candidate programs, ports and deadlines
// are injectable for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "infra/nats_server/nats_server_config.hpp"
#include "ozmira_runtime_safety/admission_registry.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/platform/managed_child.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::nats_server {

namespace nats_client = ozmira_shared::nats::nats_client;
using ozmira_halvo::infra::process::managed_child::ChildTerminationOutcome;
using ozmira_halvo::infra::process::managed_child::ManagedChild;

inline constexpr std::string_view kEmbeddedNatsResource = "embedded-nats";
inline constexpr std::string_view kEmbeddedNatsOwner = "app";

// Where the server program is looked for, and the waits of start and stop.
struct NatsServerStartOptions {
    // Base folders of the candidates "bin/nats-server", "resources/bin/nats-server",
    // "bin/nats-server.exe", "resources/bin/nats-server.exe", in this order: the shell's resource
    // folder, then the running executable's folder. A base that is not known contributes nothing.
    // Names relative to the working folder are never tried: whoever can write where the program
    // happens to be started from would choose the program it runs.
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> executable_folder;  // default: this program's folder
    // Tried after the candidates: the system's installed server.
    std::vector<std::filesystem::path> installed_programs = {"/usr/sbin/nats-server"};

    NatsServerEndpoints endpoints;
    std::chrono::milliseconds probe_timeout{150};
    std::chrono::milliseconds pause{100};
    int stale_exit_pauses = 20;
    std::chrono::milliseconds port_free_wait{2'000};
    int readiness_attempts = 50;
    std::uint32_t stop_polls = 20;
    // The executable a stale server's parent must run to count as a live owner (this program);
    // default: this program's own executable. On Linux an orphan goes to a subreaper, which need
    // not be process 1, so a live parent alone proves nothing.
    std::optional<std::string> owner_executable;
};

// Exited: the server was Running and has ended by itself (killed, crashed); a stop still releases
// its ownership and records the outcome (AlreadyExited); a restart releases it and starts anew.
enum class NatsServerStateKind : std::uint8_t {
    NotStarted,
    Running,
    Exited,
    Stopping,
    Stopped,
    StoppedUncleanly,
    StopFailed,
};

struct NatsServerNotRunning {
    friend bool operator==(const NatsServerNotRunning&, const NatsServerNotRunning&) = default;
};

// NotRunning, the recorded outcome of the child's stop, or a failure text.
using NatsServerStopResult =
    std::variant<NatsServerNotRunning, ChildTerminationOutcome, std::string>;

// A server that ended by itself: its former pid and its exit text ("exit code: 137, killed by
// signal 9 (SIGKILL)").
struct NatsServerExit {
    std::uint32_t pid = 0;
    std::string status;
};
using NatsServerExitHandler = std::function<void(const NatsServerExit&)>;

class EmbeddedNatsServer {
public:
    explicit EmbeddedNatsServer(std::filesystem::path config_path,
                                NatsServerStartOptions options = {});
    // Stops the server once more and logs a stop that did not end cleanly.
    ~EmbeddedNatsServer();
    EmbeddedNatsServer(const EmbeddedNatsServer&) = delete;
    EmbeddedNatsServer& operator=(const EmbeddedNatsServer&) = delete;

    const std::filesystem::path& config_path() const;
    const NatsServerStartOptions& options() const;
    // Asks the child without waiting, so a server that has ended is never reported Running.
    NatsServerStateKind state() const;
    // The server's pid while Running (not once it has exited).
    std::optional<std::uint32_t> pid() const;
    // Whether a stop has begun (the program is ending): no restart is wanted then.
    bool stopping() const;
    ozmira_runtime_safety::AdmissionRegistry<std::string>& registry();

    // Whether a client may connect (or reconnect) to the server now: only while this handle's
    // child runs. Refusals: "embedded NATS server not started", "embedded NATS server has exited".
    // The gate stays valid after the handle is gone (then it refuses).
    nats_client::NatsServerGate gate() const;

    // Starts the exit watch, a thread that waits on the running server's process: when it ends
    // while nobody stops it, the process is reaped at once (no zombie is left), its end is logged
    // (WARN, with the pid and the exit text), the state becomes Exited, and `handler` is called on
    // the watch thread with no lock of the handle held. A stop's own ending of the server is not
    // reported. A second call replaces the handler; the destructor ends the watch.
    void watch_exits(NatsServerExitHandler handler);

    struct Inner;

private:
    friend Result<void> start_embedded_nats_server(EmbeddedNatsServer& server,
                                                   std::string_view server_name);
    friend NatsServerStopResult shutdown_embedded_nats_server(EmbeddedNatsServer& server);
    friend Result<void> restart_embedded_nats_server(EmbeddedNatsServer& server);
    std::shared_ptr<Inner> inner_;
    std::thread watch_;
};

// Starts the server into the handle. A missing server program is a logged warning and success
// without a server. Blocking; it sleeps and waits on sockets on the caller's thread.
Result<void> start_embedded_nats_server(EmbeddedNatsServer& server, std::string_view server_name);

// Stops the server if one runs; concurrent callers wait for the first and get its result; later
// calls return the recorded result. Blocking. Once a stop has begun, no start or restart of the
// handle records a server any more.
NatsServerStopResult shutdown_embedded_nats_server(EmbeddedNatsServer& server);

// Starts the server again once it has ended by itself (Exited): its ownership is released and the
// start runs anew with the handle's configuration file, which holds the same server name and the
// hash of the same secret, so that the clients and workers of this run reconnect to it with what
// they have. Blocking, like the start. Errors: NT0002 "NT0002.startupFailed" with the detail
// "embedded NATS server has not exited" (any other state), "embedded NATS server is stopping",
// "nats-server program not found", or the refusal's name; otherwise the start's own errors.
Result<void> restart_embedded_nats_server(EmbeddedNatsServer& server);

// The comparison form of a path: surrounding double quotes removed, "\" as "/", ASCII lower case.
std::string normalize_process_path(std::string_view path);

// NT0002, key "NT0002.startupFailed", field "detail".
ApiError nats_startup_error(std::string_view detail);
// NT0002, key "NT0002.portUnavailable", fields "port" and "detail" (the port named as taken).
ApiError nats_port_unavailable_error(std::uint16_t port);
// The same code and key for a server of this configuration that another live copy of this program
// owns (`owner_pid`): "detail" says that the program is already running.
ApiError nats_another_copy_running_error(std::uint16_t port, std::uint32_t owner_pid);

// The pid of the live owner (a running copy of this program, `owner_executable`) of a nats-server
// started with `config_path`, if there is one. Reads the process list only.
std::optional<std::uint32_t> live_owner_of_config(const std::filesystem::path& config_path,
                                                  const NatsServerStartOptions& options);
// NT0003, key "NT0003.startupTimeout", field "port".
ApiError nats_startup_timeout_error(std::uint16_t port);

// The candidate program paths in the order they are tried.
std::vector<std::filesystem::path> nats_server_candidates(const NatsServerStartOptions& options);

// What the desktop program's start-up gets: the started handle (or one without a server when
// the program is missing), the secret to connect with and to hand to workers, the client URL and
// the client settings (user, password and gate set) for the connection manager.
struct PreparedEmbeddedNats {
    std::unique_ptr<EmbeddedNatsServer> server;
    std::string server_name;
    NatsSecret secret;
    std::string client_url;
    nats_client::NatsClientSettings client_settings;
};

// Creates the folders, refuses when another live copy of this program runs a server of the same
// configuration (`nats_another_copy_running_error`, before anything is written, so that its
// "nats.conf" stays as it is), writes "nats.conf" with a new secret, creates the handle and starts
// the server. `base_folder` is the application data folder (none: the temporary-folder fallback).
Result<PreparedEmbeddedNats> prepare_embedded_nats(
    const std::optional<std::filesystem::path>& base_folder, NatsServerStartOptions options = {});

}  // namespace ozmira_halvo::infra::nats_server
