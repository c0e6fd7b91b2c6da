/*
 * Starts real helper programs through the process layer and checks what the operating system then
 * shows: exit status, streams, environment, groups and reaping. A test builds a spec, usually with
 * child_spec, hands it to spawn, and gets either a child handle or an error naming the step that
 * failed. Pipe ends are taken from the handle, read to their end, and then the child is waited
 * for. Pids, groups, descriptors and zombies are checked with direct system calls or /proc, so the
 * handle's own word is not the only evidence. Several tests change state of the whole test
 * program, such as its environment or descriptors 0 to 2, and put it back before they assert.
 */
#include "ozmira_shared/platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.hpp"

namespace {

namespace process = ozmira_shared::platform::process;
using namespace std::chrono_literals;
using ozm_test::child_spec;
using ozm_test::kDeadline;
using ozm_test::read_all;
using ozm_test::read_line;

// Waits up to kDeadline and gives the status. A failed spawn or a missed deadline is recorded as a
// test failure and yields a default status, so callers can compare the result without checking for
// errors first.
process::ExitStatus run_to_end(const process::ProcessSpec& spec) {
    auto child = process::spawn(spec);
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return {};
    auto status = child->wait_for(kDeadline);
    EXPECT_TRUE(status && *status) << "child did not end";
    // The result has two layers: the outer one is empty when waiting itself failed, the inner one
    // when the child was still running at the deadline.
    return status && *status ? **status : process::ExitStatus{};
}

// Runs the helper with stdout on a pipe and returns what it wrote.
std::string output_of(process::ProcessSpec spec) {
    // The spec is a copy, so a caller can run its own spec again with its output setting
    // unchanged.
    spec.standard_output = process::Stdio::pipe();
    auto child = process::spawn(spec);
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return {};
    auto out = child->take_stdout();
    // Reading to end of file comes before waiting. A child that fills the pipe blocks until
    // someone reads, so waiting first could last until the deadline.
    std::string text = read_all(out.get());
    // value_or folds a failed wait into the same empty value as a missed deadline, so one check
    // covers both.
    EXPECT_TRUE(child->wait_for(kDeadline).value_or(std::nullopt));
    return text;
}

// A fresh directory for one test, deleted with all its contents when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // and not a literal.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ozm-process-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child ended by a signal reports 128 plus the signal number as its code, for example 128 + 9 =
// 137 for SIGKILL, and also carries the signal itself. The separate field is what tells it from a
// child that exits with 137 on its own.
TEST(ProcessExitStatus, CodesAndTextsForExitsAndSignals) {
    struct Case {
        std::vector<std::string> args;
        process::ExitStatus status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"exit", "0"}, {0, std::nullopt}, "exit code: 0"},
        {{"exit", "3"}, {3, std::nullopt}, "exit code: 3"},
        {{"exit", "255"}, {255, std::nullopt}, "exit code: 255"},
        {{"signal", "9"}, {137, 9}, "exit code: 137, killed by signal 9 (SIGKILL)"},
        {{"signal", "15"}, {143, 15}, "exit code: 143, killed by signal 15 (SIGTERM)"},
        {{"signal", "11"}, {139, 11}, "exit code: 139, killed by signal 11 (SIGSEGV)"},
        {{"signal", "6"}, {134, 6}, "exit code: 134, killed by signal 6 (SIGABRT)"},
        {{"signal", "1"}, {129, 1}, "exit code: 129, killed by signal 1 (SIGHUP)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto status = run_to_end(child_spec(c.args));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(status.to_string(), c.text);
        // Only the row with exit 0 counts as success; a signal death never does.
        EXPECT_EQ(status.success(), c.args[1] == "0" && c.args[0] == "exit");
    }
}

