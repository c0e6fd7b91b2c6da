// Test fixtures around a real nats-server: started on free loopback ports with a per-run password
// that every client must present with the user name kLocalNatsUser, as the desktop program's own
// server requires, so tests exercise the real protocol, the real authorization and real process
// behaviour.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::testing {

// A loopback port for a test's server: free now, below the kernel's range for outgoing
// connections' source ports, and reserved among the tests of this machine (a lock file held until
// this process ends), so neither a connection nor another test takes it before the server binds.
std::uint16_t free_loopback_port();

// The nats-server program: $OZMIRA_NATS_SERVER, else Debian's /usr/sbin/nats-server, else the
// first "nats-server" on PATH. Empty when none exists.
std::string nats_server_program();

// One HTTP/1.0 GET on 127.0.0.1:`port`: the whole answer, headers included; none when no complete
// answer came within 5 seconds.
std::optional<std::string> http_get(std::uint16_t port, const std::string& path);

// Where a test server listens.
struct NatsTestEndpoints {
    std::uint16_t client_port = 0;
    std::uint16_t monitoring_port = 0;

    // "nats://127.0.0.1:<client port>"
    std::string client_url() const;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct NatsTestServerOptions {
    bool require_password = true;
    // How long to wait for the client port to accept.
    std::chrono::milliseconds ready_deadline{20'000};
};

// A real nats-server on free loopback ports. Stopped (SIGKILL to its group) on destruction.
class NatsTestServer {
public:
    static Result<std::unique_ptr<NatsTestServer>, std::string> start(
        NatsTestServerOptions options = {});
    ~NatsTestServer();

    const NatsTestEndpoints& endpoints() const { return endpoints_; }
    std::string url() const { return endpoints_.client_url(); }
    const std::string& password() const { return password_; }
    const std::filesystem::path& config_path() const { return config_path_; }
    std::uint32_t pid() const;

    // Client settings for this server with the user name, the password and test-sized deadlines.
    nats::nats_client::NatsClientSettings client_settings() const;

    // The number of client connections the server holds now (its monitoring endpoint "/connz"),
    // or nothing when the server does not answer.
    std::optional<int> connection_count() const;

    // Kills the server and waits for it to end; the ports stay reserved for `restart`.
    void stop();
    // Starts it again on the same ports and configuration.
    Result<void, std::string> restart();

    struct Process;

private:
    NatsTestServer() = default;
    Result<void, std::string> launch();

    NatsTestServerOptions options_;
    std::unique_ptr<TempFolder> folder_;
    NatsTestEndpoints endpoints_;
    std::filesystem::path config_path_;
    std::string password_;
    std::unique_ptr<Process> process_;
};

// Waits until something accepts TCP connections on 127.0.0.1:`port`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds deadline);

}  // namespace ozmira_shared::testing
