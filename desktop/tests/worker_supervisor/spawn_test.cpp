// Starting workers for real (the fake worker program against a real NATS server): the command
// line, environment and folder a worker gets, generations, the outcomes of a start that finds a
// worker or a start in flight, and the errors that leave nothing behind (exec failures caused for
// real: a file that is no program, a program held open for writing, an oversized environment).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/platform/process_list.hpp"
#include "support.hpp"

namespace ozmira_halvo::infra::adapters {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::Gate;
using test_support::process_gone;
using test_support::unique_id;
using test_support::WorkerFixture;

TEST(WorkerStart, LaunchesWithItsCommandLineEnvironmentAndFolder) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    // Inherited values that the worker's own must replace.
    ::setenv("RUST_LOG", "trace", 1);
    ::setenv("OZMIRA_NATS_TOKEN", "inherited", 1);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");

    // The call returns once the process has been launched. What the worker itself writes comes
    // later, hence the wait before its records are read.
    auto started = supervisor->spawn_worker(TessaroKind::cqg, id, f.nats);
    ASSERT_TRUE(started) << started.error().error_msg;
    EXPECT_EQ(*started, SpawnOutcome::Started);
    EXPECT_EQ(supervisor->find_worker("cqg", id), (AuthDisconnectRequest{"cqg", id, 1}))
        << "the first generation is 1";

    ASSERT_TRUE(f.workers.wait_for("cqg", id, [](const auto& lines) { return !lines.empty(); }));
    const auto start = f.workers.records("cqg", id).front();
    EXPECT_EQ(start.event, "start");
    EXPECT_EQ(start.arguments,
              (std::vector<std::string>{"--tessaro", "cqg", "--broker-instance", id}));
    EXPECT_EQ(start.nats_url, f.nats.url);
    EXPECT_EQ(start.nats_token, f.nats.token) << "the run's secret replaces an inherited value";
    // The test's own environment says "trace" at this point, so this value was set for the worker
    // and not inherited.
    EXPECT_EQ(start.rust_log, "info");
    EXPECT_EQ(start.generation, "1");
    // equivalent() compares the folders themselves and not their spelling, so a path that goes
    // through a symbolic link still matches.
    EXPECT_EQ(std::filesystem::equivalent(start.working_directory, f.workers.workers()), true)
        << "a worker starts in its program's folder";
    // The worker's own idea of its process id agrees with the supervisor's, so signals to that id
    // reach the worker and not some process in between.
    EXPECT_EQ(supervisor->worker_process_id("cqg-" + id), start.pid);
    EXPECT_EQ(supervisor->current_lease("cqg-" + id)->phase, WorkerLeasePhase::Committed);
    const auto claims = supervisor->claims();
    // A finished start must leave no claim behind. A remaining one would make later starts,
    // retirements and shutdowns believe that work on the key is still going on.
    EXPECT_TRUE(claims.starting.empty() && claims.inspecting.empty() && claims.stopping.empty());
    EXPECT_EQ(claims.pending_spawn_commits, 0u);
}

TEST(WorkerStart, KindAndConnectionIdAreUsedExactlyAsPassed) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("Conn");
    // This overload takes the kind as text. "CQG" is recognised as a kind, but the key, the lookup
    // and the command line keep the spelling that was passed.
    auto started = supervisor->spawn_worker("CQG", id, f.nats);
    ASSERT_TRUE(started) << started.error().error_msg;

    EXPECT_TRUE(supervisor->worker_process_id("CQG-" + id)) << "keyed as passed";
    EXPECT_EQ(supervisor->find_worker("CQG", id), (AuthDisconnectRequest{"CQG", id, 1}));
    EXPECT_FALSE(supervisor->find_worker("cqg", id)) << "another letter case finds nothing";
    EXPECT_FALSE(supervisor->find_worker(TessaroKind::cqg, id));
    EXPECT_FALSE(supervisor->find_worker(" CQG", id)) << "nor do blanks around the kind";
    // substr(4) cuts off "Conn", so this id differs from the registered one in the case of its
    // first letter alone.
    EXPECT_FALSE(supervisor->find_worker("CQG", "conn" + id.substr(4)));
    ASSERT_TRUE(f.workers.wait_for("CQG", id, [](const auto& lines) { return !lines.empty(); }));
    EXPECT_EQ(f.workers.records("CQG", id).front().arguments,
              (std::vector<std::string>{"--tessaro", "CQG", "--broker-instance", id}));

    // The other spelling is another key, but its worker would answer on the same subjects.
    auto other_spelling = supervisor->spawn_worker("cqg", id, f.nats);
    ASSERT_FALSE(other_spelling);
    EXPECT_EQ(other_spelling.error().error_key, "BW0001.tessaroStartupFailed");
    // Retiring a key that has no worker succeeds, so a true result is no proof that something was
    // stopped.
    EXPECT_TRUE(supervisor->retire_worker("cqg-" + id, std::nullopt))
        << "nothing is registered under that key";
    EXPECT_TRUE(supervisor->find_worker("CQG", id)) << "the worker started as CQG keeps running";

    auto no_kind = supervisor->spawn_worker("bogus", id, f.nats);
    ASSERT_FALSE(no_kind);
    // A kind that is not known at all has an error key of its own, unlike the clash of subjects
    // above, which is reported as a failed start.
    EXPECT_EQ(no_kind.error().error_key, "BW0001.tessaroRuntimeNotConfigured");
}

