// The clean-up of stale singleton workers: which processes of the machine it kills (real ones,
// started here with the command lines of the cases) and its failures.
#include <fcntl.h>

#include <fstream>
#include <map>
#include <set>

#include "infra/process/broker_worker_process.hpp"
#include "infra/process/stale_worker_cleanup.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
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
    // A failed spawn is only a non-fatal failure and leaves `child_` empty, after which `pid()` is
    // 0 and both `ended()` and `running()` are false, so later expectations fail instead of
    // crashing.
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
    // Polls without waiting. A poll that fails is folded into "no exit yet" and so reads as
    // running.
    bool running() { return child_ && !child_->try_wait().value_or(std::nullopt).has_value(); }

private:
    std::optional<platform::Child> child_;
};

// One fake worker under two program names, so a test can vary the name alone while everything else
// about the process stays the same.
struct CleanupFixture {
    CleanupFixture() {
        FakeWorkerScript script;
        script.start_delay_ms = 600'000;  // never connects: only its command line matters
        auto text = ozmira_shared::codec::write_text(script);
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before a test starts any process.
        std::ofstream(workers.workers() / "fake_worker.json") << *text;
        std::filesystem::create_symlink(OZMIRA_FAKE_WORKER_PROGRAM,
                                        workers.workers() / "not-tessaro");
    }
    std::filesystem::path program() const { return workers.workers() / "tessaro"; }
    std::filesystem::path other_program() const { return workers.workers() / "not-tessaro"; }

    test_support::FakeWorkerFolder workers;
    // The first test cleans up with the real process list of the machine, so a fixed id could
    // match a worker that belongs to another test.
    std::string id = unique_id("v");
};

// Six real processes, of which two match. The options may come in any order and with others beside
// them, but each value must be a whole argument of its own right after its option.
TEST(StaleSingletonCleanup, KillsEveryCopyOfTheConnectionsWorkerAndNothingElse) {
    CleanupFixture f;
    Sleeper first(f.program(), {"--tessaro", "vkm", "--broker-instance", f.id});
    Sleeper second(f.program(), {"--broker-instance", f.id, "--tessaro", "vkm", "--extra"});
    // The id with one character more, for example "v1x" beside "v1", would be killed if ids were
    // compared by prefix.
    Sleeper other_connection(f.program(), {"--tessaro", "vkm", "--broker-instance", f.id + "x"});
    Sleeper other_kind(f.program(), {"--tessaro", "cqg", "--broker-instance", f.id});
    Sleeper value_inside_argument(f.program(), {"--tessaro", "vkm", "--broker-instance=" + f.id});
    Sleeper other_program(f.other_program(), {"--tessaro", "vkm", "--broker-instance", f.id});
    // Until its exec a new child can still show this test's command line, which would match
    // nothing. The last one started is awaited: five arguments are the program and its four
    // options.
    ASSERT_TRUE(test_support::eventually([&] {
        auto info = ozmira_shared::platform::process_list::read_process(other_program.pid());
        return info && info->arguments.size() == 5;
    })) << "the processes have exec'ed";

    // The killed processes are this test's children and stay zombies until `ended()` collects
    // them. The clean-up has to count those as gone, or it would use up its whole wait of 2 s.
    const auto before = std::chrono::steady_clock::now();
    auto cleaned = clean_stale_singleton_workers("vkm", f.id, kWorkerProgramName);
    ASSERT_TRUE(cleaned) << cleaned.error();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "killed processes were seen to go";
    EXPECT_TRUE(first.ended());
    EXPECT_TRUE(second.ended());
    // Checked after both `ended()` calls, which wait for real exits, so a wrong kill sent in the
    // same clean-up has had time to show.
    EXPECT_TRUE(other_connection.running());
    EXPECT_TRUE(other_kind.running());
    EXPECT_TRUE(value_inside_argument.running());
    EXPECT_TRUE(other_program.running())
        << "another program with the same options is not the worker";
}

