/*
 * Keeps windows as records in memory: calls from the program change a record and, for some
 * changes, tell the listener. One thread runs the loop and owns the window state, and other
 * threads reach it by posting jobs to a queue guarded by a mutex. When front-end files are given,
 * an attach server links pages to windows: what a page sends becomes a posted job that ends at the
 * listener, while text for a page goes straight to the server by window label. Saved files get
 * their place from a replaceable function, by default one that picks a free name in the downloads
 * folder.
 */
#include "platform/headless/headless_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ozmira_shared/utils/logging.hpp"
#include "platform/headless/attach_server.hpp"
#include "platform/shell/app_folders.hpp"
#include "platform/shell/page_messages.hpp"

namespace ozmira_halvo::platform::headless {
namespace sh = shell;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using sh::ShellResult;

namespace {

constexpr std::string_view kHeadlessShellLog = "ozmira_halvo::platform::headless";

// Holds what the setters stored last; nothing is measured. `url` starts as the address of the
// route in `spec` and then follows the page through page_navigated.
struct HeadlessWindow {
    sh::WindowSpec spec;
    std::string url;
    sh::WindowGeometry geometry;
};

// One virtual monitor, so that centring and geometry behave as on a real desktop.
constexpr sh::MonitorInfo kMonitor{1920, 1080, 1};

// write() may take only part of the text, so the loop goes on from `written` until all of it is
// out. An error or a zero return ends it and drops the rest.
void write_line(const std::string& line) {
    std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

class HeadlessBackend final : public sh::ShellBackend {
public:
    explicit HeadlessBackend(HeadlessOptions options) : options_(std::move(options)) {}

    // The server goes first because its callbacks hold `this` and call post(). Left to member
    // order, `server_` would outlive `mutex_` and `jobs_`, which are declared after it and so
    // destroyed before it.
    ~HeadlessBackend() override { server_.reset(); }

    ozmira_shared::Result<void, std::string> start_server() {
        // With no front-end files this succeeds and leaves `server_` null, so each later use of
        // the server has to test the pointer.
        if (!options_.front_end_assets && !options_.front_end_root) return Ok;
        AttachServer::Callbacks callbacks;
        callbacks.on_message = [this](const std::string& label, std::uint64_t page,
                                      std::string text) {
            // The window is looked up when the job runs, not when the message arrives, so a
            // message for a window destroyed in between is dropped. The job also keeps `listener_`
            // and `windows_` on the main thread.
            post([this, label, page, text = std::move(text)]() mutable {
                if (listener_ && windows_.count(label))
                    listener_->on_page_message(label, page, std::move(text));
            });
        };
        callbacks.on_detached = [this](const std::string& label) {
            post([this, label] {
                if (listener_ && windows_.count(label)) listener_->on_page_detached(label);
            });
        };
        // Compiled-in assets win when both sources are set. The folder may be dereferenced because
        // the check at the top left at least one of the two.
        auto server = AttachServer::start(options_.front_end_assets
                                              ? sh::FrontEndFiles(options_.front_end_assets)
                                              : sh::FrontEndFiles(*options_.front_end_root),
                                          options_.attach_port, std::move(callbacks));
        if (!server) return Err(std::move(server).error());
        server_ = std::move(*server);
        return Ok;
    }

    std::string_view name() const override { return "headless"; }

    // Makes the calling thread the main thread and runs jobs one by one until quit(). A job that
    // blocks holds up all the others.
    void run_loop(sh::BackendListener& listener, std::function<void()> on_started) override {
        {
            std::lock_guard lock(mutex_);
            main_thread_ = std::this_thread::get_id();
            // Cleared here, so only a quit() that comes after this point ends the loop.
            quit_ = false;
            // Put at the front so that it runs before jobs posted earlier, which wait in the queue
            // until the loop starts.
            jobs_.push_front(std::move(on_started));
        }
        listener_ = &listener;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
                // Tested before the queue, so jobs still waiting when quit() is called are never
                // run; they are cleared below.
                if (quit_) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run without the lock, since a job may itself call post(), quit() or
            // on_main_thread(), and each of them locks the same non-recursive mutex.
            job();
        }
        listener_ = nullptr;
        std::lock_guard lock(mutex_);
        jobs_.clear();
        main_thread_ = {};
    }

    void quit() override {
        std::lock_guard lock(mutex_);
        quit_ = true;
        wake_.notify_all();
    }

    // May be called from any thread. Once quit() has been called jobs are dropped silently, so a
    // caller must not wait for one to run.
    void post(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // False for every thread while no loop runs, because a default thread id equals that of no
    // running thread.
    bool on_main_thread() const override {
        std::lock_guard lock(mutex_);
        return main_thread_ == std::this_thread::get_id();
    }

    // Adds the record first and then makes its page attachable. Without a server the init scripts
    // are dropped, as there is no page to run them.
    ShellResult<void> build_window(const sh::WindowSpec& spec,
                                   std::vector<std::string> init_scripts) override {
        if (windows_.count(spec.label))
            return Err("a window with label '" + spec.label + "' already exists");
        HeadlessWindow window;
        window.spec = spec;
        // The title bar shows the label when no title is given, as a real window's does.
        if (window.spec.title.empty()) window.spec.title = spec.label;
        window.url = sh::app_url_for_route(spec.route);
        window.geometry.width = spec.width;
        window.geometry.height = spec.height;
        if (spec.position) {
            window.geometry.x = spec.position->first;
            window.geometry.y = spec.position->second;
        }
        windows_.emplace(spec.label, std::move(window));
        order_.push_back(spec.label);
        if (server_) {
            // The window is known to the server first: that makes its token, which its page's
            // socket address carries.
            server_->set_window(spec.label, {});
            sh::BridgeConfig config{spec.label, "websocket", server_->socket_url(spec.label)};
            // The bridge configuration leads the list, with the caller's scripts after it in their
            // given order. The second set_window call replaces the empty list with this one.
            std::vector<std::string> scripts{sh::bridge_configuration_script(config)};
            for (auto& script : init_scripts) scripts.push_back(std::move(script));
            server_->set_window(spec.label, std::move(scripts));
            if (options_.announce)
                options_.announce(spec.label, server_->page_url(spec.label, spec.route));
        }
        OZ_LOG_DEBUG(kHeadlessShellLog, "[shell] window '{}' built", spec.label);
        return Ok;
    }

    bool has_window(std::string_view label) const override {
        return windows_.count(std::string(label)) > 0;
    }

    std::vector<std::string> window_labels() const override { return order_; }

    // Forgets the window everywhere before telling the listener, so has_window() is already false
    // inside on_destroyed and the label is free to be built again.
    ShellResult<void> destroy_window(std::string_view label) override {
        const std::string key(label);
        if (!windows_.erase(key)) return Err("window not found: " + key);
        order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
        // A stale label here would make set_focus() return early for a new window built under the
        // same label, leaving its focused flag unset.
        if (focused_ == key) focused_.clear();
        if (server_) server_->remove_window(key);
        if (listener_) listener_->on_destroyed(key);
        return Ok;
    }

    // Also undoes minimizing. The log line is written only on the change from hidden to shown, not
    // on repeated calls.
    ShellResult<void> show(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        if (!w->geometry.visible)
            OZ_LOG_INFO(kHeadlessShellLog, "[shell] window '{}' shown", label);
        w->geometry.visible = true;
        w->geometry.minimized = false;
        return Ok;
    }

    ShellResult<void> hide(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        w->geometry.visible = false;
        return Ok;
    }

    // Keeps at most one window focused: the old one loses its flag and is reported first, then the
    // new one gains it. Focusing the focused window again reports nothing.
    ShellResult<void> set_focus(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        const std::string key(label);
        if (focused_ == key) return Ok;
        const std::string previous = std::exchange(focused_, key);
        if (auto* old = find(previous)) {
            old->geometry.focused = false;
            if (listener_) listener_->on_focus_changed(previous, false);
        }
        w->geometry.focused = true;
        if (listener_) listener_->on_focus_changed(key, true);
        return Ok;
    }

    ShellResult<void> set_title(std::string_view label, std::string_view title) override {
        auto* w = find(label);
        if (!w) return missing(label);
        w->spec.title = std::string(title);
        return Ok;
    }

    // Reports the move before returning, even when the position is the same as before; set_size
    // does likewise.
    ShellResult<void> set_position(std::string_view label, double x, double y) override {
        auto* w = find(label);
        if (!w) return missing(label);
        w->geometry.x = x;
        w->geometry.y = y;
        if (listener_) listener_->on_moved(std::string(label));
        return Ok;
    }

    ShellResult<void> set_size(std::string_view label, double width, double height) override {
        auto* w = find(label);
        if (!w) return missing(label);
        w->geometry.width = width;
        w->geometry.height = height;
        if (listener_) listener_->on_resized(std::string(label));
        return Ok;
    }

    // Records the flag alone: position and size keep their values and the listener hears nothing.
    ShellResult<void> set_maximized(std::string_view label, bool maximized) override {
        auto* w = find(label);
        if (!w) return missing(label);
        w->geometry.maximized = maximized;
        return Ok;
    }

    ShellResult<void> set_minimized(std::string_view label, bool minimized) override {
        auto* w = find(label);
        if (!w) return missing(label);
        w->geometry.minimized = minimized;
        return Ok;
    }

    ShellResult<void> set_enabled(std::string_view label, bool enabled) override {
        auto* w = find(label);
        if (!w) return missing(label);
        w->geometry.enabled = enabled;
        return Ok;
    }

    ShellResult<std::string> title(std::string_view label) const override {
        auto* w = find(label);
        if (!w) return missing(label);
        return w->spec.title;
    }

    ShellResult<sh::WindowGeometry> geometry(std::string_view label) const override {
        auto* w = find(label);
        if (!w) return missing(label);
        return w->geometry;
    }

    ShellResult<std::optional<sh::MonitorInfo>> current_monitor(
        std::string_view label) const override {
        if (!find(label)) return missing(label);
        return std::optional<sh::MonitorInfo>(kMonitor);
    }

    // `chosen` is called before this returns, so the caller must be ready for the answer at once.
    // With no save function set the answer is the same as a cancelled dialog.
    void choose_save_place(std::string_view label, const sh::SavePlaceRequest& request,
                           sh::SavePlaceChosen chosen) override {
        if (!options_.save_place) {
            chosen(std::nullopt);
            return;
        }
        chosen(options_.save_place(std::string(label), request));
    }

    ShellResult<std::string> raw_url(std::string_view label) const override {
        auto* w = find(label);
        if (!w) return missing(label);
        return w->url;
    }

    // Checks the window before the page, so the two errors tell an unknown label from a window
    // with no page attached.
    ShellResult<void> deliver(std::string_view label, const std::string& text) override {
        if (!find(label)) return missing(label);
        if (!server_ || !server_->deliver(std::string(label), text))
            return Err("no page is attached to window '" + std::string(label) + "'");
        return Ok;
    }

    // Aims at one page by its id, where deliver() names the window alone; an answer meant for a
    // page that has gone then fails here.
    ShellResult<void> deliver_to_page(std::string_view label, sh::PageId page,
                                      const std::string& text) override {
        if (!find(label)) return missing(label);
        if (!server_ || !server_->deliver_to(std::string(label), page, text))
            return Err("the page of window '" + std::string(label) + "' is gone");
        return Ok;
    }

    // Puts a slash between origin and `href`, so "#/login" is stored as kAppOrigin followed by
    // "/#/login". An unknown label is ignored.
    void page_navigated(std::string_view label, std::string_view href) override {
        auto* w = find(label);
        if (!w) return;
        w->url = std::string(sh::kAppOrigin) + "/" + std::string(href);
    }

private:
    // The pointer stays good while other windows come and go, as map nodes do not move, but not
    // after this window is erased.
    HeadlessWindow* find(std::string_view label) {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : &it->second;
    }
    const HeadlessWindow* find(std::string_view label) const {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : &it->second;
    }
    // Yields the bare error type, which converts to a ShellResult of any value type, so all the
    // lookups can share it.
    static ozmira_shared::Unexpected<std::string> missing(std::string_view label) {
        return Err("window not found: " + std::string(label));
    }

    HeadlessOptions options_;
    std::unique_ptr<AttachServer> server_;

    // Guards the queue, `quit_` and `main_thread_`; mutable so that the const on_main_thread() can
    // lock it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread::id main_thread_;

    // Main thread only.
    sh::BackendListener* listener_ = nullptr;
    std::map<std::string, HeadlessWindow> windows_;
    // Labels in the order the windows were built, which the map, sorted by label, cannot give.
    // Both must change together.
    std::vector<std::string> order_;
    // Empty when no window has the focus; otherwise it matches the record whose focused flag is
    // set.
    std::string focused_;
};

// Makes `folder` and its missing parents, each private to the user; whether it is a folder now.
bool make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return true;
    // Parents are made first, up to the nearest folder that exists. The root is its own parent, so
    // comparing the two ends the recursion there.
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !make_private_folder(folder.parent_path()))
        return false;
    // A failed mkdir still counts as success when the folder is there by now, made by another
    // process or, for a path like "a/b/", by the step for its parent "a/b". Folders that existed
    // before keep their permissions.
    return ::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(folder, error);
}

// "name (n).ext" of "name.ext" ("data.tar (n).gz" of "data.tar.gz", ".profile (n)" of
// ".profile": a name whose only dot begins it has no extension).
std::string numbered_name(const std::string& name, unsigned n) {
    const auto dot = name.rfind('.');
    // "data.tar.gz" has its last dot at 8, giving "data.tar" + " (1)" + ".gz". For ".profile" the
    // cut is the full length, 8, and the last substr is empty.
    const auto cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, cut) + " (" + std::to_string(n) + ")" + name.substr(cut);
}

}  // namespace