TEST(WorkerStart, KeepsARunningWorkerAndReplacesAnExitedOne) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::ctp, id, f.nats));
    const auto first_pid = *supervisor->worker_process_id("ctp-" + id);

    auto again = supervisor->spawn_worker(TessaroKind::ctp, id, f.nats);
    ASSERT_TRUE(again);
    // Finding a live worker is a success and changes nothing: the generation and the process id
    // below stay as they were.
    EXPECT_EQ(*again, SpawnOutcome::AlreadyRunning);
    EXPECT_EQ(supervisor->find_worker("ctp", id)->worker_generation, 1u);
    EXPECT_EQ(supervisor->worker_process_id("ctp-" + id), first_pid);

    ASSERT_EQ(::kill(static_cast<pid_t>(first_pid), SIGKILL), 0);
    // The kill takes effect some time after the call returns. Without this wait the next start
    // could still find the process running and answer AlreadyRunning.
    ASSERT_TRUE(test_support::exited_for_its_parent(first_pid));
    auto replaced = supervisor->spawn_worker(TessaroKind::ctp, id, f.nats);
    ASSERT_TRUE(replaced) << replaced.error().error_msg;
    EXPECT_EQ(*replaced, SpawnOutcome::Started);
    // The generation tells the two workers apart although they share a key, so a request made for
    // generation 1 can be recognised as meant for the earlier one.
    EXPECT_EQ(supervisor->find_worker("ctp", id)->worker_generation, 2u)
        << "a new start takes a new generation";
    EXPECT_NE(supervisor->worker_process_id("ctp-" + id), first_pid);
    EXPECT_TRUE(process_gone(first_pid)) << "the exited worker was reaped";
}

TEST(WorkerStart, MissingProgramIsAnErrorAndLeavesNothingBehind) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    // A folder of its own, so that removing the program does not affect the fixture's workers. The
    // fixture is still needed for its server settings.
    test_support::FakeWorkerFolder empty;
    std::filesystem::remove(empty.workers() / "tessaro");
    auto supervisor = std::make_shared<BrokerWorkerSupervisor>(
        BrokerWorkerSupervisorOptions{empty.program_folders()});
    const auto id = unique_id("c");

    auto started = supervisor->spawn_worker(TessaroKind::cqg, id, f.nats);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().error_code, "BW0001");
    EXPECT_EQ(started.error().error_key, "BW0001.tessaroRuntimeMissing");
    EXPECT_EQ(started.error().error_msg,
              "worker program tessaro not found for cqg-" + id + "; reinstall Ozmira Halvo");
    // Just the worker field: the program was found missing without an attempt to run it, so there
    // is no system error to add as status. The next test has both fields.
    ASSERT_EQ(started.error().error_fields.size(), 1u);
    EXPECT_EQ(started.error().error_fields[0].key, "worker");
    EXPECT_FALSE(supervisor->current_lease("cqg-" + id)) << "the lease is released";
    EXPECT_TRUE(supervisor->claims().starting.empty());
    EXPECT_FALSE(supervisor->find_worker("cqg", id));

    // The generation was consumed all the same.
    std::filesystem::create_symlink(OZMIRA_FAKE_WORKER_PROGRAM, empty.workers() / "tessaro");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    // The failed start used generation 1, so this one gets 2. Generations may have gaps, and code
    // must not take them for a count of running workers.
    EXPECT_EQ(supervisor->find_worker("cqg", id)->worker_generation, 2u);
}