TEST(StaleSingletonCleanup, NeverKillsItselfOrAnotherUsersProcess) {
    // The base case for the predicate, which starts and kills nothing. Each variant below changes
    // one aspect of it, and the last two parameters are the caller's own process id and user id.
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
    // A process whose user can't be read is left alone: it has to be shown to be the caller's own
    // before it may be killed.
    auto unknown_user = self;
    unknown_user.uid.reset();
    EXPECT_FALSE(is_stale_singleton_worker(unknown_user, "vkm", "v1", "tessaro", 99, 1000));
    auto zombie = self;
    zombie.zombie = true;
    EXPECT_FALSE(is_stale_singleton_worker(zombie, "vkm", "v1", "tessaro", 99, 1000));
    // Path and first argument both change, since either might identify the program. `name` stays
    // "tessaro", so this also shows that the name field alone makes no match.
    auto upper = self;
    upper.executable_path = "/opt/Tessaro";
    upper.arguments[0] = "Tessaro";
    EXPECT_FALSE(is_stale_singleton_worker(upper, "vkm", "v1", "tessaro", 99, 1000))
        << "the name is exact";
    // Linux adds " (deleted)" to the executable path of a process whose file has been removed or
    // replaced. The first argument is changed to "worker" so that only the path can give the
    // match.
    auto deleted = self;
    deleted.executable_path = "/opt/tessaro (deleted)";
    deleted.arguments[0] = "worker";
    EXPECT_TRUE(is_stale_singleton_worker(deleted, "vkm", "v1", "tessaro", 99, 1000))
        << "a replaced binary still counts";
}

// A system whose processes never go away and whose kills may be refused.
struct ScriptedSystem {
    std::vector<ProcessInfo> processes;
    // Only kills that were accepted, in their order. A kill does not change `processes`, so a test
    // that wants the process to vanish has to replace `list`.
    std::vector<std::uint32_t> killed;
    std::set<std::uint32_t> refused;
    std::map<std::uint32_t, WorkerOwnerMark> marks;  // a process's owner's mark
    // Simulated time, moved only by the `sleep` operation. Waits cost no real time and their total
    // can be compared exactly.
    std::chrono::steady_clock::time_point now{};
    int lists = 0;

    // The operations capture `this`, so the system must outlive the access it hands out and must
    // not be moved meanwhile.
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
        a.owner_mark = [this](std::uint32_t pid) -> std::optional<WorkerOwnerMark> {
            const auto found = marks.find(pid);
            if (found == marks.end()) return std::nullopt;
            return found->second;
        };
        // Process 1 is "this program" to the clean-up, which the case "started by this program"
        // relies on. User 1000 is also the user of every `worker()`, so none is spared as another
        // user's.
        a.self_pid = 1;
        a.self_uid = 1000;
        return a;
    }
};

// A process that matches kind "vkm" and the given id, and so is a candidate for killing unless a
// test changes it.
ProcessInfo worker(std::uint32_t pid, const std::string& id) {
    return ProcessInfo{pid,
                       "tessaro",
                       1,
                       {"/opt/tessaro", "--tessaro", "vkm", "--broker-instance", id},
                       "/opt/tessaro",
                       false,
                       1000};
}

// Of the three, 11 and 13 carry id v1 and are killed, while 12 carries v2. The list goes on
// showing both as alive, so the clean-up sleeps 20 times 100 ms, gives up at 2000 ms and names
// both in the order listed.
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
        // The first look must show the process alive, since a zombie is no candidate and nothing
        // would be waited for. Every later look shows it as a zombie, which ends the wait.
        if (!first) zombies.processes[0].zombie = true;
        first = false;
        return zombies.processes;
    };
    EXPECT_TRUE(clean_stale_singleton_workers("vkm", "v1", "tessaro", access));
}

TEST(StaleSingletonCleanup, ARefusedKillEndsTheCleanupAtOnce) {
    ScriptedSystem system;
    system.processes = {worker(11, "v1"), worker(12, "v1")};
    // Process 11 is killed before 12 is refused, and that kill stands. The error is a fixed text
    // that carries neither the process id nor the system's reason.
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
    // One look at the process list is enough: with no kill there is no second look and no sleep,
    // so the simulated clock has not moved.
    EXPECT_EQ(system.lists, 1);
    EXPECT_EQ(system.now, std::chrono::steady_clock::time_point{});
}

