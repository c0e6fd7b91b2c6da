/*
 * Reads and writes a rule list as one JSON array and keeps competing saves of one file in order. A
 * load goes from bytes to text to rules and a save goes the other way, and both apply the same
 * rule check and the same size limit. MonitorRulesSaveOrder stands in front of the save: the
 * caller takes a ticket at hand-over, and the job later compares it with the newest one that
 * landed for that path.
 */
#include "services/monitor_services/monitor_rules_file.hpp"

#include <cerrno>
#include <string>

#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::monitor_services {

namespace {

namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;
using domain::monitoring::MonitorRule;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;

ozmira_shared::error::ApiError rules_file_unavailable() {
    return api_error_from_code("MN0003");
}

}  // namespace

Result<std::vector<MonitorRule>> load_monitor_json_file(const fs::path& path) {
    auto bytes = infra::persistence::read_whole_file(path, infra::persistence::FollowLinks::yes,
                                                     kMonitorRulesFileMaxBytes);
    if (!bytes) {
        // A missing file means no rules yet. Other read failures stay errors, so an unreadable
        // file is not taken for an empty list and then saved over.
        if (bytes.error().os_errno == ENOENT) return std::vector<MonitorRule>{};
        return Err(rules_file_unavailable());
    }
    // The reader takes white space around the array and nothing else: no byte-order mark, no
    // second value, no trailing comma, and an empty file is no array either.
    auto rules = codec::read_text<std::vector<MonitorRule>>(*bytes);
    if (!rules) return Err(rules_file_unavailable());
    if (auto valid = domain::monitoring::validate_rules_file(*rules); !valid)
        return Err(std::move(valid).error());
    return std::move(*rules);
}

Result<void> save_monitor_json_file(const fs::path& path, const std::vector<MonitorRule>& rules) {
    if (auto valid = domain::monitoring::validate_rules_file(rules); !valid) return valid;
    auto text = codec::write_pretty(rules);
    if (!text) return Err(rules_file_unavailable());
    // The load reads with this same limit, so a larger text would be written and then refused by
    // the next load.
    if (text->size() > kMonitorRulesFileMaxBytes) return Err(api_error_from_code("MN0001"));
    if (!path.has_parent_path()) return Err(rules_file_unavailable());
    if (!infra::persistence::create_folders(path.parent_path()))
        return Err(rules_file_unavailable());
    auto replaced = infra::persistence::replace_through_own_temporary(
        path, infra::persistence::own_temporary_path(path), *text);
    if (!replaced) return Err(rules_file_unavailable());
    return {};
}

std::uint64_t MonitorRulesSaveOrder::take_ticket() {
    std::lock_guard lock(tickets_mutex_);
    return next_ticket_++;
}

Result<void> MonitorRulesSaveOrder::save(std::uint64_t ticket, const fs::path& path,
                                         const std::vector<MonitorRule>& rules) {
    std::lock_guard lock(save_mutex_);
    const auto landed = landed_.find(path);
    // If ticket 5 has landed and the job with ticket 3 runs late, it stops here and the list of
    // ticket 5 stays on disk.
    if (landed != landed_.end() && ticket < landed->second) return {};
    auto saved = save_monitor_json_file(path, rules);
    if (saved) landed_.insert_or_assign(path, ticket);
    return saved;
}

}  // namespace ozmira_halvo::services::monitor_services