// The worker program replaced by a file the system refuses to run, and the errno that refusal is.
struct UnrunnableProgram {
    const char* name;
    const char* content;
    // The permission bits decide which refusal comes first: without an execute bit the content is
    // not looked at.
    mode_t mode;
    // Its system text is expected in the error's status field.
    int os_errno;
};

TEST(WorkerStart, AProgramThatCannotBeRunIsAMissingRuntime) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    // 0600 has no execute bit, which gives EACCES. Plain text with 0700 gives ENOEXEC, which holds
    // as long as the launch does not hand such a file to a shell, as execvp would. A script whose
    // interpreter is absent gives ENOENT although the script itself exists.
    const UnrunnableProgram cases[] = {
        {"not executable", "not a program\n", 0600, EACCES},
        {"not a program", "not a program\n", 0700, ENOEXEC},
        {"interpreter missing", "#!/nonexistent/interpreter\n", 0700, ENOENT},
    };
    for (const auto& c : cases) {
        test_support::FakeWorkerFolder folder;
        std::filesystem::remove(folder.workers() / "tessaro");
        // The temporary stream is closed at the end of this statement. That matters: a file still
        // open for writing would fail with ETXTBSY instead of the expected error.
        std::ofstream(folder.workers() / "tessaro") << c.content;
        ::chmod((folder.workers() / "tessaro").c_str(), c.mode);
        auto supervisor = std::make_shared<BrokerWorkerSupervisor>(
            BrokerWorkerSupervisorOptions{folder.program_folders()});
        const auto id = unique_id("c");

        auto started = supervisor->spawn_worker(TessaroKind::cqg, id, f.nats);
        ASSERT_FALSE(started) << c.name;
        // The same key as for a program that is absent, so the two cases are told apart by the
        // status field and not by the key.
        EXPECT_EQ(started.error().error_key, "BW0001.tessaroRuntimeMissing") << c.name;
        EXPECT_EQ(started.error().error_fields,
                  (std::vector<ozmira_shared::error::ApiErrorField>{
                      {"worker", "cqg-" + id},
                      {"status", ozmira_shared::platform::process::os_error_text(c.os_errno)}}))
            << c.name;
        EXPECT_FALSE(supervisor->current_lease("cqg-" + id)) << c.name;
        // The launch had been announced before it failed. The count must return to zero, because a
        // terminal shutdown looks at whether such commits are resolved.
        EXPECT_EQ(supervisor->claims().pending_spawn_commits, 0u) << c.name;
    }
}

