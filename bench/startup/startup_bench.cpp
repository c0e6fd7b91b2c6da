// Start-up of the desktop program beside what it is built on, timed from just before the exec to
// the line that says a process is ready, over several rounds taken in turn (so a drift of the
// machine's speed touches every figure alike):
//
//   nats-server       a bare server: "Server is ready"
//   headless          the program, OZMIRA_SHELL=headless: its Login window's attach address
//   trivial window    one WebKitGTK window whose page's script reaches the program (Xvfb)
//   webkit            the program, OZMIRA_SHELL=webkit: "[shell] window 'login' shown" (Xvfb), the
//                     Login page loaded from the files compiled into the program
//   folder reader     the same program serving its pages from the built "dist" folder on disk, as
//                     it did before the front end was compiled in (Xvfb)
//
// Prints each figure's minimum, median and maximum in milliseconds, and the ratios headless /
// nats-server, webkit / trivial window and webkit / folder reader (goal: within 1.2x), median of
// the ratios taken round by round.
//
// Usage: bench_startup [rounds] (default 7). Needs nats-server on the path and, for the WebKit
// pair, Xvfb.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kReadyDeadline = std::chrono::seconds(120);
constexpr auto kExitDeadline = std::chrono::seconds(60);

struct Started {
    pid_t pid = -1;
    int output = -1;  // standard output and error, merged
};

// Starts `argv` in a process group of its own with `extra` added to this environment.
std::optional<Started> start(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) environment[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> env_pointers;
    for (auto& text : env_text) env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, arg_pointers[0], &actions, &attributes,
                                      arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return Started{pid, pipe_fds[0]};
}

