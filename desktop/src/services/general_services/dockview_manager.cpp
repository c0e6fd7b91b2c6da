/*
 * Keeps each workspace's dock layouts in a cache shared by its windows and moves them to and from
 * a JSON file per workspace. A save runs in two calls: the first issues a token under the cache's
 * write lock, the second checks that token and the pages the layouts claim, then stores the
 * layouts and uses the token up. A read tries the cache first and then the file. Persisting copies
 * the cache under its lock, lets go of it, and merges the copy over the file on a thread that may
 * block. Loading goes the other way and replaces the workspace's cached layouts whole.
 */
#include "services/general_services/dockview_manager.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell_tasks.hpp"
#include "services/general_services/cache_copy_from_thread.hpp"
#include "services/general_services/dockview_write_claims.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "state/general_state/dock_layout_rules.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace gdto = dtos::general_dtos;
namespace pdto = infra::persistence::dtos;
namespace ws = state::window_state;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::codec::Value;
using state::general_state::DockviewState;
using state::general_state::SaveTokenIssue;
using state::general_state::WindowLayouts;
using state::general_state::WorkspaceLayouts;
using LiveLabels = std::set<std::string, std::less<>>;

constexpr std::string_view kDockviewFile = "dockview.json";
constexpr std::string_view kMainWindow = "main";
// How long a blocking persist waits for its copy of the cache.
constexpr auto kDockviewCopyWait = std::chrono::seconds(5);

// The id is returned as a copy, and each caller here takes it once and uses that copy to its end.
// A switch of workspace during a co_await therefore cannot make one operation read from one
// workspace and write to another.
std::string dockview_active_workspace(const platform::shell::AppHandle& app) {
    return app.state<state::workspace_state::WorkspaceState>()->active().id;
}

// The labels of the web-view windows open now; none when the shell is gone or stopped.
boost::asio::awaitable<LiveLabels> live_window_labels(const platform::shell::AppHandle& app) {
    // A failed query for the labels gives the same empty set as a missing shell. A persist takes
    // an empty set to mean that no window is known to be open, and then drops nothing.
    LiveLabels live;
    if (app.core()->shell == nullptr) co_return live;
    auto labels = co_await platform::shell::shell_tasks::window_labels(app.shell());
    if (labels) live.insert(labels->begin(), labels->end());
    co_return live;
}

// Each text quoted, joined by ", " between `open` and `close`: how the log lines list labels.
template <class Labels>
std::string quoted_list(const Labels& labels, char open, char close) {
    // With '{' and '}' the labels main and w2 come out as {"main", "w2"}, and an empty list as {}.
    // A label that cannot be encoded shows as an empty pair of quotes, so logging never fails the
    // caller.
    std::string out(1, open);
    bool first = true;
    for (const auto& label : labels) {
        if (!first) out += ", ";
        first = false;
        out += ozmira_shared::codec::write_text(std::string(label)).value_or("\"\"");
    }
    out += close;
    return out;
}

Result<std::optional<pdto::AllWindowsDockviewLayoutFile>> read_dockview_file(
    const platform::shell::AppHandle& app, const std::string& workspace_id) {
    // Three outcomes are kept apart: an error, success without a record, and a record. Callers
    // treat the second as a normal state, not as a failure.
    auto path = dockview_file_path(app, workspace_id);
    if (!path) return Err(std::move(path).error());
    return infra::persistence::load_json_or_backup<pdto::AllWindowsDockviewLayoutFile>(*path);
}

// The workspace's file, read on the blocking pool outside every lock.
boost::asio::awaitable<Result<std::optional<pdto::AllWindowsDockviewLayoutFile>>>
read_dockview_file_off_runtime(const platform::shell::AppHandle& app, std::string workspace_id) {
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    auto job = [app, workspace_id = std::move(workspace_id)] {
        // The job owns its copies of the handle and the id, since it runs on another thread than
        // the coroutine that made it.
        return read_dockview_file(app, workspace_id);
    };
    // Two results are nested here. The outer one says whether the pool ran the job, and its
    // failure becomes PV0005; the inner one is the read's own result and is passed on unchanged.
    auto read = co_await app.runtime().spawn_blocking(std::move(job));
    if (!read)
        co_return Err(ozmira_shared::error::api_error_with_detail("PV0005", read.error().detail));
    co_return std::move(*read);
}

