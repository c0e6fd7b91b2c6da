// The clean-up of stale singleton workers: which processes of the machine it kills (real ones,
// started here with the command lines of the cases) and its failures.
#include <fcntl.h>

#include <fstream>
#include <set>

#include "infra/process/stale_worker_cleanup.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "support.hpp"

namespace ozmira_halvo::infra::process {
namespace {

using namespace std::chrono_literals;
namespace platform = ozmira_shared::platform::process;
using test_support::FakeWorkerScript;
using test_support::unique_id;

// A long-running process with the given program path and arguments: the fake worker, which waits
// before connecting anywhere.
class Sleeper {
public:
    Sleeper(const std::filesystem::path& program, std::vector<std::string> arguments) {
        platform::ProcessSpec spec;
        spec.program = program.string();
        spec.args = std::move(arguments);
        spec.working_directory = program.parent_path().string();
        spec.standard_input = platform::Stdio::null();
        auto child = platform::spawn(spec);
        EXPECT_TRUE(child) << (child ? "" : child.error().message);
        if (child) child_.emplace(std::move(*child));
    }
    std::uint32_t pid() const { return child_ ? child_->pid() : 0; }
    // Ended (killed), as its parent sees it.
    bool ended() { return child_ && child_->wait_for(10s).value_or(std::nullopt).has_value(); }
    bool running() { return child_ && !child_->try_wait().value_or(std::nullopt).has_value(); }

private:
    std::optional<platform::Child> child_;
};

struct CleanupFixture {
    CleanupFixture() {
        FakeWorkerScript script;
        script.start_delay_ms = 600'000;  // never connects: only its command line matters
        auto text = ozmira_shared::codec::write_text(script);
        std::ofstream(workers.workers() / "fake_worker.json") << *text;
        std::filesystem::create_symlink(OZMIRA_FAKE_WORKER_PROGRAM,
                                        workers.workers() / "not-tessaro");
    }
    std::filesystem::path program() const { return workers.workers() / "tessaro"; }
    std::filesystem::path other_program() const { return workers.workers() / "not-tessaro"; }

    test_support::FakeWorkerFolder workers;
    std::string id = unique_id("v");
};

TEST(StaleSingletonCleanup, KillsEveryCopyOfTheConnectionsWorkerAndNothingElse) {
    CleanupFixture f;
    Sleeper first(f.program(), {"--tessaro", "vkm", "--broker-instance", f.id});
    Sleeper second(f.program(), {"--broker-instance", f.id, "--tessaro", "vkm", "--extra"});
    Sleeper other_connection(f.program(), {"--tessaro", "vkm", "--broker-instance", f.id + "x"});
    Sleeper other_kind(f.program(), {"--tessaro", "cqg", "--broker-instance", f.id});
    Sleeper value_inside_argument(f.program(), {"--tessaro", "vkm", "--broker-instance=" + f.id});
    Sleeper other_program(f.other_program(), {"--tessaro", "vkm", "--broker-instance", f.id});
    ASSERT_TRUE(test_support::eventually([&] {
        auto info = ozmira_shared::platform::process_list::read_process(other_program.pid());
        return info && info->arguments.size() == 5;
    })) << "the processes have exec'ed";

    const auto before = std::chrono::steady_clock::now();
    auto cleaned = clean_stale_singleton_workers("vkm", f.id, kWorkerProgramName);
    ASSERT_TRUE(cleaned) << cleaned.error();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "killed processes were seen to go";
    EXPECT_TRUE(first.ended());
    EXPECT_TRUE(second.ended());
    EXPECT_TRUE(other_connection.running());
    EXPECT_TRUE(other_kind.running());
    EXPECT_TRUE(value_inside_argument.running());
    EXPECT_TRUE(other_program.running())
        << "another program with the same options is not the worker";
}

TEST(StaleSingletonCleanup, NeverKillsItselfOrAnotherUsersProcess) {
    ProcessInfo self{100,
                     "tessaro",
                     1,
                     {"tessaro", "--tessaro", "vkm", "--broker-instance", "v1"},
                     "/opt/tessaro",
                     false,
                     1000};
    EXPECT_TRUE(is_stale_singleton_worker(self, "vkm", "v1", "tessaro", 99, 1000));
    EXPECT_FALSE(is_stale_singleton_worker(self, "vkm", "v1", "tessaro", 100, 1000))
        << "the current process";
    EXPECT_FALSE(is_stale_singleton_worker(self, "vkm", "v1", "tessaro", 99, 1001))
        << "another user's";
    auto unknown_user = self;
    unknown_user.uid.reset();
    EXPECT_FALSE(is_stale_singleton_worker(unknown_user, "vkm", "v1", "tessaro", 99, 1000));
    auto zombie = self;
    zombie.zombie = true;
    EXPECT_FALSE(is_stale_singleton_worker(zombie, "vkm", "v1", "tessaro", 99, 1000));
    auto upper = self;
    upper.executable_path = "/opt/Tessaro";
    upper.arguments[0] = "Tessaro";
    EXPECT_FALSE(is_stale_singleton_worker(upper, "vkm", "v1", "tessaro", 99, 1000))
        << "the name is exact";
    auto deleted = self;
    deleted.executable_path = "/opt/tessaro (deleted)";
    deleted.arguments[0] = "worker";
    EXPECT_TRUE(is_stale_singleton_worker(deleted, "vkm", "v1", "tessaro", 99, 1000))
        << "a replaced binary still counts";
}

// A system whose processes never go away and whose kills may be refused.
struct ScriptedSystem {
    std::vector<ProcessInfo> processes;
    std::vector<std::uint32_t> killed;
    std::set<std::uint32_t> refused;
    std::chrono::steady_clock::time_point now{};
    int lists = 0;

