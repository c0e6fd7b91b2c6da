// The runtime snapshot as the real program answers a page: its own executable and folder, and the
// fixed members of a system without application bundles.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "attached_page.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "program_runner.hpp"

using namespace ozmira_desktop_test;
namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;

TEST(UpdateRuntimeDiagnosticsProgram, ThePageGetsTheRunningProgramsSnapshot) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto url = run.attach_url("login");
    ASSERT_TRUE(url);
    AttachedPage page;
    ASSERT_TRUE(page.attach(*url));
    const auto reply = page.invoke(7, "get_update_runtime_diagnostics", "{}", 30s);
    ASSERT_TRUE(reply) << run.process->out();
    EXPECT_NE(reply->find(R"("ok":true)"), std::string::npos) << *reply;

    // The reply is compared as text, so the path is made absolute with its symbolic links resolved
    // first; canonical throws if the program does not exist.
    const auto program = fs::canonical(run.program);
    std::string expected = R"({"result":{"platform":"linux","currentExe":)";
    // The encoder supplies the quotes and any escapes: a program at /opt/a/prog gives
    // "currentExe":"/opt/a/prog" here and "resourceDir":"/opt/a" below.
    expected += codec::value_text(codec::Value(program.string())) +
                R"(,"appBundlePath":null,"installParentPath":null,)";
    expected +=
        R"("resourceDir":)" + codec::value_text(codec::Value(program.parent_path().string()));
    expected += R"(,"isAppTranslocated":false,"appBundleQuarantine":"not_app_bundle",)";
    expected += R"("executableQuarantine":"unsupported"}})";
    // One search covers the whole payload, from its opening brace to both closing ones, so a
    // member added, renamed or moved fails here too.
    EXPECT_NE(reply->find(expected), std::string::npos) << *reply;

    // The snapshot is read while the program still runs; only then is it asked to end, and it must
    // exit with success within 60 s.
    run.process->signal(SIGTERM);
    const auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string();
}
