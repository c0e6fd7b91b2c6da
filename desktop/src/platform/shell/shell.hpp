// The web-view shell: windows by label, commands from their pages, events to them, plug-ins, and
// the run of the program's event loop with its set-up step and exit.
//
// One `Shell` drives one toolkit backend (WebKitGTK on X11, or the headless backend for tests).
// The event loop owns the main thread; the program's handlers run there:
//   - the set-up step, once, when the loop turns (its failure ends the program with exit code 1,
//     before the Ready run event);
//   - every command a page invokes: the program's own go to its handler; shell commands
//     ("plugin:<group>|<cmd>") only with a grant of the context's authority that applies to the
//     calling window's page, to a built-in group (app, window, resources) or a plug-in;
//   - every window event (close requested, destroyed, focused, moved, resized, page process ended);
//   - every run event (Ready, ExitRequested, Exit).
// Window operations may be called from any thread: off the main thread they are carried to it and
// waited for (bounded; a main thread that does not answer in time gives an error); tasks of the
// asynchronous runtime await them instead (shell_tasks.hpp). Events to every window and channel
// messages never block the caller.
//
// Commands are bounded per window (PageCommandLimits): a page has at most so many handed to the
// program and not answered yet, its further ones wait in the order they came until one is
// answered, and beyond the waiting bound a command is refused at once, with a reply that says
// why. So one page's flood of commands holds at most its few in the program's task queue, and
// another window's commands, or the exit's own work, are served beside them instead of behind.
// A raw body longer than one of the page's messages should be (a saved file of hundreds of
// megabytes) comes in pieces: the shell puts them together into the one buffer the command is
// handed, tells the page as each piece is taken in, and refuses at once a body that would take the
// window's held bodies past their bound. A body still coming is dropped when its page's channel
// closes, its page starts again or its page's process ends. Every reply goes to the page that
// sent its command and to no other (the backend numbers a window's pages), and so does every
// message on a channel a page passed, so a page that starts on the window (a page loaded, another
// tab's page attached, the page of a window built again under the same label) is answered for its
// own commands only and hears its own channels only, although it numbers both from 1 again; and
// once it says "connected", the commands the page before it left waiting are not run.
//
// Exit: `exit(code)` and the last window closing ask the run-event handler first (ExitRequested,
// which it may prevent); otherwise the handler sees Exit, the windows go without further events,
// and `run` returns the code. `restart()` does the same but cannot be prevented; the caller of
// `run` then starts the program anew. SIGINT and SIGTERM are turned into `exit(0)`, their
// ExitRequested marked `from_signal`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/shell_backend.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::platform::shell {

// What one window's page may have of the program's commands at once.
struct PageCommandLimits {
    // Commands handed to the program and not answered yet.
    std::size_t running = 32;
    // Commands waiting for one of those to be answered, and the size of their messages as the
    // page sent them; a command beyond either bound is refused.
    std::size_t waiting = 1024;
    std::size_t waiting_bytes = std::size_t{64} * 1024 * 1024;
    // The raw bodies a page sends in pieces (a saved file), in bytes: each is held whole until
    // its last piece has come and then until its command is handed to the program, so a body that
    // would take the window's held ones past this is refused before any of it is held. A body put
    // together counts against this bound alone, never against the waiting commands' bounds.
    std::uint64_t body_bytes = std::uint64_t{1} << 30;
};

// The reply a command gets when its page has too many waiting (unquoted).
std::string too_many_commands_text(std::string_view label, std::string_view command,
                                   const PageCommandLimits& limits);
// The reply a command gets whose body of `size` bytes is larger than a window may send at once
// (unquoted).
std::string body_too_large_text(std::uint64_t size, const PageCommandLimits& limits);
// The reply a command gets whose body of `size` bytes would fit alone, but not beside the `held`
// bytes of the window's other bodies still coming or waiting for their turn (unquoted).
std::string bodies_held_text(std::uint64_t size, std::uint64_t held,
                             const PageCommandLimits& limits);

struct ShellHandlers {
    std::function<ozmira_shared::Result<void, std::string>()> setup;
    std::function<void(InvokeRequest, Responder)> invoke;
    std::function<void(const std::string& label, WindowEvent& event)> window_event;
    std::function<void(RunEvent& event)> run_event;
};

// A plug-in: the commands "plugin:<name>|<cmd>" (the request's `command` is <cmd>). Its page
// interface is among the context's page scripts.
struct ShellPlugin {
    std::string name;
    std::function<void(InvokeRequest, Responder)> invoke;
};