TEST(WorkerStart, OtherExecFailuresAreReportedAsTheyAre) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    test_support::FakeWorkerFolder folder;
    const auto program = folder.workers() / "tessaro";
    // A real copy of the program (not a link to the shared one), so that it can be held open.
    std::filesystem::remove(program);
    // Opening a link for writing would open the shared program behind it and could make other
    // tests fail with ETXTBSY.
    std::filesystem::copy_file(OZMIRA_FAKE_WORKER_PROGRAM, program);
    ::chmod(program.c_str(), 0700);
    auto supervisor = std::make_shared<BrokerWorkerSupervisor>(
        BrokerWorkerSupervisorOptions{folder.program_folders()});

    struct Case {
        const char* name;
        int os_errno;
        // Each case sets up its own obstacle, starts a worker with the given id and returns the
        // result, so the obstacle does not last beyond the one start.
        std::function<ozmira_shared::Result<SpawnOutcome>(const std::string& id)> start;
    };
    const Case cases[] = {
        {"program being written", ETXTBSY,
         [&](const std::string& id) {
             // Opened without O_TRUNC, so the program's content survives and the last part of the
             // test can run it. Linux refuses to execute a file that is open for writing, even if
             // nothing is written.
             const int writer = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
             EXPECT_GE(writer, 0);
             // The exec error is already part of this result, so the file can be closed straight
             // afterwards without changing the outcome.
             auto started = supervisor->spawn_worker(TessaroKind::cqg, id, f.nats);
             ::close(writer);
             return started;
         }},
        {"environment too large", E2BIG,
         [&](const std::string& id) {
             // A copy, because the later start needs the fixture's real token.
             auto nats = f.nats;
             // 256 * 1024 is 262144 bytes, twice the limit of 131072 for a single argument or
             // environment string on common Linux page sizes. The total size does not matter here.
             nats.token.assign(std::size_t{256} * 1024,
                               't');  // one entry beyond the kernel's 128 KiB
             return supervisor->spawn_worker(TessaroKind::cqg, id, nats);
         }},
    };
    for (const auto& c : cases) {
        const auto id = unique_id("c");
        auto started = c.start(id);
        ASSERT_FALSE(started) << c.name;
        const std::string status = ozmira_shared::platform::process::os_error_text(c.os_errno);
        // These errors mean that the program exists but could not be started now, so the key
        // differs from the one for EACCES, ENOEXEC and ENOENT in the test above.
        EXPECT_EQ(started.error().error_key, "BW0001.tessaroStartupFailed") << c.name;
        EXPECT_EQ(started.error().error_msg,
                  "Failed to create broker worker 'cqg-" + id + "': " + status)
            << c.name;
        EXPECT_EQ(started.error().error_fields, (std::vector<ozmira_shared::error::ApiErrorField>{
                                                    {"worker", "cqg-" + id}, {"status", status}}))
            << c.name;
        EXPECT_FALSE(supervisor->current_lease("cqg-" + id)) << c.name;
        EXPECT_EQ(supervisor->claims().pending_spawn_commits, 0u) << c.name;
    }

    // The same program starts once nothing holds it.
    const auto id = unique_id("c");
    // Uses the supervisor that has just seen both failures, which shows that they did not leave it
    // in a state that blocks further starts.
    auto started = supervisor->spawn_worker(TessaroKind::cqg, id, f.nats);
    ASSERT_TRUE(started) << started.error().error_msg;
    EXPECT_TRUE(supervisor->find_worker("cqg", id));
}

TEST(WorkerStart, LaunchFailureReportsTheCauseAndResolvesItsCommit) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");
    auto nats = f.nats;
    // Built in pieces to keep the NUL: a single literal "bad\0token" converted to a string would
    // end after "bad". The result has 9 characters.
    nats.token = std::string("bad") + '\0' + "token";

    auto started = supervisor->spawn_worker(TessaroKind::cqg, id, nats);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().error_key, "BW0001.tessaroStartupFailed");
    // The reason follows the usual prefix, in the place where an exec failure has its system text.
    // The token itself does not appear in the message.
    EXPECT_EQ(started.error().error_msg, "Failed to create broker worker 'cqg-" + id +
                                             "': process environment cannot contain NUL "
                                             "characters");
    ASSERT_EQ(started.error().error_fields.size(), 2u);
    EXPECT_EQ(started.error().error_fields[1].key, "status");
    // This failure comes from preparing the environment and not from exec, and it has to resolve
    // the pending commit just the same.
    EXPECT_EQ(supervisor->claims().pending_spawn_commits, 0u);
    EXPECT_FALSE(supervisor->current_lease("cqg-" + id));
}

TEST(WorkerStart, AConnectionIdThatFormsNoSubjectIsRefusedBeforeAdmission) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    // Four ways to be unfit for a subject: a NUL, a slash, nothing but blanks, and 204800
    // characters. Each of them is passed as is, without trimming.
    const std::string cases[] = {
        std::string("bad") + '\0' + "id", "a/b", "   ",
        std::string(std::size_t{200} * 1024,
                    'x'),  // as an argument also beyond what the kernel passes on
    };
    for (const auto& id : cases) {
        auto started = supervisor->spawn_worker(TessaroKind::cqg, id, f.nats);
        ASSERT_FALSE(started) << id.substr(0, 20);
        // The ids are cut to 20 characters in these messages, since the last one would flood the
        // output.
        EXPECT_EQ(started.error().error_key, "BW0001.tessaroStartupFailed") << id.substr(0, 20);
        // rfind with position 0 tests for a prefix. The reason after the colon differs from case
        // to case and is not compared.
        EXPECT_EQ(
            started.error().error_msg.rfind("Broker worker 'cqg-" + id + "' cannot start: ", 0), 0u)
            << started.error().error_msg.substr(0, 200);
        EXPECT_FALSE(supervisor->current_lease("cqg-" + id));
    }
    EXPECT_TRUE(supervisor->claims().starting.empty());

    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    // Unlike the missing program, which used up a generation, these ids are turned down before one
    // is assigned.
    EXPECT_EQ(supervisor->find_worker("cqg", id)->worker_generation, 1u)
        << "the refused starts took no generation";
}

