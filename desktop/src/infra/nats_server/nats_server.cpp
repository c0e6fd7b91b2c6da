#include "infra/nats_server/nats_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/platform/process_list.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::nats_server {
namespace fs = std::filesystem;
namespace mc = ozmira_halvo::infra::process::managed_child;
namespace plist = ozmira_shared::platform::process_list;
namespace error = ozmira_shared::error;
namespace utils = ozmira_shared::utils;
using ozmira_runtime_safety::AdmissionPhase;
using ozmira_runtime_safety::AdmissionRegistry;
using ozmira_runtime_safety::OwnerLease;

namespace {

constexpr std::string_view kNatsServerLog = "ozmira_halvo::bootstrap::nats_server";

// ---- sockets ----------------------------------------------------------------------------------

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A TCP connection to host:port within `timeout`, or nothing.
std::unique_ptr<Socket> connect_with_timeout(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return nullptr;
    auto socket =
        std::make_unique<Socket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket->get() < 0) return nullptr;
    if (::connect(socket->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return nullptr;
        pollfd pfd{socket->get(), POLLOUT, 0};
        if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return nullptr;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(socket->get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return nullptr;
    }
    // Back to blocking for the reads and writes, bounded by their own timeouts.
    const int flags = ::fcntl(socket->get(), F_GETFL);
    ::fcntl(socket->get(), F_SETFL, flags & ~O_NONBLOCK);
    return socket;
}

bool port_accepts(const NatsServerStartOptions& o, std::uint16_t port) {
    return connect_with_timeout(o.endpoints.host, port, o.probe_timeout) != nullptr;
}

bool is_unicode_white_space_ascii(unsigned char c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

// Removes white space (ASCII and the multi-byte Unicode white space) from valid UTF-8.
std::string strip_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_unicode_white_space_ascii(c)) {
            ++i;
            continue;
        }
        // U+0085, U+00A0 (C2 85, C2 A0); U+1680 (E1 9A 80); U+2000-200A, 2028, 2029, 202F, 205F
        // (E2 80 80-8A, E2 80 A8, A9, AF, E2 81 9F); U+3000 (E3 80 80).
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d == 0x85 || d == 0xA0) {
                i += 2;
                continue;
            }
        }
        if (i + 2 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            const auto e = static_cast<unsigned char>(text[i + 2]);
            const bool ws = (c == 0xE1 && d == 0x9A && e == 0x80) ||
                            (c == 0xE2 && d == 0x80 &&
                             ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) ||
                            (c == 0xE2 && d == 0x81 && e == 0x9F) ||
                            (c == 0xE3 && d == 0x80 && e == 0x80);
            if (ws) {
                i += 3;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// Asks the monitoring endpoint for /varz; true when it names this server.
bool monitoring_names_server(const NatsServerStartOptions& o, std::string_view server_name) {
    auto socket =
        connect_with_timeout(o.endpoints.host, o.endpoints.monitoring_port, o.probe_timeout);
    if (!socket) return false;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(o.probe_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((o.probe_timeout.count() % 1000) * 1000);
    (void)::setsockopt(socket->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(socket->get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string request = "GET /varz HTTP/1.0\r\nHost: " + o.endpoints.host + "\r\n\r\n";
    if (::send(socket->get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket->get(), buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) return false;  // a read time-out or error ends the attempt
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.size() > (1u << 22)) return false;
    }
    if (!valid_utf8(answer)) return false;
    const std::string needle = "\"server_name\":\"" + std::string(server_name) + "\"";
    return strip_white_space(answer).find(needle) != std::string::npos;
}

// ---- stale servers ----------------------------------------------------------------------------

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

bool passes_name_test(const plist::ProcessInfo& p) {
    const std::string name = ascii_lower(p.name);
    if (name == "nats-server" || name == "nats-server.exe" || name == "nats-serv") return true;
    if (p.arguments.empty()) return false;
    std::string_view first = strip_quotes(p.arguments.front());
    if (const auto slash = first.find_last_of("/\\"); slash != std::string_view::npos)
        first.remove_prefix(slash + 1);
    const std::string base = ascii_lower(first);
    return base == "nats-server" || base == "nats-server.exe";
}

bool passes_config_test(const plist::ProcessInfo& p, const std::string& own_config) {
    // argv[0] is the program; the options follow.
    for (std::size_t i = 1; i + 1 < p.arguments.size(); ++i) {
        if (p.arguments[i] == "-c" && normalize_process_path(p.arguments[i + 1]) == own_config)
            return true;
    }
    return false;
}

// The servers started with this configuration, and the live owner of one, if any: a parent that
// is not process 1, is in the same snapshot and runs this program's executable.
struct ServersOfConfig {
    std::vector<plist::ProcessInfo> stale;
    std::optional<std::uint32_t> live_owner;
};

std::string owner_executable_of(const NatsServerStartOptions& o) {
    if (o.owner_executable) return *o.owner_executable;
    if (auto exe = plist::current_executable_path()) return *exe;
    return {};
}

ServersOfConfig servers_of_config(const std::vector<plist::ProcessInfo>& snapshot,
                                  const std::string& own_config,
                                  const std::string& owner_executable) {
    ServersOfConfig found;
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    for (const auto& p : snapshot) {
        if (p.pid == own_pid || p.zombie) continue;
        if (!passes_name_test(p) || !passes_config_test(p, own_config)) continue;
        if (p.parent_pid && *p.parent_pid != 1) {
            for (const auto& q : snapshot) {
                if (q.pid == *p.parent_pid) {
                    if (q.executable_path && !owner_executable.empty() &&
                        *q.executable_path == owner_executable) {
                        found.live_owner = q.pid;
                        return found;
                    }
                    break;
                }
            }
        }
        found.stale.push_back(p);
    }
    return found;
}

std::string join_ids(const std::vector<std::uint32_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ",";
        out += std::to_string(ids[i]);
    }
    return out;
}

}  // namespace

// ---- errors -----------------------------------------------------------------------------------

ApiError nats_startup_error(std::string_view detail) {
    return error::api_error_from_code("NT0002")
        .with_key("NT0002.startupFailed")
        .with_field("detail", detail);
}

ApiError nats_port_unavailable_error(std::uint16_t port) {
    return error::api_error_from_code("NT0002")
        .with_key("NT0002.portUnavailable")
        .with_field("port", std::to_string(port))
        .with_field("detail", "port " + std::to_string(port) + " is already in use");
}

ApiError nats_another_copy_running_error(std::uint16_t port, std::uint32_t owner_pid) {
    return error::api_error_from_code("NT0002")
        .with_key("NT0002.portUnavailable")
        .with_field("port", std::to_string(port))
        .with_field("detail", "Ozmira Halvo is already running for this user (process " +
                                  std::to_string(owner_pid) +
                                  "); use its windows, or close it before starting it again");
}

ApiError nats_startup_timeout_error(std::uint16_t port) {
    return error::api_error_from_code("NT0003")
        .with_key("NT0003.startupTimeout")
        .with_field("port", std::to_string(port));
}

std::string normalize_process_path(std::string_view path) {
    std::string out(strip_quotes(path));
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::uint32_t> live_owner_of_config(const fs::path& config_path,
                                                  const NatsServerStartOptions& options) {
    auto snapshot = plist::list_processes();
    if (!snapshot) return std::nullopt;
    return servers_of_config(*snapshot, normalize_process_path(config_path.string()),
                             owner_executable_of(options))
        .live_owner;
}

std::vector<fs::path> nats_server_candidates(const NatsServerStartOptions& options) {
    static const char* const kNames[] = {"bin/nats-server", "resources/bin/nats-server",
                                         "bin/nats-server.exe", "resources/bin/nats-server.exe"};
    std::vector<fs::path> out;
    if (options.resource_folder) {
        for (const char* n : kNames) out.push_back(*options.resource_folder / n);
    }
    std::optional<fs::path> exe_folder = options.executable_folder;
    if (!exe_folder) {
        if (auto exe = plist::current_executable_path()) exe_folder = fs::path(*exe).parent_path();
    }
    if (exe_folder) {
        for (const char* n : kNames) out.push_back(*exe_folder / n);
    }
    for (const auto& installed : options.installed_programs) out.push_back(installed);
    return out;
}

// ---- the handle -------------------------------------------------------------------------------

struct EmbeddedNatsServer::Inner {
    fs::path config_path;
    NatsServerStartOptions options;
    AdmissionRegistry<std::string> registry;

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    NatsServerStateKind kind = NatsServerStateKind::NotStarted;
    std::optional<ManagedChild> child;               // Running
    std::optional<OwnerLease<std::string>> lease;    // Running
    std::optional<ChildTerminationOutcome> outcome;  // Stopped, StoppedUncleanly
    std::string failure;                             // StopFailed
    std::uint32_t pid = 0;
    // The name the server was started with, for a restart's readiness check.
    std::string server_name;
    // Exited with no child: the exit watch reaped it, and this is how it ended.
    std::optional<std::string> exit_status;
    // A stop has begun: nothing records a server any more.
    bool stop_requested = false;

    // The exit watch: who hears of an end, its wake-up (an eventfd) and its end.
    NatsServerExitHandler exit_handler;
    ozmira_shared::platform::process::UniqueFd watch_wakeup;
    bool watch_ending = false;

    void wake_watch() {
        if (!watch_wakeup) return;
        const std::uint64_t one = 1;
        (void)!::write(watch_wakeup.get(), &one, sizeof one);
    }

    // Running, or Exited once the child has ended (its exit status comes from the pidfd without
    // waiting). Called with `mutex` held.
    NatsServerStateKind current_kind() {
        if (kind != NatsServerStateKind::Running || !child) return kind;
        auto polled = mc::poll_child_exit_code(*child);
        return polled && !*polled ? NatsServerStateKind::Running : NatsServerStateKind::Exited;
    }
};

EmbeddedNatsServer::EmbeddedNatsServer(fs::path config_path, NatsServerStartOptions options)
    : inner_(std::make_shared<Inner>()) {
    inner_->config_path = std::move(config_path);
    inner_->options = std::move(options);
}

EmbeddedNatsServer::~EmbeddedNatsServer() {
    auto result = shutdown_embedded_nats_server(*this);
    if (auto* text = std::get_if<std::string>(&result)) {
        OZ_LOG_ERROR(kNatsServerLog, "[NATS] Failed to stop embedded nats-server during drop: {}",
                     *text);
    } else if (auto* outcome = std::get_if<ChildTerminationOutcome>(&result);
               outcome && !outcome->ended()) {
        if (utils::logging::log_enabled(utils::logging::Level::Error, kNatsServerLog)) {
            const utils::logging::LogField fields[] = {{"outcome", outcome->debug_string()}};
            utils::logging::log_event(
                utils::logging::Level::Error, kNatsServerLog,
                "[NATS] Embedded nats-server did not stop cleanly during drop.", fields);
        }
    }
    {
        std::lock_guard lock(inner_->mutex);
        inner_->watch_ending = true;
    }
    inner_->wake_watch();
    if (watch_.joinable()) {
        // The handler may drop the last reference to the handle on the watch thread itself,
        // which cannot wait for itself; the thread keeps `inner_` alive until it ends.
        if (watch_.get_id() == std::this_thread::get_id()) {
            watch_.detach();
        } else {
            watch_.join();
        }
    }
    // A child still held here (a refused release) is ended with its job when `inner_` goes.
    std::lock_guard lock(inner_->mutex);
    inner_->child.reset();
}

const fs::path& EmbeddedNatsServer::config_path() const {
    return inner_->config_path;
}
const NatsServerStartOptions& EmbeddedNatsServer::options() const {
    return inner_->options;
}

NatsServerStateKind EmbeddedNatsServer::state() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->current_kind();
}

std::optional<std::uint32_t> EmbeddedNatsServer::pid() const {
    std::lock_guard lock(inner_->mutex);
    if (inner_->current_kind() != NatsServerStateKind::Running) return std::nullopt;
    return inner_->pid;
}

bool EmbeddedNatsServer::stopping() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->stop_requested;
}

AdmissionRegistry<std::string>& EmbeddedNatsServer::registry() {
    return inner_->registry;
}

nats_client::NatsServerGate EmbeddedNatsServer::gate() const {
    std::weak_ptr<Inner> weak = inner_;
    return [weak]() -> Result<void, std::string> {
        auto inner = weak.lock();
        if (!inner) return Err(std::string("embedded NATS server not started"));
        std::lock_guard lock(inner->mutex);
        switch (inner->current_kind()) {
            case NatsServerStateKind::Running:
                return Ok;
            case NatsServerStateKind::NotStarted:
                return Err(std::string("embedded NATS server not started"));
            default:
                return Err(std::string("embedded NATS server has exited"));
        }
    };
}

// ---- the exit watch -----------------------------------------------------------------------------

namespace {

// While the running server cannot be watched (no descriptor to spare, or an end its exit state does
// not confirm), the watch looks again this often.
constexpr int kNatsUnwatchedRetryMs = 1'000;

void watch_server_exits(EmbeddedNatsServer::Inner& inner) {
    bool unproven = false;
    for (;;) {
        ozmira_shared::platform::process::UniqueFd exit_fd;
        std::uint32_t pid = 0;
        bool unwatched = false;
        {
            std::lock_guard lock(inner.mutex);
            if (inner.watch_ending) return;
            if (inner.kind == NatsServerStateKind::Running && inner.child) {
                if (!unproven) exit_fd = inner.child->process.exit_watch();
                unwatched = !exit_fd;
                pid = inner.pid;
            }
        }
        unproven = false;
        pollfd fds[2] = {{inner.watch_wakeup.get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}};
        const nfds_t count = exit_fd ? 2 : 1;
        if (::poll(fds, count, unwatched ? kNatsUnwatchedRetryMs : -1) < 0) continue;
        if (fds[0].revents != 0) {
            std::uint64_t drained = 0;
            (void)!::read(inner.watch_wakeup.get(), &drained, sizeof drained);
        }
        if (!exit_fd && !unwatched) continue;

        std::optional<ManagedChild> ended;
        std::string status;
        NatsServerExitHandler handler;
        {
            std::lock_guard lock(inner.mutex);
            // A stop takes the child out before it ends it; a restart puts a new one in.
            if (inner.watch_ending || inner.kind != NatsServerStateKind::Running || !inner.child ||
                inner.pid != pid)
                continue;
            auto polled = mc::poll_child_exit_code(*inner.child);
            if (!polled || !*polled) {
                unproven = exit_fd && fds[1].revents != 0;
                continue;
            }
            status = (*polled)->status;
            ended.emplace(std::move(*inner.child));
            inner.child.reset();
            inner.kind = NatsServerStateKind::Exited;
            inner.exit_status = status;
            handler = inner.exit_handler;
        }
        ended.reset();  // reaps the process
        if (utils::logging::log_enabled(utils::logging::Level::Warn, kNatsServerLog)) {
            const utils::logging::LogField fields[] = {{"pid", std::to_string(pid)},
                                                       {"status", status}};
            utils::logging::log_event(utils::logging::Level::Warn, kNatsServerLog,
                                      "[NATS] Embedded nats-server (pid " + std::to_string(pid) +
                                          ") exited unexpectedly with " + status +
                                          "; every connection over it is lost.",
                                      fields);
        }
        if (!handler) continue;
        try {
            handler(NatsServerExit{pid, status});
        } catch (const std::exception& e) {
            OZ_LOG_ERROR(kNatsServerLog, "[NATS] The handling of the server's end failed: {}",
                         e.what());
        }
    }
}

}  // namespace

void EmbeddedNatsServer::watch_exits(NatsServerExitHandler handler) {
    {
        std::lock_guard lock(inner_->mutex);
        inner_->exit_handler = std::move(handler);
        if (watch_.joinable()) return;
        inner_->watch_wakeup.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!inner_->watch_wakeup) {
            OZ_LOG_ERROR(kNatsServerLog,
                         "[NATS] Cannot watch the embedded nats-server; its end is not noticed: {}",
                         ozmira_shared::platform::process::os_error_text(errno));
            return;
        }
    }
    try {
        watch_ = std::thread([inner = inner_] { watch_server_exits(*inner); });
        pthread_setname_np(watch_.native_handle(), "nats-exits");
    } catch (const std::system_error& e) {
        OZ_LOG_ERROR(kNatsServerLog,
                     "[NATS] Cannot watch the embedded nats-server; its end is not noticed: {}",
                     e.what());
    }
}

