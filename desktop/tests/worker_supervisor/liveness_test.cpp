// The liveness check and the retirement of one worker, on real worker processes: what each does to
// the worker map, the start fence and the process, including a stop that does not succeed.
#include "ozmira_shared/platform/process_list.hpp"
#include "support.hpp"

namespace ozmira_halvo::infra::adapters {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::FakeWorkerScript;
using test_support::process_gone;
using test_support::unique_id;
using test_support::WorkerFixture;

// Starts workers under a supervisor and calls retire_worker or check_worker_alive on them, then
// looks at the traces a call can leave: the registration, the lease, the claims on the key and the
// process itself. A successful retirement or a failed check has to clear the registration, while a
// refused or failed retirement has to leave it in place. Failures that a real process does not
// produce on demand come from replaced process operations, which are passed in when the supervisor
// is created.
TEST(WorkerRetirement, EndsTheWorkerAndFreesItsKey) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = *supervisor->worker_process_id("cqg-" + id);

    EXPECT_TRUE(supervisor->retire_worker("cqg-" + id, 1u));
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(supervisor->find_worker("cqg", id));
    EXPECT_FALSE(supervisor->current_lease("cqg-" + id));
    EXPECT_TRUE(supervisor->claims().stopping.empty());

    EXPECT_TRUE(supervisor->retire_worker("cqg-" + id, 7u))
        << "no registered worker: nothing to check or stop";
    EXPECT_TRUE(supervisor->retire_worker("cqg-" + id, std::nullopt));
}

TEST(WorkerRetirement, RefusesToEndAWorkerOfAnotherGeneration) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));

    // The first start of a key has generation 1, so asking for 2 is a mismatch and the call has to
    // fail without stopping the process.
    auto retired = supervisor->retire_worker("cqg-" + id, 2u);
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error().error_code, "AM0001");
    EXPECT_EQ(retired.error().error_key, "AM0001.staleEdit");
    // A refusal has no fields, unlike the failed liveness check of an exited worker, which names
    // the worker and its status.
    EXPECT_TRUE(retired.error().error_fields.empty());
    EXPECT_EQ(supervisor->find_worker("cqg", id)->worker_generation, 1u)
        << "the newer worker keeps running";
}

TEST(WorkerRetirement, AStopThatDoesNotSucceedPutsTheWorkerBack) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    // The predicate accepts all process ids, so the stop of this worker is bound to time out.
    auto supervisor =
        f.supervisor(test_support::stop_times_out_for([](std::uint32_t) { return true; }));
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));

    // With no generation given there is nothing to compare, which leaves the failed stop as the
    // cause of the error.
    auto retired = supervisor->retire_worker("cqg-" + id, std::nullopt);
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error().error_key, "AM0001.runtimeCleanupFailed");
    EXPECT_TRUE(supervisor->find_worker("cqg", id)) << "the worker keeps owning its key";
    // The registration alone is not enough: the lease must also be back in the phase of a running
    // worker, not left in one that belongs to a stop.
    EXPECT_EQ(supervisor->current_lease("cqg-" + id)->phase, WorkerLeasePhase::Committed)
        << "its lease was restored";
    // The claim is released on the failure path too, so the key is not left marked as stopping
    // once the attempt is over.
    EXPECT_TRUE(supervisor->claims().stopping.empty());
}

// Covers both ways to pass: a key without a worker, and a worker that is still running. The second
// must leave no trace, so the process id is compared before and after and the inspection claim has
// to be gone.
TEST(WorkerLiveness, NothingRegisteredAndARunningWorkerPass) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");
    EXPECT_TRUE(supervisor->check_worker_alive("cqg-" + id));

    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = supervisor->worker_process_id("cqg-" + id);
    EXPECT_TRUE(supervisor->check_worker_alive("cqg-" + id));
    EXPECT_EQ(supervisor->worker_process_id("cqg-" + id), pid) << "put back as it was";
    EXPECT_TRUE(supervisor->claims().inspecting.empty());
}

// A worker that exits right after its start, with the exit code of the case.
struct ExitedWorkerCase {
    int exit_code;
    const char* key;
    // The text before the worker's key; the test appends the key itself, giving for example
    // "Tessaro worker cqg-" followed by the id.
    std::string message_start;
};

void PrintTo(const ExitedWorkerCase& c, std::ostream* os) {
    *os << "exit code " << c.exit_code;
}

class WorkerLivenessExited : public ::testing::TestWithParam<ExitedWorkerCase> {};

