// The order operation journal: one durable record per order operation, written before anything is
// sent to a worker and updated by what is learned about it until its outcome is known, or resolved
// as unknown once nobody can learn it any more.
//
// Three layers, all run on the one writer thread "order-operation-journal":
// - files: one JSON file per operation in "<root>/<owner profile>/<operation id>.json", replaced
//   atomically; a file that fails a content check when loading moves to "<owner>/quarantine/"
//   instead of making the whole owner's journal unavailable;
// - core: the state machine of one owner's operation set (`OrderOperationJournal::apply`,
//   `recover_owner_operations`): a new operation's intent is written and synced first, then put
//   into the set, then projected; its later changes are put into the set at once and written by
//   the writer between requests;
// - writer: the thread that owns the set, switches owners, sweeps unresolved operations once a
//   second and answers each request once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_operation_state.hpp"

namespace ozmira_halvo::services::orders_services {

using state::orders_state::JournalCommand;
using state::orders_state::JournalReply;
using state::orders_state::JournalRequest;
using state::orders_state::OrderOperationState;
namespace journal_command = state::orders_state::journal_command;

inline constexpr std::string_view kJournalFolderName = "order-operations-v1";
inline constexpr std::string_view kJournalQuarantineFolder = "quarantine";
inline constexpr std::size_t kMaxJournalRecordBytes = 131'072;
inline constexpr std::size_t kMaxJournalOperations = 10'000;
// Worker error texts longer than this are cut in a record (and marked), so that no record grows
// past what the load takes.
inline constexpr std::size_t kMaxJournalErrorTextBytes = 4'096;
inline constexpr std::string_view kJournalCutMark = "…[cut]";

using OperationSet = std::map<std::string, ozmira_shared::domain::orders::OrderOperation>;

// The operations of one set found by the order ids their identities name, its amendment
// operations apart, and all of them from the oldest, so that an order's update and a new intent
// look only at the operations that can concern them, and a full set finds what to evict from the
// oldest on, instead of walking a set of up to 10,000 on every order. An identity never changes
// once recorded, so an operation is added when it enters the set and removed when it leaves; a
// looked-up id the set no longer holds is passed over.
class OperationOrderIndex {
public:
    // An operation's age: created first, then its id.
    using Age = std::pair<std::uint64_t, std::string>;

    void add(const ozmira_shared::domain::orders::OrderOperation& operation);
    void remove(const ozmira_shared::domain::orders::OrderOperation& operation);
    void rebuild(const OperationSet& operations);
    // The ids, in the set's order, of the operations naming any of `order_ids`, and of every
    // amendment operation when `with_amendments`.
    std::set<std::string> candidates(const std::vector<std::string_view>& order_ids,
                                     bool with_amendments) const;
    // Every operation's age, the oldest first.
    const std::set<Age>& oldest_first() const { return by_age_; }

private:
    std::map<std::string, std::vector<std::string>, std::less<>> by_order_id_;
    std::set<std::string> amendments_;
    std::set<Age> by_age_;
};

// "OR0001.operationJournalUnavailable" with `detail` saying which step failed (never the system's
// cause), so the message's "{detail}" reads filled wherever the error is shown.
ozmira_shared::error::ApiError operation_journal_unavailable(std::string_view detail);
// The details of the journal's own steps.
inline constexpr std::string_view kJournalStoreFailed =
    "the order journal could not store the operation";
inline constexpr std::string_view kJournalReadFailed = "the order journal could not read its files";
inline constexpr std::string_view kJournalRemoveFailed =
    "the order journal could not remove an operation's file";

// ---- files ----------------------------------------------------------------------------------

// The canonical form of a UUID text (36 characters, lower case, hyphenated), or none.
std::optional<std::string> canonical_operation_id(std::string_view text);

// The writer's next temporary file for each owner, made ahead while nothing waits for the writer,
// so that a new operation's intent does not pay for the file's creation on the order's way. Made
// only in an owner folder that is the journal's own: a real folder (no link) of this user's,
// closed to everyone else (an owner folder open to others is narrowed to 0700 first), and named
// like every temporary file of the journal, "spare.<pid>.<n>.tmp". A spare lives no longer than
// the writer's run that made it: the writer removes it when it ends, and one left by a writer that
// was killed is litter of an ended process that the folder's next load removes.
//
// It also keeps, for each owner, a few of the files that later changes replaced (swapped out
// whole, at the temporary name of the file that replaced them) and that evictions removed (moved
// to a temporary name), all from the owner's folder that the writes checked: a record's next
// write fills one of those, and a spare is taken from them before one is made, so that a journal
// that rewrites its files all day reuses their inodes and blocks instead of freeing one file and
// making another for each change. Since each new operation adds a file, one is made ahead for the
// later changes too whenever none is kept.
class JournalSpareFiles {
public:
    // Makes `owner`'s spare when it has none and its folder exists (one of the owner's replaced
    // files, else a new one), and a file for its later changes when none is kept; a failure is
    // passed over (the next record then makes its own file).
    void prepare(const std::filesystem::path& root, const std::string& owner);
    // The spare of `owner`, if one was made.
    std::optional<infra::persistence::PreparedTemporary> take(const std::string& owner);
    // Keeps a file that a change of `owner`'s replaced, up to `kReplacedKept`; the rest go.
    void keep_replaced(const std::string& owner, infra::persistence::PreparedTemporary file);
    // Whether one more of `owner`'s replaced files would be kept.
    bool keeps_more(const std::string& owner) const {
        const auto it = replaced_.find(owner);
        return it == replaced_.end() || it->second.size() < kReplacedKept;
    }
    // One of `owner`'s replaced files, if one is kept.
    std::optional<infra::persistence::PreparedTemporary> take_replaced(const std::string& owner);
    // Removes every spare and every replaced file kept.
    void clear() {
        spares_.clear();
        replaced_.clear();
    }

