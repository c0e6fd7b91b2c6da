// The WebKit shell's page transport in process, on a private X display: a real page sends a raw
// body with headers, receives an event from the back end and a message on a channel it passed,
// and answers both through commands (script message handler one way, script evaluation the other).
// And two windows' pages speak on a named broadcast channel, as the settings stores of the
// windows do; replies and channel messages reach the document that sent the command or passed
// the channel, and no document after it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "in_process_shell.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"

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

// Each page listens on "ui-preferences" and reports what it hears; told to go, the page of "one"
// posts there, and again every quarter second: a channel a page opens reaches the other pages'
// engine a moment later, so a post made at once may find no listener yet on a busy machine.
constexpr const char* kBroadcastPage = R"(
const shell = window.__OZMIRA_SHELL__
const label = shell.metadata.currentWindow.label
const channel = new BroadcastChannel('ui-preferences')
channel.onmessage = (event) => shell.invoke('heard', { label, data: event.data })
shell.listen('go', () => {
  if (label !== 'one') return
  const post = () => channel.postMessage({ revision: 4, patch: { uiScale: 120 } })
  post()
  setInterval(post, 250)
})
shell.invoke('ready', { label })
)";

// Sends the largest body the window may send (two pieces of the bridge and a byte), then one byte
// more, then a command of its own, and tells the back end how each ended.
constexpr const char* kBodiesPage = R"(
const shell = window.__OZMIRA_SHELL__
const piece = 2 * 1024 * 1024
const bodyOf = (size) => {
  const bytes = new Uint8Array(size)
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >>> 11)) & 255
  return new Blob([bytes])
}
const outcome = (sent) => sent.then((reply) => 'answered ' + reply, (failure) => 'refused ' + failure)
;(async () => {
  const largest = await outcome(shell.invoke('upload', bodyOf(2 * piece + 1)))
  const more = await outcome(shell.invoke('upload', bodyOf(2 * piece + 2)))
  const next = await outcome(shell.invoke('next', {}))
  shell.invoke('done', { largest, more, next })
})()
)";

// Its first document sends a command the back end holds, moves to another "#" address and is
// answered there, then reloads when told; the document after it sends a command of its own under
// the held one's id, and tells the back end what answered it.
constexpr const char* kReloadedPage = R"(
const shell = window.__OZMIRA_SHELL__
if (location.hash !== '#/elsewhere') {
  shell.invoke('hold', {})
  window.addEventListener('hashchange', () => {
    shell.invoke('after-hash', {}).then((reply) => shell.invoke('hash-answered', { reply }))
  }, { once: true })
  shell.listen('reload', () => location.reload())
  location.hash = '#/elsewhere'
} else {
  shell.invoke('mine', {}).then((reply) => shell.invoke('reloaded', { reply }))
}
)";

// Its first document passes a channel with a command, moves to another "#" address and says so,
// and reloads when told; the document after it passes a channel of the same number. Each tells the
// back end every message its channel brings.
constexpr const char* kChannelPage = R"(
const shell = window.__OZMIRA_SHELL__
const channel = new shell.Channel((message) => shell.invoke('heard', { message }))
const subscribed = shell.invoke('subscribe', { channel })
if (location.hash !== '#/elsewhere') {
  shell.listen('reload', () => location.reload())
  window.addEventListener('hashchange', () => shell.invoke('moved', {}), { once: true })
  subscribed.then(() => {
    location.hash = '#/elsewhere'
  })
}
)";

// A front end of one page running `script`, in a folder of the test's own.
struct OnePageFrontEnd {
    explicit OnePageFrontEnd(const char* script) {
        std::filesystem::create_directories(dist);
        std::ofstream(dist / "index.html")
            << "<!doctype html><html><head><script src=\"./page.js\"></script></head>"
               "<body>x</body></html>";
        std::ofstream(dist / "page.js") << script;
    }
    ozmira_desktop_test::TempDir dir;
    std::filesystem::path dist = dir.path() / "dist";
};

}  // namespace

