// The offline native probe, run for real: the worker program copied into an installation layout
// with the CTP bridge stand-in beside it.
#include <gtest/gtest.h>

#include "../support/worker_harness.hpp"

namespace {
using namespace tessaro_test;

// An installation: the program at `program`, the bridge (when present) in `bridge_dir`.
struct Installation {
    // The program, the bridge and the call log have their paths under this folder, so an
    // Installation has to stay alive while a worker started from it runs. The tests declare the
    // worker after it, and so the worker is destroyed first.
    TempFolder root;
    fs::path program;
    fs::path calls;

    // Both folders are relative to the root: "app/workers" puts the program at
    // root/app/workers/tessaro. Passing nullopt for the bridge leaves its folder uncreated. The
    // file calls take no error_code, so a failed copy throws instead of letting a half-built
    // layout be probed.
    Installation(const fs::path& program_dir, std::optional<fs::path> bridge_dir) {
        program = root.path() / program_dir / "tessaro";
        // copy_file does not create missing parent folders, so this has to come before the copy.
        fs::create_directories(program.parent_path());
        fs::copy_file(TESSARO_PROGRAM, program);
        if (bridge_dir) {
            fs::create_directories(root.path() / *bridge_dir);
            fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN,
                          root.path() / *bridge_dir / "libozmira_ctp_bridge.so");
        }
        // This only names the log. probe() hands the path to the worker through the environment,
        // and the test reads the file after the worker has exited.
        calls = root.path() / "bridge-calls.txt";
    }

    std::unique_ptr<WorkerRun> probe(
        std::vector<process::EnvironmentVariable> environment = {}) const {
        environment.push_back({"OZMIRA_CTP_STAND_IN_CALLS", calls.string()});
        // No server runs: the probe must not need one.
        environment.push_back({"OZMIRA_NATS_URL", "nats://127.0.0.1:9"});
        // The copied program is started, not TESSARO_PROGRAM, because the outcome depends on which
        // folders surround the running program.
        return std::make_unique<WorkerRun>(WorkerOptions{
            {"--tessaro", "ctp", "--ctp-native-probe"}, std::move(environment), program.string()});
    }
};

TEST(CtpNativeProbe, CreatesAndReleasesBothApiObjectsWithoutInitOrLogin) {
    struct Layout {
        const char* name;
        fs::path program_dir;
        fs::path bridge_dir;
    };
    // In the first layout the bridge folder is a sibling of the program's folder; in the second it
    // lies below it, under resources/bin/ctp. Both must give the same output.
    const Layout layouts[] = {
        {"beside a workers folder", "app/workers", "app/ctp"},
        {"anywhere else", "app/bin", "app/bin/resources/bin/ctp"},
    };
    for (const Layout& layout : layouts) {
        Installation installation(layout.program_dir, layout.bridge_dir);
        auto worker = installation.probe();
        EXPECT_EQ(worker->wait_exit(), 0) << layout.name << ": " << worker->out();
        // The output is read again after wait_exit, so the searches below see what the worker
        // wrote up to its end.
        const std::string out = worker->out();
        const auto created = out.find(
            "INFO ctp_native_probe{adapter_type=ctp}: CTP native probe created both API objects "
            "without Init or login "
            "trader_version=v6.7.13_stand-in md_version=6.7.13_stand-in");
        const auto released = out.find(
            "INFO ctp_native_probe{adapter_type=ctp}: CTP native probe released both API objects");
        EXPECT_NE(created, std::string::npos) << layout.name << ": " << out;
        EXPECT_NE(released, std::string::npos) << layout.name << ": " << out;
        // The order check needs the two before it: npos is the largest size_t, so with the release
        // message missing this comparison alone would still hold.
        EXPECT_LT(created, released) << layout.name;
        EXPECT_EQ(out.find("starting tessaro"), std::string::npos)
            << layout.name << ": no NATS at all";

        const std::string calls = read_file(installation.calls);
        // The space after the 1 keeps a longer number such as mode=10 from matching.
        EXPECT_NE(calls.find("create mode=1 "), std::string::npos) << calls;
        EXPECT_NE(calls.find("destroy"), std::string::npos) << calls;
        for (const char* front_call : {"init", "authenticate", "login"}) {
            // The newline in front ties the name to the start of a log line, so the same letters
            // inside another entry do not count as a call.
            EXPECT_EQ(calls.find(std::string("\n") + front_call), std::string::npos)
                << front_call << " in " << calls;
        }
        // The flow folders were empty and are gone with the session.
        for (const auto& entry : fs::directory_iterator(worker->folder())) {
            // rfind with position 0 can match only at the start of the name, which makes this a
            // prefix test: npos means the entry is not a flow folder.
            EXPECT_EQ(entry.path().filename().string().rfind("ozmira-ctp-", 0), std::string::npos)
                << entry.path();
        }
    }
}

