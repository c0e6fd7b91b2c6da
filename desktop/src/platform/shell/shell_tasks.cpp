/*
 * Turns the shell's blocking calls into awaitable ones. Each function packs its arguments into a
 * lambda and hands it to on_main_thread, which posts it as a job, waits on a oneshot channel and
 * turns a missed deadline or a closed channel into an error. The lambdas own their strings but
 * hold the Shell by reference, so the Shell must outlive the jobs it has queued, including those
 * whose caller has already timed out.
 */
#include "platform/shell/shell_tasks.hpp"

#include <boost/asio/this_coro.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"

namespace ozmira_halvo::platform::shell::shell_tasks {
namespace async = ozmira_shared::async;
using ozmira_shared::Err;

namespace {

// Posts `call` (a blocking call of the shell, which runs in place on the main thread) and awaits
// its answer. The sender is shared because the shell's jobs are copyable functions; a job the
// shell drops unrun (it stopped) closes the channel. Until the answer is sent, the call counts as
// the runtime's work in flight, so a test's virtual clock never jumps past the main thread.
template <class T>
Call<T> on_main_thread(Shell& shell, std::function<ShellResult<T>()> call) {
    // The receiving end stays in this coroutine and the sending end goes into the job.
    auto [tx, rx] = async::oneshot<ShellResult<T>>();
    auto sender = std::make_shared<async::OneshotSender<ShellResult<T>>>(std::move(tx));
    // Stays null when the task runs on an executor that belongs to no async::Runtime; the job then
    // has nothing to release.
    std::shared_ptr<async::Runtime::ExternalWork> in_flight;
    if (auto* runtime = async::runtime_of(co_await boost::asio::this_coro::executor))
        in_flight = std::make_shared<async::Runtime::ExternalWork>(runtime->external_work());
    // Apart from the Shell, the job owns what it touches, so it can still run after this coroutine
    // gave up at the deadline and its frame is gone.
    auto job = [sender, in_flight, call = std::move(call)] {
        (void)sender->send(call());
        // Released by hand because this coroutine and the job share the object: waiting for its
        // last owner to go could keep the work counted long after the answer was sent.
        if (in_flight) in_flight->release();
    };
    shell.post(std::move(job));
    // Leaves the job as the sender's only owner. If this reference stayed, a job dropped unrun
    // would not close the channel, and the task would wait out the whole deadline before it
    // failed.
    sender.reset();
    const auto limit = shell.main_thread_deadline();
    auto answer = co_await async::timeout(limit, rx.recv());
    if (!answer) {
        co_return Err("the shell's main thread did not answer within " +
                      std::to_string(limit.count()) + " ms");
    }
    if (!*answer) co_return Err(std::string("the shell has stopped"));
    // The answer has three layers: the timeout's, the channel's and the call's own ShellResult.
    // The last is passed on untouched, so an error from the call itself reaches the caller as the
    // shell worded it.
    co_return std::move(**answer);
}

}  // namespace

// The lambda is mutable because it gives its spec away by move, so the posted job is good for one
// run only.
Call<void> build_window(Shell& shell, WindowSpec spec) {
    auto call = [&shell, spec = std::move(spec)]() mutable {
        return shell.build_window(std::move(spec));
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

// Here false means that there is no such window, while an error means that no answer came: the
// deadline passed or the shell stopped.
Call<bool> has_window(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)]() -> ShellResult<bool> {
        return shell.has_window(label);
    };
    co_return co_await on_main_thread<bool>(shell, std::move(call));
}

// The list is a snapshot from the main thread; windows may open or close before the task resumes
// with it.
Call<std::vector<std::string>> window_labels(Shell& shell) {
    auto call = [&shell]() -> ShellResult<std::vector<std::string>> {
        return shell.window_labels();
    };
    co_return co_await on_main_thread<std::vector<std::string>>(shell, std::move(call));
}

// The label is taken by value and moved into the job, as the caller's string may be gone by the
// time the main thread runs it. The calls below do the same.
Call<void> close(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.close(label); };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> destroy(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.destroy(label); };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> show(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.show(label); };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> hide(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.hide(label); };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> set_focus(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.set_focus(label); };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<std::string> title(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.title(label); };
    co_return co_await on_main_thread<std::string>(shell, std::move(call));
}

Call<WindowGeometry> geometry(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.geometry(label); };
    co_return co_await on_main_thread<WindowGeometry>(shell, std::move(call));
}

// An empty optional is a successful answer (no monitor was found) and must be told apart from an
// error.
Call<std::optional<MonitorInfo>> current_monitor(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.current_monitor(label); };
    co_return co_await on_main_thread<std::optional<MonitorInfo>>(shell, std::move(call));
}

Call<std::string> url(Shell& shell, std::string label) {
    auto call = [&shell, label = std::move(label)] { return shell.url(label); };
    co_return co_await on_main_thread<std::string>(shell, std::move(call));
}

Call<void> set_title(Shell& shell, std::string label, std::string title) {
    auto call = [&shell, label = std::move(label), title = std::move(title)] {
        return shell.set_title(label, title);
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> set_position(Shell& shell, std::string label, double x, double y) {
    auto call = [&shell, label = std::move(label), x, y] {
        return shell.set_position(label, x, y);
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> set_size(Shell& shell, std::string label, double width, double height) {
    auto call = [&shell, label = std::move(label), width, height] {
        return shell.set_size(label, width, height);
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> set_maximized(Shell& shell, std::string label, bool maximized) {
    auto call = [&shell, label = std::move(label), maximized] {
        return shell.set_maximized(label, maximized);
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> set_minimized(Shell& shell, std::string label, bool minimized) {
    auto call = [&shell, label = std::move(label), minimized] {
        return shell.set_minimized(label, minimized);
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

Call<void> set_enabled(Shell& shell, std::string label, bool enabled) {
    auto call = [&shell, label = std::move(label), enabled] {
        return shell.set_enabled(label, enabled);
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

// As in build_window, the strings are moved out when the job runs, which is why the lambda is
// mutable.
Call<void> emit_to(Shell& shell, std::string label, std::string event, std::string json) {
    auto call = [&shell, label = std::move(label), event = std::move(event),
                 json = std::move(json)]() mutable {
        return shell.emit_to(std::move(label), std::move(event), std::move(json));
    };
    co_return co_await on_main_thread<void>(shell, std::move(call));
}

}  // namespace ozmira_halvo::platform::shell::shell_tasks
