/*
 * Connects the rules and history files on disk with the state of the running program. The blocking
 * tasks work only on the paths, cutoffs and items passed to them; the coroutines find the user's
 * folder through the app handle, pack the values into a job and await it through
 * `run_monitor_history_op`. Pending alerts are copied from the monitor state, written, and only
 * then published. An acknowledgement drains them first, because it works on files.
 */
#include "services/monitor_services/monitor_repository.hpp"

#include <set>

#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/monitor_services/monitor_alert_history.hpp"
#include "services/monitor_services/monitor_rules_file.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::monitor_services {

namespace async = ozmira_shared::async;
namespace dm = domain::monitoring;
using dtos::monitoring::MonitorHistoryPage;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;

namespace {
constexpr std::uint64_t kDayMs = 86'400'000;
}  // namespace

void log_monitor_warning(const MonitorWaitWarning& warning) {
    lib::logging::log_fields(
        lib::logging::Level::Warn, kMonitorServiceLog, warning.message,
        {{"stage", std::string(warning.stage)}, {"source", std::string(kMonitorCentralSource)}});
}

ozmira_shared::error::ApiError monitor_storage_error() {
    return ozmira_shared::error::api_error_from_code("MN0003");
}

// Only a failure carrying the failed-file field, which the hydration job adds when the rules file
// cannot be loaded, gets the special key and the path. A failed prune or page read gives the plain
// MN0003. The notice is built anew, so no other field of the failure is passed on.
ozmira_shared::error::ApiError monitor_hydration_notice(
    const ozmira_shared::error::ApiError& failure) {
    for (const auto& field : failure.error_fields)
        if (field.key == kMonitorFailedFileField)
            return monitor_storage_error()
                .with_key("MN0003.rulesFileUnreadable")
                .with_field(kMonitorFailedFileField, field.value);
    return monitor_storage_error();
}

// ---- Where the files are, and what has expired.

std::uint64_t monitor_retention_cutoff(std::uint64_t now_ms, std::uint16_t retention_days) {
    // Even the largest day count, 65,535, gives about 5.7 * 10^12 ms, far inside 64 bits.
    const std::uint64_t span = std::uint64_t{retention_days} * kDayMs;
    // A clock reading smaller than the span would wrap to a huge cutoff and expire everything, so
    // it gives 0, which expires nothing. At 1,700,000,000,000 with 30 days the cutoff is
    // 1,697,408,000,000.
    return now_ms > span ? now_ms - span : 0;
}

// The setting and the clock are read on each call, so the result holds for one job and is not
// kept. Without the settings state the default retention applies.
std::uint64_t monitor_retention_cutoff(const platform::shell::AppHandle& app) {
    const auto settings = app.try_state<state::settings_state::SettingsState>();
    const std::uint16_t days =
        settings ? settings->monitor_history_retention_days() : dm::kMonitorRetentionDefaultDays;
    return monitor_retention_cutoff(app.runtime().wall_clock().now_unix_ms(), days);
}

namespace {
// <user folder>/<name>; MN0003 without the program's folders or for a user name no folder can
// have.
Result<std::filesystem::path> user_monitor_path(const platform::shell::AppHandle& app,
                                                std::string_view user, std::string_view name) {
    const auto paths = app.try_state<infra::persistence::AppPaths>();
    if (!paths) return Err(monitor_storage_error());
    auto path = paths->app_config_subpath(user, name);
    if (!path) return Err(monitor_storage_error());
    return std::move(*path);
}
}  // namespace

Result<std::filesystem::path> monitor_rules_path(const platform::shell::AppHandle& app,
                                                 std::string_view user) {
    return user_monitor_path(app, user, kMonitorRulesFileName);
}

// Only builds the path. The folder need not exist yet: a listing takes a missing one as empty, and
// a write creates it.
Result<std::filesystem::path> monitor_history_folder(const platform::shell::AppHandle& app,
                                                     std::string_view user) {
    return user_monitor_path(app, user, kMonitorHistoryFolderName);
}

// ---- The jobs.