// Objects the shell lends pages by number (an offered update): any thread. A page releases one with
// "plugin:resources|close".
class ResourceTable {
public:
    std::uint64_t add(std::shared_ptr<void> resource);
    std::shared_ptr<void> get(std::uint64_t rid) const;
    // False when the number holds nothing.
    bool close(std::uint64_t rid);

private:
    mutable std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::shared_ptr<void>> resources_;
};

class Shell;

// Gathers the events to every window that the calling thread emits (`Shell::emit`) while it
// lives, and hands them to the event loop in one job at each `flush`, at a full batch and at its
// end, in the order they were emitted. A thread that pushes a run of events a few tens of
// microseconds apart (one for each change it stores) then wakes the event loop once per run
// instead of once per event. The thread flushes before it waits and before anything it answers
// can lead another thread to push what follows from those events. Events to one window, channel
// messages and posted jobs are not gathered. One per thread at a time, on that thread's stack.
class EmitGathering {
public:
    EmitGathering();
    ~EmitGathering();
    EmitGathering(const EmitGathering&) = delete;
    EmitGathering& operator=(const EmitGathering&) = delete;

    void flush();

private:
    friend class Shell;
    void add(Shell& shell, std::string message);

    EmitGathering* outer_;
    Shell* shell_ = nullptr;
    std::vector<std::string> messages_;
};

class Shell : private BackendListener {
public:
    explicit Shell(std::unique_ptr<ShellBackend> backend);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    std::string_view name() const { return backend_->name(); }

    // Before `run` only: the program's context. Every shell command ("plugin:<group>|<command>")
    // is checked against its authority; without a context none is allowed. Every window runs the
    // context's page scripts before its own (a shell without a context, in the shell's tests,
    // gives pages the compiled-in ones all the same).
    void set_context(std::shared_ptr<const lib::app_context::AppContext> context);
    const std::shared_ptr<const lib::app_context::AppContext>& context() const { return context_; }

    // Before `run` only; plug-ins keep their order.
    void add_plugin(ShellPlugin plugin);
    std::vector<std::string> plugin_names() const;
    ResourceTable& resources() { return resources_; }

    // Runs the event loop on the calling thread until the program exits; returns the exit code.
    int run(ShellHandlers handlers);
    // After `run`: whether the exit was a restart.
    bool restart_requested() const { return restart_.load(); }

    // Any thread.
    void exit(int code);
    void restart();
    void post(std::function<void()> job);
    // As `post`, but refused once the event loop has ended, where the job would be dropped unrun:
    // for a caller that must tell "not taken" apart from "taken and then lost".
    ShellResult<void> try_post(std::function<void()> job);
    bool on_main_thread() const { return backend_->on_main_thread(); }

    // Window operations: any thread.
    ShellResult<void> build_window(WindowSpec spec);
    bool has_window(std::string_view label);
    std::vector<std::string> window_labels();
    // Asks to close: the window handler sees CloseRequested and may hold it back.
    ShellResult<void> close(std::string_view label);
    // Closes without asking.
    ShellResult<void> destroy(std::string_view label);
    ShellResult<void> show(std::string_view label);
    ShellResult<void> hide(std::string_view label);
    ShellResult<void> set_focus(std::string_view label);
    ShellResult<void> set_title(std::string_view label, std::string title);
    ShellResult<void> set_position(std::string_view label, double x, double y);
    ShellResult<void> set_size(std::string_view label, double width, double height);
    ShellResult<void> set_maximized(std::string_view label, bool maximized);
    ShellResult<void> set_minimized(std::string_view label, bool minimized);
    // A disabled window stays shown but takes no input (keys, pointer); enabling gives it back.
    ShellResult<void> set_enabled(std::string_view label, bool enabled);
    ShellResult<std::string> title(std::string_view label);
    ShellResult<WindowGeometry> geometry(std::string_view label);
    ShellResult<std::optional<MonitorInfo>> current_monitor(std::string_view label);
    // The window's page address in path form (page_messages.hpp).
    ShellResult<std::string> url(std::string_view label);

    // Events; `json` is the payload's JSON text, and a name a page cannot listen for is refused
    // (check_event_name). To every window: any thread, never blocks, no answer from the pages;
    // held by the thread's `EmitGathering`, if it has one.
    ShellResult<void> emit(std::string event, std::string json);
    // To one window, handed to its page on the main thread like the window operations above: an
    // error when no window has the label or its page cannot take the message (not of the
    // program's origin, or no page).
    ShellResult<void> emit_to(std::string label, std::string event, std::string json);
    // A message on a channel a page passed with a command: any thread, never blocks. It reaches
    // the page that passed the channel and nothing else: nothing once the window shows another page
    // (reloaded, another tab's attached, the window built again), whose channels of the same
    // numbers are its own.
    void send_channel(PageChannel channel, std::string json);

