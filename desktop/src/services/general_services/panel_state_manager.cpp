/*
 * Keeps the cached panel states in step with what pages write and with the stored file. A page's
 * write goes through one template: size check, workspace check, cache lock, registry check, then
 * the change to the snapshot and tombstone tables. Persisting goes the other way: it copies the
 * workspace's panels under the read lock and merges the copy into the file with no lock held, so
 * slow disk work never blocks a write. Loading reads the file first and swaps both tables under
 * one write lock. Where both locks are needed, the cache's is taken before the registry's.
 */
#include "services/general_services/panel_state_manager.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell_tasks.hpp"
#include "services/general_services/cache_copy_from_thread.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace gdto = dtos::general_dtos;
namespace pdto = infra::persistence::dtos;
namespace ws = state::window_state;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;
using state::general_state::PanelSnapshotMap;
using state::general_state::PanelStateCache;

constexpr std::string_view kPanelsFile = "panels.json";
// How long a blocking persist waits for its copy of the cache.
constexpr auto kCopyWait = std::chrono::seconds(5);

// The active workspace can change while a coroutine is suspended. Callers therefore read the id
// once at their start and keep that copy, so that one operation does not mix the panels of one
// workspace with the file of another.
std::string active_workspace_id(const platform::shell::AppHandle& app) {
    return app.state<state::workspace_state::WorkspaceState>()->active().id;
}

// What differs between the UI and the data write: which part, its clear flag and its new value.
struct UiPart {
    static constexpr std::string_view kind = "UI";
    static bool clearing(const gdto::PanelStateUiUpdateDto& u) { return u.clear_ui; }
    static void apply(gdto::PanelStateUiUpdateDto& u, pdto::PanelStatePayload& parts) {
        // With neither the flag nor a part in the request the held part stays as it is, so a write
        // can change the component name alone.
        if (u.clear_ui) {
            parts.ui.reset();
        } else if (u.ui_state) {
            parts.ui = pdto::PanelUiState{std::move(u.ui_state->type), std::move(u.ui_state->view),
                                          std::move(u.ui_state->preferences)};
        }
    }
};

struct DataPart {
    static constexpr std::string_view kind = "data";
    static bool clearing(const gdto::PanelStateDataUpdateDto& u) { return u.clear_data; }
    static void apply(gdto::PanelStateDataUpdateDto& u, pdto::PanelStatePayload& parts) {
        if (u.clear_data) {
            parts.data.reset();
        } else if (u.data_state) {
            // The request is ours: its rows move into the cache rather than being copied.
            parts.data = pdto::PanelDataState{std::move(u.data_state->rows)};
        }
    }
};

// Whether every text of the write is within the bound.
template <class Update>
bool panel_write_texts_fit(const Update& update) {
    // An absent text counts as fitting. Sizes are in bytes, so a text with multi-byte characters
    // reaches the bound with fewer than 256 characters.
    const auto fits = [](const std::optional<std::string>& text) {
        return !text || text->size() <= kMaxPanelStateTextBytes;
    };
    return update.label.size() <= kMaxPanelStateTextBytes &&
           update.workspace_id.size() <= kMaxPanelStateTextBytes &&
           update.panel_id.size() <= kMaxPanelStateTextBytes && fits(update.dockview_key) &&
           fits(update.component_name) && fits(update.write_revision);
}

