#include "own_namespaces.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ozmira_desktop_test {

namespace {

// Set in the copy started inside the namespaces, so that it runs its tests rather than starting
// another copy.
constexpr const char* kInsideVariable = "OZMIRA_TEST_OWN_NAMESPACES";

// What the namespaces' first process reports on its pipe: a failure before any test ran ('E' and
// the reason), or how the tests' process ended ('S' and its wait status).
constexpr char kFailed = 'E';
constexpr char kEnded = 'S';

// The process the signals this one receives are handed on to (none yet: 0).
std::atomic<pid_t> forward_to{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void forward(int signal) {
    if (const pid_t to = forward_to.load(); to > 0) ::kill(to, signal);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A test run stopped from outside (CTest's timeout, an interrupt) stops the tests themselves.
void forward_stop_signals(pid_t to) {
    forward_to.store(to);
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

void stop_forwarding() {
    forward_to.store(0);
    for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const auto wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool wrote = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return wrote;
}

// The loopback of a new network namespace starts down.
bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

struct Setup {
    int report = -1;
    bool own_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    char** argv = nullptr;
};

[[noreturn]] void setup_failed(int report, const char* step) {
    write_all(report, std::string(1, kFailed) + step + ": " + std::strerror(errno) + "\n");
    ::_exit(1);
}

// The namespaces' first process (pid 1 in them): it mounts their /proc, brings their loopback up,
// starts the tests' copy of the program, reaps whatever is left to it and reports how the tests
// ended. When it ends, every process still in the namespaces ends with it.
[[noreturn]] void namespaces_init(const Setup& setup) {
    // A run killed from outside (a CTest timeout's kill) takes the namespaces with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setup.own_user) {
        // The user is mapped to itself, so that files, /proc and peers see the same ids as outside.
        if (!write_file("/proc/self/setgroups", "deny"))
            setup_failed(setup.report, "deny setgroups");
        if (!write_file("/proc/self/uid_map",
                        std::to_string(setup.uid) + " " + std::to_string(setup.uid) + " 1"))
            setup_failed(setup.report, "map the user");
        if (!write_file("/proc/self/gid_map",
                        std::to_string(setup.gid) + " " + std::to_string(setup.gid) + " 1"))
            setup_failed(setup.report, "map the group");
    }
    // The mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        setup_failed(setup.report, "make the mounts private");
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        setup_failed(setup.report, "mount /proc");
    if (!bring_loopback_up()) setup_failed(setup.report, "bring the loopback up");

    const pid_t tests = ::fork();
    if (tests < 0) setup_failed(setup.report, "fork");
    if (tests == 0) {
        // A fresh copy of the program, so that nothing of this process's start carries over (the
        // user's capabilities in its own user namespace end with the exec as well).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv(kInsideVariable, "1", 1);
        ::execv("/proc/self/exe", setup.argv);
        setup_failed(setup.report, "start the tests");
    }
    forward_stop_signals(tests);
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    for (;;) {
        int reaped_status = 0;
        const pid_t reaped = ::waitpid(-1, &reaped_status, 0);
        if (reaped == tests) {
            status = reaped_status;
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            status = 1 << 8;  // as an exit with code 1
            break;
        }
    }
    std::string ended(1, kEnded);
    ended.append(reinterpret_cast<const char*>(&status), sizeof status);
    write_all(setup.report, ended);
    ::_exit(0);
}

// What the namespaces' first process reported, read until it ended.
std::string read_report(int fd) {
    std::string report;
    char buffer[512];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return report;
        report.append(buffer, static_cast<std::size_t>(got));
    }
}

// Ends this process as the tests' process ended: its exit code, or the signal that ended it.
[[noreturn]] void end_as(int status) {
    std::fflush(nullptr);
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// A child in new namespaces, as fork makes one (on a copy of this process's memory and stack, its
// first process when they include a pid namespace): its id, 0 in the child, or -1 and errno.
pid_t fork_into(int namespaces) {
    return static_cast<pid_t>(
        ::syscall(SYS_clone, namespaces | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace

void run_in_own_namespaces(char** argv) {
    // Inside already. The mark stays set, so that a test that starts this program again for a
    // test of its own (a back end it kills, say) has it run here, beside its own simulator.
    if (std::getenv(kInsideVariable) != nullptr) return;
    constexpr int kNamespaces = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET;
    std::string why;
    // As root the namespaces can be made at once; as any other user in a user namespace of its own.
    for (const bool own_user : {false, true}) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            why = std::string("pipe: ") + std::strerror(errno);
            break;
        }
        const Setup setup{ends[1], own_user, ::getuid(), ::getgid(), argv};
        const pid_t init = fork_into(kNamespaces | (own_user ? CLONE_NEWUSER : 0));
        if (init == 0) namespaces_init(setup);
        const int clone_error = errno;
        ::close(ends[1]);
        if (init < 0) {
            ::close(ends[0]);
            if (!why.empty()) why += "; ";
            why += std::string(own_user ? "in a user namespace of its own: " : "as this user: ") +
                   std::strerror(clone_error);
            continue;
        }
        forward_stop_signals(init);
        const auto report = read_report(ends[0]);
        ::close(ends[0]);
        int init_status = 0;
        while (::waitpid(init, &init_status, 0) < 0 && errno == EINTR) {
        }
        stop_forwarding();
        if (report.size() == 1 + sizeof(int) && report[0] == kEnded) {
            int status = 0;
            std::memcpy(&status, report.data() + 1, sizeof status);
            end_as(status);
        }
        if (report.empty() || report[0] != kFailed) {
            // The namespaces ended without a word: killed from outside, as the tests were.
            std::fprintf(stderr, "[own namespaces] the tests' namespaces ended unreported\n");
            end_as(init_status);
        }
        // Nothing ran yet: the next way, or the tests here.
        if (!why.empty()) why += "; ";
        why += (own_user ? "in a user namespace of its own: " : "as this user: ") +
               report.substr(1, report.find('\n') - 1);
    }
    std::fprintf(stderr,
                 "[own namespaces] the tests run beside the machine's other programs (%s): they "
                 "see every process and share every port, so another program's broker worker for "
                 "one of their connection ids, or a fixed port another program holds, can stop "
                 "them\n",
                 why.c_str());
}

}  // namespace ozmira_desktop_test
