#include "ozmira_shared/platform/managed_child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace {

using namespace ozmira_halvo::infra::process::managed_child;
using namespace std::chrono_literals;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using Outcome = ChildTerminationOutcome;

using PollResult = Result<std::optional<ChildExitCode>, std::string>;

const ChildExitCode kExited{3, "exit code: 3"};
PollResult running() {
    return std::optional<ChildExitCode>{};
}
PollResult exited() {
    return std::optional<ChildExitCode>{kExited};
}
PollResult poll_error(std::string text) {
    return Err(std::move(text));
}

TEST(ChildStopAlgorithm, EveryBranchOfTheStop) {
    struct Case {
        std::string name;
        std::vector<PollResult> polls;  // answers in order; the test fails if more are asked
        Result<void, std::string> terminate;
        std::uint32_t poll_count;
        Outcome expected;
        bool expect_terminate;
        std::size_t expected_pauses;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ended before the stop", {exited()}, Ok, 20, Outcome::AlreadyExited{"exit code: 3"},
         false, 0},
        {"ends at the first poll after termination", {running(), exited()}, Ok, 20,
         Outcome::Terminated{"exit code: 3", std::nullopt}, true, 0},
        {"ends at the third poll", {running(), running(), running(), exited()}, Ok, 20,
         Outcome::Terminated{"exit code: 3", std::nullopt}, true, 2},
        {"first poll failed, then ended", {poll_error("first"), running(), exited()}, Ok, 20,
         Outcome::Terminated{"exit code: 3", "first"}, true, 1},
        {"still running at the last poll, no pause after it",
         {running(), running(), running(), running()}, Ok, 3, Outcome::TimedOut{std::nullopt},
         true, 2},
        {"no polls: timed out right after the request", {running()}, Ok, 0,
         Outcome::TimedOut{std::nullopt}, true, 0},
        {"no polls keeps the first error", {poll_error("first")}, Ok, 0,
         Outcome::TimedOut{"first"}, true, 0},
        {"refused termination, but the child had ended", {running(), exited()},
         Err(std::string("refused")), 20, Outcome::Terminated{"exit code: 3", std::nullopt}, true,
         0},
        {"refused termination, child still running", {running(), running()},
         Err(std::string("refused")), 20,
         Outcome::Failed{ChildStopMode::Terminate, "refused", std::nullopt}, true, 0},
        {"refused termination, second poll failed too", {poll_error("first"), poll_error("again")},
         Err(std::string("refused")), 20,
         Outcome::Failed{ChildStopMode::Terminate, "refused", "first"}, true, 0},
        {"a poll after termination failed", {running(), running(), poll_error("reap")}, Ok, 20,
         Outcome::Failed{ChildStopMode::Reap, "reap", std::nullopt}, true, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<PollResult> answers(c.polls.begin(), c.polls.end());
        bool terminated = false;
        std::vector<std::chrono::milliseconds> pauses;
        ChildStopOperations operations{
            [&]() -> PollResult {
                if (answers.empty()) {
                    ADD_FAILURE() << "polled more often than scripted";
                    return running();
                }
                auto next = answers.front();
                answers.pop_front();
                return next;
            },
            [&]() -> Result<void, std::string> {
                terminated = true;
                return c.terminate;
            },
            [&](std::chrono::milliseconds d) { pauses.push_back(d); },
        };
        const auto outcome = terminate_and_reap_with(operations, c.poll_count, 100ms);
        EXPECT_EQ(outcome, c.expected) << outcome.debug_string();
        EXPECT_EQ(terminated, c.expect_terminate);
        EXPECT_EQ(pauses.size(), c.expected_pauses);
        for (auto d : pauses) EXPECT_EQ(d, 100ms);
        EXPECT_TRUE(answers.empty()) << "scripted polls left unasked";
    }
}

TEST(ChildStopOutcome, DebugFormAndEndedness) {
    struct Case {
        Outcome outcome;
        std::string debug;
        bool ended;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {Outcome::AlreadyExited{"exit code: 0"}, R"x(AlreadyExited { status: "exit code: 0" })x",
         true},
        {Outcome::Terminated{"exit code: 137, killed by signal 9 (SIGKILL)", std::nullopt},
         R"x(Terminated { status: "exit code: 137, killed by signal 9 (SIGKILL)", initial_inspection_error: None })x",
         true},
        {Outcome::TimedOut{"No child processes (os error 10)"},
         R"x(TimedOut { initial_inspection_error: Some("No child processes (os error 10)") })x",
         false},
        {Outcome::TimedOut{std::nullopt}, R"x(TimedOut { initial_inspection_error: None })x", false},
        {Outcome::Failed{ChildStopMode::Reap, "say \"no\"\\\n", std::nullopt},
         R"x(Failed { stage: Reap, detail: "say \"no\"\\\n", initial_inspection_error: None })x",
         false},
        {Outcome::Failed{ChildStopMode::Terminate, "No such process (os error 3)", "x"},
         R"x(Failed { stage: Terminate, detail: "No such process (os error 3)", initial_inspection_error: Some("x") })x",
         false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome.debug_string(), c.debug);
        EXPECT_EQ(c.outcome.ended(), c.ended) << c.debug;
    }
}