boost::asio::awaitable<WorkspaceLayouts> copy_workspace_layouts(DockviewState& state,
                                                                std::string workspace_id) {
    // The read guard lives until this coroutine ends, so the lock covers the copy and nothing
    // after it. `state` is a reference and must outlive the wait for the lock.
    auto cache = co_await state.cache().read();
    co_return cache->copy_workspace(workspace_id);
}

// The windows a persist writes: for each open window the union of its stored and cached layout
// keys, the cached layout winning; an open window with neither is left out. With no window open,
// every stored window is kept and every cached one merged in, so that a persist after the windows
// went cannot empty the file.
std::map<std::string, pdto::DockviewLayout> merged_windows(
    std::map<std::string, pdto::DockviewLayout> stored, WorkspaceLayouts cached,
    const LiveLabels& live) {
    // Example: the file holds keys a=1 and b=2 for main, the cache b=3 and c=4. The result for
    // main is a=1, b=3, c=4.
    std::map<std::string, pdto::DockviewLayout> out;
    const auto merge_into = [&out](const std::string& label, WindowLayouts* from_file,
                                   WindowLayouts* from_cache) {
        WindowLayouts layouts;
        // Layouts are moved out of both sources, which is sound because labels come from a set:
        // each is merged once, and no emptied source is read again.
        if (from_file != nullptr) layouts = std::move(*from_file);
        if (from_cache != nullptr)
            for (auto& [key, layout] : *from_cache)
                layouts.insert_or_assign(key, std::move(layout));
        // An entry whose sources exist but hold no keys is left out as well, so the file gets no
        // window without layouts.
        if (!layouts.empty())
            out.insert_or_assign(label, pdto::DockviewLayout{label, std::move(layouts)});
    };
    const auto stored_of = [&stored](const std::string& label) -> WindowLayouts* {
        auto found = stored.find(label);
        return found == stored.end() ? nullptr : &found->second.layouts;
    };
    const auto cached_of = [&cached](const std::string& label) -> WindowLayouts* {
        auto found = cached.find(label);
        return found == cached.end() ? nullptr : &found->second;
    };
    // Walking the open windows, not the sources, is what drops closed ones: with main open and w1
    // stored, w1 is never looked up and so does not reach the result.
    if (!live.empty()) {
        for (const auto& label : live) merge_into(label, stored_of(label), cached_of(label));
        return out;
    }
    // The set joins labels found on both sides: main and w1 stored with main and w2 cached give
    // three merges, not four.
    LiveLabels every;
    for (const auto& [label, window] : stored) every.insert(label);
    for (const auto& [label, layouts] : cached) every.insert(label);
    for (const auto& label : every) merge_into(label, stored_of(label), cached_of(label));
    return out;
}