TEST(ProcessExitStatus, SignalNames) {
    EXPECT_EQ(process::signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(process::signal_name(SIGPIPE), "SIGPIPE");
    // The first real-time signal is a value the C library supplies at run time, so these names are
    // built as an offset from it. A number outside the signal range, such as 200, falls back to
    // its plain figure.
    EXPECT_EQ(process::signal_name(SIGRTMIN), "SIGRTMIN");
    EXPECT_EQ(process::signal_name(SIGRTMIN + 3), "SIGRTMIN+3");
    EXPECT_EQ(process::signal_name(200), "signal 200");
}

TEST(ProcessErrorText, SystemMessageWithOsErrorNumber) {
    EXPECT_EQ(process::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(process::os_error_text(ESRCH), "No such process (os error 3)");
    // An error made from an errno value keeps the number beside the text, so callers can test for
    // EACCES without parsing the message.
    EXPECT_EQ(process::ProcessError::from_errno(EACCES),
              (process::ProcessError{"Permission denied (os error 13)", EACCES}));
}

TEST(ProcessChild, PollsWithoutBlockingKillsAndCachesTheStatus) {
    auto child = process::spawn(child_spec({"sleep", "600"}));
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_GT(child->pid(), 0U);
    EXPECT_EQ(child->process_group(), child->pid());
    // Asks the kernel, since the handle's own process_group could agree with its pid without the
    // group existing.
    EXPECT_EQ(::getpgid(static_cast<pid_t>(child->pid())), static_cast<pid_t>(child->pid()));

    // A successful poll with an empty inner value means the child is still running; that is not an
    // error.
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    // Running out of time is reported like a poll of a running child: success with no status.
    auto still = child->wait_for(20ms);
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still);

    ASSERT_TRUE(child->kill());
    auto ended = child->wait_for(kDeadline);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ(**ended, (process::ExitStatus{137, SIGKILL}));
    // The ended child stays ours until the handle goes: polls repeat the status and a second
    // kill is harmless.
    EXPECT_EQ(*child->try_wait(), *ended);
    EXPECT_TRUE(child->kill());
}

// Three threads wait on one handle while the main thread kills the child. The kill may land before
// or during a wait, and either order must lead to the SIGKILL status.
TEST(ProcessChild, ThreadsMayPollAndKillOneChildTogether) {
    auto child = process::spawn(child_spec({"sleep", "600"}));
    ASSERT_TRUE(child) << child.error().message;
    std::atomic<bool> saw_end{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            auto status = child->wait_for(kDeadline);
            if (status && *status && (*status)->signal == SIGKILL) saw_end = true;
        });
    }
    ASSERT_TRUE(child->kill());
    // The threads use child and saw_end by reference, so they must be finished before the flag is
    // read and the handle is destroyed.
    for (auto& t : waiters) t.join();
    EXPECT_TRUE(saw_end);
}

// Each child gets an exit code of its own, so a status delivered to the wrong handle shows up as a
// wrong code.
TEST(ProcessSpawn, ConcurrentSpawnsFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 6;
    std::atomic<int> correct{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the other captures outlive
        // the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Since i stays below 10 the codes never collide: thread 2, round 5 gives 25. The
                // largest is 35, well within the 0 to 255 an exit code can hold.
                int code = t * 10 + i;
                auto child = process::spawn(child_spec({"exit", std::to_string(code)}));
                // A failed spawn is just not counted, and the total of 24 expected at the end
                // exposes it.
                if (!child) continue;
                auto status = child->wait_for(kDeadline);
                if (status && *status && (*status)->code == code) ++correct;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(correct.load(), kThreads * kEach);
}

// The helper prints one argument per line, so an empty argument must appear as a blank line and
// none of the samples may contain a line feed.
TEST(ProcessSpawn, ArgumentsArriveVerbatim) {
    const std::vector<std::string> args = {"plain",         "with space", "",   "\"quoted\"",
                                           "back\\slash\\", "tab\there",  "-c", "ünïcødé"};
    // The first argument selects what the helper does and is not echoed, so it is left out of the
    // expected text.
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), args.begin(), args.end());
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(output_of(child_spec(all)), expected);
}

// Builds the spec by hand because child_spec would set the helper's path; a name without a slash
// has to be looked up on PATH.
TEST(ProcessSpawn, BareProgramNamesAreFoundOnPath) {
    process::ProcessSpec spec;
    spec.program = "true";
    EXPECT_EQ(run_to_end(spec).code, 0);
}

