// The shell's window calls as tasks await them, over the scripted backend: the answer is the
// blocking call's, a main thread that does not answer in time gives an error on the task's own
// clock while no thread of the runtime waits, and a stopped shell answers at once. Beside them the
// calls and the event this shell reports for every backend: disabling, the title, an event to one
// window that reports whether its page took it, and the end of a page's process.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_tasks.hpp"
#include "program_runner.hpp"
#include "scripted_backend.hpp"

namespace {

namespace sh = ozmira_halvo::platform::shell;
namespace tasks = sh::shell_tasks;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using ozmira_desktop_test::eventually;
using ozmira_desktop_test::ScriptedBackend;

// The shell's loop on a thread of its own, over the scripted backend; the window events seen.
class ScriptedShell {
public:
    // Returns once the loop has reported Ready, so a test can call the shell at once. The wait is
    // bounded at 30 seconds, so a loop that never gets ready is recorded as a failure instead of
    // hanging here.
    explicit ScriptedShell(
        std::shared_ptr<const ozmira_halvo::lib::app_context::AppContext> context = nullptr) {
        auto backend = std::make_unique<ScriptedBackend>();
        // Taken before the move, as `backend` is empty afterwards. The pointer only borrows.
        script = backend.get();
        shell = std::make_unique<sh::Shell>(std::move(backend));
        shell->set_context(std::move(context));
        // Stands for the program's own commands: it records the call and answers with the JSON
        // string "own", which lets a test tell that a command was passed on to the program. The
        // lock is dropped before the answer is given.
        handlers_invoked_ = [this](sh::InvokeRequest request, sh::Responder responder) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back("invoke:" + request.window_label + ":" + request.command);
            }
            responder.resolve("\"own\"");
        };
        sh::ShellHandlers handlers;
        // Runs on another thread than the test's, hence the lock. Only the end of a page process
        // is recorded, so a test can compare the whole list without other window events getting
        // in.
        handlers.window_event = [this](const std::string& label, sh::WindowEvent& event) {
            std::lock_guard lock(mutex_);
            if (event.kind == sh::WindowEvent::Kind::PageProcessEnded)
                events_.push_back(label + ":page-process-ended");
        };
        handlers.run_event = [this](sh::RunEvent& event) {
            if (event.kind == sh::RunEvent::Kind::Ready) ready_.set_value();
        };
        handlers.invoke = handlers_invoked_;
        // The thread takes its own copy of the handlers, since the constructor's local is gone
        // while the loop still runs. It starts in the constructor's body, when every member the
        // handlers use already exists.
        loop_ = std::thread([this, handlers]() mutable { (void)shell->run(handlers); });
        EXPECT_EQ(ready_.get_future().wait_for(30s), std::future_status::ready);
    }
    ~ScriptedShell() { stop(); }

    // The order matters: a held main thread could not act on the exit, and the join would then
    // wait forever, so it is released first. A second call finds nothing to join and returns,
    // which lets a test stop the shell before the destructor does. It must not be called from the
    // loop's own thread.
    void stop() {
        if (!loop_.joinable()) return;
        release();
        shell->exit(0);
        loop_.join();
    }

    // Keeps the main thread busy until `release`.
    void hold() {
        {
            std::lock_guard lock(mutex_);
            held_ = true;
        }
        // Occupies the loop with a task that sleeps on the condition variable; work posted later
        // has to wait behind it. The wait gives up the mutex, so `release` and `events` can still
        // take it.
        shell->post([this] {
            std::unique_lock lock(mutex_);
            // The predicate covers a release that comes before this task starts: `held_` is
            // already false and the task ends at once.
            wake_.wait(lock, [&] { return !held_; });
        });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }

    // Hands out a copy made under the lock, because the handlers may append while the test
    // compares.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // A failed assertion returns from this helper only, not from the test that called it. The
    // title follows the label, "Title of w" for "w", and tests rely on that.
    void open(const std::string& label) {
        sh::WindowSpec spec;
        spec.label = label;
        spec.title = "Title of " + label;
        ASSERT_TRUE(shell->build_window(spec));
    }

    ScriptedBackend* script = nullptr;
    std::unique_ptr<sh::Shell> shell;

