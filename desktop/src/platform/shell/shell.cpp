/*
 * Runs the program's windows, its exit and the commands its pages send, on top of a ShellBackend
 * that owns the event loop. Other threads reach the loop through post, or through on_main when
 * they need an answer; exiting_ and the page command records have no lock, so they are for the
 * loop's thread alone. A page's command enters at on_page_message, is admitted, queued or put
 * together from pieces, then goes through start_command and dispatch to a handler. Its Responder
 * posts the reply back to the loop, where command_answered frees the place and starts the next
 * waiting command. Once exiting_ is set, no window can be built and window events are no longer
 * passed on.
 */
#include "platform/shell/shell.hpp"

#include <deque>
#include <map>
#include <new>
#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/exit_signals.hpp"
#include "platform/shell/page_messages.hpp"
#include "platform/shell/plugins.hpp"

namespace ozmira_halvo::platform::shell {
namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

constexpr std::string_view kShellLog = "ozmira_halvo::platform::shell";
constexpr std::string_view kPluginPrefix = "plugin:";

// The gathering of the calling thread, if it has one.
thread_local EmitGathering* gathering_here = nullptr;
// A gathering hands its events on at this many, so a long run is not held to its end.
constexpr std::size_t kGatheredEvents = 64;

// Replies and rejections carry JSON, so a plain text has to become a quoted and escaped JSON
// string before it goes to a page.
std::string json_text(std::string_view text) {
    return codec::value_text(codec::Value(text));
}

}  // namespace

// Takes the limits as they are at the moment of refusal, so the numbers the user reads are those
// that admit_command compared against.
std::string too_many_commands_text(std::string_view label, std::string_view command,
                                   const PageCommandLimits& limits) {
    std::string text = "too many commands from window '";
    text += label;
    text += "' at once: '";
    text += command;
    text += "' was not run (at most ";
    text += std::to_string(limits.running);
    text += " run and ";
    text += std::to_string(limits.waiting);
    text += " wait; try again once earlier ones are answered)";
    return text;
}

namespace {

// "1,073,741,824": a size a person reads at a glance.
std::string grouped_digits(std::uint64_t n) {
    // For 1073741824, ten digits, the commas go in at 7, 4 and 1, from the right so that the
    // places still to come do not shift. The index is signed because a short number starts below
    // zero: "12" gives -1 and the loop does not run, where an unsigned index would wrap.
    std::string digits = std::to_string(n);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

}  // namespace

// For a body that is over the limit by itself. Waiting would not help, so unlike bodies_held_text
// this one does not suggest another try.
std::string body_too_large_text(std::uint64_t size, const PageCommandLimits& limits) {
    return "the file of " + grouped_digits(size) +
           " bytes is too large to send: a window sends at most " +
           grouped_digits(limits.body_bytes) + " bytes at once";
}

// For a body that would fit alone but not beside the bytes already held. Both numbers are named,
// because the limit by itself would not explain the refusal.
std::string bodies_held_text(std::uint64_t size, std::uint64_t held,
                             const PageCommandLimits& limits) {
    return "the file of " + grouped_digits(size) +
           " bytes cannot be sent now: " + grouped_digits(held) +
           " bytes of this window's other files are still on their way " +
           "and a window sends at most " + grouped_digits(limits.body_bytes) +
           " bytes at once; try again once they are saved";
}

// One window's commands: those handed to the program and not answered yet, those waiting for a
// place among them, in the order they came, and the raw bodies still coming in pieces, each with
// the page that sent it (its request's). Kept while the window is; a reply finds its own record
// even after the window is gone (the record then no longer in the shell's map).
struct Shell::PageCommands {
    // A command that was admitted but found no free place. It holds all that start_command needs,
    // so it can be run later without asking the page again.
    struct Waiting {
        std::uint64_t id = 0;
        InvokeRequest request;
        // What it counts against the waiting commands' bound of bytes: its message's size, none
        // for a body put together from pieces, which counts as `body` against the bodies' bound.
        std::size_t bytes = 0;
        std::uint64_t body = 0;
    };
    // A command whose body is still coming: the request with the body so far, in a buffer made
    // for the whole of it.
    struct Coming {
        InvokeRequest request;
        // The full size the first piece named, not what has come so far; the body is complete when
        // its length reaches this.
        std::uint64_t size = 0;
    };
    // Goes up in start_command and down in command_answered, once each per command. A command
    // whose page has gone keeps its place until its answer comes.
    std::size_t running = 0;
    std::deque<Waiting> waiting;
    // The sum of `bytes` over `waiting`: whatever adds to or takes from the queue has to change
    // both together, or the bound in admit_command drifts.
    std::size_t waiting_bytes = 0;
    // Keyed by the id the page gave the command. Pages number their commands from 1 again, so an
    // id alone does not tell two pages apart; the request's page does.
    std::map<std::uint64_t, Coming> coming;
    // The sizes of the bodies in `coming`, and of those put together and waiting in `waiting`.
    std::uint64_t coming_bytes = 0;
    // Together with coming_bytes this is what open_body holds against the limit. A body moves from
    // one sum to the other when its last piece arrives, and leaves this one when its command
    // starts.
    std::uint64_t whole_body_bytes = 0;
    // A refusal was logged since the queue last emptied: a flood logs once, not once a command.
    bool refusal_logged = false;
};

// ---- Shell
// ---------------------------------------------------------------------------------------

Shell::Shell(std::unique_ptr<ShellBackend> backend) : backend_(std::move(backend)) {}

Shell::~Shell() = default;

// Zero running commands would stop everything: admit_command would only queue, and the queue is
// drained by command_answered, which needs a running command to be answered first. So at least one
// may run.
void Shell::set_page_command_limits(PageCommandLimits limits) {
    if (limits.running == 0) limits.running = 1;
    page_command_limits_ = limits;
}

void Shell::set_context(std::shared_ptr<const lib::app_context::AppContext> context) {
    context_ = std::move(context);
}

// Ids come from a counter that only goes up, so the id of a closed resource is not given to a
// later one and a stale id finds nothing.
std::uint64_t ResourceTable::add(std::shared_ptr<void> resource) {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
}

// Hands out a share of the resource, so a caller still using it keeps it alive even if close takes
// it out of the table meanwhile. An unknown id gives null.
std::shared_ptr<void> ResourceTable::get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : it->second;
}