TEST(ProcessSpawn, EnvironmentAdditionsReplaceInPlaceOrAppend) {
    ::setenv("OZM_TEST_INHERITED", "old", 1);
    ::setenv("OZM_TEST_KEPT", "kept", 1);
    auto spec = child_spec({"env"});
    spec.environment = {{"OZM_TEST_INHERITED", "new"}, {"OZM_TEST_ADDED", "a=b"}};
    // The child has started and its output has been read to the end when this returns, so the
    // variables can be unset right after it.
    std::string env = output_of(spec);
    ::unsetenv("OZM_TEST_INHERITED");
    ::unsetenv("OZM_TEST_KEPT");

    // The line feeds on both sides tie the match to a whole line, so neither a longer name ending
    // in this one nor a longer value can satisfy it.
    EXPECT_NE(env.find("\nOZM_TEST_INHERITED=new\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("OZM_TEST_INHERITED=old"), std::string::npos);
    EXPECT_NE(env.find("OZM_TEST_KEPT=kept\n"), std::string::npos);
    // The value contains an equals sign itself and must arrive whole: only the first one separates
    // name from value.
    EXPECT_NE(env.find("OZM_TEST_ADDED=a=b\n"), std::string::npos);
    // Names are case-sensitive here: a differently cased name is a variable of its own.
    spec.environment = {{"ozm_test_kept", "lower"}};
    ::setenv("OZM_TEST_KEPT", "upper", 1);
    env = output_of(spec);
    ::unsetenv("OZM_TEST_KEPT");
    EXPECT_NE(env.find("OZM_TEST_KEPT=upper\n"), std::string::npos);
    EXPECT_NE(env.find("ozm_test_kept=lower\n"), std::string::npos);
}

TEST(ProcessSpawn, ClearedEnvironmentHoldsOnlyTheGivenVariables) {
    auto spec = child_spec({"env"});
    spec.clear_environment = true;
    spec.environment = {{"ONLY", "1"}, {"SECOND", "two words"}};
    // Comparing the whole output shows that nothing inherited slips in and that the variables keep
    // the order they were given in.
    EXPECT_EQ(output_of(spec), "ONLY=1\nSECOND=two words\n");
}

TEST(ProcessSpawn, WorkingDirectory) {
    TempDir dir;
    auto spec = child_spec({"pwd"});
    spec.working_directory = dir.path().string();
    // The temporary directory may be reached through a symbolic link, while the child reports the
    // resolved path, so the expected path is resolved too.
    EXPECT_EQ(output_of(spec), std::filesystem::canonical(dir.path()).string() + "\n");

    // A relative program path still means this program's working directory.
    spec.program =
        (std::filesystem::path(".") / std::filesystem::relative(OZM_TEST_CHILD)).string();
    // Checks the setup: with an absolute path the next expectation would hold without testing how
    // relative program paths are resolved.
    ASSERT_NE(spec.program.front(), '/');
    EXPECT_EQ(output_of(spec), std::filesystem::canonical(dir.path()).string() + "\n");
}

// First sends text through all three pipes of one child, then uses a second child that writes only
// to standard error, to show that the two output streams are not mixed.
TEST(ProcessStdio, PipesCarryInputOutputAndErrorSeparately) {
    auto spec = child_spec({"cat"});
    spec.standard_input = process::Stdio::pipe();
    spec.standard_output = process::Stdio::pipe();
    spec.standard_error = process::Stdio::pipe();
    auto child = process::spawn(spec);
    ASSERT_TRUE(child) << child.error().message;
    auto in = child->take_stdin();
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    ASSERT_TRUE(in && out && err);
    EXPECT_FALSE(child->take_stdout()) << "a pipe end is handed out once";
    const std::string text = "first line\nsecond\n";
    // The 18 bytes fit in a pipe's buffer, so the write completes even if the child has not begun
    // to read.
    ASSERT_EQ(::write(in.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    in.reset();  // end of input lets cat finish
    EXPECT_EQ(read_all(out.get()), text);
    EXPECT_EQ(read_all(err.get()), "");
    EXPECT_EQ((*child->wait_for(kDeadline))->code, 0);

    auto errspec = child_spec({"stderr", "to the error stream"});
    errspec.standard_output = process::Stdio::pipe();
    errspec.standard_error = process::Stdio::pipe();
    auto writer = process::spawn(errspec);
    ASSERT_TRUE(writer);
    auto writer_out = writer->take_stdout();
    auto writer_err = writer->take_stderr();
    // Standard error is read first here, which cannot stall because this helper writes nothing to
    // standard output.
    EXPECT_EQ(read_all(writer_err.get()), "to the error stream");
    EXPECT_EQ(read_all(writer_out.get()), "");
}

TEST(ProcessStdio, FilesAndNull) {
    TempDir dir;
    const auto input = dir.path() / "input.txt";
    const auto output = dir.path() / "output.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // child opens the file.
    std::ofstream(input) << "from a file\n";

    auto spec = child_spec({"cat"});
    spec.standard_input = process::Stdio::file(input.string());
    spec.standard_output = process::Stdio::file(output.string());
    EXPECT_EQ(run_to_end(spec).code, 0);
    // The first run created the file; this one must add to it, which is why the text is expected
    // twice below.
    spec.standard_output = process::Stdio::file(output.string(), /*append=*/true);
    EXPECT_EQ(run_to_end(spec).code, 0);
    std::ifstream in(output);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "from a file\nfrom a file\n");
    // A file created for output is the user's alone: it may hold a child's diagnostics.
    EXPECT_EQ(std::filesystem::status(output).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Truncates unless appending.
    spec.standard_output = process::Stdio::file(output.string());
    // Null input ends at once and cat writes nothing, so a size of zero can only come from the
    // file being emptied when it was opened.
    spec.standard_input = process::Stdio::null();
    EXPECT_EQ(run_to_end(spec).code, 0);
    EXPECT_EQ(std::filesystem::file_size(output), 0U);
}

TEST(ProcessStdio, PipesWorkWhenThisProgramHasNoStandardStreamsOpen) {
    // A program started without standard streams gets descriptors 0 to 2 for its own pipes; the
    // child must still find each pipe on the right stream.
    int saved[3];
    // The copies are placed at 10 or above, clear of the slots about to be freed, and marked
    // close-on-exec so the child does not get them. A stream that was not open gives -1 and is
    // skipped when restoring.
    for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);

    auto spec = child_spec({"cat"});
    spec.standard_input = process::Stdio::pipe();
    spec.standard_output = process::Stdio::pipe();
    spec.standard_error = process::Stdio::pipe();
    auto child = process::spawn(spec);
    // Our pipe ends sit on 0 to 2 now: move them aside before the streams come back.
    auto lift = [](process::UniqueFd fd) {
        // Duplicates to 10 or above; the parameter then closes the low original as the lambda
        // returns. An empty descriptor stays empty.
        return process::UniqueFd(fd ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10) : -1);
    };
    process::UniqueFd in, out, err;
    // A plain test instead of an assertion: an assertion would leave the function while the
    // standard streams are still closed, and its message would have nowhere to go.
    if (child) {
        in = lift(child->take_stdin());
        out = lift(child->take_stdout());
        err = lift(child->take_stderr());
    }
    for (int fd = 0; fd < 3; ++fd) {
        // dup2 does not copy the close-on-exec mark, so the restored streams can be inherited by
        // later children as before.
        if (saved[fd] >= 0) ::dup2(saved[fd], fd);
        if (saved[fd] >= 0) ::close(saved[fd]);
    }
    // The streams are back, so a failure can now be reported.
    ASSERT_TRUE(child) << child.error().message;
    // A child without its stdin would make this write raise SIGPIPE: report it, don't die of it.
    {
        ozm_test::IgnoredSignal no_sigpipe(SIGPIPE);
        EXPECT_EQ(::write(in.get(), "echo", 4), 4);
    }
    in.reset();
    EXPECT_EQ(read_all(out.get()), "echo");
    EXPECT_EQ(read_all(err.get()), "");
    EXPECT_EQ((*child->wait_for(kDeadline))->code, 0);
}

TEST(ProcessStdio, FailuresAreReportedWhenThisProgramHasNoStandardStreamsOpen) {
    // Here the spawn's own report channel lands on a standard descriptor that the child then
    // points at /dev/null; the failure must still come back as a failure.
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);

    auto spec = child_spec({"exit", "0"});
    // Replaces the null input set by child_spec, so the child is asked to keep descriptor 0 as it
    // finds it.
    spec.standard_input = process::Stdio::inherit();
    spec.standard_error = process::Stdio::null();
    spec.working_directory = "/nonexistent/ozm-working-directory";
    auto child = process::spawn(spec);

    // Restores the streams before any assertion, as in the previous test.
    for (int fd = 0; fd < 3; ++fd) {
        if (saved[fd] >= 0) ::dup2(saved[fd], fd);
        if (saved[fd] >= 0) ::close(saved[fd]);
    }
    ASSERT_FALSE(child);
    // The step shows that the failure came from changing directory and not from setting up the
    // streams or starting the program.
    EXPECT_EQ(child.error().step, process::SpawnStep::WorkingDirectory);
    EXPECT_EQ(child.error().os_errno, ENOENT);
}

TEST(ProcessStdio, ChildSeesNoInheritedDescriptorBeyondStdio) {
    // Descriptors opened the careless way, without close-on-exec, must still not leak.
    int leaky_file = ::open("/dev/null", O_RDONLY);
    int leaky_pipe[2];
    ASSERT_GE(leaky_file, 0);
    ASSERT_EQ(::pipe(leaky_pipe), 0);

    auto spec = child_spec({"fds"});
    // Together with the null input from child_spec and the pipe from output_of, this fixes all
    // three streams, so the expected list does not depend on how the tests were started.
    spec.standard_error = process::Stdio::null();
    EXPECT_EQ(output_of(spec), "0 1 2 \n");

    ::close(leaky_file);
    ::close(leaky_pipe[0]);
    ::close(leaky_pipe[1]);
}

TEST(ProcessStdio, ChildStartsWithDefaultSignalDispositions) {
    // This program ignores SIGTERM; the child must not inherit that, or a polite stop could
    // never end it.
    auto child = [] {
        // An ignored signal stays ignored across exec, unlike one with a handler, which goes back
        // to its default. The guard covers only the spawn and ends with the lambda.
        ozm_test::IgnoredSignal no_sigterm(SIGTERM);
        return process::spawn(child_spec({"ready-sleep"}));
    }();
    ASSERT_TRUE(child);
    // Sends SIGTERM directly, because the handle's kill uses SIGKILL, which cannot be ignored and
    // would prove nothing here.
    ASSERT_EQ(::kill(static_cast<pid_t>(child->pid()), SIGTERM), 0);
    auto status = child->wait_for(kDeadline);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->signal, SIGTERM);
}