// The shared body of the UI and the data write. Refusals and drops come before the wanted change,
// so a write that does not land leaves the held panels and tombstones as they were. Both guards
// live until the coroutine ends, which makes the registry check and the change one step for other
// writers.
template <class Part, class Update>
boost::asio::awaitable<Result<void>> write_panel_part(platform::shell::AppHandle app,
                                                      Update update) {
    if (!panel_write_texts_fit(update)) co_return Err(dockview_layout_too_large_error());
    const auto active = active_workspace_id(app);
    if (update.workspace_id != active) {
        OZ_LOG_INFO(kPanelStateLog,
                    "[PanelStateCache] ignored stale {} update for panel '{}' from workspace '{}' "
                    "while '{}' is active",
                    Part::kind, update.panel_id, update.workspace_id, active);
        co_return Result<void>();
    }
    const bool clearing = Part::clearing(update);
    // The same page is named twice: `page` is what the registry looks up, and `key` is the text
    // under which the cache files the snapshot or the tombstone. A missing dock key becomes an
    // empty text in `page`.
    ws::PanelKey page{update.workspace_id, update.label, update.dockview_key.value_or(""),
                      update.panel_id};
    auto key = gdto::composite_panel_key(update.label, update.dockview_key, update.panel_id);

    auto cache = app.state<PanelStateCache>();
    const auto transfers = app.try_state<ws::PanelTransferState>();
    // Read before the wait for the cache's lock and compared again after it. If 4 is read here and
    // the registry says 5 once the lock is held, a sign-in came between and the write is refused.
    // Reading it after the wait would hide that change.
    const std::uint64_t epoch = transfers ? read_panel_transfer_epoch(*transfers) : 0;

    auto tables = co_await cache->tables().write();
    // Declared after the cache's guard, so it is released first.
    std::optional<ws::PanelTransferState::Guard> registry;
    if (transfers) {
        // No co_await may follow while this guard is held: a suspended coroutine would keep the
        // mutex locked and could resume on another thread.
        registry.emplace(transfers->lock());
        if ((*registry)->epoch != epoch) co_return Err(page_moved_error());
    }
    auto known = check_page_state(registry ? &(*registry)->identities : nullptr, page,
                                  update.write_revision, clearing);
    if (!known) co_return Err(std::move(known).error());

    // The index operator creates empty tables for a workspace seen for the first time, even when
    // the write is dropped below. An empty table and a missing one read alike in
    // copy_workspace_panels.
    auto& snapshots = tables->snapshots[update.workspace_id];
    auto& tombstones = tables->tombstones[update.workspace_id];
    auto found = snapshots.find(key);
    // Drops a late write for a panel that was removed. A page the registry knows has just passed
    // check_page_state, so it may bring its key back to life in spite of the tombstone.
    if (!*known && found == snapshots.end() && tombstones.contains(key)) co_return Result<void>();
    // The bound stops new panels only. With 4,096 held, a write to one of them still goes through,
    // while one for a further key is refused.
    if (found == snapshots.end() && snapshots.size() >= kMaxPanelStatesPerWorkspace)
        co_return Err(dockview_layout_too_large_error());
    if (found == snapshots.end()) {
        // The snapshot starts with neither part, and the panel id stands in for a component name
        // that was not given. `key` is copied into the map, not moved, because the tombstone steps
        // below still need it.
        pdto::PanelSnapshot fresh{update.label,
                                  page.dockview_key,
                                  update.panel_id,
                                  update.component_name.value_or(update.panel_id),
                                  {}};
        found = snapshots.emplace(key, std::move(fresh)).first;
    } else if (update.component_name) {
        found->second.component_name = std::move(*update.component_name);
    }
    auto& parts = found->second.panel_state;
    Part::apply(update, parts);
    // Taking away one part keeps the panel as long as the other remains. A write that brings no
    // part for an unheld key ends here too: the snapshot made a moment ago goes again and its key
    // becomes a tombstone.
    if (!parts.ui && !parts.data) {
        snapshots.erase(found);
        // Bounded too: one held out for another, none of them older than the panels held.
        if (!tombstones.contains(key) && tombstones.size() >= kMaxPanelStatesPerWorkspace)
            tombstones.erase(tombstones.begin());
        tombstones.insert(std::move(key));
    } else {
        // A key is either held or a tombstone, not both. One is found here when a page known to
        // the registry has just revived its panel, and leaving it would drop later writes once the
        // panel was gone from the cache and the registry had forgotten the page.
        tombstones.erase(key);
    }
    co_return Result<void>();
}

// The map as it is stored: read on the blocking pool, outside every lock.
boost::asio::awaitable<Result<std::optional<pdto::PanelsStateFile>>> load_panels_file(
    const platform::shell::AppHandle& app, const std::filesystem::path& path) {
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    auto job = [path] {
        // The job owns a copy of the path because it runs on another thread.
        return infra::persistence::load_json_or_backup<pdto::PanelsStateFile>(path);
    };
    auto read = co_await app.runtime().spawn_blocking(std::move(job));
    // Two results are nested: the outer one fails when the blocking job itself did not complete,
    // the inner one carries the outcome of the reading and is handed on unchanged.
    if (!read)
        co_return Err(ozmira_shared::error::api_error_with_detail("PV0005", read.error().detail));
    co_return std::move(*read);
}

// The workspace's panels as the cache holds them now (none: empty), the read lock held only for
// the copy.
boost::asio::awaitable<PanelSnapshotMap> copy_workspace_panels(PanelStateCache& cache,
                                                               const std::string& workspace_id) {
    auto tables = co_await cache.tables().read();
    if (auto found = tables->snapshots.find(workspace_id); found != tables->snapshots.end())
        co_return found->second;
    co_return PanelSnapshotMap{};
}