// False for an id never given or already closed. The entry is moved to a local declared outside
// the locked block, so if the table held the last share, the resource ends after the mutex is
// released.
bool ResourceTable::close(std::uint64_t rid) {
    std::shared_ptr<void> resource;
    {
        std::lock_guard lock(mutex_);
        auto it = resources_.find(rid);
        if (it == resources_.end()) return false;
        resource = std::move(it->second);
        resources_.erase(it);
    }
    // Released outside the lock: a resource's end may take its time.
    return true;
}

// Applies the same test as the opener plug-in's addresses, with the scopes granted to the "opener"
// group. Without a context or without such a grant nothing may be opened.
bool Shell::may_open_externally(std::string_view url) const {
    if (!context_) return false;
    const auto& scopes = context_->authority.group_scopes();
    const auto opener = scopes.find("opener");
    if (opener == scopes.end()) return false;
    return openable_url(url, {&opener->second});
}

// Order matters when two plug-ins share a name: dispatch_shell_command takes the first that has a
// handler. The groups app, window and resources are answered before the list is looked at, so a
// plug-in of one of those names gets no commands.
void Shell::add_plugin(ShellPlugin plugin) {
    plugins_.push_back(std::move(plugin));
}

std::vector<std::string> Shell::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : plugins_) names.push_back(plugin.name);
    return names;
}

// Blocks until the loop ends and returns the code that handle_exit or a failed set-up stored. The
// handlers are put in place before the loop starts, because started calls them as its first work.
int Shell::run(ShellHandlers handlers) {
    handlers_ = std::move(handlers);
    ExitSignals signals([this](int signal) {
        OZ_LOG_INFO(kShellLog, "[shell] signal {} received; asking the program to exit", signal);
        // Posted rather than called, so the exit runs on the loop like any other job. The last
        // argument marks it as a signal, which is what lets it end a loop that only shows the
        // start-up notice.
        post([this] { handle_exit(0, false, true); });
    });
    backend_->run_loop(*this, [this] { started(); });
    // Set as soon as the loop returns, so that try_post tells other threads their job will not run
    // instead of taking it.
    loop_ended_.store(true);
    running_ = false;
    return exit_code_;
}

// Called from the loop once it is up. The set-up step runs before the Ready event, and a failed
// set-up sends no Ready at all.
void Shell::started() {
    running_ = true;
    if (handlers_.setup) {
        auto set_up = handlers_.setup();
        if (!set_up) {
            // The set-up step reported its failure itself; the program does not go on without it.
            // Whoever started it from a desktop, with no terminal, learns why from the backend's
            // notice; the loop ends once that is closed (or a signal asks).
            exiting_ = true;
            // With exiting_ already set, handle_exit ignores ordinary requests; this flag lets a
            // signal still close the notice. Both are set before the windows are destroyed, so
            // on_destroyed does not take the last one going for a normal exit.
            startup_failed_ = true;
            exit_code_ = 1;
            for (const auto& label : backend_->window_labels())
                (void)backend_->destroy_window(label);
            backend_->show_startup_failure(set_up.error(), [this] { backend_->quit(); });
            return;
        }
    }
    if (handlers_.run_event) {
        RunEvent ready;
        ready.kind = RunEvent::Kind::Ready;
        handlers_.run_event(ready);
    }
}

void Shell::exit(int code) {
    post([this, code] { handle_exit(code, false); });
}

void Shell::restart() {
    post([this] { handle_exit(0, true); });
}

void Shell::post(std::function<void()> job) {
    backend_->post(std::move(job));
}

// For callers that must know whether the loop is still there. Success means the job was handed to
// the backend, not that it has run.
ShellResult<void> Shell::try_post(std::function<void()> job) {
    if (loop_ended_.load()) return Err(std::string("the shell's event loop has ended"));
    backend_->post(std::move(job));
    return {};
}

// Runs an exit in two steps: ExitRequested, which the program may prevent, then Exit, which it can
// only act on. A restart goes ahead even when prevented. The code is empty when the last window
// closed by itself, and becomes 0; exit(3) sends Exit with 3 and makes run return 3.
void Shell::handle_exit(std::optional<int> code, bool restart, bool from_signal) {
    // The exit is carried out once: a second request, or one that comes while the windows are
    // being destroyed, ends here.
    if (exiting_) {
        if (startup_failed_ && from_signal) backend_->quit();
        return;
    }
    RunEvent requested;
    requested.kind = RunEvent::Kind::ExitRequested;
    requested.code = code;
    requested.exit = std::make_shared<ExitRequest>();
    requested.from_signal = from_signal;
    if (handlers_.run_event) handlers_.run_event(requested);
    // Read as soon as the handler returns, so the program has to decide inside it. Nothing has
    // been changed up to here, and a prevented exit leaves the shell running as before, even with
    // no window open.
    if (requested.exit->prevented() && !restart) return;

    // Set before the Exit event and before the windows go: their on_destroyed would otherwise
    // report events to a program that is ending and ask for another exit.
    exiting_ = true;
    restart_.store(restart);
    exit_code_ = code.value_or(0);
    if (handlers_.run_event) {
        RunEvent exit_event;
        exit_event.kind = RunEvent::Kind::Exit;
        exit_event.code = exit_code_;
        handlers_.run_event(exit_event);
    }
    for (const auto& label : backend_->window_labels()) (void)backend_->destroy_window(label);
    backend_->quit();
}

// ---- windows
// -------------------------------------------------------------------------------------

template <class T>
ShellResult<T> Shell::on_main(std::function<ShellResult<T>()> job) {
    // On the main thread the job has to run at once: waiting here for a posted job would block the
    // very loop that should run it, until the deadline.
    if (backend_->on_main_thread()) return job();
    // Shared because the posted job must be copyable to fit a std::function, and a promise is not.
    auto promise = std::make_shared<std::promise<ShellResult<T>>>();
    auto answer = promise->get_future();
    backend_->post([promise, job = std::move(job)] { promise->set_value(job()); });
    // The posted job holds the only promise now: a loop that has stopped drops the job, which
    // breaks the promise and answers at once instead of after the deadline.
    promise.reset();
    if (answer.wait_for(main_thread_deadline_) != std::future_status::ready) {
        return Err("the shell's main thread did not answer within " +
                   std::to_string(main_thread_deadline_.count()) + " ms");
    }
    // A dropped job shows up as a broken promise, which get throws as a future_error; it is turned
    // into an ordinary error so callers have one way to fail.
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return Err(std::string("the shell has stopped"));
    }
}

ShellResult<void> Shell::build_window(WindowSpec spec) {
    return on_main<void>([this, spec = std::move(spec)]() -> ShellResult<void> {
        // Checked inside the job, on the loop's thread, so a window asked for just before an exit
        // is not built after the others were destroyed.
        if (exiting_) return Err(std::string("the program is exiting"));
        const auto page_scripts =
            context_ ? context_->page_scripts : lib::app_context::page_initialization_scripts();
        // The scripts every page gets come first and the window's own follow, so a window's script
        // can count on the common ones having been listed before it.
        std::vector<std::string> scripts(page_scripts.begin(), page_scripts.end());
        for (const auto& script : spec.init_scripts) scripts.push_back(script);
        return backend_->build_window(spec, std::move(scripts));
    });
}

// A timeout or a stopped loop also reads as false, so false does not prove that the window is
// gone.
bool Shell::has_window(std::string_view label) {
    auto found = on_main<bool>(
        [this, l = std::string(label)]() -> ShellResult<bool> { return backend_->has_window(l); });
    return found && *found;
}

// Gives an empty list when the loop does not answer, which a caller cannot tell from having no
// windows.
std::vector<std::string> Shell::window_labels() {
    auto labels = on_main<std::vector<std::string>>(
        [this]() -> ShellResult<std::vector<std::string>> { return backend_->window_labels(); });
    return labels ? std::move(*labels) : std::vector<std::string>{};
}

// Asks as the user's close button would, so the program may prevent it. Success means the window
// was there and the request was made, not that the window has closed; destroy is the one that does
// not ask.
ShellResult<void> Shell::close(std::string_view label) {
    return on_main<void>([this, l = std::string(label)]() -> ShellResult<void> {
        if (!backend_->has_window(l)) return Err("window not found: " + l);
        on_close_requested(l);
        return Ok;
    });
}