// Lets a worker exit with a chosen code and expects the check to report that exit and clear the
// key. The exit code decides the error key: 1 gives tessaroStartupFailed, 127 gives
// tessaroRuntimeMissing.
TEST_P(WorkerLivenessExited, ForgetsTheWorkerAndSaysWhy) {
    const auto& c = GetParam();
    WorkerFixture f;
    REQUIRE_NATS(f);
    // The exit watch would otherwise race the check for the ended worker and, when it wins, take
    // it away first. Told that the worker still runs, it leaves the worker to the check, the
    // path under test; polls from this thread see the real process.
    auto operations = WorkerProcessOperations::system();
    // The original function is copied before the member is overwritten, so the replacement can
    // still reach the real poll.
    auto real_poll = operations.poll;
    // The thread id is taken here, while the lambda is created on the test's thread, and not at
    // each poll.
    operations.poll = [real_poll, checker = std::this_thread::get_id()](ManagedChild& child)
        -> ozmira_shared::Result<std::optional<ChildExitCode>, std::string> {
        // A successful result holding an empty optional means "still running", which is different
        // from an error: the probe worked and found no exit.
        if (std::this_thread::get_id() != checker) return std::optional<ChildExitCode>{};
        return real_poll(child);
    };
    auto supervisor = f.supervisor(std::move(operations));
    const auto id = unique_id("c");
    FakeWorkerScript script;
    // Set before the spawn, since the process acts on it as soon as it starts.
    script.exit_at_start = c.exit_code;
    f.workers.script("cqg", id, script);
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = supervisor->worker_process_id("cqg-" + id);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(f.workers.wait_for("cqg", id, [](const auto& lines) { return lines.size() >= 2; }));
    // The exit must be complete before the check: a process still on its way out would count as
    // running, and the check would pass.
    ASSERT_TRUE(test_support::exited_for_its_parent(*pid));

    auto checked = supervisor->check_worker_alive("cqg-" + id);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_code, "BW0001");
    EXPECT_EQ(checked.error().error_key, c.key);
    EXPECT_TRUE(checked.error().error_msg.starts_with(c.message_start + "cqg-" + id))
        << checked.error().error_msg;
    const auto status = "exit code: " + std::to_string(c.exit_code);
    // Vector equality also fixes the order and the number of the fields: first the worker, then
    // the status, for example "exit code: 127".
    EXPECT_EQ(checked.error().error_fields, (std::vector<ozmira_shared::error::ApiErrorField>{
                                                {"worker", "cqg-" + id}, {"status", status}}));
    EXPECT_FALSE(supervisor->find_worker("cqg", id));
    EXPECT_FALSE(supervisor->current_lease("cqg-" + id)) << "a new start begins from scratch";
    // The check also has to collect the ended process, as the exit watch was kept from doing so.
    EXPECT_TRUE(process_gone(*pid));
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, WorkerLivenessExited,
    ::testing::Values(ExitedWorkerCase{1, "BW0001.tessaroStartupFailed", "Tessaro worker "},
                      // The dynamic loader's code for a library it cannot load.
                      ExitedWorkerCase{127, "BW0001.tessaroRuntimeMissing", "Tessaro worker "}));

// Covers a probe that fails, so it is unknown whether the worker runs. The check must then report
// the probe's error, end the process and free the key.
TEST(WorkerLiveness, AProcessThatCannotBeProbedIsStoppedAndReported) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto operations = WorkerProcessOperations::system();
    // Atomic because the exit watch may poll on its own thread while the test changes the flag. It
    // starts as false so that the worker comes up under the real probe.
    std::atomic<bool> probe_fails{false};
    auto real_poll = operations.poll;
    // The flag is captured by reference, so setting it later still reaches the function after it
    // has been moved into the supervisor; real_poll is captured by value.
    operations.poll = [&, real_poll](ManagedChild& child)
        -> ozmira_shared::Result<std::optional<ChildExitCode>, std::string> {
        if (probe_fails) return ozmira_shared::Err(std::string("Permission denied (os error 13)"));
        return real_poll(child);
    };
    auto supervisor = f.supervisor(std::move(operations));
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = *supervisor->worker_process_id("cqg-" + id);

    // Switched on after the process id has been read, so the failure hits a worker that was
    // started and registered normally.
    probe_fails = true;
    auto checked = supervisor->check_worker_alive("cqg-" + id);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_key, "BW0001.tessaroStartupFailed");
    // The message joins the worker's key and the probe's own text, so the cause reported by the
    // system is not lost.
    EXPECT_EQ(checked.error().error_msg,
              "Failed to inspect broker worker cqg-" + id + ": Permission denied (os error 13)");
    EXPECT_FALSE(supervisor->find_worker("cqg", id));
    // The process was healthy when the probe failed, so its end shows that the check stopped it
    // rather than leaving it running without an owner.
    EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters
