// The worker program's exit statuses and start-up failures, run for real as a child process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../support/worker_harness.hpp"

namespace {
using namespace tessaro_test;

TEST(WorkerCommandLine, HelpVersionAndInvalidCommandLines) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* stdout_part;
        const char* stderr_part;
    };
    const Case cases[] = {
        {"version", {"--version"}, 0, "tessaro 0.1.0\n", ""},
        {"short version", {"-V"}, 0, "tessaro 0.1.0\n", ""},
        {"help", {"--help"}, 0, "--broker-instance BROKER_INSTANCE", ""},
        {"unknown option", {"--bogus"}, 2, "", "--bogus"},
        {"missing value", {"--tessaro"}, 2, "", "error:"},
        {"option given twice", {"--tessaro", "vkm", "--tessaro", "cqg"}, 2, "", "--tessaro"},
        {"probe without adapter kind", {"--ctp-native-probe"}, 2, "", "--tessaro"},
    };
    for (const Case& c : cases) {
        WorkerRun worker(WorkerOptions{c.args});
        ASSERT_TRUE(worker.started()) << c.name;
        EXPECT_EQ(worker.wait_exit(), c.status) << c.name;
        EXPECT_NE(worker.out().find(c.stdout_part), std::string::npos)
            << c.name << ": " << worker.out();
        EXPECT_NE(worker.err().find(c.stderr_part), std::string::npos)
            << c.name << ": " << worker.err();
        if (c.status == 2) {
            EXPECT_EQ(worker.out(), "") << c.name << ": the parser does not log";
        }
    }
}

TEST(WorkerStartup, FailuresBeforeAnyConnectionEndWithStatusOneAndOneErrorLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<process::EnvironmentVariable> environment;
        const char* config_yaml;  // nullptr: no file
        const char* error_part;
        const char* error_key;  // nullptr: the line carries no error_key
    };
    // An address nothing listens on: none of these runs may try it.
    const process::EnvironmentVariable unreachable{"OZMIRA_NATS_URL", "nats://127.0.0.1:9"};
    // 300,000 plain keys, some 5 MB: parsed, they would hold start-up for seconds.
    std::string many_keys;
    for (int i = 0; i < 300'000; ++i) many_keys += "key" + std::to_string(i) + ": value\n";
    const Case cases[] = {
        {"config.yaml above the size bound",
         {"--tessaro", "vkm"},
         {unreachable},
         many_keys.c_str(),
         "error=configuration error: config.yaml: the file is larger than 65536 bytes",
         nullptr},
        {"malformed config.yaml",
         {"--tessaro", "vkm"},
         {unreachable},
         "nats_url: [unclosed",
         "error=configuration error: ",
         nullptr},
        {"config.yaml with a text for a record",
         {"--tessaro", "vkm"},
         {unreachable},
         "broker_config: plain\n",
         "error=configuration error: invalid type",
         nullptr},
        {"generation that is not a number",
         {"--tessaro", "vkm", "--ctp-native-probe"},
         {unreachable, {"OZMIRA_WORKER_GENERATION", "abc"}},
         nullptr,
         "error=NATS client error: [BW0001]",
         nullptr},
        {"probe for another adapter kind",
         {"--tessaro", "vkm", "--ctp-native-probe"},
         {unreachable},
         nullptr,
         "error=CTP adapter error: [CT0001]",
         "error_key=CT0001.nativeUnavailable"},
    };
    for (const Case& c : cases) {
        TempFolder cwd;
        if (c.config_yaml) std::ofstream(cwd.path() / "config.yaml") << c.config_yaml;
        WorkerRun worker(
            WorkerOptions{c.args, c.environment, TESSARO_PROGRAM, cwd.path().string()});
        ASSERT_TRUE(worker.started()) << c.name;
        EXPECT_EQ(worker.wait_exit(), 1) << c.name;
        const std::string out = worker.out();
        EXPECT_NE(out.find("ERROR tessaro terminated with error"), std::string::npos)
            << c.name << ": " << out;
        EXPECT_NE(out.find(c.error_part), std::string::npos) << c.name << ": " << out;
        if (c.error_key) {
            EXPECT_NE(out.find(c.error_key), std::string::npos) << c.name << ": " << out;
        } else {
            EXPECT_EQ(out.find("error_key="), std::string::npos) << c.name << ": " << out;
        }
        EXPECT_EQ(out.find("starting tessaro"), std::string::npos)
            << c.name << ": no connection is attempted";
    }
}