// Expects a parameter named `label` in the method that uses it, and gives the call the copy `l`,
// which stays valid after the caller's string_view is gone.
#define OZMIRA_SHELL_FORWARD(call) \
    on_main<void>([this, l = std::string(label)]() -> ShellResult<void> { return call; })

ShellResult<void> Shell::destroy(std::string_view label) {
    return OZMIRA_SHELL_FORWARD(backend_->destroy_window(l));
}
ShellResult<void> Shell::show(std::string_view label) {
    return OZMIRA_SHELL_FORWARD(backend_->show(l));
}
ShellResult<void> Shell::hide(std::string_view label) {
    return OZMIRA_SHELL_FORWARD(backend_->hide(l));
}
ShellResult<void> Shell::set_focus(std::string_view label) {
    return OZMIRA_SHELL_FORWARD(backend_->set_focus(l));
}

ShellResult<void> Shell::set_title(std::string_view label, std::string title) {
    return on_main<void>(
        [this, l = std::string(label), t = std::move(title)]() -> ShellResult<void> {
            return backend_->set_title(l, t);
        });
}

ShellResult<void> Shell::set_position(std::string_view label, double x, double y) {
    return on_main<void>(
        [this, l = std::string(label), x, y] { return backend_->set_position(l, x, y); });
}
ShellResult<void> Shell::set_size(std::string_view label, double width, double height) {
    return on_main<void>([this, l = std::string(label), width, height] {
        return backend_->set_size(l, width, height);
    });
}
ShellResult<void> Shell::set_maximized(std::string_view label, bool maximized) {
    return on_main<void>([this, l = std::string(label), maximized] {
        return backend_->set_maximized(l, maximized);
    });
}
ShellResult<void> Shell::set_minimized(std::string_view label, bool minimized) {
    return on_main<void>([this, l = std::string(label), minimized] {
        return backend_->set_minimized(l, minimized);
    });
}

ShellResult<void> Shell::set_enabled(std::string_view label, bool enabled) {
    return on_main<void>(
        [this, l = std::string(label), enabled] { return backend_->set_enabled(l, enabled); });
}

ShellResult<std::string> Shell::title(std::string_view label) {
    return on_main<std::string>([this, l = std::string(label)] { return backend_->title(l); });
}

#undef OZMIRA_SHELL_FORWARD

ShellResult<WindowGeometry> Shell::geometry(std::string_view label) {
    return on_main<WindowGeometry>(
        [this, l = std::string(label)] { return backend_->geometry(l); });
}

ShellResult<std::optional<MonitorInfo>> Shell::current_monitor(std::string_view label) {
    return on_main<std::optional<MonitorInfo>>(
        [this, l = std::string(label)] { return backend_->current_monitor(l); });
}

ShellResult<std::string> Shell::url(std::string_view label) {
    // Brings the address into the same form that dispatch compares with the program's origin, so
    // both see a page's address alike.
    return on_main<std::string>([this, l = std::string(label)]() -> ShellResult<std::string> {
        auto raw = backend_->raw_url(l);
        if (!raw) return raw;
        return path_form_url(*raw);
    });
}

void Shell::choose_save_place(std::string label, SavePlaceRequest request, SavePlaceChosen chosen) {
    post([this, label = std::move(label), request = std::move(request),
          chosen = std::move(chosen)]() mutable {
        // The window may have gone between the request and this job. The callback still gets an
        // empty choice then, so the one waiting for it is not left without an answer.
        if (exiting_ || !backend_->has_window(label)) {
            chosen(std::nullopt);
            return;
        }
        backend_->choose_save_place(label, request, std::move(chosen));
    });
}

// ---- events and channels
// ---------------------------------------------------------------------------

EmitGathering::EmitGathering() : outer_(gathering_here) {
    gathering_here = this;
}

EmitGathering::~EmitGathering() {
    flush();
    gathering_here = outer_;
}

// Turns a run of events into few loop jobs: 130 events for one shell go as 64, 64 and 2, the last
// when the gathering ends. A batch belongs to one shell, so an event for another sends off what
// was held first.
void EmitGathering::add(Shell& shell, std::string message) {
    if (shell_ != &shell) flush();
    shell_ = &shell;
    messages_.push_back(std::move(message));
    if (messages_.size() >= kGatheredEvents) flush();
}

void EmitGathering::flush() {
    if (messages_.empty()) return;
    Shell* shell = shell_;
    shell->post([shell, messages = std::move(messages_)] {
        for (const auto& message : messages) shell->deliver_everywhere(message);
    });
    // A moved-from vector is valid but its content is not specified, so it is cleared before it is
    // filled again.
    messages_.clear();
}

void Shell::deliver_everywhere(const std::string& message) {
    // A window that cannot take the message does not keep the others from getting it, so single
    // failures are dropped.
    for (const auto& label : backend_->window_labels()) (void)backend_->deliver(label, message);
}

// A bad event name is reported at once, before anything is queued. After that success only means
// the event was gathered or posted; a failed delivery is not reported back.
ShellResult<void> Shell::emit(std::string event, std::string json) {
    if (auto named = check_event_name(event); !named) return named;
    auto message = event_message(event, std::move(json));
    if (gathering_here != nullptr) {
        gathering_here->add(*this, std::move(message));
        return {};
    }
    post([this, message = std::move(message)] { deliver_everywhere(message); });
    return {};
}

// Waits for the delivery and returns its result, unlike emit. It does not go through a gathering,
// so it can arrive before events this thread has emitted but still holds gathered.
ShellResult<void> Shell::emit_to(std::string label, std::string event, std::string json) {
    if (auto named = check_event_name(event); !named) return named;
    return on_main<void>(
        [this, label = std::move(label), message = event_message(event, std::move(json))] {
            return backend_->deliver(label, message);
        });
}

void Shell::send_channel(PageChannel channel, std::string json) {
    post([this, label = std::move(channel.window_label), page = channel.page,
          message = channel_message(channel.id, std::move(json))] {
        // To the page that passed the channel only: the window may show another page by now,
        // which numbers its own channels from 1 again.
        (void)backend_->deliver_to_page(label, page, message);
    });
}

// ---- what the backend reports
// ----------------------------------------------------------------------

void Shell::on_page_message(const std::string& label, PageId page, std::string text) {
    auto message = codec::read_text<PageMessage>(text);
    if (!message) {
        OZ_LOG_WARN(kShellLog, "[shell] unreadable message from window '{}': {}", label,
                    message.error().text());
        return;
    }
    if (message->kind == "navigated") {
        backend_->page_navigated(label, message->href.value_or(""));
        return;
    }
    if (message->kind == "connected") {
        page_started(label);
        return;
    }
    if (message->kind == "piece") {
        take_piece(label, page, message->id, message->raw.value_or(""));
        return;
    }
    if (message->kind == "abandon") {
        drop_body(label, message->id);
        return;
    }
    if (message->kind != "invoke") return;

    const std::uint64_t id = message->id;
    InvokeRequest request;
    request.window_label = label;
    request.page = page;
    request.command = std::move(message->cmd);
    for (auto& [name, value] : message->headers)
        request.headers.emplace_back(name, std::move(value));
    if (message->raw && message->size) {
        open_body(label, id, std::move(request), *message->size, *message->raw);
        return;
    }
    if (message->raw) {
        auto body = decode_base64(*message->raw);
        if (!body) {
            refuse_command(label, page, id,
                           "the command body is not valid base64: " + body.error());
            return;
        }
        request.raw_body = std::move(*body);
    } else {
        request.args = std::move(message->args);
    }
    // Counts the message as it came, with its base64 text, which for a raw body is larger than the
    // decoded bytes.
    admit_command(label, id, std::move(request), text.size());
}

// Answers a command that never started. It touches neither the running count nor the queue, so it
// must not be used for one that start_command has counted.
void Shell::refuse_command(const std::string& label, PageId page, std::uint64_t id,
                           std::string text) {
    (void)backend_->deliver_to_page(label, page, reply_message(id, false, json_text(text)));
}

// Makes room for a body that comes in pieces, before most of it is sent. Every refusal here
// happens before the sums change, so there is nothing to take back; later pieces of a refused body
// find no entry and are ignored.
void Shell::open_body(const std::string& label, std::uint64_t id, InvokeRequest request,
                      std::uint64_t size, std::string_view first) {
    const PageId page = request.page;
    auto& slot = page_commands_[label];
    if (!slot) slot = std::make_shared<PageCommands>();
    PageCommands& commands = *slot;
    // An id the page uses again ends the body it named before.
    drop_body(label, id);
    const std::uint64_t limit = page_command_limits_.body_bytes;
    // Taken after drop_body, so a body sent again under the same id is not counted against itself.
    const std::uint64_t held = commands.coming_bytes + commands.whole_body_bytes;
    // The size is compared first because limit - size would wrap for a larger one, and the
    // subtraction avoids the overflow that held + size could have. With a limit of 100, a size of
    // 120 is too large; a size of 60 with 50 held is refused too, since 50 is more than the 40
    // left.
    if (size > limit || held > limit - size) {
        OZ_LOG_WARN(kShellLog,
                    "[shell] window '{}' sends '{}' a body of {} bytes, with {} bytes of others "
                    "held (at most {}): refused",
                    label, request.command, size, held, limit);
        refuse_command(label, page, id,
                       size > limit ? body_too_large_text(size, page_command_limits_)
                                    : bodies_held_text(size, held, page_command_limits_));
        return;
    }
    std::string& body = request.raw_body.emplace();
    try {
        body.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        OZ_LOG_WARN(kShellLog, "[shell] window '{}': no memory for a body of {} bytes", label,
                    size);
        refuse_command(label, page, id,
                       "the file of " + grouped_digits(size) +
                           " bytes cannot be taken in now: the program is short of memory");
        return;
    }
    // The whole size is reserved now, not as the pieces come, so several bodies cannot each be let
    // in and exceed the limit together later.
    commands.coming_bytes += size;
    commands.coming.emplace(id, PageCommands::Coming{std::move(request), size});
    // The first piece goes the same way as the rest, so a body that fits in one piece is admitted
    // right here.
    take_piece(label, page, id, first);
}

