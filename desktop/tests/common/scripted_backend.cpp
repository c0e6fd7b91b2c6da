/*
 * Keeps windows as records in a map and runs posted jobs one at a time on the thread that entered
 * the loop, standing in for a real toolkit. Most window operations pass through one gate that
 * records the call, runs a pending hook and looks up a scripted failure, and only then touch the
 * records. Simulated toolkit events are posted as jobs, so the listener hears of them from the
 * loop and not from the caller. One non-recursive mutex guards the shared state, so hooks, jobs
 * and listener callbacks run with it released, which lets them call back into the backend.
 */
#include "scripted_backend.hpp"

#include <algorithm>
#include <utility>

#include "platform/shell/page_messages.hpp"

namespace ozmira_desktop_test {
namespace sh = ozmira_halvo::platform::shell;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using sh::ShellResult;

namespace {

std::string missing_window(std::string_view label) {
    return "window not found: " + std::string(label);
}

}  // namespace

// A monitor is present from the start; a test that wants none passes an empty optional to
// set_monitor.
ScriptedBackend::ScriptedBackend() : monitor_(sh::MonitorInfo{1920, 1080, 1}) {}

// ---- scripting
// ---------------------------------------------------------------------------------

void ScriptedBackend::fail(const std::string& operation, const std::string& label,
                           const std::string& error) {
    std::lock_guard lock(mutex_);
    // Scripting the same operation and label again replaces the earlier error.
    failures_[{operation, label}] = error;
}

void ScriptedBackend::clear_failure(const std::string& operation, const std::string& label) {
    std::lock_guard lock(mutex_);
    // Erases only the exact pair: clearing "show" for "main" leaves a failure set for "show" with
    // an empty label in force, so "main" still fails.
    failures_.erase({operation, label});
}

void ScriptedBackend::set_monitor(std::optional<sh::MonitorInfo> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
}

void ScriptedBackend::before_next(const std::string& operation, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    // One slot per operation, whatever the window: a second hook set before the first has run
    // replaces it.
    hooks_[operation] = std::move(hook);
}

void ScriptedBackend::gain_focus(const std::string& label) {
    post([this, label] {
        {
            std::lock_guard lock(mutex_);
            // Focus is exclusive, so every other window loses it in the same pass. A label with no
            // window leaves none focused, yet the listener is still told.
            for (auto& [name, window] : windows_) window.geometry.focused = name == label;
        }
        if (listener_) listener_->on_focus_changed(label, true);
    });
}

// Only asks: the window record stays until something calls destroy_window.
void ScriptedBackend::user_close(const std::string& label) {
    post([this, label] {
        if (listener_) listener_->on_close_requested(label);
    });
}

void ScriptedBackend::page_sends(const std::string& label, std::string text) {
    post([this, label, text = std::move(text)]() mutable {
        sh::PageId page = 0;
        {
            // The page is looked up when the job runs, not when the test calls, so a window
            // rebuilt in between sends under its new page. With no such window the id stays 0, and
            // built windows are numbered from 1.
            std::lock_guard lock(mutex_);
            if (auto it = windows_.find(label); it != windows_.end()) page = it->second.page;
        }
        if (listener_) listener_->on_page_message(label, page, std::move(text));
    });
}

// Takes effect at once without going through the loop; an unknown label is ignored.
void ScriptedBackend::set_url(const std::string& label, std::string url) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.url = std::move(url);
}

void ScriptedBackend::end_page_process(const std::string& label) {
    post([this, label] {
        if (listener_) listener_->on_page_process_ended(label);
    });
}

// Hands out a copy, so the result doesn't follow later changes to the window.
std::optional<ScriptedBackend::Window> ScriptedBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> ScriptedBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> ScriptedBackend::calls_since(std::size_t from) const {
    std::lock_guard lock(mutex_);
    // Guards the iterator arithmetic below. With 5 calls recorded, 3 gives the last two, while 5
    // or more gives an empty list.
    if (from >= calls_.size()) return {};
    return {calls_.begin() + static_cast<std::ptrdiff_t>(from), calls_.end()};
}