Result<MonitorHydration> monitor_hydration_blocking_task(
    const std::filesystem::path& rules_file, const std::filesystem::path& history_folder,
    std::uint64_t cutoff_ms) {
    // Saves killed between their temporary file and its rename leave that file behind for good:
    // those of ended processes go here, and only under the names these files' saves give them.
    infra::persistence::remove_leftover_temporaries(rules_file);
    infra::persistence::remove_folder_leftover_temporaries(
        history_folder,
        [](std::string_view name) { return alert_history_file_stamp(name).has_value(); });
    // The rules are loaded before the prune, so when they cannot be read the job ends with no
    // alert deleted. The path added to the error is what `monitor_hydration_notice` looks for.
    auto rules = load_monitor_json_file(rules_file);
    if (!rules)
        return Err(
            std::move(rules).error().with_field(kMonitorFailedFileField, rules_file.string()));
    // Prune and page share one cutoff and so agree on what has expired; pruning first leaves the
    // page fewer names to list.
    if (auto pruned = prune_alert_history(history_folder, cutoff_ms); !pruned)
        return Err(std::move(pruned).error());
    auto page = read_alert_history_page(history_folder, std::nullopt, std::nullopt, cutoff_ms);
    if (!page) return Err(std::move(page).error());
    return MonitorHydration{std::move(*rules), std::move(*page)};
}

// The save order is taken by reference, so it must outlive the job.
Result<void> monitor_rules_save_blocking_task(MonitorRulesSaveOrder& order, std::uint64_t ticket,
                                              const std::filesystem::path& rules_file,
                                              const std::vector<dm::MonitorRule>& rules) {
    return order.save(ticket, rules_file, rules);
}

// Stops at the first failure, and the files written before it stay. The batch can be repeated as a
// whole, because each alert's name follows from its time and id and a second write replaces the
// same file.
Result<void> monitor_history_write_blocking_task(
    const std::vector<MonitorHistoryWriteItem>& items) {
    // A set, since a batch may hold many alerts for few folders: 50 alerts of two owners cost two
    // folder syncs, not 50.
    std::set<std::filesystem::path> written_to;
    for (const auto& item : items) {
        if (auto written = write_alert_history_file(item.folder, item.alert,
                                                    infra::persistence::FolderSync::later);
            !written)
            return Err(std::move(written).error());
        written_to.insert(item.folder);
    }
    // One sync per folder for the whole batch; until it, a power loss may take the new files.
    for (const auto& folder : written_to)
        if (!infra::persistence::sync_folder(folder)) return Err(monitor_storage_error());
    return Ok;
}

Result<MonitorHistoryPage> monitor_history_read_blocking_task(
    const std::filesystem::path& folder, const dtos::monitoring::MonitorHistoryQuery& query,
    std::uint64_t cutoff_ms, async::SemaphorePermit permit) {
    // The permit goes when the read has ended, whether or not anybody still waits for it.
    const async::SemaphorePermit held = std::move(permit);
    // The result is built before the locals are destroyed, so the permit covers the whole read.
    return read_alert_history_page(folder, query.before, query.contract_id, cutoff_ms);
}

Result<void> monitor_history_ack_blocking_task(const std::filesystem::path& folder,
                                               const std::optional<std::string>& alert_id,
                                               const std::optional<std::string>& contract_id,
                                               std::uint64_t cutoff_ms) {
    return acknowledge_alert_files(folder, alert_id, contract_id, cutoff_ms);
}

Result<void> monitor_history_prune_blocking_task(const std::filesystem::path& folder,
                                                 std::uint64_t cutoff_ms) {
    return prune_alert_history(folder, cutoff_ms);
}

// ---- The waits.

boost::asio::awaitable<void> monitor_shutdown_raised(async::WatchReceiver<bool> shutdown) {
    // The value is tested before the first wait, so a flag already raised returns at once, and
    // tested again after each change, since a change alone does not mean that it is now true. The
    // caller cannot tell a raised flag from a service that is gone; both end the wait.
    while (!*shutdown.borrow_and_update()) {
        auto changed = co_await shutdown.changed();
        if (!changed) co_return;  // the service is gone: nothing will raise it
    }
}

// ---- Pending alerts and acknowledgements.