// ---- start ------------------------------------------------------------------------------------

Result<void> start_embedded_nats_server(EmbeddedNatsServer& server, std::string_view server_name) {
    auto& inner = *server.inner_;
    const auto& o = inner.options;

    // 1. Find the program: the first candidate that exists at all (a folder counts).
    std::optional<fs::path> program;
    for (const auto& candidate : nats_server_candidates(o)) {
        std::error_code ec;
        if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec) {
            program = candidate;
            break;
        }
    }
    if (!program) {
        OZ_LOG_WARN(
            kNatsServerLog,
            "[NATS] Bundled nats-server binary not found. Skipping embedded broker startup.");
        return Ok;
    }
    // 2. Announce.
    OZ_LOG_INFO(kNatsServerLog, "[NATS] Starting embedded nats-server from {}", program->string());

    // 3. Stale servers of an earlier run: same configuration path, owner gone. A server whose
    // owner lives belongs to another copy of this program: nothing is ended then.
    const std::string own_config = normalize_process_path(inner.config_path.string());
    std::vector<std::uint32_t> ended;
    if (auto snapshot = plist::list_processes()) {
        const auto found = servers_of_config(*snapshot, own_config, owner_executable_of(o));
        if (found.live_owner) {
            return Err(nats_another_copy_running_error(o.endpoints.client_port, *found.live_owner));
        }
        for (const auto& p : found.stale) {
            OZ_LOG_WARN(kNatsServerLog, "[NATS] Cleaning stale embedded nats-server '{}' (pid={})",
                        p.name, p.pid);
            if (!plist::kill_process(p.pid)) {
                return Err(nats_startup_error("failed to terminate stale nats-server pid " +
                                              std::to_string(p.pid)));
            }
            ended.push_back(p.pid);
        }
    }

    // 4. Wait for the ended servers, then for the port.
    if (!ended.empty()) {
        int pauses = 0;
        for (;;) {
            if (pauses >= o.stale_exit_pauses) {
                return Err(nats_startup_error("timed out waiting for stale nats-server pid(s) " +
                                              join_ids(ended) + " to exit"));
            }
            bool present = false;
            for (auto pid : ended) {
                auto info = plist::read_process(pid);
                if (info && !info->zombie) {
                    present = true;
                    break;
                }
            }
            if (!present) break;
            ++pauses;
            std::this_thread::sleep_for(o.pause);
        }
        const auto deadline = std::chrono::steady_clock::now() + o.port_free_wait;
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return Err(nats_port_unavailable_error(o.endpoints.client_port));
            }
            if (!port_accepts(o, o.endpoints.client_port)) break;
            std::this_thread::sleep_for(o.pause);
        }
    }

    // 5. Final port check.
    if (port_accepts(o, o.endpoints.client_port))
        return Err(nats_port_unavailable_error(o.endpoints.client_port));

    // 6. Start the child in its job.
    auto spawned = mc::spawn_managed_child(program->string(), {"-c", inner.config_path.string()},
                                           {}, false, 0, "nats-server");
    if (!spawned) return Err(nats_startup_error(spawned.error()));
    ManagedChild child = std::move(*spawned);

    // 7. Readiness. Returning early releases `child`, which ends the server with its job.
    bool ready = false;
    for (int attempt = 0; attempt < o.readiness_attempts && !ready; ++attempt) {
        auto polled = mc::poll_child_exit_code(child);
        if (!polled) {
            (void)mc::terminate_and_reap_child(child, o.stop_polls, o.pause);
            return Err(nats_startup_error(polled.error()));
        }
        if (*polled)
            return Err(nats_startup_error("nats-server exited early with " + (*polled)->status));
        if (port_accepts(o, o.endpoints.client_port) && monitoring_names_server(o, server_name)) {
            ready = true;
            break;
        }
        std::this_thread::sleep_for(o.pause);
    }
    if (!ready) {
        (void)mc::terminate_and_reap_child(child, o.stop_polls, o.pause);
        return Err(nats_startup_timeout_error(o.endpoints.client_port));
    }

    // 8. Announce readiness.
    OZ_LOG_INFO(kNatsServerLog, "[NATS] Embedded nats-server is accepting connections.");

    // 9. Ownership.
    auto lease = inner.registry.admit(kEmbeddedNatsResource, std::string(kEmbeddedNatsOwner));
    if (!lease) return Err(nats_startup_error(ozmira_runtime_safety::to_string(lease.error())));
    if (auto moved =
            inner.registry.advance_phase(*lease, AdmissionPhase::Admitted, AdmissionPhase::Started);
        !moved) {
        return Err(nats_startup_error(ozmira_runtime_safety::to_string(moved.error())));
    }
    if (auto moved = inner.registry.advance_phase(*lease, AdmissionPhase::Started,
                                                  AdmissionPhase::Committed);
        !moved) {
        return Err(nats_startup_error(ozmira_runtime_safety::to_string(moved.error())));
    }

    // 10. Record.
    std::unique_lock lock(inner.mutex);
    if (inner.kind != NatsServerStateKind::NotStarted) {
        return Err(nats_startup_error("embedded NATS already has a process owner"));
    }
    if (inner.stop_requested) return Err(nats_startup_error("embedded NATS server is stopping"));
    inner.pid = child.process_id;
    inner.child.emplace(std::move(child));
    inner.lease = std::move(*lease);
    inner.kind = NatsServerStateKind::Running;
    inner.server_name = std::string(server_name);
    inner.exit_status.reset();
    lock.unlock();
    inner.wake_watch();  // to watch the new child
    return Ok;
}