// The write of a persist from the copy of the workspace's panels, outside every lock. Blocking.
Result<void> write_panels_file(const platform::shell::AppHandle& app,
                               const std::string& workspace_id, const PanelSnapshotMap& cached,
                               const std::vector<std::string>& open_windows) {
    // Must come before the file is touched: with an empty cache, the pruning below would find no
    // stored key in it and remove every entry from the file.
    if (cached.empty()) {
        OZ_LOG_INFO(kPanelStateLog, "[PanelStateCache] 💽 Cache empty — skipping flush.");
        return {};
    }
    const std::set<std::string, std::less<>> live(open_windows.begin(), open_windows.end());
    PanelSnapshotMap selected;
    if (live.empty()) {
        OZ_LOG_INFO(
            kPanelStateLog,
            "[PanelStateCache] 🧯 No live windows detected during persist — writing full "
            "cache ({} snapshots).",
            cached.size());
        selected = cached;
    } else {
        PanelStateCache::copy_live_windows(cached, live, selected);
    }
    if (selected.empty()) {
        OZ_LOG_INFO(
            kPanelStateLog,
            "[PanelStateCache] ⚠️ No live windows matched cached panel state — skipping "
            "persist.");
        return {};
    }
    auto path = panels_file_path(app, workspace_id);
    if (!path) return Err(std::move(path).error());
    // The save replaces the whole file, so the stored record is read first and changed in place.
    // Otherwise the entries of windows that are not open would be lost. An unreadable file ends
    // the persist here, before anything is written over it.
    auto stored = infra::persistence::load_json_or_backup<pdto::PanelsStateFile>(*path);
    if (!stored) return Err(std::move(stored).error());
    pdto::PanelsStateFile record;
    if (*stored) {
        record = std::move(**stored);
    } else {
        record = state::general_state::new_panels_record(workspace_id, {});
    }
    // Compared with the whole cache, not with `selected`. Say the file holds A, B and C, the cache
    // holds A and B, and only A's window is open: C is removed, B stays as stored, and A is
    // replaced by the loop below.
    std::erase_if(record.panel_snapshots,
                  [&](const auto& entry) { return !cached.contains(entry.first); });
    for (auto& [key, snapshot] : selected)
        record.panel_snapshots.insert_or_assign(key, std::move(snapshot));
    record.timestamps = pdto::Timestamps::now();
    auto saved = infra::persistence::save_json_atomic(*path, record);
    if (!saved) return Err(std::move(saved).error());
    OZ_LOG_INFO(kPanelStateLog, "[PanelStateCache] 💾 Panels state persisted for workspace {}",
                workspace_id);
    return {};
}

}  // namespace

// Shares its code with page_state_unavailable_error, so a caller that must tell the two apart
// needs the key.
ApiError page_moved_error() {
    return ozmira_shared::error::api_error_from_code("WN0001")
        .with_message(
            "This page has moved or belongs to an older window. Reopen the workspace before "
            "retrying.")
        .with_key("WN0001.panelTransferStaleWrite");
}

ApiError page_state_unavailable_error() {
    return ozmira_shared::error::api_error_from_code("WN0001")
        .with_message("Page state is unavailable. Reopen the workspace before retrying.")
        .with_key("WN0001.panelTransferStateUnavailable");
}

std::uint64_t read_panel_transfer_epoch(ws::PanelTransferState& transfers) {
    return transfers.epoch();
}

// Takes no lock and changes nothing, so its answer holds only while the caller keeps the
// registry's mutex. False means that the registry has no say, and the caller then has to consult
// the tombstones itself.
Result<bool> check_page_state(const ws::PanelIdentityRegistry* registry, const ws::PanelKey& page,
                              const std::optional<std::string>& write_revision, bool clearing) {
    const auto* entry = registry ? registry->find(page) : nullptr;
    if (entry == nullptr) return false;
    // Without a recorded revision there is nothing to compare, so whatever revision the write
    // carries is ignored. A page in use accepts the write, a retired one accepts it only when it
    // clears.
    if (!entry->write_revision) {
        if (clearing || !entry->retired) return true;
        return Err(page_moved_error());
    }
    // A write without a revision never matches. If the registry holds "r1", a write with "r2" or
    // with none is refused, and one with "r1" passes while the page is in use. Once the page is
    // retired, "r1" passes only together with the clear flag.
    const bool matches = write_revision && *write_revision == *entry->write_revision;
    if (!matches || (entry->retired && !clearing)) return Err(page_moved_error());
    return true;
}