namespace {

// One flush; how many alerts it wrote (0: none was pending).
boost::asio::awaitable<Result<std::size_t>> flush_once(const platform::shell::AppHandle& app) {
    const auto monitor = app.state<state::monitoring::MonitorState>();
    // A copy, so that the alerts are still at hand for publishing after the write, and a failed
    // step returns before any of them is published.
    auto pending = monitor->copy_pending_alerts();
    if (pending.empty()) co_return std::size_t{0};
    std::vector<MonitorHistoryWriteItem> items;
    items.reserve(pending.size());
    for (const auto& alert : pending) {
        // The folder follows the alert's owner, not the signed-in user, so an alert still reaches
        // its owner's history after a change of user. One owner without a usable folder ends the
        // flush before anything is written.
        auto folder = monitor_history_folder(app, alert.owner);
        if (!folder) co_return Err(std::move(folder).error());
        items.push_back(MonitorHistoryWriteItem{std::move(*folder), alert.alert});
    }
    // Named before it is awaited: g++ 12 can destroy a co_await operand's temporaries twice.
    auto job = [items = std::move(items)] { return monitor_history_write_blocking_task(items); };
    auto writing = run_monitor_history_op(std::move(job));
    auto written = co_await std::move(writing);
    if (!written) co_return Err(std::move(written).error());
    // Reached only when every file is written and its folder synced, so no alert is published
    // before it is on disk. `drain_pending_alerts` relies on this step to take the alerts off the
    // pending ones; otherwise its loop would not end.
    for (const auto& alert : pending) monitor->publish_pending_alert(alert);
    co_return pending.size();
}

}  // namespace

// A single round: alerts that become pending while the write is awaited are left for the next
// flush.
boost::asio::awaitable<Result<void>> flush_pending_alerts(platform::shell::AppHandle app) {
    auto flushed = co_await flush_once(app);
    if (!flushed) co_return Err(std::move(flushed).error());
    co_return Ok;
}

// Repeats because new alerts may arrive during each awaited write. If three are pending and one
// more comes in meanwhile, the rounds write 3, then 1, then 0, and the last one ends the loop.
boost::asio::awaitable<Result<void>> drain_pending_alerts(platform::shell::AppHandle app) {
    for (;;) {
        auto flushed = co_await flush_once(app);
        if (!flushed) co_return Err(std::move(flushed).error());
        if (*flushed == 0) co_return Ok;
    }
}

boost::asio::awaitable<Result<void>> acknowledge_alert_history(
    platform::shell::AppHandle app, dtos::monitoring::MonitorMutation mutation,
    bool history_available) {
    // Refused before the drain, so nothing is written while the history is unavailable.
    if (!history_available) co_return Err(monitor_storage_error());
    std::optional<std::string> alert_id;
    std::optional<std::string> contract_id;
    // One mutation selects a single alert by id, the other goes by contract; any other kind is
    // refused before a file is touched.
    if (const auto* ack = std::get_if<dtos::monitoring::MonitorAcknowledgeMutation>(&mutation)) {
        alert_id = ack->id;
    } else if (const auto* stop =
                   std::get_if<dtos::monitoring::MonitorStopAlertsMutation>(&mutation)) {
        contract_id = stop->contract_id;
    } else {
        co_return Err(ozmira_shared::error::api_error_from_code("MN0001"));
    }
    // A pending alert has no file yet, so the acknowledgement would pass it by. A failed drain
    // ends the call with nothing acknowledged.
    if (auto drained = co_await drain_pending_alerts(app); !drained)
        co_return Err(std::move(drained).error());
    // Read after the drain, which can suspend several times, so the folder is that of the user
    // signed in now and not of the one at the start of the call.
    const auto identity = app.state<state::auth_state::SessionState>()->identity();
    if (!identity) co_return Err(monitor_storage_error());
    auto folder = monitor_history_folder(app, identity->first);
    if (!folder) co_return Err(std::move(folder).error());
    // Named before it is awaited, as above.
    auto job = [folder = std::move(*folder), alert_id = std::move(alert_id),
                contract_id = std::move(contract_id), cutoff = monitor_retention_cutoff(app)] {
        // The cutoff was computed when the closure was made, so the job needs neither the app
        // handle nor this coroutine's frame.
        return monitor_history_ack_blocking_task(folder, alert_id, contract_id, cutoff);
    };
    auto acknowledging = run_monitor_history_op(std::move(job));
    co_return co_await std::move(acknowledging);
}

}  // namespace ozmira_halvo::services::monitor_services