// Adds one piece and then does one of three things: refuses a broken or overlong body,
// acknowledges a partial one, or admits the command. With a size of 10 and pieces of 6 and 4
// bytes, the first is answered with 6 received and the second completes the body.
void Shell::take_piece(const std::string& label, PageId page, std::uint64_t id,
                       std::string_view piece) {
    const auto page_at = page_commands_.find(label);
    if (page_at == page_commands_.end()) return;
    PageCommands& commands = *page_at->second;
    const auto found = commands.coming.find(id);
    // A piece of a body refused, abandoned or dropped with the page's last connection, or one of
    // another page's under the same id.
    if (found == commands.coming.end() || found->second.request.page != page) return;
    PageCommands::Coming& coming = found->second;
    std::string& body = *coming.request.raw_body;
    std::string refusal;
    if (auto decoded = append_base64(body, piece); !decoded) {
        refusal = "the command body is not valid base64: " + decoded.error();
    } else if (body.size() > coming.size) {
        refusal = "the command body is longer than the " + std::to_string(coming.size) +
                  " bytes its first piece named";
    }
    if (!refusal.empty()) {
        // Ends the entry that `coming` and `body` refer to, so neither may be used after this; the
        // refusal text was built beforehand for that reason.
        drop_body(label, id);
        refuse_command(label, page, id, std::move(refusal));
        return;
    }
    if (body.size() < coming.size) {
        (void)backend_->deliver_to_page(label, page, received_message(id, body.size()));
        return;
    }
    // Moved out before the erase below, which destroys the entry; the size is copied for the same
    // reason.
    InvokeRequest request = std::move(coming.request);
    const std::uint64_t size = coming.size;
    commands.coming_bytes -= size;
    commands.coming.erase(found);
    // Held against the bodies' bound until the program takes it: a window busy with other
    // commands keeps it waiting instead of refusing what has all been sent.
    commands.whole_body_bytes += size;
    admit_command(label, id, std::move(request), 0, size);
}

// Gives back the full size that open_body reserved, however much had arrived. Sends no reply, so a
// caller that wants the page to know must refuse the command itself. An unknown window or id is no
// error.
void Shell::drop_body(const std::string& label, std::uint64_t id) {
    const auto page_at = page_commands_.find(label);
    if (page_at == page_commands_.end()) return;
    PageCommands& commands = *page_at->second;
    const auto found = commands.coming.find(id);
    if (found == commands.coming.end()) return;
    commands.coming_bytes -= found->second.size;
    commands.coming.erase(found);
}

// Called when a page connects. The record itself stays, since running commands of the page before
// still hold it and give their places back to it.
void Shell::page_started(const std::string& label) {
    const auto page_at = page_commands_.find(label);
    if (page_at == page_commands_.end()) return;
    PageCommands& commands = *page_at->second;
    // The page before failed its waiting commands as its channel closed (or it went): they are not
    // run now, behind the user's back. Those running still count until answered.
    commands.waiting.clear();
    commands.waiting_bytes = 0;
    // The bodies counted here all belong to commands in `waiting`, which has just been emptied;
    // those of started commands were already taken off.
    commands.whole_body_bytes = 0;
    commands.refusal_logged = false;
    drop_bodies(label);
}

void Shell::drop_bodies(const std::string& label) {
    const auto page_at = page_commands_.find(label);
    if (page_at == page_commands_.end()) return;
    page_at->second->coming.clear();
    page_at->second->coming_bytes = 0;
}