TEST(ProcessSpawn, FailuresNameTheStepAndLeaveNothingBehind) {
    TempDir dir;
    const auto not_executable = dir.path() / "plain.txt";
    std::ofstream(not_executable) << "not a program\n";

    struct Case {
        std::string name;
        process::ProcessSpec spec;
        process::SpawnError expected;
    };
    // Starts from a spec that works and changes one thing, so the expected error can only stem
    // from that change.
    auto with = [](auto change) {
        auto spec = child_spec({"exit", "0"});
        change(spec);
        return spec;
    };
    const auto os = [](process::SpawnStep step, int e) {
        return process::SpawnError{step, process::os_error_text(e), e};
    };
    const std::vector<Case> cases = {
        {"missing program", with([&](auto& s) { s.program = (dir.path() / "absent").string(); }),
         os(process::SpawnStep::Exec, ENOENT)},
        {"bare name not on PATH", with([](auto& s) { s.program = "ozm-no-such-program"; }),
         os(process::SpawnStep::Exec, ENOENT)},
        {"empty program", with([](auto& s) { s.program = ""; }),
         os(process::SpawnStep::Exec, ENOENT)},
        {"not executable", with([&](auto& s) { s.program = not_executable.string(); }),
         os(process::SpawnStep::Exec, EACCES)},
        {"a directory", with([&](auto& s) { s.program = dir.path().string(); }),
         os(process::SpawnStep::Exec, EACCES)},
        {"missing working directory",
         with([&](auto& s) { s.working_directory = (dir.path() / "absent").string(); }),
         os(process::SpawnStep::WorkingDirectory, ENOENT)},
        {"output file in a missing folder", with([&](auto& s) {
             // A missing output file would simply be created; it is the missing folder that makes
             // opening it fail.
             s.standard_output = process::Stdio::file((dir.path() / "no/such/file").string());
         }),
         os(process::SpawnStep::Stdio, ENOENT)},
        {"NUL in an argument",
         with([](auto& s) { s.args.push_back(std::string("a\0b", 3)); }),
         {process::SpawnStep::Prepare, "process arguments cannot contain NUL characters", 0}},
        {"NUL in the program",
         with([](auto& s) { s.program += std::string(1, '\0'); }),
         {process::SpawnStep::Prepare, "process arguments cannot contain NUL characters", 0}},
        {"NUL in an environment value",
         with([](auto& s) {
             // The explicit length of 3 keeps the text past the NUL, where a bare literal would be
             // cut after the first character. The expected message names neither the variable nor
             // its value.
             s.environment = {{"SECRET", std::string("x\0y", 3)}};
         }),
         {process::SpawnStep::Prepare, "process environment cannot contain NUL characters", 0}},
        {"NUL in an environment name",
         with([](auto& s) {
             s.environment = {{std::string("A\0B", 3), "v"}};
         }),
         {process::SpawnStep::Prepare, "process environment cannot contain NUL characters", 0}},
    };

    // Taken after the table is built, so only the spawns can change the count.
    const int descriptors_before = ozm_test::open_descriptor_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = process::spawn(c.spec);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.expected);
    }
    EXPECT_EQ(ozm_test::open_descriptor_count(), descriptors_before);
    // Every child that did start (and failed before exec) has been reaped.
    siginfo_t info{};
    // Looks for a child of this program without reaping it. Running or ended, one would make the
    // call return 0; -1 with ECHILD means there is none. This covers the whole program, so it
    // relies on earlier tests having left no children either.
    EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessSpawn, SecretsInTheEnvironmentStayOutOfErrorTexts) {
    auto spec = child_spec({"exit", "0"});
    spec.program = "/nonexistent/ozm-program";
    spec.environment = {{"OZMIRA_NATS_TOKEN", "s3cret-token"}};
    auto child = process::spawn(spec);
    ASSERT_FALSE(child);
    // Searches for a fragment, so a shortened or partly quoted value would be caught too.
    EXPECT_EQ(child.error().message.find("s3cret"), std::string::npos);
}