private:
    // Guards `held_` and `events_`, which the test's thread and the handlers share.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false;
    std::vector<std::string> events_;
    std::promise<void> ready_;
    std::thread loop_;
    std::function<void(sh::InvokeRequest, sh::Responder)> handlers_invoked_;
};

// Drives the call to its end on the runtime while the test's thread waits. There are two results,
// one inside the other: the runtime's is checked and removed here, the shell call's own is
// returned, so `.error()` in a test is the shell's answer.
template <class T>
T run(async::Runtime& runtime, boost::asio::awaitable<T> call) {
    auto done = runtime.block_on(std::move(call));
    EXPECT_TRUE(done);
    return std::move(*done);
}

TEST(ShellCalls, AnAwaitedCallAnswersAsTheBlockingOne) {
    ScriptedShell s;
    async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    auto& shell = *s.shell;
    sh::WindowSpec spec;
    spec.label = "w";
    spec.route = "/popup?layoutKey=a";
    ASSERT_TRUE(run(runtime, tasks::build_window(shell, spec)));
    EXPECT_TRUE(run(runtime, tasks::has_window(shell, "w")).value());
    EXPECT_FALSE(run(runtime, tasks::has_window(shell, "x")).value());
    EXPECT_EQ(run(runtime, tasks::window_labels(shell)).value(), std::vector<std::string>{"w"});
    ASSERT_TRUE(run(runtime, tasks::set_title(shell, "w", "Chart")));
    EXPECT_EQ(run(runtime, tasks::title(shell, "w")).value(), "Chart");
    ASSERT_TRUE(run(runtime, tasks::set_position(shell, "w", 10, 20)));
    ASSERT_TRUE(run(runtime, tasks::set_size(shell, "w", 300, 200)));
    ASSERT_TRUE(run(runtime, tasks::set_maximized(shell, "w", true)));
    ASSERT_TRUE(run(runtime, tasks::show(shell, "w")));
    ASSERT_TRUE(run(runtime, tasks::set_enabled(shell, "w", false)));
    // Reads back the sum of the calls above: x is 10 from the position, height 200 from the size.
    // Maximizing sets a flag and leaves the scripted height at 200.
    auto geometry = run(runtime, tasks::geometry(shell, "w"));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 10);
    EXPECT_EQ(geometry->height, 200);
    EXPECT_TRUE(geometry->maximized);
    EXPECT_TRUE(geometry->visible);
    EXPECT_FALSE(geometry->enabled);
    // The window was built from a route, and its address is reported in path form, without the
    // "#/" it is loaded with.
    EXPECT_EQ(run(runtime, tasks::url(shell, "w")).value(), "ozmira://localhost/popup?layoutKey=a");
    EXPECT_EQ(run(runtime, tasks::current_monitor(shell, "w")).value()->width, 1920);
    ASSERT_TRUE(run(runtime, tasks::emit_to(shell, "w", "ping", "1")));
    EXPECT_EQ(s.script->window("w")->delivered.back(),
              R"({"kind":"event","event":"ping","payload":1})");
    ASSERT_TRUE(run(runtime, tasks::hide(shell, "w")));
    ASSERT_TRUE(run(runtime, tasks::set_focus(shell, "w")));
    ASSERT_TRUE(run(runtime, tasks::set_minimized(shell, "w", true)));
    // The last window closing would end the program.
    s.open("v");
    ASSERT_TRUE(run(runtime, tasks::close(shell, "w")));
    // Asked through the blocking call, so the awaited close is seen to have changed the same
    // shell.
    EXPECT_FALSE(shell.has_window("w"));
    // The errors are the shell's own.
    EXPECT_EQ(run(runtime, tasks::show(shell, "x")).error(), "window not found: x");
    EXPECT_EQ(run(runtime, tasks::destroy(shell, "x")).error(), "window not found: x");
    // Makes the backend's geometry call for "v" fail with this text, which must reach the awaiting
    // task unchanged.
    s.script->fail("geometry", "v", "no answer");
    EXPECT_EQ(run(runtime, tasks::geometry(shell, "v")).error(), "no answer");
}