TEST(WebKitBridge, TwoWindowsPagesSpeakOnANamedBroadcastChannel) {
    if (!ozmira_webkit_test::use_private_display()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }
    const OnePageFrontEnd front_end(kBroadcastPage);
    auto backend = ozmira_webkit_test::make_webkit_backend(front_end.dist);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);

    std::mutex mutex;
    std::set<std::string> ready;
    std::string heard;
    sh::ShellHandlers handlers;
    handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
        for (const char* label : {"one", "two"}) {
            auto opened = ozmira_webkit_test::open_window_at_root(shell, label)();
            if (!opened) return opened;
        }
        return {};
    };
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        std::lock_guard lock(mutex);
        if (request.command == "ready") {
            ready.insert(request.window_label);
            if (ready.size() == 2) {
                EXPECT_TRUE(shell.emit("go", "null"));
            }
        } else if (request.command == "heard" && heard.empty()) {
            // The first message heard; the repeats that follow it tell nothing more.
            heard = codec::value_text(request.args);
            shell.exit(0);
        }
        responder.resolve("null");
    };
    const int code = ozmira_webkit_test::run_until_exit(shell, std::move(handlers), 60s);
    EXPECT_EQ(code, 0) << "nothing was heard; ready: " << ready.size();
    // The other window heard it; the sender never hears its own message.
    EXPECT_EQ(heard, R"({"data":{"patch":{"uiScale":120},"revision":4},"label":"two"})");
}

TEST(WebKitBridge, CommandsEventsAndChannelsCrossBetweenThePageAndTheBackEnd) {
    if (!ozmira_webkit_test::use_private_display()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }

    const OnePageFrontEnd front_end(kPage);
    auto backend = ozmira_webkit_test::make_webkit_backend(front_end.dist);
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
    handlers.setup = ozmira_webkit_test::open_window_at_root(shell, "bridge");
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        if (request.window_label != "bridge")
            failure += "command from " + request.window_label + "; ";
        if (request.command == "hello") {
            const bool raw_ok =
                request.raw_body && *request.raw_body == std::string("\0\1\2\xff", 4);
            const bool header_ok = !request.headers.empty() &&
                                   request.headers[0].first == "X-Kind" &&
                                   request.headers[0].second == "raw";
            if (!raw_ok || !header_ok) failure += "the raw body or its header did not arrive; ";
            responder.resolve(R"({"result":"hi"})");
        } else if (request.command == "hello-reply") {
            if (codec::value_text(request.args) !=
                R"({"label":"bridge","reply":{"result":"hi"}})") {
                failure += "the page saw " + codec::value_text(request.args) + "; ";
            }
            responder.resolve("null");
        } else if (request.command == "subscribe") {
            const auto* channel = request.args.find("channel");
            const auto* id = channel ? channel->find("__ozmiraChannel") : nullptr;
            if (!id || !id->is_number())
                failure += "no channel passed; ";
            else
                shell.send_channel({request.window_label, request.page, id->as_unsigned()},
                                   R"("tick")");
            EXPECT_TRUE(shell.emit("ping", R"({"n":1})"));
            responder.resolve("null");
        } else if (request.command == "echo") {
            if (codec::value_text(request.args) != R"({"got":{"n":1}})")
                failure += "echo " + codec::value_text(request.args) + "; ";
            responder.resolve("null");
            note("echo");
        } else if (request.command == "channel-got") {
            if (codec::value_text(request.args) != R"({"message":"tick"})")
                failure += "channel " + codec::value_text(request.args) + "; ";
            responder.resolve("null");
            note("channel");
        } else {
            failure += request.command + " " + codec::value_text(request.args) + "; ";
            responder.resolve("null");
        }
    };
    // The page gets a minute.
    const int code = ozmira_webkit_test::run_until_exit(shell, std::move(handlers), 60s);
    EXPECT_EQ(code, 0) << "the page did not finish; seen " << seen.size() << " of 2";
    EXPECT_TRUE(failure.empty()) << failure;
}

// The WebKit shell's page messages carry large texts, but its bridge sends a body longer than one
// piece in pieces all the same: the body arrives whole, one byte more than the window may send is
// refused with the text that says so, and the window's next command is answered.
TEST(WebKitBridge, ABodyInPiecesArrivesWholeAndOneTooLargeIsRefusedWithItsText) {
    if (!ozmira_webkit_test::use_private_display()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }
    constexpr std::size_t kPiece = std::size_t{2} * 1024 * 1024;
    const OnePageFrontEnd front_end(kBodiesPage);
    auto backend = ozmira_webkit_test::make_webkit_backend(front_end.dist);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);
    sh::PageCommandLimits limits;
    limits.body_bytes = 2 * kPiece + 1;
    shell.set_page_command_limits(limits);

    std::string expected(limits.body_bytes, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<char>((i * 31 + (i >> 11)) & 255);
    std::map<std::string, std::string> told;
    sh::ShellHandlers handlers;
    handlers.setup = ozmira_webkit_test::open_window_at_root(shell, "bodies");
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command == "upload") {
            responder.resolve(request.raw_body && *request.raw_body == expected ? R"("whole")"
                                                                                : R"("damaged")");
        } else if (request.command == "done") {
            for (const char* key : {"largest", "more", "next"}) {
                const auto* value = request.args.find(key);
                told[key] = value && value->is_string() ? value->as_string() : "(none)";
            }
            responder.resolve("null");
            shell.exit(0);
        } else {
            responder.resolve(R"("next")");
        }
    };
    EXPECT_EQ(ozmira_webkit_test::run_until_exit(shell, std::move(handlers), 120s), 0);
    EXPECT_EQ(told,
              (std::map<std::string, std::string>{
                  {"largest", "answered whole"},
                  {"more", "refused " + sh::body_too_large_text(limits.body_bytes + 1, limits)},
                  {"next", "answered next"}}));
}

