// Going back to an earlier release: the installer of a release the user picked, checked against
// the trusted feed, the release policy, the installed version (strictly lower only) and the
// channel's published history, downloaded with its published signature verified into the user's
// Downloads folder, then shown in the file manager.
//
//     auto saved = co_await download_rollback_installer_to(app, window, url, version, transfer);
//     // then, for an installer, the program closes 3 s later (api/general_api/rollback_api)
//
// Progress goes to the calling window as "rollback-download-progress" (`FileDownloadProgress`).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dtos/general_dtos/release_dto.hpp"
#include "infra/general/http_download.hpp"
#include "infra/general/release_url.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_folders.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::general_services {

using dtos::general_dtos::FileDownloadProgress;

inline constexpr std::string_view kRollbackHistoryFile = "releases.json";
inline constexpr std::string_view kRollbackFallbackFileName = "ozmira-halvo-rollback.msi";
inline constexpr std::string_view kRollbackProgressEvent = "rollback-download-progress";

// The signature text of the first release of `history` whose version is `version` exactly and
// whose `platform_key` entry's address designates `installer`; the JSON reader's text, "invalid
// release history" (no `releases` array) or "rollback artifact is missing from the installed
// channel history" (none, or a matching entry whose signature is not a text).
ozmira_shared::Result<std::string> find_rollback_artifact(
    std::string_view history, std::string_view platform_key, std::string_view version,
    const infra::general::ReleaseUrl& installer);

// Letters, digits, space, "(", ")", "-", "." and "_" kept, every other character (a byte that is
// not UTF-8 counts as one) replaced by "_"; then white space and dots trimmed at both ends.
std::string sanitize_download_file_name(std::string_view name);

// "<home>/Downloads/<name>": home from USERPROFILE, else HOME; the name the installer address's
// last segment, percent-decoded and sanitized (the fallback name when there is none), with the
// sanitized version and "-" in front when it does not hold that already.
ozmira_shared::Result<std::filesystem::path> rollback_installer_target_path(
    const infra::general::ReleaseUrl& installer, std::string_view version,
    const platform::shell::EnvironmentReader& environment = platform::shell::process_environment);

// The record for the bytes written so far: `percentage` floored and capped at 100, none without
// a length or with 0.
FileDownloadProgress rollback_download_progress(std::string transfer_id, std::uint64_t downloaded,
                                                std::optional<std::uint64_t> content_length,
                                                const std::filesystem::path& target);

// Emits that record to the window `label` alone, through the shell's loop without waiting for
// it; a failed emit is passed over.
void emit_rollback_download_progress(const platform::shell::AppHandle& app,
                                     const std::string& label, const std::string& transfer_id,
                                     std::uint64_t downloaded,
                                     std::optional<std::uint64_t> content_length,
                                     const std::filesystem::path& target);

// Whether the saved file is an installer the user runs: its name ends in ".msi", any case.
bool is_rollback_installer_name(const std::filesystem::path& target);

// The release checked, downloaded, verified and placed, and, for an installer, shown in the file
// manager ("failed to open rollback installer: ..." when it cannot be). The saved path as text
// (U+FFFD for bytes that are not UTF-8), or the error after `normalize_release_error`.
boost::asio::awaitable<ozmira_shared::Result<std::string>> download_rollback_installer_to(
    platform::shell::AppHandle app, std::string window, std::string url, std::string version,
    std::string transfer_id, infra::general::DownloadSteps steps = {});

}  // namespace ozmira_halvo::services::general_services
