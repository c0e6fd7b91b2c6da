// What the worker supervisor's tests share: a real NATS server for the workers to connect to, a
// folder with the fake worker program, connection ids of their own (a VKM start kills every other
// process of its kind and id on the machine, so ids must never meet another test's), and the
// supervisor's process operations with the faults no real process shows.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "adapters/worker_supervisor.hpp"
#include "fake_worker.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::test_support {

using namespace std::chrono_literals;
using infra::adapters::BrokerWorkerSupervisor;
using infra::adapters::BrokerWorkerSupervisorOptions;
using infra::adapters::WorkerProcessOperations;
using infra::adapters::WorkerTermination;

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Waits until `pid` has ended as its parent sees it. The kernel shows a process as a zombie in
// /proc as soon as its first thread ends, but its parent can collect the exit only once every
// other thread has ended too; a pidfd becomes readable exactly then. A process that no longer
// exists at all has been reaped already (the supervisor's exit watch reaps its workers at once).
inline bool exited_for_its_parent(std::uint32_t pid, std::chrono::milliseconds limit = 30s) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
    if (fd < 0) return errno == ESRCH;
    // A signal the program handles (a child's exit among them) interrupts the wait: wait again
    // for what is left of the limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    int polled = 0;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        polled = ::poll(&ready, 1, static_cast<int>(std::max(left, 0ms).count()));
    } while (polled < 0 && errno == EINTR);
    ::close(fd);
    return polled == 1;
}

inline bool process_gone(std::uint32_t pid) {
    // Our own children stay zombies until their handle reaps them; a reaped one is gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0;
}

// A gate that holds a thread until the test opens it, and tells the test when one is waiting.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_for_waiter(std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

struct WorkerFixture {
    WorkerFixture() {
        if (ozmira_shared::testing::nats_server_program().empty()) return;
        auto started = ozmira_shared::testing::NatsTestServer::start();
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        server = std::move(*started);
        nats = {server->url(), server->password()};
    }

    bool ready() const { return server != nullptr; }

    std::shared_ptr<BrokerWorkerSupervisor> supervisor(
        WorkerProcessOperations operations = WorkerProcessOperations::system(),
        std::chrono::milliseconds retire_wait = 2s) const {
        return std::make_shared<BrokerWorkerSupervisor>(BrokerWorkerSupervisorOptions{
            workers.program_folders(), std::move(operations), retire_wait});
    }

    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    infra::process::WorkerNatsAccess nats;
    FakeWorkerFolder workers;
};

#define REQUIRE_NATS(fixture) \
    if (!(fixture).ready()) GTEST_SKIP() << "nats-server is not installed"

// Operations whose stop never shows the process gone (the stop is "TimedOut"), for the keys
// `stuck` accepts; everything else is the system's.
inline WorkerProcessOperations stop_times_out_for(std::function<bool(std::uint32_t pid)> stuck) {
    auto operations = WorkerProcessOperations::system();
    auto real_stop = operations.stop;
    operations.stop = [stuck = std::move(stuck),
                       real_stop](infra::process::ManagedChild& child) -> WorkerTermination {
        if (stuck(child.process_id)) return WorkerTermination::TimedOut{std::nullopt};
        return real_stop(child);
    };
    return operations;
}

}  // namespace ozmira_halvo::test_support
