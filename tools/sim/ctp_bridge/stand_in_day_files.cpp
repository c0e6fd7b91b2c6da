#include "stand_in_day_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

namespace ozmira_ctp_stand_in {
namespace {

// The least a journal may grow to before the day is written whole: a small day is not rewritten
// at every few changes.
constexpr off_t kLeastJournalBytes = off_t{256} * 1024;
// The journal's first line names the state text it follows by this member.
constexpr const char* kFollowsMember = "after_state";

// FNV-1a, 64 bits: a state text's name in its journal, the same in every build.
std::uint64_t text_hash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hash_text(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string journal_header(std::uint64_t state_hash) {
    return nlohmann::json{{kFollowsMember, hash_text(state_hash)}}.dump() + "\n";
}

std::string system_text(int error) {
    return std::strerror(error);
}

void complain(const std::string& line) {
    std::fprintf(stderr, "ctp bridge stand-in: %s\n", line.c_str());
}

// 0, or the system's error number.
int write_all(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(put));
        at += put;
    }
    return 0;
}

// The bytes of `fd` from `at` to its end; false (errno set) when a read fails.
bool read_from(int fd, off_t at, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// Writes `bytes` as the file `path`: a new temporary file beside it (a leftover of a killed write
// removed first), synced and renamed over it, then the folder synced. The new file, open for
// reading and writing, or -1 with `error` set.
int replace_file(const std::string& path, const std::string& folder, std::string_view bytes,
                 int& error) {
    const std::string temporary = path + ".tmp";
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        return -1;
    }
    const int fd =
        ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    error = write_all(fd, bytes, 0);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return -1;
    }
    // After the rename the file holds the new bytes; a folder that cannot be synced only leaves
    // the rename to the next sync of the file system.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
    return fd;
}

// The UTC moment in a file name: 20261230T093000Z.
std::string file_stamp_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

}  // namespace

std::string day_journal_file(const std::string& state_file) {
    return std::filesystem::path(state_file).replace_extension(".journal").string();
}

std::string day_lock_file(const std::string& state_file) {
    return std::filesystem::path(state_file).replace_extension(".lock").string();
}

DayFiles::DayFiles(std::string state_file)
    : state_path_(std::move(state_file)),
      journal_path_(day_journal_file(state_path_)),
      lock_path_(day_lock_file(state_path_)) {
    const std::filesystem::path folder = std::filesystem::path(state_path_).parent_path();
    folder_ = folder.empty() ? "." : folder.string();
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct stat held {};
    if (lock_fd_ >= 0 && ::fstat(lock_fd_, &held) == 0) {
        lock_stamp_ = {held.st_dev, held.st_ino, 0, 0};
        return;
    }
    // Without its files the broker still plays the day, for this session only.
    const int error = errno;
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    complain("lock file " + lock_path_ + " cannot be opened: " + system_text(error) +
             "; the day is kept for this session only");
}