// Only a copy whose program is gone is stale: one whose mark names its live parent belongs to
// another program, which keeps it, and the start reports the clash. The mark names the parent as
// the parent knows itself, which a program of another pid namespace does under another id than
// this program lists it by.
TEST(StaleSingletonCleanup, LeavesACopyOfAnotherLiveProgramAloneAndNamesIt) {
    // Only the difference between the two values matters here.
    constexpr std::uint64_t kOwnNamespace = 4026531836;
    constexpr std::uint64_t kOtherNamespace = 4026532999;
    struct Case {
        const char* name;
        std::optional<WorkerOwnerMark> mark;
        // The copy's parent as this program lists it; none when the parent lies outside what this
        // program can see.
        std::optional<std::uint32_t> parent;
        bool parent_zombie;
        // The parent as it knows itself, and its namespace: its listed id and this program's
        // namespace unless given.
        std::optional<std::uint32_t> parent_own_pid;
        std::optional<std::uint64_t> parent_namespace;
        // None: killed.
        std::optional<std::uint32_t> named_owner;
    };
    // A copy is spared when the mark's id equals the parent's own id and their namespaces agree,
    // or one of them is unknown. With mark 3 and a parent listed as 500 that knows itself as 3,
    // the error names 500, the id usable here. If that parent's namespace differs from the mark's,
    // the equal 3 is a coincidence and the copy is killed. With no visible parent the mark can't
    // be checked, so the copy is spared and the error names the mark's own 3.
    const std::vector<Case> cases = {
        {"no mark", std::nullopt, 500, false, {}, kOwnNamespace, std::nullopt},
        {"its live program's mark",
         WorkerOwnerMark{500, kOwnNamespace},
         500,
         false,
         {},
         kOwnNamespace,
         500},
        {"a mark of a build that named no namespace",
         WorkerOwnerMark{500, {}},
         500,
         false,
         {},
         kOwnNamespace,
         500},
        {"handed to another parent: its program is gone",
         WorkerOwnerMark{500, kOwnNamespace},
         77,
         false,
         {},
         kOwnNamespace,
         std::nullopt},
        {"its program a zombie",
         WorkerOwnerMark{500, kOwnNamespace},
         500,
         true,
         {},
         kOwnNamespace,
         std::nullopt},
        {"started by this program",
         WorkerOwnerMark{1, kOwnNamespace},
         1,
         false,
         {},
         kOwnNamespace,
         std::nullopt},
        {"a live program of another pid namespace", WorkerOwnerMark{3, kOtherNamespace}, 500, false,
         3, kOtherNamespace, 500},
        {"handed to a parent of the same id in another namespace",
         WorkerOwnerMark{3, kOtherNamespace}, 500, false, 3, kOwnNamespace, std::nullopt},
        {"handed to another parent of that namespace", WorkerOwnerMark{3, kOtherNamespace}, 500,
         false, 1, kOtherNamespace, std::nullopt},
        {"a parent whose namespace is not shown", WorkerOwnerMark{3, kOtherNamespace}, 500, false,
         3, std::nullopt, 500},
        {"a parent outside what this program sees",
         WorkerOwnerMark{3, kOtherNamespace},
         std::nullopt,
         false,
         {},
         {},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSystem system;
        auto copy = worker(11, "v1");
        copy.parent_pid = c.parent;
        // Without a parent in the case, 600 is merely some other process in the list. The
        // arguments are replaced below, so the parent lacks the worker's options and can't become
        // a candidate itself.
        auto parent = worker(c.parent.value_or(600), "unrelated");
        parent.name = "ozmira_halvo";
        parent.arguments = {"/opt/ozmira_halvo"};
        parent.zombie = c.parent_zombie;
        // Unless the case says otherwise, the parent knows itself by the id it is listed under, as
        // it does within one namespace.
        parent.namespace_pid = c.parent_own_pid.value_or(parent.pid);
        parent.pid_namespace = c.parent_namespace;
        system.processes = {copy, parent};
        if (c.mark) system.marks[11] = *c.mark;
        auto access = system.access();
        // What was killed is gone at the next look.
        access.list = [&]() -> ozmira_shared::Result<std::vector<ProcessInfo>, std::string> {
            // Without this filter a killed copy would stay listed, and each case that expects a
            // kill would end in the time-out error instead of success.
            std::vector<ProcessInfo> left;
            for (const auto& p : system.processes)
                if (std::find(system.killed.begin(), system.killed.end(), p.pid) ==
                    system.killed.end())
                    left.push_back(p);
            return left;
        };
        auto cleaned = clean_stale_singleton_workers("vkm", "v1", "tessaro", access);
        EXPECT_EQ(system.killed,
                  c.named_owner ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{11});
        if (!c.named_owner) {
            EXPECT_TRUE(cleaned) << cleaned.error();
        } else {
            ASSERT_FALSE(cleaned);
            EXPECT_EQ(cleaned.error(),
                      "broker worker for adapter 'vkm' instance 'v1' already runs for another "
                      "Ozmira Halvo (process " +
                          std::to_string(*c.named_owner) + ", worker process 11)");
        }
    }
}

// The worker of connection `id`, whoever started it, as this program lists it.
std::optional<ProcessInfo> find_worker_of(const std::string& id) {
    auto processes = ozmira_shared::platform::process_list::list_processes();
    // A failed listing reads as "not found", which suits the caller, as it polls.
    if (!processes) return std::nullopt;
    for (auto& process : *processes) {
        const auto& a = process.arguments;
        // The exact shape keeps out other processes that carry the id. The second program has it
        // as its fifth argument too, but with seven arguments in all and "vkm" before it.
        if (!process.zombie && a.size() == 5 && a[3] == "--broker-instance" && a[4] == id)
            return std::move(process);
    }
    return std::nullopt;
}

// Whether this machine lets a user make a pid namespace of its own (inside a user namespace).
bool pid_namespaces_available() {
    platform::ProcessSpec spec;
    spec.program = "unshare";
    // The same namespace options as the real case uses, around a program that ends at once with
    // success.
    spec.args = {"--user", "--map-root-user", "--pid", "--fork", "true"};
    spec.standard_input = platform::Stdio::null();
    spec.standard_output = platform::Stdio::null();
    spec.standard_error = platform::Stdio::null();
    auto child = platform::spawn(spec);
    // A missing `unshare`, a refusal by the kernel and a run past the limit all count as "not
    // available".
    if (!child) return false;
    const auto status = child->wait_for(10s);
    return status && *status && (*status)->success();
}

// Two real programs: a second program (the stand-in, with the real worker it started as the
// program does) and this one, whose start of the same connection's worker runs the clean-up. The
// second program also runs in a pid namespace of its own, as in a container, where it and its
// worker know themselves by other ids than this program lists them under.
TEST(StaleSingletonCleanup, ASecondProgramLeavesALiveProgramsWorkerRunning) {
    auto server = ozmira_shared::testing::NatsTestServer::start();
    ASSERT_TRUE(server) << server.error();
    struct Case {
        const char* mode;
        bool own_namespace;
        bool left_running;
    };
    const bool namespaces = pid_namespaces_available();
    // "keep" leaves the second program alive, so its worker must survive; with "orphan" it is gone
    // and the worker is stale. Each round takes a new id, so a worker left from one round can't
    // meet the next.
    for (const Case c :
         {Case{"keep", false, true}, Case{"keep", true, true}, Case{"orphan", false, false}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.own_namespace ? " in its own pid namespace" : ""));
        if (c.own_namespace && !namespaces) continue;
        const auto id = unique_id("v");
        platform::ProcessSpec spec;
        spec.program = OZMIRA_WORKER_OWNER_PROGRAM;
        spec.args = {c.mode, OZMIRA_TESSARO_PROGRAM, "vkm",
                     id,     (*server)->url(),       (*server)->password()};
        if (c.own_namespace) {
            // The command becomes `unshare`, its options, the second program, then that program's
            // own arguments. `--fork` makes the second program process 1 of the new namespace, and
            // `--kill-child` makes it die with `unshare`, which is the process `owner` holds.
            spec.args.insert(spec.args.begin(), spec.program);
            spec.args.insert(spec.args.begin(),
                             {"--user", "--map-root-user", "--pid", "--fork", "--kill-child"});
            spec.program = "unshare";
        }
        spec.standard_input = platform::Stdio::null();
        spec.standard_output = platform::Stdio::pipe();
        auto owner = platform::spawn(spec);
        ASSERT_TRUE(owner) << owner.error().message;
        const auto output = owner->take_stdout();
        // Read byte by byte up to the newline, because a second program that stays alive need not
        // close its output. The line is the worker's process id as the second program knows it.
        std::string line;
        char ch = 0;
        while (::read(output.get(), &ch, 1) == 1 && ch != '\n') line += ch;
        ASSERT_FALSE(line.empty()) << "the second program started no worker";
        // The worker runs the real program, marked with the program that started it, and (for an
        // orphan) has been handed to another parent once its program is gone.
        std::optional<ProcessInfo> worker;
        // The worker is looked up anew on each try, as its command line and its parent can both
        // change meanwhile. For an orphan the wait lasts until its parent is no longer the second
        // program; cleaning up sooner would find a live owner and spare it.
        ASSERT_TRUE(test_support::eventually([&] {
            worker = find_worker_of(id);
            if (!worker || !worker->parent_pid) return false;
            const auto parent =
                ozmira_shared::platform::process_list::read_process(*worker->parent_pid);
            // In a namespace the stand-in is the child of the namespace's maker.
            const bool owned =
                parent && (parent->pid == owner->pid() || parent->parent_pid == owner->pid());
            return c.left_running ? owned : !owned;
        })) << "the worker has exec'ed";
        const auto worker_pid = worker->pid;
        // The parent's id as listed here, which is what the error must name. In a namespace this
        // is the second program, not `owner`, which is then its parent `unshare`.
        const auto owner_pid = *worker->parent_pid;
        if (c.own_namespace) {
            EXPECT_NE(line, std::to_string(worker_pid))
                << "the worker knows itself by its namespace's id";
            // The first process of a pid namespace has id 1 there, so the mark says "1" although
            // this program lists the same process under another id.
            EXPECT_EQ(ozmira_shared::platform::process_list::read_process_environment_variable(
                          worker_pid, kWorkerOwnerVariable),
                      "1");
        } else {
            EXPECT_EQ(line, std::to_string(worker_pid));
        }
        // An orphan is left out because `owner_pid` is by then the parent that took it over, not
        // the program that wrote the mark.
        if (c.left_running && !c.own_namespace) {
            EXPECT_EQ(ozmira_shared::platform::process_list::read_process_environment_variable(
                          worker_pid, kWorkerOwnerVariable),
                      std::to_string(owner_pid));
        }

        // No access is passed here, so this runs on the machine's real processes, unlike the
        // scripted tests.
        auto cleaned = clean_stale_singleton_workers("vkm", id, kWorkerProgramName);
        const auto alive = [&] {
            auto info = ozmira_shared::platform::process_list::read_process(worker_pid);
            // The worker is not this test's child and can't be reaped here, so a zombie has to
            // count as ended.
            return info && !info->zombie;
        };
        if (c.left_running) {
            ASSERT_FALSE(cleaned);
            EXPECT_EQ(cleaned.error(), "broker worker for adapter 'vkm' instance '" + id +
                                           "' already runs for another Ozmira Halvo (process " +
                                           std::to_string(owner_pid) + ", worker process " +
                                           std::to_string(worker_pid) + ")");
            EXPECT_TRUE(alive()) << "the live program's worker was left running";
            // The program's end takes its worker with it.
            ASSERT_TRUE(owner->kill());
            EXPECT_TRUE(test_support::eventually([&] { return !alive(); }));
        } else {
            EXPECT_TRUE(cleaned) << cleaned.error();
            EXPECT_TRUE(test_support::eventually([&] { return !alive(); }))
                << "the stale worker was killed";
            // Reached with a live worker only when the expectation above has failed; it keeps the
            // orphan from outliving the test.
            if (alive()) ::kill(static_cast<pid_t>(worker_pid), SIGKILL);
        }
        (void)owner->wait_for(10s);
    }
    // Skipped only after the loop, so the cases that need no namespace have run and been checked
    // first.
    if (!namespaces) GTEST_SKIP() << "no pid namespace of a user's own here: its case did not run";
}

}  // namespace
}  // namespace ozmira_halvo::infra::process
