// Stands in for a second desktop program in the stale-worker tests: starts the real worker of one
// connection as the program does (its arguments, and its environment with the owner's mark) and
// prints the worker's process id on a line of its own. Then, "keep": holds the worker in its
// kill-on-close job until killed itself, as a live program does. "orphan": the worker started
// outside any job, it exits at once, leaving a worker whose program is gone (what a program that
// ended abnormally on an older build, or a worker that outlived its job, leaves behind).
//   ozm_worker_owner keep|orphan <worker program> <kind> <connection id> <nats url> <secret>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "infra/process/broker_worker_process.hpp"

extern char** environ;

namespace {

namespace process = ozmira_halvo::infra::process;

// The worker started by a bare fork and exec: its own session, no death signal, nothing tying it
// to this process.
int start_orphan(const std::string& program, const std::vector<std::string>& arguments,
                 const process::WorkerNatsAccess& nats) {
    std::vector<std::string> environment;
    const auto overrides = process::broker_worker_environment(nats, 1);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : overrides)
            if (text.starts_with(name + "=")) replaced = true;
        if (!replaced) environment.push_back(text);
    }
    for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::setsid();
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const std::string mode = argv[1];
    const std::string program = argv[2];
    const auto arguments = process::broker_worker_arguments(argv[3], argv[4]);
    const process::WorkerNatsAccess nats{argv[5], argv[6]};
    // The worker inherits this process's standard output and logs to it: it is given standard
    // error instead, so that the test's pipe carries the id line alone, whichever of the two
    // processes writes first.
    const int report = ::dup(STDOUT_FILENO);
    if (report < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    if (mode == "orphan") {
        const int pid = start_orphan(program, arguments, nats);
        if (pid < 0) return 1;
        ::dprintf(report, "%d\n", pid);
        return 0;
    }
    if (mode != "keep") return 2;
    auto child = process::spawn_broker_worker_process(program, arguments, nats, "owner", 1);
    if (!child) return 1;
    ::dprintf(report, "%u\n", child->process_id);
    for (;;) ::pause();
}