DayFiles::~DayFiles() {
    forget_files();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void DayFiles::forget_files() {
    if (state_fd_ >= 0) ::close(state_fd_);
    if (journal_fd_ >= 0) ::close(journal_fd_);
    state_fd_ = -1;
    journal_fd_ = -1;
    state_stamp_ = {};
    journal_stamp_ = {};
    state_hash_ = 0;
    journal_follows_ = false;
    journal_end_ = 0;
    journal_size_ = 0;
    journal_entries_ = 0;
    entries_before_ = 0;
}

void DayFiles::give_up(const std::string& why) {
    complain(why + "; the day is kept for this session only");
    forget_files();
    if (lock_fd_ >= 0) {
        ::flock(lock_fd_, LOCK_UN);
        ::close(lock_fd_);
    }
    lock_fd_ = -1;
}

bool DayFiles::take_lock() {
    for (;;) {
        while (::flock(lock_fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            give_up("lock file " + lock_path_ + " cannot be locked: " + system_text(errno));
            return false;
        }
        // The lock holds only while its name still holds this file: one removed by hand (a day
        // started afresh) and made again by another copy is the one every later copy locks.
        struct stat named {};
        if (::stat(lock_path_.c_str(), &named) == 0 && named.st_dev == lock_stamp_.device &&
            named.st_ino == lock_stamp_.inode)
            return true;
        ::close(lock_fd_);
        lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct stat held {};
        if (lock_fd_ < 0 || ::fstat(lock_fd_, &held) != 0) {
            const int error = errno;
            if (lock_fd_ >= 0) ::close(lock_fd_);
            lock_fd_ = -1;
            forget_files();
            complain("lock file " + lock_path_ + " cannot be opened: " + system_text(error) +
                     "; the day is kept for this session only");
            return false;
        }
        lock_stamp_ = {held.st_dev, held.st_ino, 0, 0};
    }
}

DayFiles::Changes DayFiles::lock() {
    Changes changes;
    if (!usable() || !take_lock()) return changes;
    struct stat named {};
    if (::stat(state_path_.c_str(), &named) != 0) {
        if (errno != ENOENT) {
            give_up("state file " + state_path_ + " cannot be read: " + system_text(errno));
            return changes;
        }
        // No day kept: a new day, unless this copy is playing one already that was not kept
        // either.
        if (!read_once_ || state_fd_ >= 0) {
            forget_files();
            read_once_ = true;
            changes.afresh = true;
        }
        return changes;
    }
    const FileStamp stamp{
        named.st_dev, named.st_ino, named.st_size,
        static_cast<std::int64_t>(named.st_mtim.tv_sec) * 1'000'000'000 + named.st_mtim.tv_nsec};
    if (state_fd_ < 0 || stamp != state_stamp_) {
        read_afresh(changes);
        return changes;
    }
    read_journal(changes, false);
    return changes;
}

void DayFiles::unlock() {
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_UN);
}

void DayFiles::read_afresh(Changes& changes) {
    forget_files();
    read_once_ = true;
    changes = {};
    changes.afresh = true;
    const int fd = ::open(state_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            give_up("state file " + state_path_ + " cannot be read: " + system_text(errno));
        return;
    }
    std::string text;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !read_from(fd, 0, text)) {
        const int error = errno;
        ::close(fd);
        give_up("state file " + state_path_ + " cannot be read: " + system_text(error));
        return;
    }
    state_fd_ = fd;
    state_stamp_ = {
        held.st_dev, held.st_ino, held.st_size,
        static_cast<std::int64_t>(held.st_mtim.tv_sec) * 1'000'000'000 + held.st_mtim.tv_nsec};
    state_hash_ = text_hash(text);
    changes.state = std::move(text);
    read_journal(changes, true);
}

void DayFiles::read_journal(Changes& changes, bool afresh) {
    struct stat named {};
    const bool there = ::stat(journal_path_.c_str(), &named) == 0;
    if (!there && errno != ENOENT) {
        give_up("journal " + journal_path_ + " cannot be read: " + system_text(errno));
        changes = {};
        return;
    }
    if (!afresh) {
        const bool same = there && journal_fd_ >= 0 && named.st_dev == journal_stamp_.device &&
                          named.st_ino == journal_stamp_.inode;
        // A journal gone, replaced or cut below what was read is not the one this copy follows:
        // the day is read again as the files now hold it.
        if ((journal_fd_ >= 0 || there) && (!same || named.st_size < journal_end_)) {
            read_afresh(changes);
            return;
        }
        if (!same || !journal_follows_ || named.st_size == journal_end_) return;
    }
    if (!there) return;
    if (afresh) {
        journal_fd_ = ::open(journal_path_.c_str(), O_RDWR | O_CLOEXEC);
        if (journal_fd_ < 0) {
            if (errno != ENOENT)
                give_up("journal " + journal_path_ + " cannot be read: " + system_text(errno));
            return;
        }
        struct stat held {};
        if (::fstat(journal_fd_, &held) != 0) {
            give_up("journal " + journal_path_ + " cannot be read: " + system_text(errno));
            changes = {};
            return;
        }
        journal_stamp_ = {held.st_dev, held.st_ino, 0, 0};
        journal_end_ = 0;
    }
    std::string text;
    if (!read_from(journal_fd_, journal_end_, text)) {
        give_up("journal " + journal_path_ + " cannot be read: " + system_text(errno));
        changes = {};
        return;
    }
    journal_size_ = journal_end_ + static_cast<off_t>(text.size());
    // Whole lines only: what follows the last line feed is a line a kill cut short.
    const std::size_t last = text.rfind('\n');
    const std::size_t whole = last == std::string::npos ? 0 : last + 1;
    std::size_t at = 0;
    if (afresh) {
        const std::size_t end = text.find('\n');
        if (end == std::string::npos) return;  // no first line yet: no entry either
        bool follows = false;
        try {
            const auto header = nlohmann::json::parse(text.substr(0, end));
            follows = header.at(kFollowsMember).get<std::string>() == hash_text(state_hash_);
        } catch (const std::exception& error) {
            // Its first line is written whole with the journal, never cut: a journal whose first
            // line does not read is damaged, not left behind.
            drop_journal();
            (void)set_aside(journal_path_, "journal",
                            std::string("its first line does not read: ") + error.what(),
                            file_stamp_now());
            return;
        }
        // A journal of another state text: its entries are in the state already, or belong to a
        // day deleted by hand. The next change replaces it.
        if (!follows) return;
        journal_follows_ = true;
        at = end + 1;
    }
    entries_before_ = journal_entries_;
    while (at < whole) {
        const std::size_t end = text.find('\n', at);
        changes.entries.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    journal_entries_ += changes.entries.size();
    journal_end_ += static_cast<off_t>(whole);
}

bool DayFiles::set_aside(const std::string& path, const std::string& what,
                         const std::string& reason, const std::string& stamp) {
    const std::filesystem::path named(path);
    const std::string base = (named.parent_path() / named.stem()).string() + ".unreadable-" + stamp;
    for (int n = 1;; ++n) {
        const std::string aside =
            base + (n == 1 ? std::string() : "-" + std::to_string(n)) + named.extension().string();
        // Never over another file: an earlier one set aside in the same second keeps its name.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            complain(what + " " + path + " does not read as the trading day (" + reason +
                     "): kept as " + aside);
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return true;
        give_up(what + " " + path + " does not read as the trading day (" + reason +
                ") and cannot be kept aside: " + system_text(errno));
        return false;
    }
}

void DayFiles::set_aside_state(const std::string& reason) {
    const std::string stamp = file_stamp_now();
    const bool journal = journal_fd_ >= 0;
    forget_files();
    if (!set_aside(state_path_, "state file", reason, stamp)) return;
    // Its entries follow a day that does not read; they are kept beside it.
    if (journal)
        (void)set_aside(journal_path_, "journal", "it follows a state file that does not read",
                        stamp);
}

void DayFiles::drop_journal() {
    if (journal_fd_ >= 0) ::close(journal_fd_);
    journal_fd_ = -1;
    journal_stamp_ = {};
    journal_follows_ = false;
    journal_end_ = 0;
    journal_size_ = 0;
    journal_entries_ = 0;
    entries_before_ = 0;
    // The files no longer hold the day that was read: the next change writes it whole.
    dirty_ = true;
}

void DayFiles::set_aside_journal(std::size_t index, const std::string& reason) {
    const std::size_t entry = entries_before_ + index + 1;
    drop_journal();
    (void)set_aside(journal_path_, "journal",
                    "entry " + std::to_string(entry) + ": " + reason + "; the day is read up to it",
                    file_stamp_now());
}

bool DayFiles::wants_whole(std::size_t entry_bytes) const {
    return dirty_ || !journal_follows_ ||
           journal_end_ + static_cast<off_t>(entry_bytes) + 1 >
               std::max(state_stamp_.size, kLeastJournalBytes);
}

void DayFiles::append(std::string_view entry) {
    if (!usable()) return;
    std::string line(entry);
    line += '\n';
    int error = 0;
    // A line a killed writer cut short is no entry: cut it off, or this one would end it.
    if (journal_size_ > journal_end_ && ::ftruncate(journal_fd_, journal_end_) != 0) error = errno;
    if (error == 0) journal_size_ = journal_end_;
    if (error == 0) error = write_all(journal_fd_, line, journal_end_);
    if (error == 0 && ::fdatasync(journal_fd_) != 0) error = errno;
    if (error != 0) {
        // What the write left is cut off by the next append; the next change writes the day
        // whole.
        journal_size_ = journal_end_ + static_cast<off_t>(line.size());
        dirty_ = true;
        complain("journal " + journal_path_ + " cannot be written: " + system_text(error));
        return;
    }
    journal_end_ += static_cast<off_t>(line.size());
    journal_size_ = journal_end_;
}

void DayFiles::write_whole(std::string_view day_text) {
    if (!usable()) return;
    int error = 0;
    const int state = replace_file(state_path_, folder_, day_text, error);
    if (state < 0) {
        dirty_ = true;
        complain("state file " + state_path_ + " cannot be written: " + system_text(error));
        return;
    }
    forget_files();
    struct stat held {};
    (void)::fstat(state, &held);
    state_fd_ = state;
    state_stamp_ = {
        held.st_dev, held.st_ino, held.st_size,
        static_cast<std::int64_t>(held.st_mtim.tv_sec) * 1'000'000'000 + held.st_mtim.tv_nsec};
    state_hash_ = text_hash(day_text);
    // Until the new journal is in place the old one names the old text, so no copy reads its
    // entries again over the new state.
    const std::string header = journal_header(state_hash_);
    const int journal = replace_file(journal_path_, folder_, header, error);
    if (journal < 0) {
        dirty_ = true;
        complain("journal " + journal_path_ + " cannot be written: " + system_text(error));
        return;
    }
    (void)::fstat(journal, &held);
    journal_fd_ = journal;
    journal_stamp_ = {held.st_dev, held.st_ino, 0, 0};
    journal_follows_ = true;
    journal_end_ = static_cast<off_t>(header.size());
    journal_size_ = journal_end_;
    dirty_ = false;
}

}  // namespace ozmira_ctp_stand_in