ManagedChild start(std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> overrides = {}) {
    auto child = spawn_managed_child(OZM_TEST_CHILD, args, overrides, false, 0, "test-child");
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
}

TEST(ManagedChildStop, RunningChildIsTerminated) {
    auto child = start({"sleep", "600"});
    EXPECT_EQ(child.process_id, child.process.pid());
    auto polled = poll_child_exit_code(child);
    ASSERT_TRUE(polled);
    EXPECT_FALSE(*polled);

    auto outcome = terminate_and_reap_child(child, 20, 100ms);
    EXPECT_EQ(outcome, Outcome(Outcome::Terminated{"exit code: 137, killed by signal 9 (SIGKILL)",
                                                   std::nullopt}))
        << outcome.debug_string();
    EXPECT_TRUE(outcome.ended());
}

TEST(ManagedChildStop, EndedChildIsLeftAlone) {
    auto child = start({"exit", "5"});
    ASSERT_TRUE(child.process.wait_for(ozm_test::kDeadline).value_or(std::nullopt));
    auto polled = poll_child_exit_code(child);
    ASSERT_TRUE(polled && *polled);
    EXPECT_EQ(**polled, (ChildExitCode{5, "exit code: 5"}));
    EXPECT_EQ(terminate_and_reap_child(child, 20, 100ms),
              Outcome(Outcome::AlreadyExited{"exit code: 5"}));
}

TEST(ManagedChildStop, NoPollsTimesOutAndDroppingTheRecordStillEndsTheChild) {
    auto child = start({"sleep", "600"});
    const auto pid = static_cast<pid_t>(child.process_id);
    auto stat = ozm_test::proc_stat(pid);
    ASSERT_TRUE(stat);
    EXPECT_EQ(terminate_and_reap_child(child, 0, 100ms), Outcome(Outcome::TimedOut{std::nullopt}));
    { auto dropped = std::move(child); }
    EXPECT_TRUE(ozm_test::process_ended(pid, stat->start_time));
}

TEST(ManagedChildStop, ChildReapedElsewhereIsAFailedTermination) {
    auto child = start({"exit", "0"});
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(child.process_id), &status, 0),
              static_cast<pid_t>(child.process_id));
    EXPECT_EQ(terminate_and_reap_child(child, 20, 100ms),
              Outcome(Outcome::Failed{ChildStopMode::Terminate, "No such process (os error 3)",
                                      "No child processes (os error 10)"}));
}

TEST(ManagedChildSpawn, OverridesReachTheChildOnTopOfThisProgramsEnvironment) {
    ozm_test::TempFile env_file("env.txt");
    ::setenv("OZM_MANAGED_INHERITED", "from-parent", 1);
    ::setenv("OZM_MANAGED_REPLACED", "old", 1);
    auto child = start({"env-to", env_file.path()},
                       {{"OZM_MANAGED_REPLACED", "new"}, {"OZMIRA_WORKER_GENERATION", "7"}});
    ::unsetenv("OZM_MANAGED_INHERITED");
    ::unsetenv("OZM_MANAGED_REPLACED");
    auto status = child.process.wait_for(ozm_test::kDeadline);
    ASSERT_TRUE(status && *status && (*status)->code == 0);

    std::ifstream in(env_file.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string env = "\n" + text.str();
    EXPECT_NE(env.find("\nOZM_MANAGED_INHERITED=from-parent\n"), std::string::npos);
    EXPECT_NE(env.find("\nOZM_MANAGED_REPLACED=new\n"), std::string::npos);
    EXPECT_EQ(env.find("OZM_MANAGED_REPLACED=old"), std::string::npos);
    EXPECT_NE(env.find("\nOZMIRA_WORKER_GENERATION=7\n"), std::string::npos);
}

TEST(ManagedChildSpawn, FailuresAreTextsAndStartNothing) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> overrides;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/bin/nats-server",
         {"-c", "nats.conf"},
         {},
         "No such file or directory (os error 2)"},
        {OZM_TEST_CHILD,
         {"exit", std::string("0\0", 2)},
         {},
         "process arguments cannot contain NUL characters"},
        {OZM_TEST_CHILD,
         {"exit", "0"},
         {{"OZMIRA_NATS_URL", std::string("nats\0", 5)}},
         "process environment cannot contain NUL characters"},
    };
    for (const auto& c : cases) {
        auto child = spawn_managed_child(c.program, c.args, c.overrides, true, 0, "label");
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
    }
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1) << "a child was left";
}

}  // namespace
