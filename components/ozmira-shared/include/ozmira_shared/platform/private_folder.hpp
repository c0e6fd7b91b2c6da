// Folders and files that no other local user can read, replace or redirect: the local server's
// configuration (which carries the hash of the per-run secret) and anything else the program
// keeps for the user alone.
//
// A folder is reached one component at a time from "/", each opened relative to its parent's
// descriptor with O_NOFOLLOW, so nothing can be swapped between a check and its use. Every folder
// on the way must be one that only this user (or root) can change: owned by this user or by root,
// and not writable by group or others unless it is sticky (as /tmp is, where others cannot remove
// or rename what is not theirs). A symbolic link is followed only when it lies in such a folder,
// because only this user or root can have put it there; its target is checked the same way. The
// private folder itself, and every folder this module creates, must be owned by this user and is
// restricted to mode 0700; one owned by someone else or writable by others is refused, never
// taken over or chmodded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::platform::private_folder {

// An open private folder. `path` is its physical path (symbolic links resolved), which reaches
// the same folder for as long as the checks held: nobody else can change any folder on it.
struct PrivateFolder {
    std::filesystem::path path;
    process::UniqueFd fd;
};

// Opens `folder`, creating the missing components (mode 0700), and restricts it to 0700.
// Failures: the system's text and the path ("Permission denied (os error 13): /a/b"), or a
// refusal ("/a/b is owned by another user (uid 1001)", "/a is writable by other users",
// "/a/b is not a folder", "/a/b: too many levels of symbolic links").
Result<PrivateFolder, std::string> open_private_folder(const std::filesystem::path& folder);

// Opens (creating it, mode 0700) the folder `name` directly inside `parent`, never through a
// symbolic link, with the same checks.
Result<PrivateFolder, std::string> open_private_subfolder(const PrivateFolder& parent,
                                                          std::string_view name);

// Writes `text` as the file `name` in `folder`, whole (mode 0600): through a new temporary file
// that then replaces the old one, so a reader sees the old file or the new one, and a symbolic
// link or a file of another user at that name is replaced, never written through.
Result<void, std::string> write_private_file(const PrivateFolder& folder, std::string_view name,
                                             std::string_view text);

// A new folder with a unique name "<prefix>XXXXXX" in the system's temporary folder, made with
// mkdtemp (mode 0700, this user's).
Result<std::filesystem::path, std::string> make_private_temp_folder(std::string_view prefix);

}  // namespace ozmira_shared::platform::private_folder