TEST(ShellCalls, ABusyMainThreadTimesOutOnTheTasksClockWithoutHoldingTheRuntime) {
    ScriptedShell s;
    s.open("w");
    // Time on this clock moves only when the test advances it, so the ten-second limit is tested
    // without waiting for it.
    auto clock = std::make_shared<async::VirtualClock>();
    async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1, .clock = clock});
    s.hold();
    auto waiting = runtime.spawn(tasks::show(*s.shell, "w"));
    // The call must be asleep on the clock before time moves. Advanced too early, the clock would
    // have moved before the deadline was set, and the time-out would not come.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // The runtime's one thread is free meanwhile.
    auto other =
        runtime.block_on(async::co_invoke([]() -> boost::asio::awaitable<int> { co_return 7; }));
    EXPECT_EQ(other.value(), 7);
    // The steps add up to 9999 + 1 = 10000 ms, exactly the limit named in the error, so reaching
    // it is enough.
    clock->advance(9999ms);
    clock->advance(1ms);
    auto joined = runtime.block_on(waiting.join());
    // Three layers: the result of `block_on`, the outcome of the joined task, and inside both the
    // shell's answer, reached with `**joined`.
    ASSERT_TRUE(joined && *joined);
    const auto& answer = **joined;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the shell's main thread did not answer within 10000 ms");
    // The call itself still runs once the main thread is free.
    EXPECT_FALSE(s.script->window("w")->geometry.visible);
    // The time-out ends only the waiting. A caller that gets this error must not conclude that
    // nothing happened: the window turns visible as soon as the loop is free.
    s.release();
    EXPECT_TRUE(eventually([&] { return s.script->window("w")->geometry.visible; }, 10s));
}

TEST(ShellCalls, AStoppedShellAnswersAtOnce) {
    ScriptedShell s;
    s.open("w");
    // Stops and joins the loop, so nothing is left to serve a call. Both forms must then say that
    // the shell has stopped, not that it failed to answer in time.
    s.stop();
    async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    EXPECT_EQ(run(runtime, tasks::show(*s.shell, "w")).error(), "the shell has stopped");
    EXPECT_EQ(s.shell->show("w").error(), "the shell has stopped");
}

TEST(ShellEvents, ToOneWindowReportWhetherItsPageTookThem) {
    ScriptedShell s;
    s.open("a");
    s.open("b");
    ASSERT_TRUE(s.shell->emit_to("b", "only:b", R"({"n":1})"));
    EXPECT_TRUE(s.script->window("a")->delivered.empty());
    EXPECT_EQ(s.script->window("b")->delivered,
              std::vector<std::string>{R"({"kind":"event","event":"only:b","payload":{"n":1}})"});
    EXPECT_EQ(s.shell->emit_to("gone", "x", "1").error(), "window not found: gone");
    // The backend's reason for not delivering becomes the caller's error, so a sender learns that
    // the page did not take the event.
    s.script->fail("deliver", "a", "the page of window 'a' is not one of the program's pages");
    EXPECT_EQ(s.shell->emit_to("a", "x", "1").error(),
              "the page of window 'a' is not one of the program's pages");
    // A name no page can listen for is refused before anything is sent.
    EXPECT_FALSE(s.shell->emit_to("b", "", "1"));
    // Still the one event from the start of the test: the refused one did not reach the backend.
    EXPECT_EQ(s.script->window("b")->delivered.size(), 1u);
}

TEST(ShellEvents, APageWhoseProcessEndedIsReportedAndItsWindowStays) {
    ScriptedShell s;
    s.open("w");
    s.script->end_page_process("w");
    // The report comes from the loop's side, so it is awaited. Comparing the whole list also shows
    // that it came once.
    EXPECT_TRUE(eventually(
        [&] { return s.events() == std::vector<std::string>{"w:page-process-ended"}; }, 10s));
    EXPECT_TRUE(s.shell->has_window("w"));
    EXPECT_EQ(s.shell->title("w").value(), "Title of w");
    ASSERT_TRUE(s.shell->set_enabled("w", false));
    EXPECT_FALSE(s.shell->geometry("w")->enabled);
    ASSERT_TRUE(s.shell->set_enabled("w", true));
    EXPECT_TRUE(s.shell->geometry("w")->enabled);
}

}  // namespace

