// The program's context built on its own thread, seen from outside the process: a builder that
// fails ends the program with exit code 101 after one line on standard error, before it has
// written anything to standard output or started anything; the same program with its own entry
// goes on to the Login window.
#include <gtest/gtest.h>
#include <signal.h>

#include "program_runner.hpp"

using namespace ozmira_desktop_test;

TEST(ContextFailure, ABuilderFailureIsOneLineOnStandardErrorAndExitCode101) {
    ProgramRun failing;
    failing.program = OZM_CONTEXT_FAILURE_PROGRAM;
    ASSERT_TRUE(failing.start({{"OZM_CONTEXT_ENTRY", "failing"}}));
    const auto status = failing.process->wait_exit(60s);
    ASSERT_TRUE(status) << failing.process->out() << failing.process->err();
    EXPECT_EQ(status->code, 101) << status->to_string();
    EXPECT_FALSE(status->signal);
    EXPECT_EQ(failing.process->err(),
              "the application context failed during creation: the version \"0.3.x\" does not "
              "parse\n");
    EXPECT_EQ(failing.process->out(), "");
    // Nothing was started: no folder of the program's was made in its home.
    EXPECT_FALSE(std::filesystem::exists(failing.data_folder()));

    ProgramRun own;
    own.program = OZM_CONTEXT_FAILURE_PROGRAM;
    ASSERT_TRUE(own.start());
    EXPECT_TRUE(own.wait_ready()) << own.process->out() << own.process->err();
    EXPECT_TRUE(own.attach_url("login")) << own.process->out();
    own.process->signal(SIGTERM);
    const auto ended = own.process->wait_exit(60s);
    ASSERT_TRUE(ended) << own.process->out();
    EXPECT_EQ(ended->code, 0) << ended->to_string();
}
