// The JSON file store: every per-user and per-workspace state file is saved and loaded here.
//
//     auto saved = save_json(path, settings);                      // Result<void, ApiError>
//     auto loaded = load_json_or_backup<SettingsFileCompat>(path); // Result<optional<T>, ApiError>
//     if (loaded && !*loaded) use_defaults();                      // no file yet
//
// Saving. A record is written as the indented JSON of the record codec (two spaces, ": " after a
// name, no line break at the end), built whole in memory first. Every save is atomic: the text
// goes to "<stem>.<pid>.<n>.tmp" beside the target (n: one counter for the process, taken only
// once the text is built and the folder exists), is synced, renamed over the target and the
// folder is synced; the target holds its old text or the new one, never a mix. `save_json` and
// `save_json_atomic` are the same operation under the names their callers use.
// `save_with_backup` first copies the current file to "backup/<local time>_<name>" beside it and
// keeps the newest `keep` copies of that file; the copy reads only a regular file at the path
// itself (a link there is not followed). A link in place of the backup folder is refused by saves
// and loads alike (PV0006 with ELOOP's text), and a backup that is itself a link is passed over.
// Saves and loads remove the temporary files that killed
// saves of their file left, when their process no longer runs (`remove_leftover_temporaries`).
//
// Loading. A missing file (ENOENT, ENOTDIR) is no file: the caller uses its defaults. Any other
// failure to read it is PV0005, and so is a folder, FIFO, device or socket at the path (never
// read: a FIFO nobody writes would block the load for ever), and so is a file whose bytes are not
// UTF-8 (detail "stream did not contain valid UTF-8"): an unreadable file is reported, no backup
// stands in for it. A file that reads but does not parse falls back to its backups, newest first,
// until one reads (a backup that is not UTF-8 is passed over); the main file is left as it is, so
// nothing is overwritten with defaults while a readable copy exists.
//
// Every operation is synchronous and blocks its thread on file input and output: callers run it
// on the blocking pool. The store holds no lock; callers that may save one file from two threads
// serialise those saves themselves (overlapping atomic saves never mix, the last rename wins).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {

using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

// The newest copies of a file that `save_with_backup` keeps.
inline constexpr std::size_t kKeptBackups = 30;

// The store's error of `code` (PV0001 ... PV0006, or a caller's own code such as OR0001) with the
// cause's display text as its "detail", logged once. Causes: a codec error, an error number's
// text, any text.
template <class Cause>
ApiError persistence_error_with_detail(std::string_view code, const Cause& cause) {
    return ozmira_shared::error::api_error_with_detail(
        code, ozmira_shared::error::cause_display_text(cause));
}

// ---- text-level operations (the record templates below build on these) ----------------------

// Replaces the file at `path` with `text` atomically: PV0002 when its folder cannot be created,
// PV0003 when writing fails.
Result<void, ApiError> save_text_atomic(const std::filesystem::path& path, std::string_view text);

// Copies the current file to the backup folder, prunes the backups of that file to `keep`, then
// saves `text` atomically. PV0002 (backup folder), PV0006 (the copy), or the save's errors.
Result<void, ApiError> save_text_with_backup(const std::filesystem::path& path,
                                             std::string_view text, std::size_t keep);

// A record reader over file text: nothing when the text reads (the reader keeps the record), else
// the reader's error text.
using TextReader = std::function<std::optional<std::string>(std::string_view text)>;

// Reads the file at `path` with `read`, falling back to its backups. True when a record was read,
// false when there is no file. PV0004, PV0005 or PV0006 otherwise.
Result<bool, ApiError> load_text_or_backup(const std::filesystem::path& path,
                                           const TextReader& read);

// The backups of the file at `path`, newest first (by modification time, then by name): the files
// in "backup" beside it whose names end with "_" and its file name. None when there is no backup
// folder; PV0006 when `path` has no parent or the folder cannot be listed.
Result<std::vector<std::filesystem::path>, ApiError> list_backups(
    const std::filesystem::path& path);

// The newest backup of the file at `path`, if any (see list_backups).
Result<std::optional<std::filesystem::path>, ApiError> load_newest_backup(
    const std::filesystem::path& path);