    static constexpr std::size_t kReplacedKept = 16;

private:
    std::map<std::string, infra::persistence::PreparedTemporary> spares_;
    std::map<std::string, std::vector<infra::persistence::PreparedTemporary>> replaced_;
};

// Writes one record (replacing the operation's file). "operationInvalid" for a bad owner key or
// operation id; "operationJournalUnavailable" for a record over the load's size limit or a failed
// write.
// With `later`, the owner's folder is left for the caller to sync (a batch of replacements).
// With `spares`, the owner's spare is filled when it is still intact; otherwise, and without one,
// a temporary file is made for the write.
ozmira_shared::Result<void> store_operation_record(
    const std::filesystem::path& root, std::string_view owner,
    const ozmira_shared::domain::orders::OrderOperation& record,
    infra::persistence::FolderSync folder_sync = infra::persistence::FolderSync::now,
    JournalSpareFiles* spares = nullptr);

// Deletes the file of a settled operation ("operationInvalid" for an unsettled one, unless
// `allow_unresolved` and the operation's outcome is recorded as unknown: the eviction of a
// resolved-unknown operation from a full set). With `keep`, while it keeps more of the owner's
// files, the file is moved to a temporary name and kept there for a later write to fill, instead
// of being deleted: its record is gone from the journal either way.
ozmira_shared::Result<void> remove_operation_record(
    const std::filesystem::path& root, std::string_view owner,
    const ozmira_shared::domain::orders::OrderOperation& record, bool allow_unresolved = false,
    JournalSpareFiles* keep = nullptr);

// Every record of one owner, by operation id. A missing folder is an empty set. A ".json" file
// that fails a content check (size, decode, consistency, owner, name) is moved to the owner's
// quarantine folder and logged; a failed listing, read or move, or a 10,001st record, fails the
// whole load with "operationJournalUnavailable".
ozmira_shared::Result<OperationSet> load_owner_operations(const std::filesystem::path& root,
                                                          std::string_view owner);

// The later changes of operations whose intent is on disk already, held for the writer to store
// when nothing else waits for it. An operation keeps only its newest change: a change that arrives
// before the previous one was written replaces it. A change is held for `linger` before it is due,
// so that what follows it (an acknowledgement, the broker's verdict) replaces it instead of being
// one more write. Until a change is written its file holds an earlier state of the same operation,
// at the least its intent, which a restart resolves as unknown: never lost, never sent again.
// Writes go in batches (`infra::persistence::ReplaceBatch`), their folders synced once each: when
// the oldest change is due, every held change is written after it, so that a stream of orders costs
// one wake-up and one folder sync per linger, not one per change.
class DeferredJournalWrites {
public:
    using Clock = std::chrono::steady_clock;
    // An owner and the operations of it that one answer names.
    using HeldNames = std::pair<std::string, std::vector<std::string>>;

    explicit DeferredJournalWrites(Clock::duration linger = Clock::duration::zero())
        : linger_(linger) {}