std::optional<std::string> ScriptedBackend::enter(const std::string& operation,
                                                  std::string_view label) const {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(operation + ":" + std::string(label));
        if (auto it = hooks_.find(operation); it != hooks_.end()) {
            // Taken out of the map before it runs, so a hook that itself calls the same operation
            // doesn't start itself again.
            hook = std::move(it->second);
            hooks_.erase(it);
        }
    }
    // Runs unlocked because the hook may call this backend. Failures are read only afterwards, so
    // a failure the hook scripts already applies to this very call.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    // The window's own failure is tried first, then the one for every window, so a specific error
    // wins over the general one.
    for (const auto& key : {std::make_pair(operation, std::string(label)),
                            std::make_pair(operation, std::string())}) {
        if (auto it = failures_.find(key); it != failures_.end()) return it->second;
    }
    return std::nullopt;
}

ShellResult<void> ScriptedBackend::change_window(const std::string& operation,
                                                 std::string_view label,
                                                 const std::function<void(Window&)>& change) {
    if (auto failure = enter(operation, label)) return Err(*failure);
    std::lock_guard lock(mutex_);
    // Looked up after the hook has run: if the hook destroyed the window, the answer is the
    // missing-window error.
    auto it = windows_.find(label);
    if (it == windows_.end()) return Err(missing_window(label));
    // Runs with the mutex held, so a change must edit the record only and never call a backend
    // method that locks.
    change(it->second);
    return Ok;
}

// ---- the loop
// ----------------------------------------------------------------------------------

void ScriptedBackend::run_loop(sh::BackendListener& listener, std::function<void()> on_started) {
    {
        std::lock_guard lock(mutex_);
        main_thread_ = std::this_thread::get_id();
        quit_ = false;
        // Goes to the front so the start callback runs before jobs posted ahead of the loop.
        jobs_.push_front(std::move(on_started));
        listener_ = &listener;
    }
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
            // Checked before the queue, so quitting drops the jobs still waiting; the one already
            // running finishes first.
            if (quit_) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked so the job can post, quit or use windows.
        job();
    }
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
    jobs_.clear();
    // A default thread id matches no running thread, so on_main_thread is false everywhere once
    // the loop has ended.
    main_thread_ = {};
}

void ScriptedBackend::quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_all();
}

void ScriptedBackend::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // After quit a job is dropped silently, until run_loop starts again and resets the flag.
    // Before the first run, jobs simply queue up.
    if (quit_) return;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

std::size_t ScriptedBackend::queued_jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

bool ScriptedBackend::on_main_thread() const {
    std::lock_guard lock(mutex_);
    return main_thread_ == std::this_thread::get_id();
}

// ---- windows
// -----------------------------------------------------------------------------------

ShellResult<void> ScriptedBackend::build_window(const sh::WindowSpec& spec,
                                                std::vector<std::string> init_scripts) {
    // A scripted failure returns before anything is stored, so no window, label or page number is
    // used up.
    if (auto failure = enter("build_window", spec.label)) return Err(*failure);
    std::lock_guard lock(mutex_);
    if (windows_.count(spec.label))
        return Err("a window with label '" + spec.label + "' already exists");
    Window window;
    window.spec = spec;
    window.init_scripts = std::move(init_scripts);
    window.title = spec.title.empty() ? spec.label : spec.title;
    window.url = sh::app_url_for_route(spec.route);
    // Numbers are not reused: "main" built first has page 1, and destroyed and built again as the
    // next window it has page 2.
    window.page = next_page_++;
    window.geometry.width = spec.width;
    window.geometry.height = spec.height;
    // Without a position the geometry keeps its default x and y.
    if (spec.position) {
        window.geometry.x = spec.position->first;
        window.geometry.y = spec.position->second;
    }
    windows_.emplace(spec.label, std::move(window));
    // Kept beside the map because the map sorts by label, while window_labels reports the order of
    // building.
    order_.push_back(spec.label);
    return Ok;
}

bool ScriptedBackend::has_window(std::string_view label) const {
    (void)enter("has_window", label);
    std::lock_guard lock(mutex_);
    return windows_.count(label) > 0;
}

// Bypasses the gate, so it is neither recorded nor open to hooks and failures.
std::vector<std::string> ScriptedBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    return order_;
}

ShellResult<void> ScriptedBackend::destroy_window(std::string_view label) {
    if (auto failure = enter("destroy_window", label)) return Err(*failure);
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return Err(missing_window(label));
        windows_.erase(it);
        order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
    }
    // Told after the record is gone and the lock released, so a listener that asks about this
    // window no longer finds it.
    if (listener_) listener_->on_destroyed(std::string(label));
    return Ok;
}

