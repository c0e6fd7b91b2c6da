// A child program for the process tests. The first argument picks what it does:
//   sleep S          sleeps S seconds
//   exit N           exits with N
//   signal N         kills itself with signal N (no core file)
//   args             writes each further argument on a line of its own
//   env              writes its whole environment, one entry a line
//   env-to FILE      the same into FILE (for children whose output is not ours to capture)
//   fds              writes the numbers of its open descriptors, separated by spaces
//   cat              copies standard input to standard output
//   stderr TEXT      writes TEXT to standard error
//   pwd              writes its working directory
//   grandchild       starts a sleeping child of its own, writes that child's pid, then sleeps
//   ready-sleep      writes "ready", then sleeps (so a test knows it has started)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

void sleep_long(int seconds) {
    for (int i = 0; i < seconds; ++i) ::sleep(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "sleep" && argc > 2) {
        sleep_long(std::atoi(argv[2]));
        return 0;
    }
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "signal" && argc > 2) {
        struct rlimit no_core = {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        int sig = std::atoi(argv[2]);
        ::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::kill(::getpid(), sig);
        return 99;
    }
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
        return 0;
    }
    if (mode == "env") {
        for (char** entry = environ; *entry != nullptr; ++entry) std::printf("%s\n", *entry);
        return 0;
    }
    if (mode == "env-to" && argc > 2) {
        FILE* file = std::fopen(argv[2], "w");
        if (file == nullptr) return 3;
        for (char** entry = environ; *entry != nullptr; ++entry) std::fprintf(file, "%s\n", *entry);
        return std::fclose(file) == 0 ? 0 : 4;
    }
    if (mode == "fds") {
        for (int fd = 0; fd < 4096; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0) std::printf("%d ", fd);
        }
        std::printf("\n");
        return 0;
    }
    if (mode == "cat") {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(0, buffer, sizeof(buffer))) > 0) {
            if (::write(1, buffer, static_cast<size_t>(n)) != n) return 3;
        }
        return n < 0 ? 4 : 0;
    }
    if (mode == "stderr" && argc > 2) {
        std::fprintf(stderr, "%s", argv[2]);
        return 0;
    }
    if (mode == "pwd") {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof(buffer)) == nullptr) return 3;
        std::printf("%s\n", buffer);
        return 0;
    }
    if (mode == "grandchild") {
        pid_t pid = ::fork();
        if (pid < 0) return 3;
        if (pid == 0) {
            sleep_long(600);
            ::_exit(0);
        }
        std::printf("%d\n", static_cast<int>(pid));
        std::fflush(stdout);
        sleep_long(600);
        return 0;
    }
    if (mode == "ready-sleep") {
        std::printf("ready\n");
        std::fflush(stdout);
        sleep_long(600);
        return 0;
    }
    return 2;
}
