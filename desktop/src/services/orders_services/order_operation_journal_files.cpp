// The journal's files: one record per operation in its owner's folder, and the load of an owner's
// whole set.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "services/orders_services/order_operation_journal.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;
namespace orders = ozmira_shared::domain::orders;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalFilesLog =
    "ozmira_halvo::services::orders_services::order_operation_journal";

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The key becomes a folder name, so exactly 64 hex digits of either case pass, and nothing such as
// ".." or "a/b" can lead out of the journal's root. Case is kept, not folded.
bool valid_owner_key(std::string_view owner) {
    if (owner.size() != 64) return false;
    for (char c : owner)
        if (!hex_digit(c)) return false;
    return true;
}

// The file of one record, or "operationInvalid".
ozmira_shared::Result<fs::path> journal_record_path(const fs::path& root, std::string_view owner,
                                                    const orders::OrderOperation& record) {
    // The file is named after the canonical id, so two spellings of one id, say in upper and lower
    // case, lead to the same file.
    auto id = canonical_operation_id(record.identity.operation_id);
    if (!id || !valid_owner_key(owner)) return Err(orders::order_error("operationInvalid"));
    return root / std::string(owner) / (*id + ".json");
}

// The journal's folder and the owner's folder inside it are the journal's own: a link in the place
// of either would send the records somewhere else, to be written there or loaded from there.
// False for a link, or an entry that cannot be looked at; a missing folder is no link.
bool journal_folders_unlinked(const fs::path& root, std::string_view owner) {
    // The root comes first: when it is missing, nothing can stand below it, and the ENOENT answer
    // ends the walk early.
    for (const fs::path& folder : {root, root / std::string(owner)}) {
        struct stat info {};
        // lstat looks at the entry itself; stat would follow a link and report the folder behind
        // it.
        if (::lstat(folder.c_str(), &info) != 0) {
            if (errno == ENOENT) return true;
            return false;
        }
        if (S_ISLNK(info.st_mode)) return false;
    }
    return true;
}

// A temporary name beside the target that no other writer of this process uses at the same time.
fs::path journal_temporary_path(const fs::path& target) {
    // The process id in the name keeps processes apart and this counter keeps threads apart.
    static std::atomic<std::uint64_t> counter{0};
    fs::path temporary = target;
    // For process 4711 and the first call, "<id>.json" becomes "<id>.4711.1.tmp". The folder stays
    // the same, so the later rename stays on one file system, and the ".tmp" ending makes the load
    // pass the file over.
    temporary.replace_filename(target.stem().string() + "." + std::to_string(::getpid()) + "." +
                               std::to_string(++counter) + ".tmp");
    return temporary;
}

// The checks a loaded record must pass besides decoding; the name of the failed one, or none.
std::optional<std::string_view> failed_record_check(const orders::OrderOperation& record,
                                                    std::string_view owner, const fs::path& file) {
    if (record.amendment) {
        if (!orders::validate_amendment_record(*record.amendment)) return "amendment";
        auto order = orders::parse_amendment_requested_order(*record.amendment);
        if (!order) return "amendment";
        // An amendment concerns one account, the one its requested order names. The size is tested
        // first, so front() never meets an empty list.
        if (record.identity.accounts.size() != 1 ||
            record.identity.accounts.front() != order->trader_account)
            return "amendment account";
    }
    if (record.identity.owner_profile != owner) return "owner";
    // The record's own target and creation time are handed in, so a loaded record is checked
    // against itself and not against a present connection or the present time.
    if (!orders::validate_operation_identity(record.identity, record.identity.target,
                                             record.identity.created_ms))
        return "identity";
    const auto& accounts = record.identity.accounts;
    const auto known = [&](const std::string& account) {
        return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
    };
    // Results and references may be missing for an account, but one for an account outside the
    // identity's list fails the record. A reference must also be 1 to 256 bytes long.
    for (const auto& [account, stage] : record.account_results)
        if (!known(account)) return "account results";
    for (const auto& [account, reference] : record.account_references)
        if (!known(account) || reference.empty() || reference.size() > 256)
            return "account references";
    // A record copied under another name fails here, so one operation cannot be loaded from two
    // files. The stem must be the canonical lower-case form.
    auto id = canonical_operation_id(record.identity.operation_id);
    if (!id || file.stem().string() != *id) return "name";
    return std::nullopt;
}