TEST(CtpNativeProbe, FailuresEndWithStatusOneAndTheirKey) {
    struct Case {
        const char* name;
        // nullopt installs the program without a bridge, which differs from a bridge placed where
        // the program does not look.
        std::optional<fs::path> bridge_dir;
        std::vector<process::EnvironmentVariable> environment;
        const char* key;
    };
    const Case cases[] = {
        {"no bridge", std::nullopt, {}, "CT0001.nativeUnavailable"},
        {"bridge in a folder named Workers, not workers",
         "app/ctp",
         {},
         "CT0001.nativeUnavailable"},
        {"another ABI", "app/ctp", {{"OZMIRA_CTP_STAND_IN_ABI", "4"}}, "CT0001.nativeIncompatible"},
        {"another CTP version",
         "app/ctp",
         {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", "6.7.12"}},
         "CT0001.nativeIncompatible"},
        {"session creation fails",
         "app/ctp",
         {{"OZMIRA_CTP_STAND_IN_CREATE_FAILS", "1"}},
         "CT0001.nativeFailure"},
        {"a malformed callback record",
         "app/ctp",
         {{"OZMIRA_CTP_STAND_IN_BAD_EVENT", "1"}},
         "CT0001.nativeFailure"},
    };
    for (const Case& c : cases) {
        // The program's folder is chosen from the case's name, and find is case sensitive.
        // Renaming the row that contains "Workers" would move its program to app/workers, where
        // the bridge in app/ctp is found, and the row would no longer test the folder's spelling.
        const fs::path program_dir = std::string(c.name).find("Workers") != std::string::npos
                                         ? "app/Workers"
                                         : "app/workers";
        Installation installation(program_dir, c.bridge_dir);
        auto worker = installation.probe(c.environment);
        EXPECT_EQ(worker->wait_exit(), 1) << c.name;
        const std::string out = worker->out();
        EXPECT_NE(out.find(std::string("error_key=") + c.key), std::string::npos)
            << c.name << ": " << out;
        EXPECT_EQ(out.find("released both API objects"), std::string::npos)
            << c.name << ": " << out;
        // A missing or incompatible bridge has to be noticed before the API objects are created,
        // so the creation message must be absent too. The other rows are held to the exit status,
        // the key and the absent release message.
        if (!c.bridge_dir || std::string(c.key) == "CT0001.nativeIncompatible") {
            EXPECT_EQ(out.find("created both API objects"), std::string::npos)
                << c.name << ": " << out;
        }
    }
}

TEST(CtpNativeProbe, AnOwnerThreadThatHangsFailsTheStartupAfterFiveSeconds) {
    Installation installation("app/workers", fs::path("app/ctp"));
    // The delay of 60000 ms is twelve times the 5000 ms deadline, so a worker that waited for the
    // creation to finish could not pass as one that timed out.
    auto worker = installation.probe({{"OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS", "60000"}});
    EXPECT_EQ(worker->wait_exit(), 1);
    const std::string out = worker->out();
    EXPECT_NE(out.find("ERROR ctp_native_probe{adapter_type=ctp}: CTP operation timed out "
                       "stage=native_startup "
                       "deadline_ms=5000 error_key=CT0001.nativeTimeout"),
              std::string::npos)
        << out;
    // The same key is expected twice in the output: in the timeout message with its stage and
    // deadline, and here followed by the text of the adapter error.
    EXPECT_NE(out.find("error_key=CT0001.nativeTimeout error=CTP adapter error: [CT0001]"),
              std::string::npos)
        << out;
}

}  // namespace
