// The desktop's handler for an address (xdg-open, and the browser it may start) runs on after the
// program has ended, so it must start with nothing of the program's open but the standard streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "lib/app_context/app_context.hpp"
#include "platform/shell/plugins.hpp"
#include "program_runner.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ozmira_desktop_test::eventually;
using ozmira_desktop_test::TempDir;

namespace {

// Puts `dir` first on PATH for the life of the object.
class PathPrefix {
public:
    explicit PathPrefix(const fs::path& dir) {
        const char* old = std::getenv("PATH");
        if (old != nullptr) old_ = old;
        ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
    }
    ~PathPrefix() { ::setenv("PATH", old_.c_str(), 1); }
    PathPrefix(const PathPrefix&) = delete;
    PathPrefix& operator=(const PathPrefix&) = delete;

private:
    std::string old_;
};

}  // namespace

TEST(Opener, TheHandlerInheritsNoDescriptorOfTheProgram) {
    TempDir dir;
    const fs::path listing = dir.path() / "descriptors";
    // A stand-in handler that writes down what it holds open.
    const fs::path handler = dir.path() / "xdg-open";
    std::ofstream(handler) << "#!/bin/sh\n"
                           << "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '"
                           << listing.string() << ".tmp'\n"
                           << "mv '" << listing.string() << ".tmp' '" << listing.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);

    // Held open without close-on-exec, as libraries open their sockets.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string pipe_name =
        fs::read_symlink("/proc/self/fd/" + std::to_string(pipe_ends[0])).string();

    {
        PathPrefix path(dir.path());
        auto opened = sh::open_with_desktop("https://example.com/");
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(eventually([&] { return fs::exists(listing); }, 10s));
    }
    std::ifstream in(listing);
    std::stringstream held;
    held << in.rdbuf();
    EXPECT_FALSE(held.str().empty());
    EXPECT_EQ(held.str().find(pipe_name), std::string::npos) << held.str();
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// The opener's "open_url" with the scope its grant gives: mail, telephone and web addresses reach
// the desktop's handler as one argument; a file address passes the grant but not the scope.
TEST(Opener, OpenUrlHandsOnWhatTheGrantsScopeAllows) {
    TempDir dir;
    const fs::path opened = dir.path() / "opened";
    const fs::path handler = dir.path() / "xdg-open";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    PathPrefix path(dir.path());

    const auto context = ozmira_halvo::lib::app_context::build_app_context();
    const auto call = context.authority.authorize(
        "plugin:opener|open_url", ozmira_halvo::lib::app_context::PageOrigin::local, "login");
    ASSERT_TRUE(call);
    const sh::ShellPlugin opener = sh::opener_plugin();
    auto open_url = [&](const std::string& url) {
        std::promise<std::pair<bool, std::string>> answer;
        sh::InvokeRequest request;
        request.window_label = "login";
        request.command = "open_url";
        request.args.set("url", url);
        request.scopes = call->scopes;
        opener.invoke(std::move(request), sh::Responder(
                                              [&](bool ok, std::string json) {
                                                  answer.set_value({ok, json});
                                              },
                                              "\"dropped\""));
        return answer.get_future().get();
    };
    const std::vector<std::string> passing{"https://example.com/guide?a=1",
                                           "mailto:desk@example.com", "tel:+4930123456"};
    for (const auto& url : passing) EXPECT_TRUE(open_url(url).first) << url;
    const auto refused = open_url("file:///etc/passwd");
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second, "\"only mail, telephone and web addresses are opened\"");

    std::vector<std::string> handed;
    ASSERT_TRUE(eventually(
        [&] {
            std::ifstream in(opened);
            handed.clear();
            for (std::string line; std::getline(in, line);) handed.push_back(line);
            return handed.size() >= passing.size();
        },
        10s));
    std::sort(handed.begin(), handed.end());
    auto expected = passing;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(handed, expected);
}
