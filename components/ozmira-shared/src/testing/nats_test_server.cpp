#include "ozmira_shared/testing/nats_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "ozmira_shared/platform/process.hpp"

namespace ozmira_shared::testing {
namespace fs = std::filesystem;
namespace process = platform::process;

namespace {

// Whether something could listen on 127.0.0.1:`port` now (0: let the kernel choose, and say which).
std::uint16_t bindable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::uint16_t bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            bound = ntohs(addr.sin_port);
    }
    ::close(fd);
    return bound;
}

// The lowest port of the kernel's range for the source ports of outgoing connections.
std::uint16_t ephemeral_low() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    if (!(range >> low) || low < 2'000 || low > 65'535) return 32'768;
    return static_cast<std::uint16_t>(low);
}

}  // namespace

// A port between the checks here and the server's bind can be taken two ways: by the kernel as
// the source port of any outgoing connection (it hands those out from its ephemeral range), or by
// another test picking the same port. So the port comes from below the ephemeral range, and it is
// reserved among all tests on this machine by a lock file held until this process ends (the
// kernel drops the lock with the process, however it ends). The lock files stay behind (empty, one
// a port at most): removing one could let two tests reserve the same port.
std::uint16_t free_loopback_port() {
    constexpr std::uint16_t kLowest = 20'000;
    const std::uint16_t highest = static_cast<std::uint16_t>(ephemeral_low() - 1);
    std::error_code ec;
    const fs::path locks = fs::temp_directory_path(ec) / "ozmira-test-ports";
    fs::create_directories(locks, ec);
    if (highest > kLowest && fs::is_directory(locks, ec)) {
        static std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<unsigned> ports(kLowest, highest);
        for (int attempt = 0; attempt < 500; ++attempt) {
            const auto port = static_cast<std::uint16_t>(ports(pick));
            const fs::path lock = locks / std::to_string(port);
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) break;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);  // another test holds it
                continue;
            }
            if (bindable(port) == port) return port;  // the descriptor stays open: the reservation
            ::close(fd);
        }
    }
    return bindable(0);
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string nats_server_program() {
    if (const char* env = std::getenv("OZMIRA_NATS_SERVER"); env != nullptr && *env != '\0')
        return env;
    if (fs::exists("/usr/sbin/nats-server")) return "/usr/sbin/nats-server";
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "nats-server";
            if (fs::exists(candidate)) return candidate.string();
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return {};
}

std::string NatsTestEndpoints::client_url() const {
    return "nats://127.0.0.1:" + std::to_string(client_port);
}