    // Asks the user, on the main thread, where a file of window `label` goes; any thread, never
    // blocks. `chosen` runs at most once, on the main thread, with the place or none (cancelled,
    // or no such window); a loop that stops first drops it uncalled, so a caller that waits holds
    // something that tells it so (a one-shot sender).
    void choose_save_place(std::string label, SavePlaceRequest request, SavePlaceChosen chosen);

    // How long a call from another thread waits for the main thread.
    void set_main_thread_deadline(std::chrono::milliseconds deadline) {
        main_thread_deadline_ = deadline;
    }
    std::chrono::milliseconds main_thread_deadline() const { return main_thread_deadline_; }

    // Before `run` only.
    void set_page_command_limits(PageCommandLimits limits);

private:
    friend class EmitGathering;
    // On the main thread: one event message to every window's page.
    void deliver_everywhere(const std::string& message);

    // BackendListener
    void on_page_message(const std::string& label, PageId page, std::string text) override;
    void on_close_requested(const std::string& label) override;
    void on_destroyed(const std::string& label) override;
    void on_focus_changed(const std::string& label, bool focused) override;
    void on_page_process_ended(const std::string& label) override;
    void on_page_detached(const std::string& label) override;
    void on_moved(const std::string& label) override;
    void on_resized(const std::string& label) override;
    bool may_open_externally(std::string_view url) const override;

    struct PageCommands;
    void started();
    void handle_exit(std::optional<int> code, bool restart, bool from_signal = false);
    // Command `id` of the window's page that the request names: run now, queued behind the
    // window's others, or refused (main thread). A command whose body came in pieces (`body`, its
    // size) is never refused here: its body is counted against the window's bound of bodies until
    // the command is handed to the program.
    void admit_command(const std::string& label, std::uint64_t id, InvokeRequest request,
                       std::size_t bytes, std::uint64_t body = 0);
    void start_command(const std::string& label, const std::shared_ptr<PageCommands>& commands,
                       std::uint64_t id, InvokeRequest request);
    void command_answered(const std::string& label, const std::shared_ptr<PageCommands>& commands);
    // A raw body's first piece, which names the whole body's size, and its further pieces from the
    // same page; a body complete goes on as its command (main thread).
    void open_body(const std::string& label, std::uint64_t id, InvokeRequest request,
                   std::uint64_t size, std::string_view first);
    void take_piece(const std::string& label, PageId page, std::uint64_t id,
                    std::string_view piece);
    // A page started on the window: what the page before it left waiting or coming is dropped
    // (the replies to its commands still running go to it alone, and so nowhere).
    void page_started(const std::string& label);
    // Forgets the window's unfinished bodies (its page started again), or the one of command `id`.
    void drop_bodies(const std::string& label);
    void drop_body(const std::string& label, std::uint64_t id);
    // Answers command `id` of the window's page `page` with a refusal, before it was ever run.
    void refuse_command(const std::string& label, PageId page, std::uint64_t id, std::string text);
    void dispatch(InvokeRequest request, Responder responder);
    // A shell command, once its grant is checked: a built-in group or a plug-in.
    void dispatch_shell_command(std::string_view group, InvokeRequest request, Responder responder);
    void window_event(const std::string& label, WindowEvent& event);

    template <class T>
    ShellResult<T> on_main(std::function<ShellResult<T>()> job);

    std::unique_ptr<ShellBackend> backend_;
    std::shared_ptr<const lib::app_context::AppContext> context_;
    std::vector<ShellPlugin> plugins_;
    ResourceTable resources_;
    ShellHandlers handlers_;
    std::chrono::milliseconds main_thread_deadline_{10'000};
    bool running_ = false;
    // Read from any thread by `try_post`.
    std::atomic<bool> loop_ended_{false};
    bool exiting_ = false;
    // The set-up failed: the loop waits only for the user to close the backend's notice of it.
    bool startup_failed_ = false;
    int exit_code_ = 0;
    std::atomic<bool> restart_{false};
    PageCommandLimits page_command_limits_;
    // Main thread only: the windows whose pages have commands running or waiting.
    std::map<std::string, std::shared_ptr<PageCommands>> page_commands_;
};

}  // namespace ozmira_halvo::platform::shell