// ---- restart ----------------------------------------------------------------------------------

Result<void> restart_embedded_nats_server(EmbeddedNatsServer& server) {
    auto& inner = *server.inner_;
    std::optional<ManagedChild> ended;
    std::string server_name;
    {
        std::lock_guard lock(inner.mutex);
        if (inner.stop_requested)
            return Err(nats_startup_error("embedded NATS server is stopping"));
        if (inner.current_kind() != NatsServerStateKind::Exited || !inner.lease)
            return Err(nats_startup_error("embedded NATS server has not exited"));
        // The ended server's ownership goes first, as a stop releases it.
        if (auto released = inner.registry.begin_release(*inner.lease); !released)
            return Err(nats_startup_error(ozmira_runtime_safety::to_string(released.error())));
        if (auto finished = inner.registry.finish_release(*inner.lease); !finished)
            return Err(nats_startup_error(ozmira_runtime_safety::to_string(finished.error())));
        inner.lease.reset();
        if (inner.child) ended.emplace(std::move(*inner.child));
        inner.child.reset();
        inner.kind = NatsServerStateKind::NotStarted;
        inner.exit_status.reset();
        inner.pid = 0;
        server_name = inner.server_name;
    }
    ended.reset();  // reaps a child the watch had not reaped yet
    if (auto started = start_embedded_nats_server(server, server_name); !started) return started;
    if (server.state() == NatsServerStateKind::NotStarted)
        return Err(nats_startup_error("nats-server program not found"));
    return Ok;
}

