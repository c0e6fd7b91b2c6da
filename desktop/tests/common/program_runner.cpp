#include "program_runner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "ozmira_shared/platform/process_list.hpp"

namespace ozmira_desktop_test {
namespace fs = std::filesystem;
namespace proc = ozmira_shared::platform::process;

std::string halvo_program() { return OZMIRA_HALVO_PROGRAM; }

std::unique_ptr<CapturedProcess> CapturedProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                        const std::vector<std::pair<std::string, std::string>>& environment) {
    proc::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    for (const auto& [name, value] : environment) spec.environment.push_back({name, value});
    spec.standard_input = proc::Stdio::null();
    spec.standard_output = proc::Stdio::pipe();
    spec.standard_error = proc::Stdio::pipe();
    auto child = proc::spawn(spec);
    if (!child) return nullptr;
    auto process = std::unique_ptr<CapturedProcess>(new CapturedProcess(std::move(*child)));
    const int out_fd = process->child_.take_stdout().release();
    const int err_fd = process->child_.take_stderr().release();
    process->out_reader_ = std::thread([raw = process.get(), out_fd] { raw->read_into(out_fd, raw->out_); });
    process->err_reader_ = std::thread([raw = process.get(), err_fd] { raw->read_into(err_fd, raw->err_); });
    return process;
}

CapturedProcess::CapturedProcess(proc::Child child) : child_(std::move(child)) {}

CapturedProcess::~CapturedProcess() {
    (void)child_.kill();
    (void)child_.wait_for(10s);
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

void CapturedProcess::read_into(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        buffer.append(chunk, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

std::string CapturedProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string CapturedProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool CapturedProcess::wait_until(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return ready(out_); });
}

bool CapturedProcess::wait_for_out(const std::string& text, std::chrono::milliseconds deadline) const {
    return wait_until([&](const std::string& out) { return out.find(text) != std::string::npos; }, deadline);
}

bool CapturedProcess::wait_for_err(const std::string& text, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return err_.find(text) != std::string::npos; });
}

void CapturedProcess::signal(int number) { ::kill(static_cast<pid_t>(child_.pid()), number); }

std::optional<proc::ExitStatus> CapturedProcess::wait_exit(std::chrono::milliseconds deadline) {
    auto status = child_.wait_for(deadline);
    if (!status || !*status) return std::nullopt;
    // Let the readers take the last of the output.
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return **status;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::uint32_t> nats_servers_for(const fs::path& config) {
    std::vector<std::uint32_t> pids;
    auto processes = ozmira_shared::platform::process_list::list_processes();
    if (!processes) return pids;
    for (const auto& p : *processes) {
        if (p.zombie) continue;
        for (std::size_t i = 1; i + 1 < p.arguments.size(); ++i) {
            if (p.arguments[i] == "-c" && p.arguments[i + 1] == config.string()) pids.push_back(p.pid);
        }
    }
    return pids;
}

std::optional<std::string> http_get(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return std::nullopt;
    return answer.substr(body + 4);
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ozmira-desktop-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool ProgramRun::start(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"OZMIRA_SHELL", "headless"},
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
        {"OZMIRA_TEST_NATS_CLIENT_PORT", std::to_string(client_port)},
        {"OZMIRA_TEST_NATS_MONITOR_PORT", std::to_string(monitor_port)},
        {"RUST_LOG", "info"},
    };
    fs::create_directories(home.path() / "runtime");
    for (const auto& e : extra) {
        auto it = std::find_if(environment.begin(), environment.end(), [&](const auto& x) { return x.first == e.first; });
        if (it != environment.end()) it->second = e.second;
        else environment.push_back(e);
    }
    process = CapturedProcess::start(halvo_program(), {}, environment);
    return process != nullptr;
}

bool ProgramRun::wait_ready(std::chrono::milliseconds deadline) {
    return process->wait_for_out("✅ [bootstrap] App bootstrap completed successfully.", deadline);
}

std::optional<std::uint32_t> ProgramRun::server_pid() const {
    auto processes = ozmira_shared::platform::process_list::list_processes();
    if (!processes) return std::nullopt;
    for (const auto& p : *processes) {
        if (p.parent_pid == process->pid() && p.name.rfind("nats-server", 0) == 0 && !p.zombie) return p.pid;
    }
    return std::nullopt;
}

std::optional<std::string> ProgramRun::attach_url(const std::string& label, std::chrono::milliseconds deadline) {
    const std::string prefix = "[shell] headless window '" + label + "': open ";
    const std::string suffix = " in a browser to attach its page";
    if (!process->wait_for_out(suffix, deadline)) return std::nullopt;
    const std::string out = process->out();
    const auto at = out.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    const auto end = out.find(suffix, at);
    return out.substr(at + prefix.size(), end - at - prefix.size());
}

bool process_gone(std::uint32_t pid) {
    auto info = ozmira_shared::platform::process_list::read_process(pid);
    return !info || info->zombie;
}

bool front_end_required() {
    const char* value = std::getenv("OZMIRA_REQUIRE_FRONT_END");
    return value != nullptr && std::string(value) == "1";
}

std::optional<fs::path> built_front_end() {
    const fs::path dist = OZMIRA_FRONT_END_DIST;
    std::error_code ec;
    if (fs::is_regular_file(dist / "index.html", ec)) return dist;
    return std::nullopt;
}

}  // namespace ozmira_desktop_test