// Removes, from the folder of `path`, the temporary files that saves of `path` killed before their
// rename left behind: "<stem>.<pid>.<n>.tmp" (the store's) and "<name>.<pid>.<n>.tmp" (the
// linked-window writer's), where no process runs under pid any more. A running process's
// temporary file is never removed: another running copy of the program may be saving. Every
// save and load of `path` calls it; it reports nothing (a folder that cannot be listed, a file
// that cannot be removed, are passed over).
void remove_leftover_temporaries(const std::filesystem::path& path);

// The same for every file of a folder that only one writer's files share (the operation journal's
// owner folders): each "<name>.<pid>.<n>.tmp" whose pid no process runs under any more.
void remove_folder_leftover_temporaries(const std::filesystem::path& folder);

// The same for the files of `folder` whose <name> `ours` takes for one of its writer's (a folder
// other files may share, such as the alert history's).
void remove_folder_leftover_temporaries(const std::filesystem::path& folder,
                                        const std::function<bool(std::string_view)>& ours);

// ---- records ---------------------------------------------------------------------------------

// The indented text of a record, as every file holds it; PV0001 for a record that has no
// written form (an enumeration value outside its declaration), so nothing is saved.
template <class T>
Result<std::string, ApiError> pretty_json(const T& record) {
    auto text = ozmira_shared::codec::write_pretty(record);
    if (!text) return ozmira_shared::Err(persistence_error_with_detail("PV0001", text.error()));
    return std::move(*text);
}

template <class T>
Result<void, ApiError> save_json_atomic(const std::filesystem::path& path, const T& record) {
    auto text = pretty_json(record);
    if (!text) return ozmira_shared::Err(std::move(text).error());
    return save_text_atomic(path, *text);
}

// The same atomic save: the callers that once overwrote their file in place keep their name.
template <class T>
Result<void, ApiError> save_json(const std::filesystem::path& path, const T& record) {
    return save_json_atomic(path, record);
}

template <class T>
Result<void, ApiError> save_with_backup(const std::filesystem::path& path, const T& record,
                                        std::size_t keep = kKeptBackups) {
    auto text = pretty_json(record);
    if (!text) return ozmira_shared::Err(std::move(text).error());
    return save_text_with_backup(path, *text, keep);
}

// The record in the file at `path`, none when there is no file, or PV0004/PV0005/PV0006.
template <class T>
Result<std::optional<T>, ApiError> load_json_or_backup(const std::filesystem::path& path) {
    std::optional<T> record;
    auto found =
        load_text_or_backup(path, [&record](std::string_view text) -> std::optional<std::string> {
            auto read = ozmira_shared::codec::read_text<T>(text);
            if (!read) return read.error().text();
            record = std::move(read).value();
            return std::nullopt;
        });
    if (!found) return ozmira_shared::Err(std::move(found).error());
    return record;
}

// ".tmp" and six characters, each drawn independently and uniformly from the 62 ASCII letters and
// digits: the name of a file written beside its target and renamed over it once whole (the
// temporary files of `write_temp_then_persist` and of the rollback installer's download). Each
// thread draws from a generator of its own, seeded from the system's random source. Any thread.
std::string random_temporary_name();

// Writes ready bytes to `path` through a temporary file named by `random_temporary_name` in the
// same folder (synced and renamed like the store's saves). A path without a parent
// folder is refused with EINVAL; other failures are the system's error.
Result<void, std::error_code> write_temp_then_persist(const std::filesystem::path& path,
                                                      std::string_view bytes);

// The same with the content written by `writer` into the open temporary file (created new, mode
// 0600, at its start), which it neither syncs, closes nor moves. The temporary file is deleted on
// every failure, the writer's included, whose error is returned as it gave it.
using TemporaryFileWriter = std::function<Result<void, std::error_code>(int fd)>;
Result<void, std::error_code> write_temp_then_persist_with(const std::filesystem::path& path,
                                                           const TemporaryFileWriter& writer);

}  // namespace ozmira_halvo::infra::persistence