void Shell::admit_command(const std::string& label, std::uint64_t id, InvokeRequest request,
                          std::size_t bytes, std::uint64_t body) {
    auto& slot = page_commands_[label];
    if (!slot) slot = std::make_shared<PageCommands>();
    // A share of its own: start_command may run a handler that closes this window, and
    // on_destroyed then erases the slot the reference above points to.
    const std::shared_ptr<PageCommands> commands = slot;
    const PageCommandLimits& limits = page_command_limits_;
    // A free place is not enough: with others waiting, a new command has to queue behind them to
    // keep the order they came in.
    if (commands->waiting.empty() && commands->running < limits.running) {
        commands->whole_body_bytes -= body;
        start_command(label, commands, id, std::move(request));
        return;
    }
    // A command with a body from pieces skips both bounds, because open_body already let its bytes
    // in. Without them a command is refused when the queue is full by count or would be by bytes:
    // with a bound of 100 and 70 waiting, one of 40 is refused and one of 30 is taken.
    if (body == 0 && (commands->waiting.size() >= limits.waiting ||
                      commands->waiting_bytes + bytes > limits.waiting_bytes)) {
        if (!commands->refusal_logged) {
            commands->refusal_logged = true;
            OZ_LOG_WARN(kShellLog,
                        "[shell] window '{}' sends commands faster than they are answered: {} run "
                        "and {} wait; its further ones are refused until the queue empties",
                        label, commands->running, commands->waiting.size());
        }
        refuse_command(label, request.page, id,
                       too_many_commands_text(label, request.command, limits));
        return;
    }
    commands->waiting_bytes += bytes;
    commands->waiting.push_back({id, std::move(request), bytes, body});
}

// The caller must have seen that a place is free and taken the command out of the queue and its
// sums. The page is copied first, because the request is moved away below.
void Shell::start_command(const std::string& label, const std::shared_ptr<PageCommands>& commands,
                          std::uint64_t id, InvokeRequest request) {
    const PageId page = request.page;
    ++commands->running;
    Responder responder(
        [this, label, id, commands, page](bool ok, std::string json) {
            // Posted even if the handler answers at once on the loop's thread, so command_answered
            // does not run inside dispatch and quick commands do not nest ever deeper. The
            // captured record keeps the count valid after the window is gone.
            post([this, label, commands, page, message = reply_message(id, ok, std::move(json))] {
                // To the page that sent the command only: by now the window may show another
                // page, which numbers its own commands from 1 again.
                (void)backend_->deliver_to_page(label, page, message);
                command_answered(label, commands);
            });
        },
        json_text("the command '" + request.command + "' ended without a reply"));
    dispatch(std::move(request), std::move(responder));
}

// Frees one place and fills it from the front of the queue. If 4 may run and 3 wait, one answer
// leaves 3 running, the first waiting command starts, and 4 run with 2 waiting.
void Shell::command_answered(const std::string& label,
                             const std::shared_ptr<PageCommands>& commands) {
    --commands->running;
    // A command run here may close the window, which drops its record: each turn checks anew.
    const auto current = [&] {
        const auto found = page_commands_.find(label);
        // Compares the record and not just the label, since a new window may have taken the same
        // label with a record of its own.
        return found != page_commands_.end() && found->second == commands;
    };
    while (commands->running < page_command_limits_.running && !commands->waiting.empty() &&
           current()) {
        // Taken out of the queue with its bytes before it starts, so the sums are right if the
        // handler changes this window's commands.
        PageCommands::Waiting next = std::move(commands->waiting.front());
        commands->waiting.pop_front();
        commands->waiting_bytes -= next.bytes;
        commands->whole_body_bytes -= next.body;
        start_command(label, commands, next.id, std::move(next.request));
    }
    if (commands->waiting.empty()) commands->refusal_logged = false;
}

// Splits commands in two: those without the plug-in prefix go to the program with no grant check,
// the others must be authorized for the window and its page. "plugin:opener|open_url" becomes the
// group "opener" and the command "open_url".
void Shell::dispatch(InvokeRequest request, Responder responder) {
    if (!std::string_view(request.command).starts_with(kPluginPrefix)) {
        // The program's own commands: open to every window of the local front end.
        if (handlers_.invoke)
            handlers_.invoke(std::move(request), std::move(responder));
        else
            responder.reject(json_text("no command handler"));
        return;
    }
    // A shell command needs a grant that applies to the calling window's page as it is now: a
    // page that navigated away from the program's origin has lost every grant.
    const std::string key = request.command;
    const auto raw = backend_->raw_url(request.window_label);
    const std::string page = raw ? path_form_url(*raw) : std::string();
    // The slash is part of the test, so an address that merely continues the origin's text with
    // more host characters is not local. An address that could not be read is empty here and
    // counts as remote.
    const bool local = page == kAppOrigin || page.starts_with(std::string(kAppOrigin) + "/");
    const auto call =
        context_ ? context_->authority.authorize(key,
                                                 local ? lib::app_context::PageOrigin::local
                                                       : lib::app_context::PageOrigin::remote,
                                                 request.window_label)
                 : std::nullopt;
    if (!call) {
        responder.reject(json_text("command " + key + " not allowed"));
        return;
    }
    request.scopes = call->scopes;
    const std::string_view rest = std::string_view(key).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    request.command = std::string(rest.substr(bar + 1));
    dispatch_shell_command(rest.substr(0, bar), std::move(request), std::move(responder));
}

