// The user's monitoring rules on disk: "monitor-rules.json" in the user's folder, one JSON array
// of rules (two-space indented, no trailing newline), at most 8 MiB and a valid rule set of at
// most 128 rules. There is no backup: a save replaces the file in one step, so a failed save
// leaves the last good file, and a file that fails to load is never written over by a load.
//
// Both functions block and hold no lock; the monitoring service runs them on the blocking pool.
// Their errors carry the catalogue code only: MN0003 for what cannot be read or written, MN0001
// for a rule set the rules refuse (as `validate_rules_file` answers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "domain/monitoring/monitor.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::monitor_services {

inline constexpr std::size_t kMonitorRulesFileMaxBytes = std::size_t{8} * 1024 * 1024;

// The rules in file order; none when there is no file.
ozmira_shared::Result<std::vector<domain::monitoring::MonitorRule>> load_monitor_json_file(
    const std::filesystem::path& path);

// Checks the rules, then replaces the file with them (its folder created first).
ozmira_shared::Result<void> save_monitor_json_file(
    const std::filesystem::path& path, const std::vector<domain::monitoring::MonitorRule>& rules);

// Keeps each rules file at the last list handed to a save, whatever order the saves finish in: a
// save whose waiter gave up may still be running on the blocking pool when the next one starts.
// Each save takes its ticket when it is handed over, on the caller's side; in the job, a save whose
// ticket is older than one that already landed writes nothing and succeeds (a newer list stands).
// Saves run one at a time, so the check and the move cannot interleave.
class MonitorRulesSaveOrder {
public:
    std::uint64_t take_ticket();
    ozmira_shared::Result<void> save(std::uint64_t ticket, const std::filesystem::path& path,
                                     const std::vector<domain::monitoring::MonitorRule>& rules);

private:
    std::mutex tickets_mutex_;
    std::uint64_t next_ticket_ = 0;
    std::mutex save_mutex_;                                  // held for a whole save
    std::map<std::filesystem::path, std::uint64_t> landed_;  // by file: the newest ticket landed
};

}  // namespace ozmira_halvo::services::monitor_services
