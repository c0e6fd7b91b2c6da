// The one road by which the settings change after start-up: each change is built on the settings
// as the previous one left them, written to "settings.json" (atomically, the previous file kept as
// a backup), and only then applied to `SettingsState` together with the next settings revision.
// A change that fails to write leaves the settings and the revision as they were.
//
//     auto coordinator = SettingsCommitCoordinator::start(executor, {settings, paths});
//     auto commit = co_await coordinator->commit(RememberedLoginChange::forget("alice"), 5s);
//
// One change at a time, in the order callers were admitted (the "settings_commit" queue: 64
// waiting places; a serial owner runs each change's file work as one blocking job). A caller's
// limit holds for admission and again, from admission, for the result. What a caller gets instead
// of a result is "IN0001" with the action "RETRY" and the key
// "IN0001.settingsCommitAdmissionTimedOut" (no place within the limit: the change never runs),
// "IN0001.settingsCommitCoordinatorUnavailable" (the owner is gone: never runs),
// "IN0001.settingsCommitReplyTimedOut" or "IN0001.settingsCommitCoordinatorStopped" (the change
// may still run, or have run: the caller cannot tell). A job that throws answers "IN0001" with its
// text as "detail".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// A user name to put first among the remembered login names, or to drop from them; `keep`
// changes nothing and writes the settings as they are (the shut-down, a closed Login window).
struct RememberedLoginChange {
    enum class Action : std::uint8_t { remember, forget, keep };

    std::string username;
    Action action = Action::remember;

    static RememberedLoginChange remember(std::string username) {
        return {std::move(username), Action::remember};
    }
    static RememberedLoginChange forget(std::string username) {
        return {std::move(username), Action::forget};
    }
    static RememberedLoginChange keep() { return {{}, Action::keep}; }
};

// The outcome of a commit: the revision the settings are at after it, and the settings as the
// windows receive them.
struct SettingsCommit {
    std::uint64_t settings_revision = 0;
    dtos::general_dtos::BootstrapAppSettings settings;
};

// What a commit's file work needs: the live settings and where "settings.json" lies (none: the
// configuration folder is unknown, and every commit fails).
struct SettingsCommitContext {
    std::shared_ptr<state::settings_state::SettingsState> settings;
    std::shared_ptr<const infra::persistence::AppPaths> paths;
};

// The file work of one change: build, write, apply. Blocking.
ozmira_shared::Result<SettingsCommit> write_settings(const SettingsCommitContext& context,
                                                     const RememberedLoginChange& change);

struct SettingsCommitOptions {
    // Waiting places in the queue.
    std::size_t capacity = 64;
    // Empty: the runtime's blocking pool.
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking{};
};

// Managed state: the queue handle, the owner task and the settings it commits to.
class SettingsCommitCoordinator {
public:
    using Queue = infra::runtime::BoundedRequestQueue<RememberedLoginChange,
                                                      ozmira_shared::Result<SettingsCommit>>;
    using Duration = ozmira_shared::async::Clock::duration;

    // Creates the queue and starts its serial owner on `executor`'s runtime.
    static std::shared_ptr<SettingsCommitCoordinator> start(
        const boost::asio::any_io_executor& executor, SettingsCommitContext context,
        SettingsCommitOptions options = {});

    SettingsCommitCoordinator(Queue queue, ozmira_shared::async::TaskHandle<void> owner,
                              std::shared_ptr<const state::settings_state::SettingsState> settings);

    // Runs the change: its commit, the write's error, or the queue's IN0001 (above).
    boost::asio::awaitable<ozmira_shared::Result<SettingsCommit>> commit(
        RememberedLoginChange change, Duration timeout) const;

    // The remembered login names as the last commit (or the start-up load) left them.
    std::vector<std::string> remembered_usernames_snapshot() const;
    // The settings the windows receive, with their revision (get_app_settings, a new window).
    dtos::general_dtos::RevisionedAppSettings revisioned_settings() const;

    // Ends the owner at its current wait (the program's shut-down): the change it runs and those
    // still waiting answer "IN0001.settingsCommitCoordinatorStopped", later ones
    // "IN0001.settingsCommitCoordinatorUnavailable".
    void stop();

private:
    Queue queue_;
    ozmira_shared::async::TaskHandle<void> owner_;
    std::shared_ptr<const state::settings_state::SettingsState> settings_;
};

// How long a queued write of the settings waits for its place, and again for its result.
inline constexpr std::chrono::seconds kQueuedSettingsCommitLimit{5};

// Writes the current settings through the application's commit coordinator ("keep"), within
// `kQueuedSettingsCommitLimit` each way: success, the write's error or the queue's IN0001.
boost::asio::awaitable<ozmira_shared::Result<void>> run_settings_commit_queued(
    platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::settings_services