TEST(WorkerStartup, AnUnreachableServerEndsTheRunAfterTheConnectAttempts) {
    const std::uint16_t port = ozmira_shared::testing::free_loopback_port();
    WorkerRun worker(WorkerOptions{
        {"--tessaro", "vkm"}, {{"OZMIRA_NATS_URL", "nats://127.0.0.1:" + std::to_string(port)}}});
    ASSERT_TRUE(worker.started());
    EXPECT_EQ(worker.wait_exit(60s), 1);
    const std::string out = worker.out();
    EXPECT_NE(out.find("starting tessaro"), std::string::npos) << out;
    EXPECT_EQ(out.find("connected to NATS"), std::string::npos) << out;
    EXPECT_NE(out.find("error=NATS client error: [NT0003]"), std::string::npos) << out;
}

TEST(WorkerStartup, AConfigurationOfAliasesIsRefusedWithoutExpandingIt) {
    // Some 300 bytes that expand to nine to the ninth values: nine levels of nine aliases each.
    std::string yaml = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int level = 1; level <= 9; ++level) {
        yaml += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i) yaml += (i == 0 ? "*a" : ", *a") + std::to_string(level - 1);
        yaml += "]\n";
    }
    TempFolder cwd;
    std::ofstream(cwd.path() / "config.yaml") << yaml;
    // Capped at 2 GiB of data, so that a worker that expands the file fails here instead of
    // taking the machine's memory.
    WorkerRun worker(WorkerOptions{
        {"-c", "ulimit -d 2097152 && exec \"$0\" \"$@\"", TESSARO_PROGRAM, "--tessaro", "vkm"},
        {{"OZMIRA_NATS_URL", "nats://127.0.0.1:9"}},
        "/bin/sh",
        cwd.path().string()});
    ASSERT_TRUE(worker.started());
    EXPECT_EQ(worker.wait_exit(), 1);
    const std::string out = worker.out();
    EXPECT_NE(out.find("error=configuration error: config.yaml: line 2: aliases (*name) are not "
                       "supported"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("starting tessaro"), std::string::npos) << out;
}

TEST(WorkerStartup, ATerminationSignalEndsTheWaitForTheServer) {
    // A server that takes the connection and never says a word: every connect attempt waits out
    // its whole time-out.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "nats://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    for (const int signal : {SIGTERM, SIGINT}) {
        WorkerRun worker(WorkerOptions{{"--tessaro", "vkm"}, {{"OZMIRA_NATS_URL", url}}});
        ASSERT_TRUE(worker.started());
        ASSERT_TRUE(worker.output_contains("starting tessaro")) << worker.out();
        worker.signal(signal);
        // The connect attempts alone would take some 40 seconds.
        EXPECT_EQ(worker.wait_exit(), 0) << worker.out();
        const std::string out = worker.out();
        EXPECT_NE(out.find("INFO tessaro received shutdown signal during start-up"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("connected to NATS"), std::string::npos) << out;
        EXPECT_EQ(out.find("terminated with error"), std::string::npos) << out;
    }
    ::close(silent);
}

// A configuration file that is slow to read (here a named pipe that a writer holds open and never
// writes to): the termination signal still ends the start-up at once.
TEST(WorkerStartup, ATerminationSignalEndsTheLoadOfTheConfiguration) {
    for (const int signal : {SIGTERM, SIGINT}) {
        TempFolder cwd;
        const fs::path pipe = cwd.path() / "config.yaml";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        WorkerRun worker(WorkerOptions{{"--tessaro", "vkm"},
                                       {{"OZMIRA_NATS_URL", "nats://127.0.0.1:9"}},
                                       TESSARO_PROGRAM,
                                       cwd.path().string()});
        ASSERT_TRUE(worker.started());
        // A writer can open the pipe without waiting only once the worker has opened it to read.
        int writer = -1;
        ASSERT_TRUE(eventually([&] {
            writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        })) << worker.out();
        worker.signal(signal);
        const auto status = worker.wait_exit();
        ::close(writer);
        EXPECT_EQ(status, 0) << worker.out();
        const std::string out = worker.out();
        EXPECT_NE(out.find("INFO tessaro received shutdown signal during start-up"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("starting tessaro"), std::string::npos) << out;
    }
}

TEST(WorkerStartup, TheStartLineShowsTheServerWithoutCredentials) {
    WorkerRun worker(WorkerOptions{{"--tessaro", "vkm"},
                                   {{"OZMIRA_NATS_URL", "nats://someone:secret@127.0.0.1:9"},
                                    {"OZMIRA_NATS_TOKEN", "run-secret"}}});
    ASSERT_TRUE(worker.started());
    ASSERT_TRUE(worker.output_contains("starting tessaro"));
    worker.signal(SIGKILL);
    const std::string out = worker.out();
    EXPECT_NE(out.find("nats_url=nats://***@127.0.0.1:9"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

}  // namespace
