// A shell backend for tests that drive the real `Shell` without a display: windows are records
// (spec, scripts, place, state, title, address), the event loop is a job queue on the thread that
// runs the shell, and any operation can be made to fail, for every window or for one. What the
// toolkit would report by itself (a focus change, a user's close request, a page process that
// ended) is raised on demand, on the loop. Every backend operation is recorded in order as
// "<operation>:<label>", so a test can tell what a call did and did not do.
//
//     auto backend = std::make_unique<ScriptedBackend>();
//     auto* script = backend.get();          // stays valid while the shell lives
//     Shell shell(std::move(backend));
//     script->fail("build_window", "", "the toolkit refused");
//
// Thread-safe: the test reads and scripts from its own thread while the loop runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell_backend.hpp"

namespace ozmira_desktop_test {

class ScriptedBackend final : public ozmira_halvo::platform::shell::ShellBackend {
public:
    struct Window {
        ozmira_halvo::platform::shell::WindowSpec spec;
        // What the page would run first: the shell's and the window's scripts, in order.
        std::vector<std::string> init_scripts;
        ozmira_halvo::platform::shell::WindowGeometry geometry;
        std::string title;
        std::string url;
        // Messages handed to the page (event, reply and channel texts), in order.
        std::vector<std::string> delivered;
        // The window's one page: a window built again has a page of its own.
        ozmira_halvo::platform::shell::PageId page = 0;
    };

    ScriptedBackend();

    // ---- scripting (any thread)
    // Makes `operation` (a backend operation's name: "build_window", "show", "geometry", ...)
    // fail with `error`, for the window `label`, or for every window when `label` is empty,
    // until `clear_failure`.
    void fail(const std::string& operation, const std::string& label, const std::string& error);
    void clear_failure(const std::string& operation, const std::string& label);
    // The monitor every window reports; none: no monitor.
    void set_monitor(std::optional<ozmira_halvo::platform::shell::MonitorInfo> monitor);
    // Runs `hook` on the loop just before the next call of `operation` does its work (once).
    void before_next(const std::string& operation, std::function<void()> hook);

    // ---- what the toolkit reports by itself, raised on the loop (any thread)
    void gain_focus(const std::string& label);
    void user_close(const std::string& label);
    void end_page_process(const std::string& label);
    // The window's page sends `text` (the page protocol's text form), as the toolkit hands it on.
    void page_sends(const std::string& label, std::string text);
    // The window's page is now at `url` (as if it navigated there).
    void set_url(const std::string& label, std::string url);

    // ---- reading (any thread)
    std::optional<Window> window(const std::string& label) const;
    std::vector<std::string> calls() const;
    // Jobs posted to the loop and not yet started.
    std::size_t queued_jobs() const;
    // The calls recorded since `from` (an earlier size of `calls()`).
    std::vector<std::string> calls_since(std::size_t from) const;

    // ---- ShellBackend
    std::string_view name() const override { return "scripted"; }
    void run_loop(ozmira_halvo::platform::shell::BackendListener& listener,
                  std::function<void()> on_started) override;
    void quit() override;
    void post(std::function<void()> job) override;
    bool on_main_thread() const override;

    ozmira_halvo::platform::shell::ShellResult<void> build_window(
        const ozmira_halvo::platform::shell::WindowSpec& spec,
        std::vector<std::string> init_scripts) override;
    bool has_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    ozmira_halvo::platform::shell::ShellResult<void> destroy_window(
        std::string_view label) override;
    ozmira_halvo::platform::shell::ShellResult<void> show(std::string_view label) override;
    ozmira_halvo::platform::shell::ShellResult<void> hide(std::string_view label) override;
    ozmira_halvo::platform::shell::ShellResult<void> set_focus(std::string_view label) override;
    ozmira_halvo::platform::shell::ShellResult<void> set_title(std::string_view label,
                                                               std::string_view title) override;
    ozmira_halvo::platform::shell::ShellResult<void> set_position(std::string_view label, double x,
                                                                  double y) override;
    ozmira_halvo::platform::shell::ShellResult<void> set_size(std::string_view label, double width,
                                                              double height) override;
    ozmira_halvo::platform::shell::ShellResult<void> set_maximized(std::string_view label,
                                                                   bool maximized) override;
    ozmira_halvo::platform::shell::ShellResult<void> set_minimized(std::string_view label,
                                                                   bool minimized) override;
    ozmira_halvo::platform::shell::ShellResult<void> set_enabled(std::string_view label,
                                                                 bool enabled) override;
    ozmira_halvo::platform::shell::ShellResult<std::string> title(
        std::string_view label) const override;
    ozmira_halvo::platform::shell::ShellResult<ozmira_halvo::platform::shell::WindowGeometry>
    geometry(std::string_view label) const override;
    ozmira_halvo::platform::shell::ShellResult<
        std::optional<ozmira_halvo::platform::shell::MonitorInfo>>
    current_monitor(std::string_view label) const override;
    ozmira_halvo::platform::shell::ShellResult<std::string> raw_url(
        std::string_view label) const override;
    ozmira_halvo::platform::shell::ShellResult<void> deliver(std::string_view label,
                                                             const std::string& text) override;
    ozmira_halvo::platform::shell::ShellResult<void> deliver_to_page(
        std::string_view label, ozmira_halvo::platform::shell::PageId page,
        const std::string& text) override;

private:
    // Records the call, runs a hook set for it, and answers with the scripted failure, if any.
    std::optional<std::string> enter(const std::string& operation, std::string_view label) const;
    // Runs `change` on the window of `label` under the lock, after `enter`: the scripted failure,
    // "window not found: <label>", or nothing.
    ozmira_halvo::platform::shell::ShellResult<void> change_window(
        const std::string& operation, std::string_view label,
        const std::function<void(Window&)>& change);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread::id main_thread_;
    ozmira_halvo::platform::shell::BackendListener* listener_ = nullptr;

    mutable std::map<std::string, Window, std::less<>> windows_;
    std::vector<std::string> order_;
    std::map<std::pair<std::string, std::string>, std::string> failures_;
    mutable std::map<std::string, std::function<void()>> hooks_;
    std::optional<ozmira_halvo::platform::shell::MonitorInfo> monitor_;
    ozmira_halvo::platform::shell::PageId next_page_ = 1;
    mutable std::vector<std::string> calls_;
};

}  // namespace ozmira_desktop_test