// Moves a file that failed a content check out of the owner's set. False when it cannot be moved.
bool quarantine_journal_file(const fs::path& owner_folder, const fs::path& file,
                             std::string_view check) {
    // The quarantine lies inside the owner's folder. The load does not descend into subfolders, so
    // what is moved here no longer counts as a record.
    const fs::path folder = owner_folder / std::string(kJournalQuarantineFolder);
    if (!infra::persistence::create_folders(folder)) return false;
    std::error_code error;
    // The file keeps its name, and rename replaces a file of that name left from an earlier
    // quarantine.
    fs::rename(file, folder / file.filename(), error);
    if (error) return false;
    lib::logging::log_fields(
        lib::logging::Level::Error, kJournalFilesLog,
        "Quarantined a damaged operation journal record; its operation is no longer tracked",
        {{"stage", "operation_journal"},
         {"check", std::string(check)},
         {"file", file.filename().string()}});
    return true;
}

}  // namespace

ozmira_shared::error::ApiError operation_journal_unavailable(std::string_view detail) {
    return orders::order_error("operationJournalUnavailable").with_field("detail", detail);
}

// Brings the accepted spellings of a UUID to one form: lower case, grouped 8-4-4-4-12. Text that
// is no UUID gives nullopt.
std::optional<std::string> canonical_operation_id(std::string_view text) {
    if (!orders::parses_as_uuid(text)) return std::nullopt;
    std::string digits;
    // The prefix must be skipped because the "d" in "urn:uuid:" is itself a hex digit and would
    // make 33 digits of 32. Braces and hyphens drop out as non-digits, and adding 32 turns 'C'
    // (67) into 'c' (99).
    for (char c : text.substr(text.starts_with("urn:uuid:") ? 9 : 0))
        if (hex_digit(c)) digits.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c));
    if (digits.size() != 32) return std::nullopt;
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

namespace {

// A record's file and text, checked as a store must check them, with its folder made: the first
// half of every store.
struct CheckedRecord {
    // The record's final place, not the temporary file it is first written to.
    fs::path path;
    std::string text;
};

ozmira_shared::Result<CheckedRecord> checked_record(const fs::path& root, std::string_view owner,
                                                    const orders::OrderOperation& record) {
    // The path comes first, so a bad owner key or operation id is answered with "operationInvalid"
    // before the disk is touched. The later failures all read as a failed store.
    auto path = journal_record_path(root, owner, record);
    if (!path) return Err(std::move(path).error());
    auto text = ozmira_shared::codec::write_pretty(record);
    // What the load would refuse is never stored.
    if (!text || text->size() > kMaxJournalRecordBytes)
        return Err(operation_journal_unavailable(kJournalStoreFailed));
    // Links are looked for before any folder is made, since making folders would already go
    // through a link at the root.
    if (!journal_folders_unlinked(root, owner))
        return Err(operation_journal_unavailable(kJournalStoreFailed));
    if (!infra::persistence::create_folders(path->parent_path()))
        return Err(operation_journal_unavailable(kJournalStoreFailed));
    return CheckedRecord{std::move(*path), std::move(*text)};
}

}  // namespace

// Writes one record at once, through a temporary file that is renamed over the target. A prepared
// spare is tried first, which saves creating a file during the store.
ozmira_shared::Result<void> store_operation_record(const fs::path& root, std::string_view owner,
                                                   const orders::OrderOperation& record,
                                                   infra::persistence::FolderSync folder_sync,
                                                   JournalSpareFiles* spares) {
    auto checked = checked_record(root, owner, record);
    if (!checked) return Err(std::move(checked).error());
    const auto& [path, text] = *checked;
    // Taking the spare removes it from the pool whatever becomes of the write, so the owner has
    // none until prepare runs again.
    if (auto spare = spares ? spares->take(std::string(owner)) : std::nullopt) {
        auto filled =
            infra::persistence::replace_file_atomically(path, std::move(*spare), text, folder_sync);
        if (filled) return Ok;
        // Refused unwritten (something else stands at its name): the write makes its own file.
        if (filled.error().step != infra::persistence::ReplaceStep::open_temporary)
            return Err(operation_journal_unavailable(kJournalStoreFailed));
    }
    // Reached without a spare, or with one refused before anything was written. A spare that
    // failed at a later step has already returned an error and is not tried again.
    if (!infra::persistence::replace_file_atomically(path, journal_temporary_path(path), text,
                                                     folder_sync))
        return Err(operation_journal_unavailable(kJournalStoreFailed));
    return Ok;
}