namespace {

// The page's reply to the invocation `id`, once it has been delivered.
std::optional<std::string> reply_to(ScriptedShell& s, const std::string& label, int id) {
    // The comma after the number is part of the match, so a search for id 1 does not find the
    // reply to id 10.
    const std::string head = R"({"kind":"reply","id":)" + std::to_string(id) + ",";
    std::optional<std::string> found;
    // The result is left aside on purpose: if no reply comes within ten seconds, `found` stays
    // empty and the caller's comparison fails.
    eventually(
        [&] {
            // The window may already be closed, in which case there is nothing to search yet.
            const auto window = s.script->window(label);
            if (!window) return false;
            for (const auto& text : window->delivered) {
                if (text.starts_with(head)) found = text;
            }
            return found.has_value();
        },
        10s);
    return found;
}

// Builds an invocation without arguments, such as {"kind":"invoke","id":1,"cmd":"greet"}. The
// command is inserted as it is, so it must hold no quotes or backslashes.
std::string invoke_text(int id, std::string_view cmd) {
    return R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(cmd) +
           R"("})";
}

}  // namespace

// A shell command passes only with a grant for the calling window's page as it is now; the
// program's own commands pass from any page of any window.
TEST(ShellGrants, AShellCommandNeedsAGrantAndAPageOfTheProgramsOrigin) {
    ScriptedShell s(std::make_shared<const ozmira_halvo::lib::app_context::AppContext>(
        ozmira_halvo::lib::app_context::build_app_context()));
    s.open("popup-7-1700000000000");
    s.script->page_sends("popup-7-1700000000000", invoke_text(1, "plugin:app|version"));
    EXPECT_EQ(reply_to(s, "popup-7-1700000000000", 1),
              R"({"kind":"reply","id":1,"ok":true,"payload":"0.3.1"})");
    s.script->page_sends("popup-7-1700000000000", invoke_text(2, "plugin:app|name"));
    EXPECT_EQ(reply_to(s, "popup-7-1700000000000", 2),
              R"({"kind":"reply","id":2,"ok":true,"payload":"Ozmira Halvo"})");
    // Granted, but nothing serves it.
    s.script->page_sends("popup-7-1700000000000", invoke_text(3, "plugin:menu|new"));
    EXPECT_EQ(
        reply_to(s, "popup-7-1700000000000", 3),
        R"({"kind":"reply","id":3,"ok":false,"payload":"command plugin:menu|new not found"})");
    // The wording tells the two refusals apart: "not found" above means the grant was there but no
    // command was, "not allowed" means the grant itself is lacking.
    s.script->page_sends("popup-7-1700000000000", invoke_text(4, "plugin:window|show"));
    EXPECT_EQ(
        reply_to(s, "popup-7-1700000000000", 4),
        R"({"kind":"reply","id":4,"ok":false,"payload":"command plugin:window|show not allowed"})");
    s.script->page_sends("popup-7-1700000000000", invoke_text(5, "plugin:resources|close"));
    EXPECT_NE(reply_to(s, "popup-7-1700000000000", 5)->find(R"("ok":false)"), std::string::npos);

    // The same page after it navigated to another origin has no grant left; the program's own
    // commands still answer it.
    s.script->set_url("popup-7-1700000000000", "http://127.0.0.1:9/");
    s.script->page_sends("popup-7-1700000000000", invoke_text(6, "plugin:app|version"));
    EXPECT_EQ(
        reply_to(s, "popup-7-1700000000000", 6),
        R"({"kind":"reply","id":6,"ok":false,"payload":"command plugin:app|version not allowed"})");
    s.script->page_sends("popup-7-1700000000000", invoke_text(7, "greet"));
    // The payload "own" comes from the fixture's invoke handler, which shows that the command got
    // through to the program.
    EXPECT_EQ(reply_to(s, "popup-7-1700000000000", 7),
              R"({"kind":"reply","id":7,"ok":true,"payload":"own"})");
}