// Nothing is touched until the returned function is called. Copies of that function share one set
// of given places, and a place stays in it for the whole run even if its file is never written.
SavePlace save_in_folder(std::filesystem::path folder) {
    // The places handed out this run: a file is written only once the answer has gone back, so a
    // second save asked before it lands must not be given the same place.
    auto given = std::make_shared<std::set<std::filesystem::path>>();
    return [folder = std::move(folder), given](
               const std::string& label,
               const sh::SavePlaceRequest& request) -> std::optional<std::filesystem::path> {
        const std::string& name = request.suggested_name;
        // Keeps the result inside `folder`: ".." would name its parent, and joining a name that
        // begins with a slash would replace the folder altogether.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return std::nullopt;
        if (!make_private_folder(folder)) {
            OZ_LOG_WARN(kHeadlessShellLog,
                        "[shell] window '{}' cannot save its file: the folder {} cannot be made",
                        label, folder.string());
            return std::nullopt;
        }
        constexpr unsigned kMostNumbered = 9999;
        // Zero stands for the plain name. If "report.pdf" was given out but is not yet on disk,
        // the next request skips it and gets "report (1).pdf".
        for (unsigned n = 0; n <= kMostNumbered; ++n) {
            auto place = folder / (n == 0 ? name : numbered_name(name, n));
            std::error_code error;
            // symlink_status does not follow links, so a link to nowhere counts as taken. So does
            // a place that cannot be examined, as only a clear "not found" means free.
            const bool taken = std::filesystem::symlink_status(place, error).type() !=
                               std::filesystem::file_type::not_found;
            if (taken || given->contains(place)) continue;
            given->insert(place);
            OZ_LOG_INFO(kHeadlessShellLog, "[shell] window '{}' saves its file as {}", label,
                        place.string());
            return place;
        }
        OZ_LOG_WARN(kHeadlessShellLog,
                    "[shell] window '{}' cannot save its file: every name for {} in {} is taken",
                    label, name, folder.string());
        return std::nullopt;
    };
}

void print_attach_address(const std::string& label, const std::string& page_url) {
    write_line("[shell] headless window '" + label + "': open " + page_url +
               " in a browser to attach its page");
}

ozmira_shared::Result<std::unique_ptr<sh::ShellBackend>, std::string> make_headless_backend(
    HeadlessOptions options) {
    // Fills in the default only when the caller set nothing. If no downloads folder can be worked
    // out it stays unset, and each save is answered as cancelled.
    if (!options.save_place) {
        if (auto downloads = sh::resolve_downloads_folder(sh::process_environment))
            options.save_place = save_in_folder(std::move(*downloads));
    }
    auto backend = std::make_unique<HeadlessBackend>(std::move(options));
    // A server that cannot start fails the whole call, and the backend is destroyed on return.
    if (auto started = backend->start_server(); !started) return Err(std::move(started).error());
    return std::unique_ptr<sh::ShellBackend>(std::move(backend));
}

}  // namespace ozmira_halvo::platform::headless