namespace {

// Whether `folder` is a real folder of this user's closed to everyone else, narrowing it to 0700
// when it is open to others.
bool journal_folder_private(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    // A link fails the directory test here because lstat reported the link itself. The owner must
    // be the effective user, whose rights the file calls use.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // The mask 0077 covers the group and other bits: 0700 leaves 0 and passes, while 0755 leaves
    // 0055 and is narrowed by the chmod below.
    if ((info.st_mode & 0077) == 0) return true;
    return ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

// Fills the owner's pool ahead of need: one spare for the next new record and at least one
// replaced file for the next change. Failures are silent, since a store without a spare makes its
// own file.
void JournalSpareFiles::prepare(const fs::path& root, const std::string& owner) {
    if (!valid_owner_key(owner)) return;
    const auto make = [&]() -> std::optional<infra::persistence::PreparedTemporary> {
        const fs::path folder = root / owner;
        // A missing folder passes the link check but fails the private one, so no spare is made
        // until a first store has created the owner's folder.
        if (!journal_folders_unlinked(root, owner) || !journal_folder_private(folder))
            return std::nullopt;
        // "spare.json" is never created; it just lends its stem, giving a name such as
        // "spare.4711.7.tmp".
        auto made = infra::persistence::PreparedTemporary::create(
            journal_temporary_path(folder / "spare.json"));
        if (!made) return std::nullopt;
        return std::move(*made);
    };
    if (!spares_.contains(owner)) {
        // A file left over from an earlier replacement is used before a new one is created.
        if (auto file = take_replaced(owner); file || (file = make()))
            spares_.emplace(owner, std::move(*file));
    }
    // Every new operation adds a file to the journal: when the spare took the last replaced file,
    // the next later change would make its own on an order's way, so one is made for it now.
    if (auto& kept = replaced_[owner]; kept.empty())
        if (auto file = make()) kept.push_back(std::move(*file));
}

void JournalSpareFiles::keep_replaced(const std::string& owner,
                                      infra::persistence::PreparedTemporary file) {
    auto& kept = replaced_[owner];
    // Once kReplacedKept files are held, a further one is not added to the pool.
    if (kept.size() < kReplacedKept) kept.push_back(std::move(file));
}

std::optional<infra::persistence::PreparedTemporary> JournalSpareFiles::take_replaced(
    const std::string& owner) {
    // A lookup with find leaves the map as it is; operator[] would add an empty list for an owner
    // that has none.
    auto it = replaced_.find(owner);
    if (it == replaced_.end()) return std::nullopt;
    // A file changed or removed since it was kept is passed over (and its name left alone).
    while (!it->second.empty()) {
        // The file leaves the list before it is tested, so one that fails the test is not offered
        // again.
        infra::persistence::PreparedTemporary file = std::move(it->second.back());
        it->second.pop_back();
        if (file.intact()) return file;
    }
    return std::nullopt;
}

std::optional<infra::persistence::PreparedTemporary> JournalSpareFiles::take(
    const std::string& owner) {
    // extract takes the entry out of the map and hands its ownership on. A second take before the
    // next prepare finds nothing.
    auto node = spares_.extract(owner);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

// Holds a change in memory until its linger has passed, one entry per operation. A later change to
// the same operation replaces the held record, so several changes in quick succession cost one
// write.
void DeferredJournalWrites::put(const std::string& owner, const orders::OrderOperation& record) {
    // A change held after the last write-out ended waits for its own linger.
    if (records_.empty()) writing_out_ = false;
    // The time is set for a new entry alone. With changes at 0 and 3 the entry falls due at 0 plus
    // the linger and carries the record from 3; restarting the time would let steady changes put
    // the write off without end.
    auto [held, added] = records_.try_emplace({owner, record.identity.operation_id});
    if (added) held->second.since = Clock::now();
    held->second.record = record;
}

bool DeferredJournalWrites::holds(const std::string& owner, const std::string& operation_id) const {
    return records_.contains({owner, operation_id});
}

// Forgets a held change without writing it; an operation that is not held is no error. A folder
// sync still owed for the owner stays owed.
void DeferredJournalWrites::drop(const std::string& owner, const std::string& operation_id) {
    records_.erase({owner, operation_id});
}

// When write_due should next run: at once while a sync or a started write-out is pending,
// otherwise when the oldest change has lingered long enough. With nothing held and nothing to sync
// there is no time to wait for.
std::optional<DeferredJournalWrites::Clock::time_point> DeferredJournalWrites::next_due() const {
    // Renames wait for their folder's sync: the changes due with them are written first.
    if (!unsynced_.empty() || (writing_out_ && !records_.empty())) return Clock::now();
    std::optional<Clock::time_point> oldest;
    // Entries are keyed by owner and operation, not by age, so all of them are looked at.
    for (const auto& [key, held] : records_)
        if (!oldest || held.since < *oldest) oldest = held.since;
    if (!oldest) return std::nullopt;
    return *oldest + linger_;
}

bool DeferredJournalWrites::sync_folders(const fs::path& root) {
    bool synced = true;
    for (const std::string& owner : unsynced_) {
        if (infra::persistence::sync_folder(root / owner)) continue;
        synced = false;
        lib::logging::log_fields(lib::logging::Level::Error, kJournalFilesLog,
                                 "Unable to sync the operation journal's folder; its latest "
                                 "changes may not survive a power loss",
                                 {{"stage", "operation_journal"}});
    }
    // Cleared after a failed sync too; otherwise next_due would keep answering "now" for as long
    // as the folder could not be synced. The owner comes back with its next written change.
    unsynced_.clear();
    return synced;
}

// Writes the named changes as one batch and returns the keys that failed. A change leaves records_
// before its write, so a failed one is logged and no longer held. The folders are marked in
// unsynced_ and not synced here, which the caller must see to.
std::set<DeferredJournalWrites::Key> DeferredJournalWrites::write(std::vector<Key> keys,
                                                                  const fs::path& root) {
    using infra::persistence::ReplaceBatch;
    std::set<Key> failed;
    std::vector<Key> batched;
    // Replaced files are kept when there is a pool to take them back for a later write.
    ReplaceBatch batch(files_ != nullptr ? ReplaceBatch::Replaced::kept
                                         : ReplaceBatch::Replaced::removed);
    const auto lost = [&](const Key& key) {
        lib::logging::log_fields(
            lib::logging::Level::Error, kJournalFilesLog,
            "Unable to persist an operation's change; its earlier durable record remains",
            {{"stage", "operation_journal"}, {"operation_id", key.second}});
        failed.insert(key);
    };
    for (Key& key : keys) {
        // A key that is no longer held, or is named twice, is skipped and not counted as failed.
        auto held = records_.extract(key);
        if (held.empty()) continue;
        auto checked = checked_record(root, key.first, held.mapped().record);
        if (!checked) {
            lost(key);
            continue;
        }
        bool added = false;
        // The first choice is a replaced file of the same owner, so that it already lies in the
        // folder where the record goes.
        if (auto reused = files_ != nullptr ? files_->take_replaced(key.first) : std::nullopt) {
            auto filled = batch.add(checked->path, std::move(*reused), checked->text);
            added = filled.has_value();
            // Refused unwritten (something else stands at its name): a new file is made instead.
            if (!filled && filled.error().step != infra::persistence::ReplaceStep::open_temporary) {
                lost(key);
                continue;
            }
        }
        if (!added &&
            !batch.add(checked->path, journal_temporary_path(checked->path), checked->text)) {
            lost(key);
            continue;
        }
        // Keys are listed after a successful add and in the same order, because the results below
        // are matched to them by index. The move comes last, as lost() above still needs the key.
        batched.push_back(std::move(key));
    }
    const auto results = batch.finish();
    auto replaced = batch.replaced();
    for (std::size_t i = 0; i < batched.size(); ++i) {
        // The old files go back to the pool before the result is looked at, so one handed back is
        // kept whether or not its write counts as done.
        if (files_ != nullptr && i < replaced.size() && replaced[i])
            files_->keep_replaced(batched[i].first, std::move(*replaced[i]));
        if (!results[i]) {
            lost(batched[i]);
            continue;
        }
        // The rename has been made but may not outlast a power loss until the owner's folder is
        // synced.
        unsynced_.insert(batched[i].first);
    }
    return failed;
}

// Gives one flag for each entry of `wanted`, in its order. If owner A asks for 1 and 2 and 2
// fails, while B's 3 succeeds, the answer is false, true. Ids that are not held, and an empty list
// of ids, count as written. The sync is left to sync_owner.
std::vector<bool> DeferredJournalWrites::write_held(const fs::path& root,
                                                    const std::vector<HeldNames>& wanted) {
    std::vector<Key> keys;
    for (const auto& [owner, ids] : wanted)
        for (const std::string& id : ids) keys.emplace_back(owner, id);
    const auto failed = write(std::move(keys), root);
    std::vector<bool> written;
    written.reserve(wanted.size());
    for (const auto& [owner, ids] : wanted)
        written.push_back(std::none_of(ids.begin(), ids.end(), [&, &owner = owner](const auto& id) {
            return failed.contains({owner, id});
        }));
    return written;
}

bool DeferredJournalWrites::sync_owner(const fs::path& root, const std::string& owner) {
    if (!unsynced_.contains(owner)) return true;
    if (!infra::persistence::sync_folder(root / owner)) {
        lib::logging::log_fields(lib::logging::Level::Error, kJournalFilesLog,
                                 "Unable to sync the operation journal's folder; its latest "
                                 "changes may not survive a power loss",
                                 {{"stage", "operation_journal"}});
        return false;
    }
    // The mark goes after a successful sync alone, so a failed one can be tried again by calling
    // once more.
    unsynced_.erase(owner);
    return true;
}

// Does one round of a write-out, at most one record a call, so a long list does not hold the
// caller up. With three changes held and the oldest due, two calls write one each and the third
// writes the last and syncs the folders.
void DeferredJournalWrites::write_due(const fs::path& root) {
    const auto now = Clock::now();
    // Once one change is due, the rest go out with it even if their own linger has not passed, and
    // share the one sync at the end.
    writing_out_ =
        writing_out_ || std::any_of(records_.begin(), records_.end(), [&](const auto& held) {
            return held.second.since + linger_ <= now;
        });
    if (writing_out_ && !records_.empty()) {
        // One a round, the oldest first.
        const auto oldest =
            std::min_element(records_.cbegin(), records_.cend(), [](const auto& a, const auto& b) {
                return std::tie(a.second.since, a.first) < std::tie(b.second.since, b.first);
            });
        // The key is copied because write extracts the entry that `oldest` points to.
        std::vector<Key> keys{oldest->first};
        (void)write(std::move(keys), root);
        // writing_out_ stays set here, which makes next_due ask for the next round at once.
        if (!records_.empty()) return;
    }
    writing_out_ = false;
    (void)sync_folders(root);
}

// Writes every held change in one batch without regard to its linger, then syncs the folders.
void DeferredJournalWrites::write_all(const fs::path& root) {
    std::vector<Key> keys;
    keys.reserve(records_.size());
    // The keys are gathered first because write takes entries out of records_ as it goes.
    for (const auto& [key, held] : records_) keys.push_back(key);
    (void)write(std::move(keys), root);
    (void)sync_folders(root);
}

ozmira_shared::Result<void> remove_operation_record(const fs::path& root, std::string_view owner,
                                                    const orders::OrderOperation& record,
                                                    bool allow_unresolved,
                                                    JournalSpareFiles* keep) {
    const bool unresolved =
        record.progress.error && orders::has_unknown_outcome(*record.progress.error);
    // A settled operation may go. One whose outcome is unknown goes just when the caller allows
    // it, and one still under way is refused either way.
    if (!operation_settled(record) && !(allow_unresolved && unresolved))
        return Err(orders::order_error("operationInvalid"));
    auto path = journal_record_path(root, owner, record);
    if (!path) return Err(std::move(path).error());
    const std::string owner_key(owner);
    if (keep != nullptr && keep->keeps_more(owner_key)) {
        const fs::path temporary = journal_temporary_path(*path);
        // The rename takes the record out of the set in one step while keeping its file for a
        // later write. If it fails, the plain removal below is tried and reports the error.
        if (::rename(path->c_str(), temporary.c_str()) == 0) {
            if (auto kept = infra::persistence::PreparedTemporary::reuse(temporary))
                keep->keep_replaced(owner_key, std::move(*kept));
            else
                ::unlink(temporary.c_str());  // not a plain file of ours: only the name goes
            return Ok;
        }
    }
    std::error_code error;
    // fs::remove returns false without an error when the file does not exist, so removing a record
    // that is already gone is reported as a failure.
    if (!fs::remove(*path, error) || error)
        return Err(operation_journal_unavailable(kJournalRemoveFailed));
    return Ok;
}

// Reads the owner's records into a set keyed by operation id. A damaged record is moved to
// quarantine and the load goes on, while a file that cannot be read fails the whole load, so that
// its operation does not silently drop out of the set.
ozmira_shared::Result<OperationSet> load_owner_operations(const fs::path& root,
                                                          std::string_view owner) {
    if (!valid_owner_key(owner)) return Err(orders::order_error("operationInvalid"));
    const fs::path folder = root / std::string(owner);
    if (!journal_folders_unlinked(root, owner))
        return Err(operation_journal_unavailable(kJournalReadFailed));
    std::error_code error;
    // An owner without a folder has stored nothing yet, which is an empty set and not an error.
    if (!fs::is_directory(folder, error) || error) return OperationSet{};
    // Writers killed between a record's temporary file and its rename leave the file behind.
    infra::persistence::remove_folder_leftover_temporaries(folder);

    OperationSet operations;
    fs::directory_iterator it(folder, error);
    if (error) return Err(operation_journal_unavailable(kJournalReadFailed));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return Err(operation_journal_unavailable(kJournalReadFailed));
        const fs::directory_entry& entry = *it;
        const fs::path& file = entry.path();
        // This passes over temporary files still in use, such as prepared spares.
        if (file.extension() != ".json") continue;
        // A link is passed over like any other entry that is not a regular file: its target is
        // not the journal's.
        const bool regular = fs::is_regular_file(entry.symlink_status(error));
        if (error) return Err(operation_journal_unavailable(kJournalReadFailed));
        if (!regular) continue;
        // Counts accepted records, not quarantined ones. One regular file beyond the limit fails
        // the load instead of being left out.
        if (operations.size() >= kMaxJournalOperations)
            return Err(operation_journal_unavailable(kJournalReadFailed));
        const auto size = entry.file_size(error);
        if (error) return Err(operation_journal_unavailable(kJournalReadFailed));
        std::optional<std::string_view> failed;
        std::optional<orders::OrderOperation> record;
        // The listing's size is a moment old: the read is bounded again on the opened file.
        if (size > kMaxJournalRecordBytes) {
            failed = "size";
        } else if (auto bytes = infra::persistence::read_whole_file(
                       file, infra::persistence::FollowLinks::no, kMaxJournalRecordBytes);
                   !bytes) {
            // EFBIG means the file outgrew the limit after it was listed, which is a fault of its
            // content. Another error, such as EACCES, says nothing about the content, so the file
            // stays where it is and the load fails.
            if (bytes.error().os_errno != EFBIG)
                return Err(operation_journal_unavailable(kJournalReadFailed));
            failed = "size";
        } else if (auto decoded = ozmira_shared::codec::read_text<orders::OrderOperation>(*bytes);
                   !decoded) {
            failed = "decode";
        } else {
            record = std::move(*decoded);
            failed = failed_record_check(*record, owner, file);
        }
        if (failed) {
            // A damaged file that cannot be moved away fails the load, since going on would leave
            // it among the records.
            if (!quarantine_journal_file(folder, file, *failed))
                return Err(operation_journal_unavailable(kJournalReadFailed));
            continue;
        }
        // The key is the id as the record spells it, which may differ in case from the file's
        // name.
        std::string key = record->identity.operation_id;
        operations.insert_or_assign(std::move(key), std::move(*record));
    }
    return operations;
}

}  // namespace ozmira_halvo::services::orders_services
