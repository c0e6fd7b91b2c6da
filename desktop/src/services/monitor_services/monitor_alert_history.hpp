// The alert history on disk: one small JSON file per alert in the user's "monitor-alert-history"
// folder, named "<trigger time, 20 digits>-<alert id>.json" so that names sort by time and then
// id. Pages of 200 come newest first with the oldest name as the cursor of the next; a contract
// filter reads only the files it must, acknowledgements rewrite only the files they change, and
// a prune by retention deletes by name without opening a file.
//
// Every function blocks and holds no lock (the monitoring service runs them on the blocking pool);
// errors carry the catalogue code only: MN0001 for a refused query or rule copy, MN0003 for
// everything that cannot be read, written or trusted. A corrupt file fails what reads it and is
// left as it is. Files are replaced by rename only, through temporary names that end in ".tmp",
// so no walk ever takes a write in progress for an alert.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/monitoring/monitor.hpp"
#include "dtos/monitoring/monitor_dto.hpp"
#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::monitor_services {

inline constexpr std::size_t kAlertHistoryFileMaxBytes = 131072;

// "<20 digits>-<id>.json": the trigger time's integer part (negative and NaN as 0, 2^64 and above
// as the largest 64-bit value), zero-padded.
std::string alert_history_file_name(const domain::monitoring::MonitorAlert& alert);

// The time stamp of a valid history file name: ".json" at the end, the first "-" at position 20,
// a UUID in any standard form after it, an unsigned 64-bit number (an optional "+") before it.
std::optional<std::uint64_t> alert_history_file_stamp(std::string_view name);

struct AlertHistoryEntry {
    std::string name;
    std::uint64_t stamp = 0;
};

// The valid alert files of `folder`, in the file system's order; none for a missing folder.
// Folders, links and names that are not UTF-8 or not valid names are passed over.
ozmira_shared::Result<std::vector<AlertHistoryEntry>> list_alert_history(
    const std::filesystem::path& folder);

// Stores one alert (checked first) as its compact JSON, at most 128 KiB, creating the folder.
// With `FolderSync::later` the caller syncs the folder once after a batch (`sync_folder`).
ozmira_shared::Result<void> write_alert_history_file(
    const std::filesystem::path& folder, const domain::monitoring::MonitorAlert& alert,
    infra::persistence::FolderSync folder_sync = infra::persistence::FolderSync::now);

// The alert in `folder`/`name`, checked and named as its content says.
ozmira_shared::Result<domain::monitoring::MonitorAlert> parse_alert_history_file(
    const std::filesystem::path& folder, std::string_view name);

// The newest 200 alerts older than `before` (a file name; none: the newest) and not older than
// `cutoff_ms`, of all contracts or of `contract_id`, newest first.
ozmira_shared::Result<dtos::monitoring::MonitorHistoryPage> read_alert_history_page(
    const std::filesystem::path& folder, const std::optional<std::string>& before,
    const std::optional<std::string>& contract_id, std::uint64_t cutoff_ms);

// Marks acknowledged, in place: the alert `alert_id` when given, else every alert concerning
// `contract_id` (every alert when none). Expired files and acknowledged alerts are not rewritten.
ozmira_shared::Result<void> acknowledge_alert_files(const std::filesystem::path& folder,
                                                    const std::optional<std::string>& alert_id,
                                                    const std::optional<std::string>& contract_id,
                                                    std::uint64_t cutoff_ms);

// Deletes the alert files older than `cutoff_ms`, by name alone.
ozmira_shared::Result<void> prune_alert_history(const std::filesystem::path& folder,
                                                std::uint64_t cutoff_ms);

}  // namespace ozmira_halvo::services::monitor_services