    StaleProcessAccess access() {
        StaleProcessAccess a;
        a.list = [this]() -> ozmira_shared::Result<std::vector<ProcessInfo>, std::string> {
            ++lists;
            return processes;
        };
        a.kill = [this](std::uint32_t pid) -> ozmira_shared::Result<void, std::string> {
            if (refused.contains(pid))
                return ozmira_shared::Err(std::string("Operation not permitted (os error 1)"));
            killed.push_back(pid);
            return ozmira_shared::Ok;
        };
        a.sleep = [this](std::chrono::milliseconds pause) { now += pause; };
        a.now = [this] { return now; };
        a.self_pid = 1;
        a.self_uid = 1000;
        return a;
    }
};

ProcessInfo worker(std::uint32_t pid, const std::string& id) {
    return ProcessInfo{pid,
                       "tessaro",
                       1,
                       {"/opt/tessaro", "--tessaro", "vkm", "--broker-instance", id},
                       "/opt/tessaro",
                       false,
                       1000};
}

TEST(StaleSingletonCleanup, TimesOutNamingEveryKilledProcess) {
    ScriptedSystem system;
    system.processes = {worker(11, "v1"), worker(12, "v2"), worker(13, "v1")};
    auto cleaned = clean_stale_singleton_workers("vkm", "v1", "tessaro", system.access());
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(),
              "timed out waiting for stale singleton broker worker processes to exit: 11, 13");
    EXPECT_EQ(system.killed, (std::vector<std::uint32_t>{11, 13}));
    EXPECT_EQ(system.now - std::chrono::steady_clock::time_point{}, 2000ms)
        << "2 s, polled every 100 ms";

    // Zombies count as gone.
    ScriptedSystem zombies;
    zombies.processes = {worker(11, "v1")};
    auto access = zombies.access();
    access.list =
        [&zombies,
         first = true]() mutable -> ozmira_shared::Result<std::vector<ProcessInfo>, std::string> {
        if (!first) zombies.processes[0].zombie = true;
        first = false;
        return zombies.processes;
    };
    EXPECT_TRUE(clean_stale_singleton_workers("vkm", "v1", "tessaro", access));
}

TEST(StaleSingletonCleanup, ARefusedKillEndsTheCleanupAtOnce) {
    ScriptedSystem system;
    system.processes = {worker(11, "v1"), worker(12, "v1")};
    system.refused = {12};
    auto cleaned = clean_stale_singleton_workers("vkm", "v1", "tessaro", system.access());
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), "failed to terminate stale singleton broker worker");
    EXPECT_EQ(system.killed, std::vector<std::uint32_t>{11});
}

TEST(StaleSingletonCleanup, WithNothingToKillReturnsAtOnce) {
    ScriptedSystem system;
    system.processes = {worker(11, "v2")};
    EXPECT_TRUE(clean_stale_singleton_workers("vkm", "v1", "tessaro", system.access()));
    EXPECT_EQ(system.lists, 1);
    EXPECT_EQ(system.now, std::chrono::steady_clock::time_point{});
}

}  // namespace
}  // namespace ozmira_halvo::infra::process