// Reads the output until it holds `marker`; the whole output so far in `seen`.
bool wait_for(const Started& process, const std::string& marker, std::string& seen) {
    const auto deadline = Clock::now() + kReadyDeadline;
    char buffer[8192];
    while (seen.find(marker) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd poll_fd{process.output, POLLIN, 0};
        if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(process.output, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Asks the process group to end (SIGTERM: the program runs its exit sequence), reading and
// dropping its output meanwhile; SIGKILL at the deadline.
void stop(const Started& process) {
    ::kill(-process.pid, SIGTERM);
    const auto deadline = Clock::now() + kExitDeadline;
    char buffer[8192];
    for (;;) {
        int status = 0;
        if (::waitpid(process.pid, &status, WNOHANG) == process.pid) break;
        if (Clock::now() > deadline) {
            ::kill(-process.pid, SIGKILL);
            ::waitpid(process.pid, &status, 0);
            break;
        }
        pollfd poll_fd{process.output, POLLIN, 0};
        if (::poll(&poll_fd, 1, 50) > 0 && ::read(process.output, buffer, sizeof buffer) <= 0) {
            // The output is closed; the exit follows.
            ::usleep(10'000);
        }
    }
    // What is left of the group (the program's server ends with it).
    ::kill(-process.pid, SIGKILL);
    ::close(process.output);
}

// Milliseconds from the start to `marker`; none when it never came.
std::optional<double> time_to(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& environment,
                              const std::string& marker, const char* what) {
    const auto begun = Clock::now();
    auto process = start(argv, environment);
    if (!process) {
        std::fprintf(stderr, "%s: cannot start %s\n", what, argv[0].c_str());
        return std::nullopt;
    }
    std::string seen;
    const bool ready = wait_for(*process, marker, seen);
    const auto ended = Clock::now();
    stop(*process);
    if (!ready) {
        std::fprintf(stderr, "%s: never printed \"%s\"; its output:\n%s\n", what, marker.c_str(),
                     seen.c_str());
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(ended - begun).count();
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A private X display for the WebKit pair; its number, or none without Xvfb.
struct XServer {
    Started process;
    std::string display;
};

std::optional<XServer> start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    auto process = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          "1280x1024x24", "-nolisten", "tcp"},
                         {});
    ::close(fds[1]);
    if (!process) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
        stop(*process);
        return std::nullopt;
    }
    return XServer{*process, ":" + number};
}

struct Figure {
    std::string name;
    std::vector<double> values;
};

void print_row(const std::string& name, std::vector<double> values, const char* unit) {
    if (values.empty()) {
        std::printf("%-26s (no runs)\n", name.c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    const double median = values.size() % 2 == 1
                              ? values[values.size() / 2]
                              : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::printf("%-26s %9.2f %9.2f %9.2f %s\n", name.c_str(), values.front(), median, values.back(),
                unit);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path program = BENCH_STARTUP_PROGRAM;
    const fs::path home =
        fs::temp_directory_path() / ("bench_startup." + std::to_string(::getpid()));
    fs::create_directories(home / "runtime");

    // The program as a user starts it, with folders of its own; the same software rendering for
    // both WebKit programs (the program asks for it itself when there is no GPU render node).
    auto program_environment = [&](const char* shell) {
        return std::map<std::string, std::string>{
            {"OZMIRA_SHELL", shell},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()},
            {"OZMIRA_TEST_NATS_CLIENT_PORT", std::to_string(free_port())},
            {"OZMIRA_TEST_NATS_MONITOR_PORT", std::to_string(free_port())},
            {"OZMIRA_TEST_WINDOW_READY_FALLBACK_MS", "600000"},
            {"RUST_LOG", "info"},
        };
    };

    auto xvfb = start_xvfb();
    if (!xvfb) std::fprintf(stderr, "no Xvfb: the WebKit pair is left out\n");
    std::map<std::string, std::string> display_environment;
    if (xvfb) {
        display_environment = {{"DISPLAY", xvfb->display},
                               {"GDK_BACKEND", "x11"},
                               {"NO_AT_BRIDGE", "1"},
                               {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                               {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    }

    Figure server{"nats-server ready", {}};
    Figure headless{"headless address printed", {}};
    Figure trivial{"trivial window shown", {}};
    Figure webkit{"webkit Login shown", {}};
    Figure folder{"folder reader Login shown", {}};
    std::vector<double> headless_ratio;
    std::vector<double> webkit_ratio;
    std::vector<double> embedded_ratio;
    // One round first, not counted: it brings the files into the page cache.
    for (int round = -1; round < rounds; ++round) {
        auto bare = time_to({"nats-server", "-a", "127.0.0.1", "-p", std::to_string(free_port()),
                             "-m", std::to_string(free_port())},
                            {}, "Server is ready", "nats-server");
        auto env = program_environment("headless");
        auto ours =
            time_to({program.string()}, env, " in a browser to attach its page", "headless");
        std::optional<double> window;
        std::optional<double> login;
        std::optional<double> from_folder;
        if (xvfb) {
            window = time_to({BENCH_STARTUP_TRIVIAL_WINDOW}, display_environment, "shown",
                             "trivial window");
            auto webkit_env = program_environment("webkit");
            webkit_env.insert(display_environment.begin(), display_environment.end());
            login =
                time_to({program.string()}, webkit_env, "[shell] window 'login' shown", "webkit");
            from_folder = time_to({BENCH_STARTUP_FOLDER_READER}, webkit_env,
                                  "[shell] window 'login' shown", "folder reader");
        }
        if (round < 0) continue;
        if (bare) server.values.push_back(*bare);
        if (ours) headless.values.push_back(*ours);
        if (bare && ours) headless_ratio.push_back(*ours / *bare);
        if (window) trivial.values.push_back(*window);
        if (login) webkit.values.push_back(*login);
        if (window && login) webkit_ratio.push_back(*login / *window);
        if (from_folder) folder.values.push_back(*from_folder);
        if (login && from_folder) embedded_ratio.push_back(*login / *from_folder);
    }
    if (xvfb) stop(xvfb->process);
    std::error_code ec;
    fs::remove_all(home, ec);

    std::printf("%d rounds, from exec to ready%26s\n", rounds, "");
    std::printf("%-26s %9s %9s %9s\n", "", "min", "median", "max");
    for (const auto* figure : {&server, &headless, &trivial, &webkit, &folder})
        print_row(figure->name, figure->values, "ms");
    print_row("headless / nats-server", headless_ratio, "x");
    print_row("webkit / trivial window", webkit_ratio, "x");
    print_row("webkit / folder reader", embedded_ratio, "x");
    return 0;
}