// The file write of a persist from the copy of the workspace's layouts, outside every lock.
// Blocking.
Result<void> write_dockview_file(const platform::shell::AppHandle& app,
                                 const std::string& workspace_id, WorkspaceLayouts cached,
                                 const std::vector<std::string>& open_windows) {
    // Returns before the path is asked for, so an empty cache neither creates the folder nor
    // touches the stored file or its timestamps.
    if (cached.empty()) {
        OZ_LOG_INFO(kDockviewManagerLog, "[DockviewCache] 💽 Cache empty — skipping flush.");
        return {};
    }
    const LiveLabels live(open_windows.begin(), open_windows.end());
    OZ_LOG_INFO(kDockviewManagerLog, "[DockviewCache] 🪟 Live windows detected: {}",
                quoted_list(live, '{', '}'));
    auto path = dockview_file_path(app, workspace_id);
    if (!path) return Err(std::move(path).error());
    auto stored =
        infra::persistence::load_json_or_backup<pdto::AllWindowsDockviewLayoutFile>(*path);
    // Stopping here protects the stored layouts: going on with an empty record would replace a
    // file that could not be read by the cache's part alone.
    if (!stored) return Err(std::move(stored).error());
    pdto::AllWindowsDockviewLayoutFile record;
    // Without a stored file the record stays as constructed, and the merge then yields just the
    // cached layouts.
    if (*stored) record = std::move(**stored);
    // The folder decides which workspace the file belongs to, also for a copied folder.
    record.workspace_id = workspace_id;
    // The stored map is moved into the function's parameter before the result is assigned back to
    // the same field, so the field may serve as both source and target.
    record.dockview_layouts =
        merged_windows(std::move(record.dockview_layouts), std::move(cached), live);
    record.timestamps = pdto::Timestamps::now();
    auto saved = infra::persistence::save_json_atomic(*path, record);
    if (!saved) return Err(std::move(saved).error());
    OZ_LOG_INFO(kDockviewManagerLog,
                "[DockviewCache] ✅ Persisted workspace '{}' with {} windows (fine-grained key "
                "merge).",
                workspace_id, record.dockview_layouts.size());
    return {};
}

}  // namespace

// Shares its code, WN0001, with the size error below; the key and the message are what tell the
// two apart.
ozmira_shared::error::ApiError dockview_save_expired_error() {
    return ozmira_shared::error::api_error_from_code("WN0001")
        .with_message("This layout save was superseded. Try saving the current layout again.")
        .with_key("WN0001.layoutSaveExpired");
}

ozmira_shared::error::ApiError dockview_layout_too_large_error() {
    return ozmira_shared::error::api_error_from_code("WN0001")
        .with_message(
            "This layout is too large to save. Reduce the number of pages or layouts, then try "
            "again.")
        .with_key("WN0001.layoutUpdateTooLarge");
}

boost::asio::awaitable<Result<std::string>> begin_dockview_layout_save(
    platform::shell::AppHandle app, std::string window_label) {
    // Taken before the lock: the shell's answer may take a while, the lock's holders must not.
    const auto live = co_await live_window_labels(app);
    const auto state = app.state<DockviewState>();
    std::uint64_t token = 0;
    SaveTokenIssue issued{};
    {
        // The lock covers the issuing alone. The outcome is carried out of the block in `issued`
        // and `token` and judged after the guard is gone.
        auto cache = co_await state->cache().write();
        issued = cache->issue_save_token(window_label, live, token);
    }
    switch (issued) {
        case SaveTokenIssue::issued:
            break;
        case SaveTokenIssue::too_many_holders:
            co_return Err(dockview_layout_too_large_error());
        case SaveTokenIssue::exhausted:
            co_return Err(dockview_save_expired_error());
    }
    // Decimal text carries the full 64-bit range, while a JSON number read as a double is exact
    // only up to 2^53. The save hands the same text back to be parsed.
    co_return std::to_string(token);
}