TEST(ProcessGroup, DestroyingTheHandleKillsGrandchildrenToo) {
    auto spec = child_spec({"grandchild"});
    spec.standard_output = process::Stdio::pipe();
    auto child = process::spawn(spec);
    ASSERT_TRUE(child) << child.error().message;
    auto out = child->take_stdout();
    // The helper's first line of output is the pid of the process it started.
    const pid_t grandchild = std::stoi(read_line(out.get()));
    const pid_t pid = static_cast<pid_t>(child->pid());
    // Start times are recorded while both processes are alive; afterwards they tell these
    // processes from later ones with the same pid.
    auto grandchild_stat = ozm_test::proc_stat(grandchild);
    auto child_stat = ozm_test::proc_stat(pid);
    ASSERT_TRUE(grandchild_stat && child_stat);
    EXPECT_EQ(::getpgid(grandchild), pid) << "the grandchild shares the child's group";

    { auto doomed = std::move(*child); }

    // The grandchild is not a child of this program and cannot be waited for, so its end is
    // watched through /proc.
    EXPECT_TRUE(ozm_test::wait_until_ended(grandchild, grandchild_stat->start_time));
    // The child itself is reaped, not left a zombie.
    auto after = ozm_test::proc_stat(pid);
    // process_ended would also accept a zombie, so this demands that the entry is gone or belongs
    // to a later process.
    EXPECT_TRUE(!after || after->start_time != child_stat->start_time);
}

