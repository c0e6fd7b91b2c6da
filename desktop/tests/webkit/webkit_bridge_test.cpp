// The WebKit shell's page transport in process, on a private X display: a real page sends a raw
// body with headers, receives an event from the back end and a message on a channel it passed,
// and answers both through commands (script message handler one way, script evaluation the other).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <set>

#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/webkit/webkit_shell.hpp"
#include "program_runner.hpp"
#include "xvfb.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPage = R"(
const shell = window.__OZMIRA_SHELL__
shell.listen('ping', (event) => shell.invoke('echo', { got: event.payload }))
const channel = new shell.Channel((message) => shell.invoke('channel-got', { message }))
shell
  .invoke('hello', new Uint8Array([0, 1, 2, 255]), { headers: { 'X-Kind': 'raw' } })
  .then((reply) => shell.invoke('hello-reply', { reply, label: shell.metadata.currentWindow.label }))
  .then(() => shell.invoke('subscribe', { channel }))
  .catch((failure) => shell.invoke('failed', { failure: String(failure) }))
)";

}  // namespace

TEST(WebKitBridge, CommandsEventsAndChannelsCrossBetweenThePageAndTheBackEnd) {
    auto xvfb = ozmira_webkit_test::Xvfb::start();
    if (!xvfb) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);

    ozmira_desktop_test::TempDir dir;
    const auto dist = dir.path() / "dist";
    std::filesystem::create_directories(dist);
    std::ofstream(dist / "index.html") << "<!doctype html><html><head><script src=\"./page.js\"></script></head><body>x</body></html>";
    std::ofstream(dist / "page.js") << kPage;

    auto backend = ozmira_halvo::platform::webkit::make_webkit_backend({dist});
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);

    std::mutex mutex;
    std::set<std::string> seen;
    std::string failure;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        seen.insert(what);
        if (seen.count("echo") && seen.count("channel")) shell.exit(0);
    };

    sh::ShellHandlers handlers;
    handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
        sh::WindowSpec window;
        window.label = "bridge";
        window.route = "/";
        window.title = "bridge";
        auto built = shell.build_window(window);
        if (!built) return ozmira_shared::Err(built.error());
        return {};
    };
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        if (request.window_label != "bridge") failure += "command from " + request.window_label + "; ";
        if (request.command == "hello") {
            const bool raw_ok = request.raw_body && *request.raw_body == std::string("\0\1\2\xff", 4);
            const bool header_ok = !request.headers.empty() && request.headers[0].first == "X-Kind" &&
                                   request.headers[0].second == "raw";
            if (!raw_ok || !header_ok) failure += "the raw body or its header did not arrive; ";
            responder.resolve(R"({"result":"hi"})");
        } else if (request.command == "hello-reply") {
            if (codec::value_text(request.args) != R"({"label":"bridge","reply":{"result":"hi"}})") {
                failure += "the page saw " + codec::value_text(request.args) + "; ";
            }
            responder.resolve("null");
        } else if (request.command == "subscribe") {
            const auto* channel = request.args.find("channel");
            const auto* id = channel ? channel->find("__ozmiraChannel") : nullptr;
            if (!id || !id->is_number()) failure += "no channel passed; ";
            else shell.send_channel("bridge", id->as_unsigned(), R"("tick")");
            shell.emit("ping", R"({"n":1})");
            responder.resolve("null");
        } else if (request.command == "echo") {
            if (codec::value_text(request.args) != R"({"got":{"n":1}})") failure += "echo " + codec::value_text(request.args) + "; ";
            responder.resolve("null");
            note("echo");
        } else if (request.command == "channel-got") {
            if (codec::value_text(request.args) != R"({"message":"tick"})") failure += "channel " + codec::value_text(request.args) + "; ";
            responder.resolve("null");
            note("channel");
        } else {
            failure += request.command + " " + codec::value_text(request.args) + "; ";
            responder.resolve("null");
        }
    };
    // The page gets a minute; then the loop is ended with code 2.
    std::condition_variable ended;
    bool loop_ended = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, 60s, [&] { return loop_ended; })) shell.exit(2);
    });
    const int code = shell.run(std::move(handlers));
    {
        std::lock_guard lock(mutex);
        loop_ended = true;
    }
    ended.notify_all();
    watchdog.join();
    EXPECT_EQ(code, 0) << "the page did not finish; seen " << seen.size() << " of 2";
    EXPECT_TRUE(failure.empty()) << failure;
}