ShellResult<void> ScriptedBackend::show(std::string_view label) {
    return change_window("show", label, [](Window& w) {
        w.geometry.visible = true;
        // Showing also restores: a window minimized and then hidden comes back unminimized.
        w.geometry.minimized = false;
    });
}

ShellResult<void> ScriptedBackend::hide(std::string_view label) {
    return change_window("hide", label, [](Window& w) { w.geometry.visible = false; });
}

ShellResult<void> ScriptedBackend::set_focus(std::string_view label) {
    // The empty change only checks that the window exists and no failure is scripted. The focused
    // flag moves later, in the job gain_focus posts, so geometry read straight after this call can
    // still show the old focus.
    auto focused = change_window("set_focus", label, [](Window&) {});
    if (focused) gain_focus(std::string(label));
    return focused;
}

ShellResult<void> ScriptedBackend::set_title(std::string_view label, std::string_view title) {
    return change_window("set_title", label,
                         [title = std::string(title)](Window& w) { w.title = title; });
}

ShellResult<void> ScriptedBackend::set_position(std::string_view label, double x, double y) {
    return change_window("set_position", label, [x, y](Window& w) {
        w.geometry.x = x;
        w.geometry.y = y;
    });
}

ShellResult<void> ScriptedBackend::set_size(std::string_view label, double width, double height) {
    return change_window("set_size", label, [width, height](Window& w) {
        w.geometry.width = width;
        w.geometry.height = height;
    });
}

ShellResult<void> ScriptedBackend::set_maximized(std::string_view label, bool maximized) {
    // Sets the flag alone; width and height keep their values.
    return change_window("set_maximized", label,
                         [maximized](Window& w) { w.geometry.maximized = maximized; });
}

ShellResult<void> ScriptedBackend::set_minimized(std::string_view label, bool minimized) {
    return change_window("set_minimized", label,
                         [minimized](Window& w) { w.geometry.minimized = minimized; });
}

ShellResult<void> ScriptedBackend::set_enabled(std::string_view label, bool enabled) {
    return change_window("set_enabled", label,
                         [enabled](Window& w) { w.geometry.enabled = enabled; });
}

ShellResult<std::string> ScriptedBackend::title(std::string_view label) const {
    if (auto failure = enter("title", label)) return Err(*failure);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Err(missing_window(label));
    return it->second.title;
}

ShellResult<sh::WindowGeometry> ScriptedBackend::geometry(std::string_view label) const {
    if (auto failure = enter("geometry", label)) return Err(*failure);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Err(missing_window(label));
    return it->second.geometry;
}

ShellResult<std::optional<sh::MonitorInfo>> ScriptedBackend::current_monitor(
    std::string_view label) const {
    if (auto failure = enter("current_monitor", label)) return Err(*failure);
    std::lock_guard lock(mutex_);
    // A missing window is an error, whereas a missing monitor is a success holding an empty
    // optional.
    if (!windows_.count(label)) return Err(missing_window(label));
    return monitor_;
}

ShellResult<std::string> ScriptedBackend::raw_url(std::string_view label) const {
    if (auto failure = enter("raw_url", label)) return Err(*failure);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Err(missing_window(label));
    return it->second.url;
}

ShellResult<void> ScriptedBackend::deliver(std::string_view label, const std::string& text) {
    return change_window("deliver", label, [&text](Window& w) { w.delivered.push_back(text); });
}

ShellResult<void> ScriptedBackend::deliver_to_page(std::string_view label, sh::PageId page,
                                                   const std::string& text) {
    bool gone = false;
    // Shares the operation name "deliver" with the method above, so hooks, failures and recorded
    // calls don't tell the two apart.
    auto delivered = change_window("deliver", label, [&](Window& w) {
        // A message meant for page 1 is not stored once the window has been rebuilt with page 2.
        gone = w.page != page;
        if (!gone) w.delivered.push_back(text);
    });
    // The flag is set only when the change ran, so a scripted failure or a missing window keeps
    // its own error below.
    if (delivered && gone) return Err("the page of window '" + std::string(label) + "' is gone");
    return delivered;
}

}  // namespace ozmira_desktop_test
