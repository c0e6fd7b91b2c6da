/*
 * Stores monitor alerts as one JSON file each and works from the file names first, opening a file
 * only when its content is needed. A walk of the folder yields the names with their parsed stamps;
 * paging, acknowledging and pruning filter that listing and then read, rewrite or unlink what
 * remains. A name is built from the alert's time and id and is checked against the content on
 * reading, so the two cannot drift apart unnoticed. Nothing is kept between calls: each one sees
 * the folder as it is then.
 */
#include "services/monitor_services/monitor_alert_history.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"

namespace ozmira_halvo::services::monitor_services {

namespace {

namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;
using domain::monitoring::MonitorAlert;
using dtos::monitoring::MonitorHistoryPage;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;

constexpr std::string_view kExtension = ".json";
// The largest 64-bit value, 18446744073709551615, has 20 digits, so padding to this width makes
// the text order of names the order of their stamps.
constexpr std::size_t kStampDigits = 20;
constexpr std::size_t kPageSize = domain::monitoring::kMonitorHistoryPageSize;

ozmira_shared::error::ApiError history_unavailable() {
    return api_error_from_code("MN0003");
}

// Converting a double outside the 64-bit range is undefined, so both ends are cut off before the
// cast. The first test is negated because NaN fails every comparison. 1700000000123.9 becomes
// 1700000000123.
std::uint64_t stamp_of(double triggered_at_ms) {
    if (!(triggered_at_ms > 0)) return 0;  // negative, zero and NaN
    constexpr double kTwoToThe64 = 18446744073709551616.0;
    if (triggered_at_ms >= kTwoToThe64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(triggered_at_ms);
}

// Without a contract id every alert counts; with one, the condition stored in the alert decides.
bool concerns(const MonitorAlert& alert, const std::optional<std::string>& contract_id) {
    return !contract_id || domain::monitoring::monitor_rule_concerns(alert.condition, *contract_id);
}

bool is_valid_utf8(std::string_view text) {
    return ozmira_shared::utils::text::is_valid_utf8(
        reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

std::string alert_history_file_name(const MonitorAlert& alert) {
    std::string digits = std::to_string(stamp_of(alert.triggered_at_ms));
    // Cannot wrap, as a 64-bit number has at most 20 digits. The stamp 1700000000123 has 13, so
    // seven zeros go before it.
    std::string name(kStampDigits - digits.size(), '0');
    name += digits;
    name += '-';
    name += alert.id;
    name += kExtension;
    return name;
}

std::optional<std::uint64_t> alert_history_file_stamp(std::string_view name) {
    if (!name.ends_with(kExtension)) return std::nullopt;
    name.remove_suffix(kExtension.size());
    // `find` gives the first dash, so those inside the UUID do not matter. A name without a dash
    // gives npos and fails here too, which keeps the `substr` calls below in range.
    if (name.find('-') != kStampDigits) return std::nullopt;
    if (!ozmira_shared::domain::orders::parses_as_uuid(name.substr(kStampDigits + 1)))
        return std::nullopt;
    std::string_view digits = name.substr(0, kStampDigits);
    // `from_chars` accepts no plus sign, so a single leading one is taken off by hand.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t stamp = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
    // Both tests are needed: twenty nines overflow and set the error, while a letter among the
    // digits only ends the parse early.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return stamp;
}

Result<std::vector<AlertHistoryEntry>> list_alert_history(const fs::path& folder) {
    std::vector<AlertHistoryEntry> entries;
    // readdir's entry types spare a status call per file: a walk of 100,000 alerts costs the
    // listing itself and no more.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        // The folder is first created by a write, so a missing one is an empty history. Any other
        // failure is reported, or an unreadable history would look empty.
        if (errno == ENOENT) return entries;
        return Err(history_unavailable());
    }
    for (;;) {
        // `readdir` returns null both at the end and on failure and sets errno only for the
        // latter, so errno has to be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return Err(history_unavailable());
            break;
        }
        unsigned char type = entry->d_type;
        // Some file systems leave the type out of the entry. It is then looked up without
        // following links, so that a link is still recognised and skipped.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return Err(history_unavailable());
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR || type == DT_LNK) continue;
        // The view points into `readdir`'s buffer, which the next call may overwrite; the entry
        // therefore gets its own copy.
        const std::string_view name(entry->d_name);
        if (!is_valid_utf8(name)) continue;
        const auto stamp = alert_history_file_stamp(name);
        if (!stamp) continue;
        entries.push_back({std::string(name), *stamp});
    }
    return entries;
}

// The alert and its size are checked before the folder is created, so a refused alert leaves
// nothing behind. Writing an alert with the same time and id again replaces its file.
Result<void> write_alert_history_file(const fs::path& folder, const MonitorAlert& alert,
                                      infra::persistence::FolderSync folder_sync) {
    if (auto valid = domain::monitoring::validate_alert_record(alert); !valid) return valid;
    auto text = codec::write_text(alert);
    // Reading uses the same limit, so no file is written that would be too large to read back.
    if (!text || text->size() > kAlertHistoryFileMaxBytes) return Err(history_unavailable());
    if (!infra::persistence::create_folders(folder)) return Err(history_unavailable());
    const fs::path target = folder / alert_history_file_name(alert);
    auto replaced = infra::persistence::replace_through_own_temporary(
        target, infra::persistence::own_temporary_path(target), *text, folder_sync);
    if (!replaced) return Err(history_unavailable());
    return {};
}

Result<MonitorAlert> parse_alert_history_file(const fs::path& folder, std::string_view name) {
    auto bytes = infra::persistence::read_whole_file(
        folder / fs::path(name), infra::persistence::FollowLinks::no, kAlertHistoryFileMaxBytes);
    if (!bytes) return Err(history_unavailable());
    auto alert = codec::read_text<MonitorAlert>(*bytes);
    if (!alert) return Err(history_unavailable());
    // A file is trusted only when its content is a consistent alert of the very name it has.
    if (!domain::monitoring::validate_alert_record(*alert) ||
        alert_history_file_name(*alert) != name)
        return Err(history_unavailable());
    return std::move(*alert);
}

Result<MonitorHistoryPage> read_alert_history_page(const fs::path& folder,
                                                   const std::optional<std::string>& before,
                                                   const std::optional<std::string>& contract_id,
                                                   std::uint64_t cutoff_ms) {
    if (auto valid = domain::monitoring::validate_history_contract_filter(before, contract_id);
        !valid)
        return Err(std::move(valid).error());
    auto listing = list_alert_history(folder);
    if (!listing) return Err(std::move(listing).error());

    // One more than a page tells whether an older page follows; a second more is dropped at once.
    std::map<std::string, std::optional<MonitorAlert>, std::less<>> candidates;
    for (auto& entry : *listing) {
        // The comparison is strict: the cursor's own alert was the last of the page before.
        if (before && !(entry.name < *before)) continue;
        if (entry.stamp < cutoff_ms) continue;
        // Once the window is full, a name no newer than its oldest cannot reach the page, so it is
        // dropped before its file is read for the filter.
        if (candidates.size() >= kPageSize + 1 && entry.name <= candidates.begin()->first) continue;
        std::optional<MonitorAlert> alert;
        if (contract_id) {
            auto read = parse_alert_history_file(folder, entry.name);
            if (!read) return Err(std::move(read).error());
            if (!concerns(*read, contract_id)) continue;
            alert = std::move(*read);
        }
        candidates.emplace(std::move(entry.name), std::move(alert));
        if (candidates.size() > kPageSize + 1) candidates.erase(candidates.begin());
    }

    MonitorHistoryPage page;
    // With 201 candidates the oldest only proves that another page exists. It is dropped and the
    // oldest of the other 200 becomes the cursor, so the next page starts with the dropped one.
    if (candidates.size() > kPageSize) {
        candidates.erase(candidates.begin());
        page.next_cursor = candidates.begin()->first;
    }
    page.alerts.reserve(candidates.size());
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        // Read for the contract filter already; without a filter only the names that made the page
        // are opened, here.
        if (it->second) {
            page.alerts.push_back(std::move(*it->second));
            continue;
        }
        auto read = parse_alert_history_file(folder, it->first);
        if (!read) return Err(std::move(read).error());
        page.alerts.push_back(std::move(*read));
    }
    return page;
}

Result<void> acknowledge_alert_files(const fs::path& folder,
                                     const std::optional<std::string>& alert_id,
                                     const std::optional<std::string>& contract_id,
                                     std::uint64_t cutoff_ms) {
    auto listing = list_alert_history(folder);
    if (!listing) return Err(std::move(listing).error());
    for (const auto& entry : *listing) {
        if (entry.stamp < cutoff_ms) continue;
        if (alert_id) {
            // Listed names have passed the stamp check, so the id starts at position 21 and the
            // extension is present; neither cut can run out of range.
            const std::string_view rest = std::string_view(entry.name).substr(kStampDigits + 1);
            if (rest.substr(0, rest.size() - kExtension.size()) != *alert_id) continue;
        }
        auto alert = parse_alert_history_file(folder, entry.name);
        if (!alert) return Err(std::move(alert).error());
        if (!alert_id && !concerns(*alert, contract_id)) continue;
        if (!alert->acknowledged) {
            // Time and id stay as they are, so the name does too, and the write replaces the file
            // just read.
            alert->acknowledged = true;
            if (auto written = write_alert_history_file(folder, *alert); !written) return written;
        }
        if (alert_id) return {};
    }
    return {};
}

Result<void> prune_alert_history(const fs::path& folder, std::uint64_t cutoff_ms) {
    auto listing = list_alert_history(folder);
    if (!listing) return Err(std::move(listing).error());
    for (const auto& entry : *listing) {
        // A stamp equal to the cutoff is kept, as in paging and acknowledging. A cutoff of 0
        // deletes nothing.
        if (entry.stamp >= cutoff_ms) continue;
        // A file already gone (a prune of an earlier job, racing this one) is as good as deleted.
        if (::unlink((folder / entry.name).c_str()) != 0 && errno != ENOENT)
            return Err(history_unavailable());
    }
    return {};
}

}  // namespace ozmira_halvo::services::monitor_services