// A page titles its own window (a Market Depth pop-up names the contract its ladder shows), never
// another one.
TEST(ShellGrants, AWindowTitlesOnlyItself) {
    ScriptedShell s(std::make_shared<const ozmira_halvo::lib::app_context::AppContext>(
        ozmira_halvo::lib::app_context::build_app_context()));
    s.open("market-depth-1");
    s.open("main");
    struct Case {
        const char* args;
        const char* reply;  // the payload, after "ok"
        const char* title;  // of market-depth-1 afterwards
    };
    // The rows run in order on one window, and each starts from the title the last one left. The
    // three refused rows expect the NQZ5 title set by the second row, so they cannot be reordered
    // freely.
    const Case cases[] = {
        {R"({"value":"Market Depth - ESZ5"})", R"(true,"payload":null)", "Market Depth - ESZ5"},
        {R"({"label":"market-depth-1","value":"Market Depth - NQZ5"})", R"(true,"payload":null)",
         "Market Depth - NQZ5"},
        {R"({"label":"main","value":"Market Depth - CLZ5"})",
         R"(false,"payload":"a window may title only itself")", "Market Depth - NQZ5"},
        {R"({})", R"(false,"payload":"invalid args `value` for command `set_title`")",
         "Market Depth - NQZ5"},
        {R"({"value":7})", R"(false,"payload":"invalid args `value` for command `set_title`")",
         "Market Depth - NQZ5"},
    };
    // Kept from before the first row, so that each row can show that the other window's title did
    // not change.
    const auto main_title = s.shell->title("main");
    ASSERT_TRUE(main_title);
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Each row needs a fresh id, because `reply_to` searches everything delivered so far and
        // would otherwise find an earlier row's reply.
        ++id;
        s.script->page_sends("market-depth-1", R"({"kind":"invoke","id":)" + std::to_string(id) +
                                                   R"(,"cmd":"plugin:window|set_title","args":)" +
                                                   c.args + "}");
        // The row's text is completed to a whole envelope; the first gives
        // {"kind":"reply","id":1,"ok":true,"payload":null}.
        EXPECT_EQ(reply_to(s, "market-depth-1", id),
                  R"({"kind":"reply","id":)" + std::to_string(id) + R"(,"ok":)" + c.reply + "}");
        EXPECT_EQ(s.shell->title("market-depth-1").value_or("(none)"), c.title);
        EXPECT_EQ(s.shell->title("main").value_or("(none)"), *main_title);
    }
}

TEST(ShellGrants, AWindowClosesOnlyItselfAndAShellWithoutContextAllowsNothing) {
    ScriptedShell s(std::make_shared<const ozmira_halvo::lib::app_context::AppContext>(
        ozmira_halvo::lib::app_context::build_app_context()));
    s.open("editor");
    // Also keeps the program running when "editor" closes, as it is then not the last window.
    s.open("main");
    s.script->page_sends(
        "editor",
        R"({"kind":"invoke","id":1,"cmd":"plugin:window|close","args":{"label":"main"}})");
    EXPECT_EQ(reply_to(s, "editor", 1),
              R"({"kind":"reply","id":1,"ok":false,"payload":"a window may close only itself"})");
    EXPECT_TRUE(s.shell->has_window("main"));
    // Without a label the command means the calling window. The page goes with its window, so the
    // test waits for the window to disappear and not for a reply.
    s.script->page_sends("editor", invoke_text(2, "plugin:window|close"));
    EXPECT_TRUE(eventually([&] { return !s.shell->has_window("editor"); }, 10s));
    EXPECT_TRUE(s.shell->has_window("main"));

    // A second shell with its own loop and no context. It has no grants to consult, so even the
    // version command is refused, in the same words as any command without a grant.
    ScriptedShell bare;
    bare.open("login");
    bare.script->page_sends("login", invoke_text(1, "plugin:app|version"));
    EXPECT_EQ(
        reply_to(bare, "login", 1),
        R"({"kind":"reply","id":1,"ok":false,"payload":"command plugin:app|version not allowed"})");
}