// ---- stop -------------------------------------------------------------------------------------

NatsServerStopResult shutdown_embedded_nats_server(EmbeddedNatsServer& server) {
    auto& inner = *server.inner_;
    std::unique_lock lock(inner.mutex);
    inner.stop_requested = true;
    inner.stop_signal.wait(lock, [&] { return inner.kind != NatsServerStateKind::Stopping; });
    switch (inner.kind) {
        case NatsServerStateKind::NotStarted:
            return NatsServerNotRunning{};
        case NatsServerStateKind::Stopped:
        case NatsServerStateKind::StoppedUncleanly:
            return *inner.outcome;
        case NatsServerStateKind::StopFailed:
            return inner.failure;
        case NatsServerStateKind::Stopping:
        case NatsServerStateKind::Running:
        case NatsServerStateKind::Exited:
            break;
    }
    // Running: release the ownership first; a refusal leaves the server running.
    auto released = inner.registry.begin_release(*inner.lease);
    if (!released) return std::string(ozmira_runtime_safety::to_string(released.error()));
    // Exited without a child: the exit watch has reaped it already.
    std::optional<ManagedChild> child;
    if (inner.child) child.emplace(std::move(*inner.child));
    inner.child.reset();
    const std::string exit_status = inner.exit_status.value_or("");
    OwnerLease<std::string> lease = std::move(*inner.lease);
    inner.lease.reset();
    inner.kind = NatsServerStateKind::Stopping;
    lock.unlock();

    ChildTerminationOutcome outcome =
        child ? mc::terminate_and_reap_child(*child, inner.options.stop_polls, inner.options.pause)
              : ChildTerminationOutcome(ChildTerminationOutcome::AlreadyExited{exit_status});
    std::optional<std::string> failure;
    if (outcome.ended()) {
        if (auto finished = inner.registry.finish_release(lease); !finished) {
            failure = std::string(ozmira_runtime_safety::to_string(finished.error()));
        }
    }

    lock.lock();
    NatsServerStopResult result = outcome;
    if (failure) {
        inner.kind = NatsServerStateKind::StopFailed;
        inner.failure = *failure;
        result = *failure;
    } else {
        inner.kind =
            outcome.ended() ? NatsServerStateKind::Stopped : NatsServerStateKind::StoppedUncleanly;
        inner.outcome = outcome;
    }
    lock.unlock();
    inner.stop_signal.notify_all();
    return result;  // `child` is released here: its job ends whatever is left of the server
}