TEST(WorkerStart, RefusesASecondWorkerOnTheSameSubjects) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto base = unique_id("a");
    // The two ids give different keys, so a comparison of keys would let both in. Two workers
    // would then answer the same requests, which is why the start also compares the subjects.
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, base + ".B", f.nats));

    // "a-...-b" normalises to the same subject instance as "a-....B".
    auto second = supervisor->spawn_worker(TessaroKind::cqg, base + "_b", f.nats);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().error_key, "BW0001.tessaroStartupFailed");
    // The message names the worker that already holds the subjects, not just the refused one.
    EXPECT_NE(second.error().error_msg.find("cqg-" + base + ".B"), std::string::npos)
        << second.error().error_msg;
    EXPECT_FALSE(supervisor->current_lease("cqg-" + base + "_b"));
    EXPECT_TRUE(supervisor->find_worker("cqg", base + ".B")) << "the first keeps running";

    // Another kind has subjects of its own.
    EXPECT_TRUE(supervisor->spawn_worker(TessaroKind::ctp, base + "_b", f.nats));
}

// A VKM start held in its stale clean-up: the key is claimed by a start in flight.
struct HeldStart {
    // Closed at first. A start blocks on it inside the clean-up until the test opens it, which
    // fixes the moment at which the start is overtaken by other calls.
    Gate gate;
    // Counted before the wait, so a start that is still being held is included.
    std::atomic<int> cleanups{0};
    WorkerProcessOperations operations() {
        // Everything but the clean-up stays real. The replacement captures this object by pointer,
        // so the HeldStart must outlive the supervisor. The tests ensure that by declaring it
        // first.
        auto operations = WorkerProcessOperations::system();
        operations.clean_stale = [this](
                                     std::string_view, std::string_view,
                                     std::string_view) -> ozmira_shared::Result<void, std::string> {
            ++cleanups;
            gate.wait();
            return ozmira_shared::Ok;
        };
        return operations;
    }
};

TEST(WorkerStart, StartsAndRetirementsMeetAStartInFlight) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    HeldStart held;
    // The 300 ms are how long a retirement waits for a start in flight. The check on the elapsed
    // time below uses the same number.
    auto supervisor = f.supervisor(held.operations(), 300ms);
    const auto id = unique_id("v");

    std::thread first([&] {
        EXPECT_EQ(supervisor->spawn_worker(TessaroKind::vkm, id, f.nats).value(),
                  SpawnOutcome::Started);
    });
    // The first start has to be inside the clean-up before the others are tried. Otherwise the
    // second start could win the key and be the one that is held.
    ASSERT_TRUE(held.gate.wait_for_waiter());
    EXPECT_EQ(supervisor->claims().starting, std::vector<std::string>{"vkm-" + id});

    auto second = supervisor->spawn_worker(TessaroKind::vkm, id, f.nats);
    ASSERT_TRUE(second);
    // The gate is still closed, so this answer came without waiting for the first start. It is a
    // success value and does not mean that the worker runs yet.
    EXPECT_EQ(*second, SpawnOutcome::DuplicateInFlight);

    const auto before = std::chrono::steady_clock::now();
    // The key is claimed but has no worker that could be retired, so the call waits. With the gate
    // closed the claim cannot go away, and the wait has to run out.
    auto retired = supervisor->retire_worker("vkm-" + id, std::nullopt);
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error().error_key, "AM0001.runtimeCleanupFailed");
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms)
        << "the retirement waited for the start";

    held.gate.open();
    first.join();
    EXPECT_EQ(held.cleanups.load(), 1) << "only the first start cleaned up";
    // The start went on to its end after the retirement gave up, so a failed retirement does not
    // cancel a start in flight.
    EXPECT_EQ(supervisor->find_worker("vkm", id)->worker_generation, 1u);
    EXPECT_TRUE(supervisor->claims().starting.empty());
}