TEST(ProcessGroup, MoveAssignmentEndsTheReplacedChild) {
    auto first = process::spawn(child_spec({"sleep", "600"}));
    auto second = process::spawn(child_spec({"sleep", "600"}));
    ASSERT_TRUE(first && second);
    const pid_t first_pid = static_cast<pid_t>(first->pid());
    auto first_stat = ozm_test::proc_stat(first_pid);
    ASSERT_TRUE(first_stat);
    *first = std::move(*second);
    // Checked once without polling: the assignment must have ended the old child by the time it
    // returns.
    EXPECT_TRUE(ozm_test::process_ended(first_pid, first_stat->start_time));
    // The handle now stands for the second child, which is still running, so the poll succeeds
    // with no status.
    EXPECT_FALSE(*first->try_wait());
}

TEST(ProcessParentDeath, ChildDiesWhenItsParentIsKilled) {
    process::ProcessSpec spec;
    spec.program = OZM_TEST_PARENT;
    spec.args = {OZM_TEST_CHILD};
    spec.standard_input = process::Stdio::null();
    spec.standard_output = process::Stdio::pipe();
    auto parent = process::spawn(spec);
    ASSERT_TRUE(parent) << parent.error().message;
    auto out = parent->take_stdout();
    const std::string line = read_line(out.get());
    ASSERT_FALSE(line.empty()) << "the helper parent could not start its child";
    const pid_t child = std::stoi(line);
    auto child_stat = ozm_test::proc_stat(child);
    ASSERT_TRUE(child_stat);
    // The child must be running before its parent is killed, or the final check would pass without
    // showing anything.
    ASSERT_NE(child_stat->state, 'Z');

    // Only the parent: its child is in a group of its own and must die by the kernel's hand.
    ASSERT_EQ(::kill(static_cast<pid_t>(parent->pid()), SIGKILL), 0);
    auto parent_status = parent->wait_for(kDeadline);
    ASSERT_TRUE(parent_status && *parent_status);
    EXPECT_EQ((*parent_status)->signal, SIGKILL);

    EXPECT_TRUE(ozm_test::wait_until_ended(child, child_stat->start_time));
}