// A reply goes to the document whose command it answers: one whose address changed only after
// its "#" is the same document and is answered, and one reloaded is a new document, which the
// replies to its predecessor's commands never reach, though it numbers its own from 1 again.
TEST(WebKitBridge, AReplyReachesTheDocumentThatSentItsCommandThroughAHashChangeButNotAReload) {
    if (!ozmira_webkit_test::use_private_display()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }
    const OnePageFrontEnd front_end(kReloadedPage);
    auto backend = ozmira_webkit_test::make_webkit_backend(front_end.dist);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);

    std::optional<sh::Responder> held;
    std::map<std::string, std::string> told;
    sh::ShellHandlers handlers;
    handlers.setup = ozmira_webkit_test::open_window_at_root(shell, "reloaded");
    // Every command runs on the loop, one after another.
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        const auto reply = [&] {
            const auto* value = request.args.find("reply");
            return value ? codec::value_text(*value) : std::string("(none)");
        };
        if (request.command == "hold") {
            held = std::move(responder);
            return;
        }
        if (request.command == "after-hash") {
            responder.resolve(R"("after the hash")");
        } else if (request.command == "hash-answered") {
            told["hash"] = reply();
            responder.resolve("null");
            EXPECT_TRUE(shell.emit("reload", "null"));
        } else if (request.command == "mine") {
            // The first document's reply goes out first, under the same id.
            if (held) held->resolve(R"("the first document's")");
            responder.resolve(R"("its own")");
        } else if (request.command == "reloaded") {
            told["reloaded"] = reply();
            responder.resolve("null");
            shell.exit(0);
        } else {
            responder.resolve("null");
        }
    };
    EXPECT_EQ(ozmira_webkit_test::run_until_exit(shell, std::move(handlers), 60s), 0);
    EXPECT_EQ(told, (std::map<std::string, std::string>{{"hash", R"("after the hash")"},
                                                        {"reloaded", R"("its own")"}}));
}

// A channel's messages go to the document that passed it: one whose address changed only after
// its "#" is the same document and hears them, and one reloaded is a new document, which the
// messages on its predecessor's channels never reach, though it numbers its own from 1 again.
TEST(WebKitBridge, AChannelReachesTheDocumentThatPassedItThroughAHashChangeButNotAReload) {
    if (!ozmira_webkit_test::use_private_display()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }
    const OnePageFrontEnd front_end(kChannelPage);
    auto backend = ozmira_webkit_test::make_webkit_backend(front_end.dist);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);

    // The channels the documents passed, in the order they came, and what the pages heard.
    std::vector<sh::PageChannel> channels;
    std::vector<std::string> heard;
    sh::ShellHandlers handlers;
    handlers.setup = ozmira_webkit_test::open_window_at_root(shell, "channels");
    // Every command runs on the loop, one after another.
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command == "subscribe") {
            const auto* passed = request.args.find("channel");
            const auto* id = passed ? passed->find("__ozmiraChannel") : nullptr;
            if (id != nullptr && id->is_number())
                channels.push_back({request.window_label, request.page, id->as_unsigned()});
            if (channels.size() == 2) {
                // The first document's message goes out first, on a channel of the same number.
                shell.send_channel(channels[0], R"("the first document's")");
                shell.send_channel(channels[1], R"("its own")");
            }
        } else if (request.command == "moved" && !channels.empty()) {
            shell.send_channel(channels[0], R"("after the hash")");
        } else if (request.command == "heard") {
            const auto* message = request.args.find("message");
            heard.push_back(message && message->is_string() ? message->as_string() : "(none)");
            if (heard.back() == "after the hash") EXPECT_TRUE(shell.emit("reload", "null"));
            if (heard.back() == "its own") shell.exit(0);
        }
        responder.resolve("null");
    };
    EXPECT_EQ(ozmira_webkit_test::run_until_exit(shell, std::move(handlers), 60s), 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"after the hash", "its own"}));
    ASSERT_EQ(channels.size(), 2U);
    EXPECT_EQ(channels[0].id, channels[1].id);
}