TEST(WorkerStart, OnlyAVkmStartCleansUpStaleCopies) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    std::vector<std::string> cleaned;
    auto operations = WorkerProcessOperations::system();
    operations.clean_stale =
        [&](std::string_view kind, std::string_view id,
            std::string_view program) -> ozmira_shared::Result<void, std::string> {
        // The clean-up receives kind, id and program name separately. The program is the bare name
        // "tessaro" and not a path, as the expected text below shows.
        cleaned.push_back(std::string(kind) + "/" + std::string(id) + "/" + std::string(program));
        return ozmira_shared::Ok;
    };
    auto supervisor = f.supervisor(std::move(operations));
    const auto id = unique_id("x");
    // One id can serve all three starts, because the kinds do not share keys or subjects.
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::ctp, id, f.nats));
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::vkm, id, f.nats));
    EXPECT_EQ(cleaned, std::vector<std::string>{"vkm/" + id + "/tessaro"});
}

TEST(WorkerStart, FailedStaleCleanupEndsTheStart) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto operations = WorkerProcessOperations::system();
    operations.clean_stale = [](std::string_view, std::string_view,
                                std::string_view) -> ozmira_shared::Result<void, std::string> {
        // The text returned here becomes the error_msg of the failed start unchanged, without the
        // prefix that launch failures get.
        return ozmira_shared::Err(std::string("failed to terminate stale singleton broker worker"));
    };
    auto supervisor = f.supervisor(std::move(operations));
    const auto id = unique_id("v");

    auto started = supervisor->spawn_worker(TessaroKind::vkm, id, f.nats);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().error_code, "BW0005");
    EXPECT_EQ(started.error().error_msg, "failed to terminate stale singleton broker worker");
    // The code and the key do not belong to the same number here: BW0005 goes with a key that
    // starts with BW0001. Code that derives one from the other would go wrong.
    EXPECT_EQ(started.error().error_key, "BW0001.tessaroStartupFailed");
    EXPECT_EQ(started.error().error_fields,
              (std::vector<ozmira_shared::error::ApiErrorField>{{"worker", "tessaro"}}));
    EXPECT_FALSE(supervisor->current_lease("vkm-" + id));
    EXPECT_TRUE(f.workers.records("vkm", id).empty()) << "nothing was launched";
}

TEST(WorkerStart, TerminalShutdownDuringAStartLeavesNoProcess) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    HeldStart held;
    auto supervisor = f.supervisor(held.operations());
    const auto id = unique_id("v");
    // Written by the other thread and read after the join, so it needs no lock. It is optional
    // because there is no result until the start returns.
    std::optional<ozmira_shared::Result<SpawnOutcome>> outcome;
    std::thread start(
        [&] { outcome.emplace(supervisor->spawn_worker(TessaroKind::vkm, id, f.nats)); });
    ASSERT_TRUE(held.gate.wait_for_waiter());

    // The held start cannot give up its claim, so the drain uses up its 200 ms and then says who
    // still owned what.
    const auto report = supervisor->shutdown_all(true, 200ms);
    EXPECT_EQ(report.coordinator_error,
              "timed out draining broker-worker ownership before terminal shutdown: "
              "starting_workers=vkm-" +
                  id + "; inspecting_workers=; stopping_workers=; spawn_commits_resolved=true");
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::incomplete);

    // The start resumes after the shutdown has already ended, so it must check once more before it
    // launches. Without that check a process would appear that no shutdown stops any more.
    held.gate.open();
    start.join();
    ASSERT_TRUE(outcome && *outcome);
    // Started is therefore no proof of a running worker once a terminal shutdown has begun. The
    // lookup that follows is what shows there is none.
    EXPECT_EQ(**outcome, SpawnOutcome::Started) << "the fenced launch is skipped without an error";
    EXPECT_FALSE(supervisor->find_worker("vkm", id));
    EXPECT_TRUE(f.workers.records("vkm", id).empty()) << "no process was created";
    // An incomplete shutdown closes the supervisor just as a completed one does. The refusal comes
    // before the clean-up.
    EXPECT_EQ(supervisor->spawn_worker(TessaroKind::vkm, id, f.nats).value(),
              SpawnOutcome::ShuttingDown);
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters
