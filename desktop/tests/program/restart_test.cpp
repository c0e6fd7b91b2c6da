// The program started again in place (the process plug-in's "restart", as a page asks for it):
// the new program image begins with nothing the old one held open, and runs and exits like a
// fresh start.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>

#include "attached_page.hpp"
#include "program_runner.hpp"

namespace fs = std::filesystem;
using namespace ozmira_desktop_test;

namespace {

// The sockets the process holds open ("socket:[inode]" of every descriptor).
std::set<std::string> open_sockets(std::uint32_t pid) {
    std::set<std::string> sockets;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_error;
        const auto target = fs::read_symlink(entry.path(), link_error).string();
        if (!link_error && target.rfind("socket:", 0) == 0) sockets.insert(target);
    }
    return sockets;
}

// Asks the program, as the login window's page, to start again.
bool request_restart(const std::string& page_url) {
    AttachedPage page;
    // The reply may or may not leave before the program replaces itself; the second start-up in
    // its output is what tells that the restart happened.
    return page.attach(page_url) &&
           page.send(R"({"kind":"invoke","id":1,"cmd":"plugin:process|restart","args":{}})");
}

}  // namespace

TEST(ProgramRestart, TheNewImageHoldsNoSocketOfTheOldOne) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto page = run.attach_url("login");
    ASSERT_TRUE(page);
    const auto before = open_sockets(run.process->pid());
    ASSERT_FALSE(before.empty()) << "the attach server and the server connection are sockets";

    ASSERT_TRUE(request_restart(*page)) << run.process->out();
    ASSERT_TRUE(run.process->wait_until(
        [](const std::string& out) { return count_of(out, kBootstrapCompletedLine) == 2; }, 90s))
        << run.process->out() << run.process->err();

    // Same process, new image: every socket it holds now was opened by the new image.
    for (const auto& socket : open_sockets(run.process->pid())) {
        EXPECT_EQ(before.count(socket), 0u)
            << socket << " was carried over from before the restart";
    }

    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
}