    void put(const std::string& owner, const ozmira_shared::domain::orders::OrderOperation& record);
    // Whether a change of the operation is held.
    bool holds(const std::string& owner, const std::string& operation_id) const;
    // Stores the held changes of the operations that each entry names, all in one batch, their
    // folders' syncs left to `sync_owner`: an answer waits for both. For each entry, whether every
    // change it names was written (a failure is logged; the file keeps its earlier state).
    std::vector<bool> write_held(const std::filesystem::path& root,
                                 const std::vector<HeldNames>& wanted);
    // A file of `owner` was renamed into place and its folder is not yet synced.
    void renamed(const std::string& owner) { unsynced_.insert(owner); }
    // Syncs `owner`'s folder when a rename in it is not yet synced: one sync covers every rename
    // made in it so far. False when the sync fails (logged).
    bool sync_owner(const std::filesystem::path& root, const std::string& owner);
    // Forgets a held change: the operation's file is written otherwise or removed.
    void drop(const std::string& owner, const std::string& operation_id);
    bool empty() const { return records_.empty() && unsynced_.empty(); }
    // Where the writes take their temporary files from and leave the files they replaced; none:
    // each write makes a new file and removes the one it replaces.
    void reuse_files(JournalSpareFiles* files) { files_ = files; }
    // When `write_due` has something to do; none while nothing is held.
    std::optional<Clock::time_point> next_due() const;
    // Once the oldest held change is due (or a rename waits for its folder's sync): stores the
    // held changes, due or not, one a call, oldest first, and once none is left syncs the folders
    // of what was stored. Until then `next_due` says now, so the writer
    // comes back for the rest after whatever was queued meanwhile: an intent that arrives while a
    // linger's changes are written waits for one of them, not for all. A failed write is logged
    // and dropped: the file keeps its earlier state.
    void write_due(const std::filesystem::path& root);
    // Stores and syncs everything held, due or not.
    void write_all(const std::filesystem::path& root);

private:
    struct Held {
        ozmira_shared::domain::orders::OrderOperation record;
        Clock::time_point since;  // the first change held
    };
    using Key = std::pair<std::string, std::string>;

    // Stores the held changes of `keys` (those not held are passed over) in one batch, their
    // folders left unsynced: the keys whose write failed.
    std::set<Key> write(std::vector<Key> keys, const std::filesystem::path& root);
    bool sync_folders(const std::filesystem::path& root);

    Clock::duration linger_;
    std::map<Key, Held> records_;
    bool writing_out_ = false;        // a due change started the write-out of everything held
    std::set<std::string> unsynced_;  // owners with renames not yet synced
    JournalSpareFiles* files_ = nullptr;
};

// ---- core -----------------------------------------------------------------------------------

// What the core is handed with every call.
struct JournalCoreContext {
    std::filesystem::path root;
    std::string owner;
    std::uint64_t now_ms = 0;
    state::orders_state::OperationHandoffRegistry* handoffs = nullptr;
    // Where changes to an operation already on disk go; none: every change is written at once.
    // A new operation's record (its intent) is always written and its file synced before the
    // reply.
    DeferredJournalWrites* deferred = nullptr;
    // Whether the caller syncs the folder of a new operation's record (through `deferred`'s
    // `sync_owner`) before it passes the reply on: the writer thread does, so that the intents
    // of a burst share one folder sync. Otherwise the record's folder is synced at once.
    bool intent_folder_sync_by_caller = false;
    // Where a new operation's record finds its temporary file made ahead; none: made at once.
    JournalSpareFiles* spares = nullptr;
    // The order ids of the set handed with the call; none: the set is walked whole.
    OperationOrderIndex* order_index = nullptr;
    // Called with every stored change (may be empty).
    std::function<void(const ozmira_shared::domain::orders::OrderOperation&)> project;
};

// Whether a record is settled: worker "rejected", or broker "accepted" or "rejected".
bool operation_settled(const ozmira_shared::domain::orders::OrderOperation& operation);

// Sets a parent's progress from its amendment (worker accepted; broker stage from the phase).
void settle_from_amendment(ozmira_shared::domain::orders::OrderOperation& parent,
                           std::optional<ozmira_shared::error::ApiError> error);

// Resolves an operation whose outcome can no longer arrive: the outcome becomes unknown and an
// active amendment phase "unknown".
void resolve_operation_unknown(ozmira_shared::domain::orders::OrderOperation& operation);

class OrderOperationJournal {
public:
    // Applies one command to the set.
    static JournalReply apply(JournalCoreContext& context, OperationSet& operations,
                              JournalCommand command);

    // The journal of this application: its state with the writer thread started.
    // "OR0001.operationJournalUnavailable" when the data folder is not known or the thread cannot
    // start.
    static ozmira_shared::Result<std::shared_ptr<OrderOperationState>> open(
        const platform::shell::AppHandle& app);
};

// Marks every operation of the set unknown where it is not settled (and an active amendment's
// phase "unknown"), storing and projecting what changed; the first failed write ends it.
ozmira_shared::Result<void> recover_owner_operations(JournalCoreContext& context,
                                                     OperationSet& operations);

// The writer's knobs: the idle receive period, the sweep period, and how long a later change is
// held before it is written (long enough for an order's acknowledgement and its broker's verdict
// to replace the change of its send, short enough that a crash leaves only the last moment's
// changes unwritten).
struct JournalWriterTiming {
    std::chrono::milliseconds receive_wait{1000};
    std::uint64_t sweep_period_ms = 1000;
    std::chrono::milliseconds later_write_delay{20};
};
ozmira_shared::Result<std::shared_ptr<OrderOperationState>> open_operation_journal(
    const platform::shell::AppHandle& app, std::filesystem::path root, JournalWriterTiming timing);

}  // namespace ozmira_halvo::services::orders_services