boost::asio::awaitable<Result<void>> update_dockview_layout(platform::shell::AppHandle app,
                                                            std::string window_label,
                                                            gdto::DockviewLayoutDto save,
                                                            std::string save_token) {
    const auto active = dockview_active_workspace(app);
    // This comes before the workspace check, so a save that names another window is refused even
    // when its workspace is no longer active.
    if (save.label != window_label) co_return Err(dockview_save_expired_error());
    // The save is dropped before its token is looked at, so the token stays as it was.
    if (save.workspace_id != active) {
        OZ_LOG_INFO(kDockviewManagerLog,
                    "[DockviewCache] ignored stale layout update for window '{}' from workspace "
                    "'{}' while '{}' is active",
                    save.label, save.workspace_id, active);
        co_return Result<void>();
    }
    // The limits and the claims before any lock: the work under the lock is bounded by them.
    auto claims = dockview_write_claims(save);
    // The limits apply before the check for missing layouts and before the token check, so an
    // oversized save gets the size error even if its token has expired.
    if (!claims) co_return Err(dockview_layout_too_large_error());
    if (!save.dockview_layouts) co_return Result<void>();

    const auto transfers = app.try_state<ws::PanelTransferState>();
    // Read before waiting for the cache's lock, so a change during that wait shows: if 7 was read
    // here and the registry says 8 below, the save is refused. Without a registry the 0 is never
    // compared.
    const std::uint64_t epoch = transfers ? read_panel_transfer_epoch(*transfers) : 0;
    const auto state = app.state<DockviewState>();
    // Declared before both guards, so the layouts a merge replaces are freed after both are
    // released.
    std::vector<Value> replaced;
    {
        auto cache = co_await state->cache().write();
        std::uint64_t token = 0;
        // An empty answer from the parser means success. The order matters: `token` is compared
        // with the window's current one only once the text has been parsed.
        if (!dtos::marketdata_dtos::parse_decimal_u64(save_token, token).empty() ||
            !cache->holds_save_token(window_label, token))
            co_return Err(dockview_save_expired_error());
        // Declared after the cache's guard, so it is released first.
        std::optional<ws::PanelTransferState::Guard> registry;
        // The optional lets the guard outlive the `if` below, so the registry stays locked from
        // the page checks through the store, and no page can change in between. Nothing may be
        // awaited while it is held, because it is a blocking lock.
        if (transfers) {
            registry.emplace(transfers->lock());
            if ((*registry)->epoch != epoch) co_return Err(page_moved_error());
            const auto& identities = (*registry)->identities;
            // A registry that knows no page accepts every claim.
            if (identities.size() > 0) {
                // Every claim is checked before the first layout is stored. If the third of five
                // fails, the cache has not changed and the token can still be used.
                for (const auto& claim : *claims) {
                    const ws::PanelKey page{
                        std::string(claim.workspace_id), std::string(claim.window_label),
                        std::string(claim.layout_key), std::string(claim.panel_id)};
                    // A claim without a write revision is passed on as having none, not as an
                    // empty string, so the check can tell the two apart.
                    std::optional<std::string> revision;
                    if (claim.write_revision) revision.emplace(*claim.write_revision);
                    auto checked = check_page_state(&identities, page, revision, false);
                    if (!checked) co_return Err(std::move(checked).error());
                }
            }
        }
        // The claims view the request's layouts: they are not read past this point.
        claims.reset();
        // Indexing creates the workspace and window entries when they are missing, which is why it
        // waits until no refusal can follow.
        auto& window = cache->layouts[save.workspace_id][window_label];
        for (auto& [key, layout] : *save.dockview_layouts) {
            auto found = window.find(key);
            if (found == window.end()) {
                window.emplace(key, std::move(layout));
            } else {
                // The old layout is moved aside, not destroyed here, so freeing a large one does
                // not lengthen the time both locks are held.
                replaced.push_back(std::exchange(found->second, std::move(layout)));
            }
        }
        // Makes the token good for one stored save: sending it again fails the token check above,
        // and the window has to begin a new save.
        cache->save_tokens.erase(window_label);
    }
    co_return Result<void>();
}