// Answers the built-in groups itself and passes the rest to the plug-ins. Reached only after an
// authorization, which needs a context, so context_ is not null here.
void Shell::dispatch_shell_command(std::string_view group, InvokeRequest request,
                                   Responder responder) {
    // Holds the request and the responder by reference, so it may be called only while neither has
    // been moved away.
    const auto not_found = [&] {
        responder.reject(json_text("command plugin:" + std::string(group) + "|" + request.command +
                                   " not found"));
    };
    if (group == "app") {
        if (request.command == "name") {
            responder.resolve(json_text(context_->package.name));
        } else if (request.command == "version") {
            responder.resolve(json_text(context_->package.version.text()));
        } else {
            not_found();
        }
        return;
    }
    if (group == "window") {
        // A page closes its own window (the editor, an emptied pop-up) or titles it (a Market
        // Depth pop-up names the contract its ladder shows), never another one.
        const bool titles = request.command == "set_title";
        if (request.command != "close" && !titles) {
            not_found();
            return;
        }
        // The label may be left out, which means the calling window. If it is there it must be a
        // string equal to the caller's own label; any other value is refused.
        const auto* named = request.args.is_object() ? request.args.find("label") : nullptr;
        if (named != nullptr &&
            !(named->is_string() && named->as_string() == request.window_label)) {
            responder.reject(json_text(titles ? "a window may title only itself"
                                              : "a window may close only itself"));
            return;
        }
        if (titles) {
            const auto* value = request.args.is_object() ? request.args.find("value") : nullptr;
            if (value == nullptr || !value->is_string()) {
                responder.reject(json_text("invalid args `value` for command `set_title`"));
                return;
            }
            if (auto titled = backend_->set_title(request.window_label, value->as_string());
                !titled) {
                responder.reject(json_text(titled.error()));
                return;
            }
            responder.resolve("null");
            return;
        }
        // Goes through the program's close handler like any other close. The page gets a success
        // even if the program kept the window open.
        if (auto closed = close(request.window_label); !closed) {
            responder.reject(json_text(closed.error()));
            return;
        }
        responder.resolve("null");
        return;
    }
    if (group == "resources") {
        if (request.command != "close") {
            not_found();
            return;
        }
        const auto* rid = request.args.is_object() ? request.args.find("rid") : nullptr;
        if (rid == nullptr || !rid->is_number() || rid->to_double() < 0) {
            responder.reject(json_text("invalid args `rid` for command `close`"));
            return;
        }
        if (!resources_.close(static_cast<std::uint64_t>(rid->to_double()))) {
            responder.reject(json_text("resource id " + codec::value_text(*rid) + " is not valid"));
            return;
        }
        responder.resolve("null");
        return;
    }
    for (auto& plugin : plugins_) {
        // An entry without a handler is passed over, so a later one of the same name can still
        // answer, or the command is reported as not found.
        if (plugin.name != group || !plugin.invoke) continue;
        plugin.invoke(std::move(request), std::move(responder));
        return;
    }
    not_found();
}

void Shell::window_event(const std::string& label, WindowEvent& event) {
    if (handlers_.window_event) handlers_.window_event(label, event);
}

// The program decides within its handler: the flag is read once, right after the event returns,
// and a later prevent changes nothing.
void Shell::on_close_requested(const std::string& label) {
    if (exiting_) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    event.close = std::make_shared<CloseRequest>();
    window_event(label, event);
    if (!event.close->prevented()) (void)backend_->destroy_window(label);
}

void Shell::on_destroyed(const std::string& label) {
    // Its page is gone: its waiting commands have nobody to answer; those running still count
    // against their record until answered.
    page_commands_.erase(label);
    if (exiting_) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Destroyed;
    window_event(label, event);
    // Looked at after the Destroyed event, so a handler that opens another window keeps the
    // program running. The exit has no code and may still be prevented, which lets the program go
    // on with no window.
    if (running_ && backend_->window_labels().empty()) handle_exit(std::nullopt, false);
}

void Shell::on_focus_changed(const std::string& label, bool focused) {
    if (exiting_) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    event.focused = focused;
    window_event(label, event);
}

// Only unfinished bodies are dropped. Waiting commands stay queued until a page connects again,
// when page_started clears them.
void Shell::on_page_detached(const std::string& label) {
    // A body its page had not finished will not come: the page fails its command when its
    // channel closes, and sends it again from the start, if at all.
    drop_bodies(label);
}

// The bodies are dropped even during an exit, while the event is sent only before one; what to do
// with the dead page is left to the program's handler.
void Shell::on_page_process_ended(const std::string& label) {
    // The bodies its page was sending will not come.
    drop_bodies(label);
    if (exiting_) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::PageProcessEnded;
    window_event(label, event);
}

// The event carries no position, so a handler that needs it asks geometry.
void Shell::on_moved(const std::string& label) {
    if (exiting_) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    window_event(label, event);
}

void Shell::on_resized(const std::string& label) {
    if (exiting_) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    window_event(label, event);
}

}  // namespace ozmira_halvo::platform::shell