TempFolder::TempFolder() {
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate =
            base / ("ozmira-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

struct NatsTestServer::Process {
    process::Child child;
};

NatsTestServer::~NatsTestServer() {
    stop();
}

std::uint32_t NatsTestServer::pid() const {
    return process_ ? process_->child.pid() : 0;
}

nats::nats_client::NatsClientSettings NatsTestServer::client_settings() const {
    nats::nats_client::NatsClientSettings settings;
    settings.url = url();
    if (!password_.empty()) {
        settings.user = std::string(nats::nats_client::kLocalNatsUser);
        settings.password = password_;
    }
    settings.connect_timeout = std::chrono::milliseconds(2'000);
    settings.request_timeout = std::chrono::milliseconds(10'000);
    settings.reconnect_wait = std::chrono::milliseconds(100);
    return settings;
}

std::optional<std::string> http_get(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::optional<std::string> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string text;
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            if (n == 0) answer = std::move(text);
        }
    }
    ::close(fd);
    return answer;
}

namespace {

// The password every client presents: 32 random bytes as hex.
std::string random_password() {
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string password;
    for (int i = 0; i < 64; ++i) password += kHex[device() % 16];
    return password;
}

// The server's configuration: loopback ports, monitoring, JetStream in the test folder and, when
// asked, the user and password (the test folder is private to the test, so the password stands in
// it as it is).
bool write_config(const fs::path& path, const NatsTestEndpoints& endpoints, const fs::path& store,
                  const std::string& password) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::string text = "server_name: \"ozmira-test-" + std::to_string(::getpid()) + "\"\n";
    text += "port: " + std::to_string(endpoints.client_port) + "\nhost: 127.0.0.1\n";
    text +=
        "http: 127.0.0.1:" + std::to_string(endpoints.monitoring_port) + "\nmax_payload: 32MB\n";
    text += "jetstream {\n  store_dir: \"" + store.string() + "\"\n}\n";
    if (!password.empty()) {
        text += "authorization {\n  user: \"" + std::string(nats::nats_client::kLocalNatsUser) +
                "\"\n  password: \"" + password + "\"\n}\n";
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

std::optional<int> NatsTestServer::connection_count() const {
    auto answer = http_get(endpoints_.monitoring_port, "/connz");
    if (!answer) return std::nullopt;
    const std::string key = "\"num_connections\":";
    auto at = answer->find(key);
    if (at == std::string::npos) return std::nullopt;
    at += key.size();
    while (at < answer->size() && (*answer)[at] == ' ') ++at;
    int count = 0;
    const auto parsed =
        std::from_chars(answer->data() + at, answer->data() + answer->size(), count);
    if (parsed.ec != std::errc{}) return std::nullopt;
    return count;
}

void NatsTestServer::stop() {
    if (!process_) return;
    (void)process_->child.kill();
    (void)process_->child.wait_for(std::chrono::seconds(10));
    process_.reset();
}

Result<void, std::string> NatsTestServer::launch() {
    const std::string program = nats_server_program();
    if (program.empty()) return Err(std::string("nats-server not found"));
    process::ProcessSpec spec;
    spec.program = program;
    spec.args = {"-c", config_path_.string()};
    spec.standard_input = process::Stdio::null();
    spec.standard_output = process::Stdio::file((folder_->path() / "server.log").string(), true);
    spec.standard_error = process::Stdio::file((folder_->path() / "server.log").string(), true);
    auto child = process::spawn(spec);
    if (!child) return Err(child.error().message);
    process_ = std::make_unique<Process>(Process{std::move(*child)});
    // Ready when the client port accepts and the server reports itself healthy: a server that
    // accepts but is still starting can drop a first connection.
    const auto until = std::chrono::steady_clock::now() + options_.ready_deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (wait_for_port(endpoints_.client_port, std::chrono::milliseconds(100))) {
            auto health = http_get(endpoints_.monitoring_port, "/healthz");
            if (health && health->find("\"ok\"") != std::string::npos) return Ok;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto exited = process_->child.try_wait();
        if (exited && *exited) {
            process_.reset();
            return Err("nats-server exited early with " + (*exited)->to_string());
        }
    }
    stop();
    return Err(std::string("nats-server did not start listening in time"));
}

Result<std::unique_ptr<NatsTestServer>, std::string> NatsTestServer::start(
    NatsTestServerOptions options) {
    std::string last_error;
    // Free ports can be taken by someone else between the probe and the server's bind: retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::unique_ptr<NatsTestServer> server(new NatsTestServer());
        server->options_ = options;
        server->folder_ = std::make_unique<TempFolder>();
        server->endpoints_.client_port = free_loopback_port();
        server->endpoints_.monitoring_port = free_loopback_port();
        if (server->endpoints_.client_port == server->endpoints_.monitoring_port) continue;
        server->config_path_ = server->folder_->path() / "nats.conf";
        server->password_ = options.require_password ? random_password() : std::string();
        if (!write_config(server->config_path_, server->endpoints_,
                          server->folder_->path() / "store", server->password_)) {
            return Err(std::string("cannot write the server's configuration"));
        }
        auto launched = server->launch();
        if (launched) return server;
        last_error = launched.error();
    }
    return Err(last_error);
}

Result<void, std::string> NatsTestServer::restart() {
    stop();
    return launch();
}

}  // namespace ozmira_shared::testing
