// The files that keep a broker's trading day between its calls, its sessions and the processes
// that play it, for a state file "<stem>.json" (`broker_state_file_beside`: "<scenario
// stem>.state.json"):
//
//   <stem>.json     the day as one JSON document (the broker's day text), as of its last rewrite
//   <stem>.journal  the changes since: a first line naming the state text it follows (by its
//                   hash), then one JSON line for each call that changed the day
//   <stem>.lock     locked (flock) for each call that reads or changes the day
//
// Each call takes the lock and looks at the two files by name. Unchanged since this copy's last
// call, nothing is read; the entries another copy (a session, a process) appended since are read
// alone; a state file replaced is read again whole, with its journal. So a change costs one
// appended line however long the day, and every copy still meets the one book.
//
// A change is one line appended to the journal and synced before the call answers. Once the
// journal would outgrow the state file, the day is written whole instead, as the program writes its
// own files: the text to a new temporary file beside it, synced, renamed over the state file and
// the folder synced; then, the same way, a new journal that names it. A kill leaves the old day or
// the new one: a journal line a kill cut short is no entry (the next change cuts it off before it
// appends), and a journal that names another text than the state file beside it (one killed
// between the two renames, whose entries the new state already holds, or one left from a day
// deleted by hand) is read as empty.
//
// A state file or journal that does not read as the day (not the JSON of a day's book, an entry
// that does not follow the day) is set aside under a name of its own beside it,
// "<stem>.unreadable-<UTC time>.json" or ".journal", never written over, and a line on standard
// error (where the stand-in's other complaints go) names the file, why and where it was kept.
// A file that cannot be opened or read at all, or kept aside, leaves the day to the session's
// memory, as a broker without a state file plays it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozmira_ctp_stand_in {

// The journal and lock file of a state file: its name with ".journal" and ".lock" in place of its
// extension.
std::string day_journal_file(const std::string& state_file);
std::string day_lock_file(const std::string& state_file);

class DayFiles {
public:
    // The files of `state_file`; unusable (a line on standard error) when its lock file cannot be
    // opened or created.
    explicit DayFiles(std::string state_file);
    ~DayFiles();
    DayFiles(const DayFiles&) = delete;
    DayFiles& operator=(const DayFiles&) = delete;

    // Whether the day is kept in the files; false after a failure that leaves it to memory.
    bool usable() const { return lock_fd_ >= 0; }

    // What changed on disk since this copy's last call.
    struct Changes {
        // The day is read again from nothing: `state` the state file's text (none: no file, a
        // new day), then `entries`. Otherwise `entries` follow what was read before.
        bool afresh = false;
        std::optional<std::string> state;
        std::vector<std::string> entries;
    };

    // Takes the lock, waiting for it, and reads what changed. Unusable files: no change.
    Changes lock();
    void unlock();

    // Under the lock: the state text `lock` handed over does not read as a day, for `reason`. It
    // is set aside with its journal; the day starts afresh (or, if it cannot be set aside, lives
    // in memory: the files become unusable).
    void set_aside_state(const std::string& reason);
    // Under the lock: the entry `index` of those `lock` handed over does not read, for `reason`.
    // The journal is set aside; the caller writes the day it read up to that entry whole before
    // it unlocks.
    void set_aside_journal(std::size_t index, const std::string& reason);
    // Under the lock: the state read is not the broker's day (another trading day's, broker's or
    // investor's): its journal's entries are not read, and the next change writes the new day
    // whole, over both.
    void set_stale() {
        journal_follows_ = false;
        dirty_ = true;
    }

    // Whether a change whose entry takes `entry_bytes` is written as the whole day rather than
    // appended: no journal follows the state file, the last write failed, or the journal would
    // outgrow the state.
    bool wants_whole(std::size_t entry_bytes) const;
    // Under the lock: one entry (a line of JSON, no line feed) appended and synced.
    void append(std::string_view entry);
    // Under the lock: the day's whole text as the new state file, with a new, empty journal.
    void write_whole(std::string_view day_text);

private:
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };

    bool take_lock();
    void read_afresh(Changes& changes);
    void read_journal(Changes& changes, bool afresh);
    void forget_files();
    void drop_journal();
    // Renames `path` to a name of its own for files that do not read; false (and a line) when
    // it cannot.
    bool set_aside(const std::string& path, const std::string& what, const std::string& reason,
                   const std::string& stamp);
    void give_up(const std::string& why);

    std::string state_path_;
    std::string journal_path_;
    std::string lock_path_;
    std::string folder_;
    int lock_fd_ = -1;
    FileStamp lock_stamp_;
    // The state file last read, held open so that its identity (device and inode) stays its own
    // while this copy compares the name's with it; -1: none was there.
    int state_fd_ = -1;
    FileStamp state_stamp_;
    std::uint64_t state_hash_ = 0;
    bool read_once_ = false;
    // The journal last read; `journal_follows_` when it names the state file read.
    int journal_fd_ = -1;
    FileStamp journal_stamp_;
    bool journal_follows_ = false;
    // Just past its last whole line read, and its size then (beyond: a line a kill cut short).
    off_t journal_end_ = 0;
    off_t journal_size_ = 0;
    // The entries read from it so far, and how many came before those `lock` handed over last.
    std::size_t journal_entries_ = 0;
    std::size_t entries_before_ = 0;
    // A write failed: the next change writes the day whole.
    bool dirty_ = false;
};

}  // namespace ozmira_ctp_stand_in
