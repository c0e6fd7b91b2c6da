// The one road by which the settings change after start-up: each change is built on the settings
// as the previous one left them, written to "settings.json" (atomically, the previous file kept as
// a backup), and only then applied to `SettingsState` together with the next settings revision.
// A change that fails to write leaves the settings and the revision as they were.
//
//     auto coordinator = SettingsCommitCoordinator::start(executor, {settings, paths});
//     auto commit = co_await coordinator->commit(SettingsCommitChange::forget("alice"), 5s);
//
// One change at a time, in the order callers were admitted (the "settings_commit" queue: 64
// waiting places). The owner takes each request in turn: one whose caller already stopped waiting
// is dropped unrun; any other is one operation of the resource "app-settings" in the owner's own
// admission registry (admitted, started, committing; completed and removed once its file work,
// one blocking job, has ended), so no two operations ever overlap. A caller's limit holds for
// admission and again, from admission, for the result. What a caller gets instead of a result is
// "IN0001" with the action "RETRY" and the key of its `SettingsCommitQueueError`:
// "IN0001.settingsCommitAdmissionTimedOut" (no place within the limit: the change never runs),
// "IN0001.settingsCommitCoordinatorUnavailable" (the owner is gone: never runs),
// "IN0001.settingsCommitReplyTimedOut" or "IN0001.settingsCommitCoordinatorStopped" (the change
// may still run, or have run: the caller cannot tell; a change still waiting when its caller gave
// up is skipped). A job that throws answers "IN0001" with its text as "detail".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dtos/general_dtos/settings_dtos.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::settings_services {

using dtos::general_dtos::PersistedAppSettingsCommit;

// What one settings operation changes: an edit from a window, nothing (the settings written as
// they are: the shut-down, a closed Login window, an update about to install), or one remembered
// login name put first or forgotten.
struct SettingsCommitChange {
    struct Update {
        state::settings_state::AppSettingsChange change;
    };
    struct PersistCurrent {};
    struct LoginUsername {
        bool forget = false;
        std::string username;
    };

    std::variant<Update, PersistCurrent, LoginUsername> kind;

    static SettingsCommitChange update(state::settings_state::AppSettingsChange change) {
        return {Update{std::move(change)}};
    }
    static SettingsCommitChange persist_current() { return {PersistCurrent{}}; }
    static SettingsCommitChange remember(std::string username) {
        return {LoginUsername{false, std::move(username)}};
    }
    static SettingsCommitChange forget(std::string username) {
        return {LoginUsername{true, std::move(username)}};
    }
};

// One request in the coordinator's channel: the change and where its result goes.
using SettingsCommitRequest =
    infra::runtime::QueuedRequest<SettingsCommitChange,
                                  ozmira_shared::Result<PersistedAppSettingsCommit>>;

// Why a caller got no result; the order is that of the keys of `settings_commit_error`.
enum class SettingsCommitQueueError : std::uint8_t {
    AdmissionTimedOut,
    CoordinatorUnavailable,
    ReplyTimedOut,
    CoordinatorStopped,
};

// "IN0001" with the reason's key ("IN0001.settingsCommitAdmissionTimedOut" ...) and "RETRY".
ozmira_shared::error::ApiError settings_commit_error(SettingsCommitQueueError reason);

// What a commit's file work needs: the live settings and where "settings.json" lies (none: the
// configuration folder is unknown, and every commit fails).
struct SettingsCommitContext {
    std::shared_ptr<state::settings_state::SettingsState> settings;
    std::shared_ptr<const infra::persistence::AppPaths> paths;
};

// The file work of one change: the new record built from the live settings (which only this job
// changes after start-up, one job at a time), written, then applied with the next revision.
// Blocking.
ozmira_shared::Result<PersistedAppSettingsCommit> write_settings(
    const SettingsCommitContext& context, const SettingsCommitChange& change);

struct SettingsCommitOptions {
    // Waiting places in the queue.
    std::size_t capacity = 64;
    // Empty: the runtime's blocking pool.
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking{};
};

// Managed state: the queue handle, the owner task and the settings it commits to.
class SettingsCommitCoordinator {
public:
    using Queue =
        infra::runtime::BoundedRequestQueue<SettingsCommitChange,
                                            ozmira_shared::Result<PersistedAppSettingsCommit>>;
    using Duration = ozmira_shared::async::Clock::duration;

    // Creates the queue and starts its owner on `executor`'s runtime.
    static std::shared_ptr<SettingsCommitCoordinator> start(
        const boost::asio::any_io_executor& executor, SettingsCommitContext context,
        SettingsCommitOptions options = {});

    SettingsCommitCoordinator(Queue queue, ozmira_shared::async::TaskHandle<void> owner,
                              std::shared_ptr<const state::settings_state::SettingsState> settings);

    // Runs the change: its commit, the write's error, or the queue's IN0001 (above).
    boost::asio::awaitable<ozmira_shared::Result<PersistedAppSettingsCommit>> commit(
        SettingsCommitChange change, Duration timeout) const;

    // The remembered login names as the last commit (or the start-up load) left them.
    std::vector<std::string> snapshot() const;
    // The settings the windows receive, with their revision (get_app_settings, a new window):
    // never between a commit's values and its revision.
    dtos::general_dtos::RevisionedAppSettings revisioned_settings() const;

    // Ends the owner at its current wait (the program's shut-down): the change it runs and those
    // still waiting answer "IN0001.settingsCommitCoordinatorStopped", later ones
    // "IN0001.settingsCommitCoordinatorUnavailable".
    void stop();

private:
    friend boost::asio::awaitable<ozmira_shared::Result<
        ozmira_shared::Result<PersistedAppSettingsCommit>, SettingsCommitQueueError>>
    run_settings_commit(const SettingsCommitCoordinator& coordinator, SettingsCommitChange change,
                        Duration timeout);

    Queue queue_;
    ozmira_shared::async::TaskHandle<void> owner_;
    std::shared_ptr<const state::settings_state::SettingsState> settings_;
};

// Puts the change in the coordinator's queue within `timeout`, then waits for its result within
// `timeout` again from admission: the commit or the write's error, or why there is neither.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::Result<PersistedAppSettingsCommit>,
                                             SettingsCommitQueueError>>
run_settings_commit(const SettingsCommitCoordinator& coordinator, SettingsCommitChange change,
                    SettingsCommitCoordinator::Duration timeout);

// How long every caller's settings operation waits for its place, and again for its result.
inline constexpr std::chrono::seconds kSettingsCommitLimit{5};

// Writes the current settings through the application's commit coordinator (`PersistCurrent`),
// within `kSettingsCommitLimit` each way: success, the write's error or the queue's IN0001.
boost::asio::awaitable<ozmira_shared::Result<void>> run_settings_commit_queued(
    platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::settings_services