TEST(ProcessReaping, OtherChildrenOfThisProgramAreLeftToTheirOwner) {
    // Another part of the program (the web view) starts and reaps its own processes.
    pid_t foreign = ::fork();
    ASSERT_GE(foreign, 0);
    // _exit skips exit handlers and buffered output inherited from the test program, which would
    // otherwise run or be written a second time.
    if (foreign == 0) ::_exit(7);

    {
        auto child = process::spawn(child_spec({"exit", "1"}));
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->wait_for(kDeadline).value_or(std::nullopt));
        // The first child is reaped by waiting, this one by killing it and letting its handle go;
        // neither way may collect the foreign process.
        auto running = process::spawn(child_spec({"sleep", "600"}));
        ASSERT_TRUE(running);
        ASSERT_TRUE(running->kill());
    }

    int status = 0;
    // This wait would fail with ECHILD if anything above had reaped children it did not start.
    ASSERT_EQ(::waitpid(foreign, &status, 0), foreign);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcessReaping, ChildReapedBehindTheHandlesBackIsReportedNotGuessed) {
    auto child = process::spawn(child_spec({"exit", "4"}));
    ASSERT_TRUE(child);
    int status = 0;
    // Collects the status directly, so the kernel has none left for the handle.
    ASSERT_EQ(::waitpid(static_cast<pid_t>(child->pid()), &status, 0),
              static_cast<pid_t>(child->pid()));

    auto polled = child->try_wait();
    ASSERT_FALSE(polled);
    // The lost status is reported as an error; an invented exit code would look like a real
    // result.
    EXPECT_EQ(polled.error().os_errno, ECHILD);
    // Its group id is no longer reserved for us, so nothing is signalled.
    auto killed = child->kill();
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error(), process::ProcessError::from_errno(ESRCH));
}

}  // namespace