boost::asio::awaitable<Result<std::optional<gdto::DockviewSingleLayoutDto>>>
get_window_dockview_layout_for_key(platform::shell::AppHandle app,
                                   gdto::DockviewLayoutStateRequest req) {
    const auto active = dockview_active_workspace(app);
    std::optional<Value> layout;
    {
        // The layout is copied out inside this block, so the lock is free before the file read or
        // the shell query below.
        const auto state = app.state<DockviewState>();
        auto cache = co_await state->cache().read();
        if (auto workspace = cache->layouts.find(active); workspace != cache->layouts.end())
            if (auto window = workspace->second.find(req.window_label);
                window != workspace->second.end())
                if (auto found = window->second.find(req.layout_key); found != window->second.end())
                    layout = found->second;
    }
    // The fallback is per key: a window the cache knows but that lacks this key is still looked up
    // in the file.
    if (!layout) {
        auto stored = co_await read_dockview_file_off_runtime(app, active);
        if (!stored) co_return Err(std::move(stored).error());
        if (!*stored) co_return std::nullopt;
        auto& windows = (*stored)->dockview_layouts;
        auto window = windows.find(req.window_label);
        if (window == windows.end()) co_return std::nullopt;
        auto found = window->second.layouts.find(req.layout_key);
        if (found == window->second.layouts.end()) co_return std::nullopt;
        layout = std::move(found->second);
    }
    // Applies to a layout from the file as well as one from the cache. Other windows get an
    // emptied layout back as it is.
    if (req.window_label == kMainWindow && state::general_state::layout_emptied(*layout)) {
        // Main's page the moves emptied: handed over empty while a panel taken out of it lives in
        // an open window, else it starts anew from its default panels.
        const auto live = co_await live_window_labels(app);
        const auto windows = co_await copy_workspace_layouts(*app.state<DockviewState>(), active);
        // These pointers refer into `windows`, the local copy, which must stay alive and unchanged
        // until the check below is done.
        std::vector<const WindowLayouts*> open;
        for (const auto& [label, layouts] : windows)
            if (live.contains(label)) open.push_back(&layouts);
        if (!state::general_state::holds_panel_from_page(open, req.layout_key)) {
            auto release =
                release_emptied_dock(app, active, req.window_label, std::move(req.layout_key));
            co_await std::move(release);
            co_return std::nullopt;
        }
    }
    gdto::DockviewSingleLayoutDto reply;
    // The key may be moved here because the branch above that also moves it has already returned.
    reply.emplace(std::move(req.layout_key), std::move(*layout));
    co_return std::move(reply);
}

boost::asio::awaitable<Result<void>> DockviewManager::persist(platform::shell::AppHandle app) {
    // The labels are fetched before the cache is copied, so no lock is held while the shell
    // answers.
    const auto live = co_await live_window_labels(app);
    auto run =
        persist_for_windows(std::move(app), std::vector<std::string>(live.begin(), live.end()));
    co_return co_await std::move(run);
}

boost::asio::awaitable<Result<void>> DockviewManager::persist_for_windows(
    platform::shell::AppHandle app, std::vector<std::string> open_windows) {
    // Fixed once and used for both the copy and the file name, so a switch while the job waits
    // cannot put these layouts in another workspace's file.
    auto workspace_id = dockview_active_workspace(app);
    auto cached = co_await copy_workspace_layouts(*app.state<DockviewState>(), workspace_id);
    // The lambda is mutable because it gives its copy of the layouts away to the merge; it can
    // therefore do its work only once.
    auto job = [app, workspace_id = std::move(workspace_id), cached = std::move(cached),
                open_windows = std::move(open_windows)]() mutable {
        return write_dockview_file(app, workspace_id, std::move(cached), open_windows);
    };
    auto written = co_await app.runtime().spawn_blocking(std::move(job));
    // Covers a job the pool did not complete, reported as PV0003. The write's own error is in the
    // inner result and goes back unchanged below.
    if (!written)
        co_return Err(
            ozmira_shared::error::api_error_with_detail("PV0003", written.error().detail));
    co_return std::move(*written);
}