boost::asio::awaitable<Result<void>> write_panel_ui_state(platform::shell::AppHandle app,
                                                          gdto::PanelStateUiUpdateDto update) {
    return write_panel_part<UiPart>(std::move(app), std::move(update));
}

boost::asio::awaitable<Result<void>> write_panel_data_state(platform::shell::AppHandle app,
                                                            gdto::PanelStateDataUpdateDto update) {
    return write_panel_part<DataPart>(std::move(app), std::move(update));
}

boost::asio::awaitable<std::optional<gdto::PanelSnapshotMapDto>> read_window_panel_state(
    platform::shell::AppHandle app, std::string window_label) {
    const auto active = active_workspace_id(app);
    auto cache = app.state<PanelStateCache>();
    const auto transfers = app.try_state<ws::PanelTransferState>();
    gdto::PanelSnapshotMapDto out;
    {
        auto tables = co_await cache->tables().read();
        const auto workspace = tables->snapshots.find(active);
        if (workspace != tables->snapshots.end()) {
            std::optional<ws::PanelTransferState::Guard> registry;
            for (const auto& [key, snapshot] : workspace->second) {
                if (snapshot.window_label != window_label) continue;
                std::optional<std::string> revision;
                if (transfers) {
                    // Locked at the first panel of this window and kept to the end of the loop, so
                    // all the revisions returned come from one state of the registry. A window
                    // without panels never takes the mutex.
                    if (!registry) registry.emplace(transfers->lock());
                    revision = (*registry)->identities.write_revision_for(
                        {active, window_label, snapshot.dockview_key, snapshot.panel_id});
                }
                out.emplace(key, gdto::panel_snapshot_dto(snapshot, std::move(revision)));
            }
        }
    }
    if (out.empty()) co_return std::nullopt;
    co_return std::move(out);
}

boost::asio::awaitable<Result<void>> PanelStateManager::persist(platform::shell::AppHandle app) {
    std::vector<std::string> open;
    // Without a shell, or when asking for the labels fails, the list stays empty. That does not
    // mean there is nothing to save: write_panels_file answers an empty list by writing the full
    // cache.
    if (app.core()->shell != nullptr) {
        // A shell that stopped has no window open.
        auto labels = co_await platform::shell::shell_tasks::window_labels(app.shell());
        if (labels) open = std::move(*labels);
    }
    auto run = persist_for_windows(std::move(app), std::move(open));
    co_return co_await std::move(run);
}

boost::asio::awaitable<Result<void>> PanelStateManager::persist_for_windows(
    platform::shell::AppHandle app, std::vector<std::string> open_windows) {
    auto workspace_id = active_workspace_id(app);
    const auto cache = app.state<PanelStateCache>();
    auto cached = co_await copy_workspace_panels(*cache, workspace_id);
    // The job runs on another thread and owns all it uses. `app` is copied rather than moved
    // because the next statement still needs it to reach the runtime.
    auto job = [app, workspace_id = std::move(workspace_id), cached = std::move(cached),
                open_windows = std::move(open_windows)] {
        return write_panels_file(app, workspace_id, cached, open_windows);
    };
    auto written = co_await app.runtime().spawn_blocking(std::move(job));
    if (!written)
        co_return Err(
            ozmira_shared::error::api_error_with_detail("PV0003", written.error().detail));
    co_return std::move(*written);
}

Result<void> PanelStateManager::persist_blocking(const platform::shell::AppHandle& app,
                                                 const std::vector<std::string>& open_windows) {
    const auto workspace_id = active_workspace_id(app);
    // Only the copy waits for the cache's lock, as a task; the file is written on this thread.
    auto copied = copy_from_thread<PanelSnapshotMap>(
        app.runtime(),
        [cache = app.state<PanelStateCache>(), id = workspace_id] {
            // copy_workspace_panels takes both arguments by reference, so the captures of this
            // closure must outlive the coroutine it returns. Locals of persist_blocking would not
            // do, since the wait can end before the task does.
            return copy_workspace_panels(*cache, id);
        },
        kCopyWait);
    // Without a copy the file is left alone, because an empty map in its place would be taken for
    // an empty cache and reported as success.
    if (!copied) return Err(page_state_unavailable_error());
    return write_panels_file(app, workspace_id, *copied, open_windows);
}