// ---- preparation ------------------------------------------------------------------------------

Result<PreparedEmbeddedNats> prepare_embedded_nats(const std::optional<fs::path>& base_folder,
                                                   NatsServerStartOptions options) {
    auto folders = open_nats_config_folders(base_folder);
    if (!folders) return Err(std::move(folders).error());
    // Another copy's server reads this very file: it is not rewritten under it.
    if (auto owner = live_owner_of_config(folders->config_path(), options))
        return Err(nats_another_copy_running_error(options.endpoints.client_port, *owner));
    auto config = write_nats_config(*folders, options.endpoints);
    if (!config) return Err(std::move(config).error());
    auto server = std::make_unique<EmbeddedNatsServer>(config->config_path, options);
    if (auto started = start_embedded_nats_server(*server, config->server_name); !started) {
        server.reset();  // stops whatever the start had begun
        return Err(std::move(started).error());
    }
    PreparedEmbeddedNats prepared{std::move(server),
                                  config->server_name,
                                  std::move(config->secret),
                                  options.endpoints.client_url(),
                                  {}};
    prepared.client_settings.url = prepared.client_url;
    prepared.client_settings.user = std::string(nats_client::kLocalNatsUser);
    prepared.client_settings.password = prepared.secret.expose();
    prepared.client_settings.gate = prepared.server->gate();
    return prepared;
}

}  // namespace ozmira_halvo::infra::nats_server