Result<void> DockviewManager::persist_blocking(const platform::shell::AppHandle& app,
                                               const std::vector<std::string>& open_windows) {
    const auto workspace_id = dockview_active_workspace(app);
    // Only the copy waits for the cache's lock, as a task; the file is written on this thread.
    auto copied = copy_from_thread<WorkspaceLayouts>(
        app.runtime(),
        [state = app.state<DockviewState>(), id = workspace_id] {
            // The lambda moves into the task, so the state handle and the id it holds remain there
            // even if the wait below ends first and the task gets the lock later.
            return copy_workspace_layouts(*state, id);
        },
        kDockviewCopyWait);
    // Nothing has been written at this point, so the file keeps its earlier content when the five
    // seconds run out.
    if (!copied)
        return Err(ozmira_shared::error::api_error_with_detail(
            "PV0003", "the dock layout cache stayed locked"));
    return write_dockview_file(app, workspace_id, std::move(*copied), open_windows);
}

boost::asio::awaitable<Result<void>> hydrate_dockview_cache(
    platform::shell::AppHandle app, std::string opened_id,
    pdto::AllWindowsDockviewLayoutFile record) {
    // A mismatch is only logged. The install below uses `opened_id`, and the next persist writes
    // that id into the file.
    if (record.workspace_id != opened_id) {
        OZ_LOG_WARN(kDockviewManagerLog,
                    "[DockviewCache] Dock layout file of '{}' names workspace '{}'; installing it "
                    "as '{}'.",
                    opened_id, record.workspace_id, opened_id);
    }
    WorkspaceLayouts windows;
    std::vector<std::string> labels;
    labels.reserve(record.dockview_layouts.size());
    // The new map is built before the lock is taken, so the critical section only has to swap it
    // in and log.
    for (auto& [label, window] : record.dockview_layouts) {
        labels.push_back(label);
        windows.emplace(label, std::move(window.layouts));
    }
    const auto state = app.state<DockviewState>();
    // Declared outside the locked block so that the replaced layouts are freed after the guard is
    // released.
    WorkspaceLayouts previous;
    {
        auto cache = co_await state->cache().write();
        previous = cache->replace_workspace(opened_id, std::move(windows));
        OZ_LOG_INFO(kDockviewManagerLog,
                    "[DockviewCache] hydrated from file for workspace '{}', windows: {}", opened_id,
                    quoted_list(labels, '[', ']'));
    }
    co_return ozmira_shared::Ok;
}

boost::asio::awaitable<Result<bool>> load_workspace_dockview_layouts(
    platform::shell::AppHandle app) {
    auto workspace_id = dockview_active_workspace(app);
    auto stored = co_await read_dockview_file_off_runtime(app, workspace_id);
    if (!stored) co_return Err(std::move(stored).error());
    // No file is a success with the answer false, and the cache is left alone. Whether to empty it
    // is the caller's decision.
    if (!*stored) co_return false;
    auto install = hydrate_dockview_cache(app, std::move(workspace_id), std::move(**stored));
    auto installed = co_await std::move(install);
    if (!installed) co_return Err(std::move(installed).error());
    co_return true;
}

boost::asio::awaitable<void> open_dockview_layouts_at_sign_in(platform::shell::AppHandle app) {
    auto load = load_workspace_dockview_layouts(app);
    auto loaded = co_await std::move(load);
    // Only an installed file ends the step here; a missing file and a reading error both fall
    // through to the clearing, and just the error is logged.
    if (loaded && *loaded) co_return;
    if (!loaded)
        OZ_LOG_WARN(kDockviewManagerLog,
                    "[DockviewCache] Dock layout file cannot be read; windows start from their "
                    "default layouts: {}",
                    loaded.error().error_msg);
    const auto state = app.state<DockviewState>();
    auto cache = co_await state->cache().write();
    cache->clear();
}

Result<std::filesystem::path> dockview_file_path(const platform::shell::AppHandle& app,
                                                 std::string_view workspace_id) {
    auto path =
        app.state<infra::persistence::AppPaths>()->workspace_file_path(workspace_id, kDockviewFile);
    if (!path) return Err(std::move(path).error());
    // Folder creation touches the disk, even on the way to a read. The callers here are the
    // blocking read and write helpers, which hold no cache lock.
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    return path;
}

}  // namespace ozmira_halvo::services::general_services