boost::asio::awaitable<Result<std::optional<pdto::PanelsStateFile>>> load_workspace_panel_state(
    platform::shell::AppHandle app) {
    const auto workspace_id = active_workspace_id(app);
    auto path = panels_file_path(app, workspace_id);
    if (!path) co_return Err(std::move(path).error());
    // Read before the cache is locked, so writes do not wait for the disk and a failed reading
    // returns with both tables unchanged.
    auto stored = co_await load_panels_file(app, *path);
    if (!stored) co_return Err(std::move(stored).error());
    {
        const auto cache = app.state<PanelStateCache>();
        auto tables = co_await cache->tables().write();
        // Erasing and refilling happen under one write lock, so no reader sees the new panels
        // beside the old tombstones. Without a stored file only the erasing is done. The panels
        // are copied in, since the record itself is still returned to the caller.
        tables->snapshots.erase(workspace_id);
        tables->tombstones.erase(workspace_id);
        if (*stored) {
            tables->snapshots.emplace(workspace_id, (*stored)->panel_snapshots);
            tables->tombstones.emplace(workspace_id, std::unordered_set<std::string>{});
        }
    }
    co_return std::move(*stored);
}

boost::asio::awaitable<void> clear_window_panel_state(platform::shell::AppHandle app,
                                                      std::string label) {
    const auto workspace_id = active_workspace_id(app);
    const auto cache = app.state<PanelStateCache>();
    auto tables = co_await cache->tables().write();
    // No tombstones are left for these panels, unlike after a clearing write. A window opened
    // later under the same label can therefore store panels with the same keys again.
    const auto snapshots = std::erase_if(tables->snapshots[workspace_id], [&](const auto& entry) {
        return entry.second.window_label == label;
    });
    const std::string prefix = label + ":";
    // A tombstone is only a key with no window label beside it, so the window has to be recognised
    // from the start of the text. For "main", the keys "main" and "main:x" go and "main2:x" stays.
    const auto tombstones = std::erase_if(tables->tombstones[workspace_id], [&](const auto& key) {
        return key == label || key.starts_with(prefix);
    });
    if (snapshots > 0 || tombstones > 0) {
        OZ_LOG_INFO(
            kPanelStateLog,
            "[PanelStateCache] 🧹 Cleared {} panel snapshots and {} tombstones for window "
            "'{}'",
            snapshots, tombstones, label);
    } else {
        OZ_LOG_DEBUG(kPanelStateLog,
                     "[PanelStateCache] No cached panel snapshots found for window '{}'", label);
    }
}

boost::asio::awaitable<void> release_emptied_dock(platform::shell::AppHandle app,
                                                  std::string workspace_id,
                                                  std::string window_label,
                                                  std::string dockview_key) {
    const auto transfers = app.try_state<ws::PanelTransferState>();
    if (!transfers) co_return;
    const auto cache = app.try_state<PanelStateCache>();
    std::size_t released = 0;
    {
        std::optional<ozmira_shared::async::WriteGuard<state::general_state::PanelStateTables>>
            tables;
        // The cache is optional here: without it the registry's pages are still forgotten. When it
        // exists, both locks are held together, so no write can find its page forgotten while the
        // tombstone is still there and be dropped for it.
        if (cache) tables.emplace(co_await cache->tables().write());
        // Declared after the cache's guard, so it is released first.
        auto registry = transfers->lock();
        const auto forgotten =
            registry->identities.forget_dock(workspace_id, window_label, dockview_key);
        if (tables) {
            auto& tombstones = (*tables)->tombstones[workspace_id];
            // Only the pages the registry has just forgotten lose their tombstones. Panels of the
            // dock that were removed without being known to the registry keep theirs.
            for (const auto& page : forgotten)
                tombstones.erase(
                    gdto::composite_panel_key(page.window_label, page.dockview_key, page.panel_id));
        }
        // The count is carried out of the block so that the log line is written after both locks
        // are released.
        released = forgotten.size();
    }
    if (released == 0) co_return;
    OZ_LOG_INFO(kPanelStateLog,
                "[PanelStateCache] Dock '{}' of '{}' starts anew: {} moved pages released",
                dockview_key, window_label, released);
}

Result<std::filesystem::path> panels_file_path(const platform::shell::AppHandle& app,
                                               std::string_view workspace_id) {
    auto path =
        app.state<infra::persistence::AppPaths>()->workspace_file_path(workspace_id, kPanelsFile);
    if (!path) return Err(std::move(path).error());
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    return path;
}

}  // namespace ozmira_halvo::services::general_services
