// Downloading a file over HTTPS into a target so that the target receives the complete, verified
// file or stays as it was: the body goes into a private temporary file beside the target (".tmp"
// plus six letters or digits, 0600), is read back through its release signature, and only then is
// synced and renamed over the target. Every disk step runs on the blocking pool under its own
// deadline; a step that misses it leaves the outcome unknown (FL0002), because the abandoned step
// may still finish: a temporary file it leaves is deleted once it ends.
//
//     auto client = new_file_download_client(options);               // FL0001 when it cannot be
//     auto done = co_await download_file(*client, url, target, check, progress);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "infra/general/minisign.hpp"
#include "infra/general/release_http.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::general {

inline constexpr std::string_view kFileDownloadLog =
    "ozmira_halvo::services::files_services::file_service";
inline constexpr std::chrono::seconds kFileDownloadConnectTimeout{15};
inline constexpr std::chrono::seconds kFileDownloadReadTimeout{60};
inline constexpr std::chrono::seconds kFileDownloadTotalTimeout{1'800};
inline constexpr std::chrono::seconds kFileDownloadStepDeadline{60};

// Why a transfer ended without placing the file. `timed_out` is a disk step that missed its
// deadline (or the system's own timeout); `unexpected_eof` a body of another length than
// announced; `other` the HTTP side and the signature check; `os` a system call, by its number.
struct DownloadIoError {
    enum class Kind : std::uint8_t { other, timed_out, unexpected_eof, os };
    Kind kind = Kind::other;
    std::string text;

    bool timed_out() const noexcept { return kind == Kind::timed_out; }
};

// Called from the transfer's task, in order: the bytes written so far and the announced length.
// First with 0 once the temporary file exists, then after every piece on disk.
using DownloadProgress =
    std::function<void(std::uint64_t written, std::optional<std::uint64_t> content_length)>;

// What a test may change: the disk steps' deadline and where they run (the calling task's
// runtime's blocking pool when empty).
struct DownloadSteps {
    std::chrono::milliseconds deadline = kFileDownloadStepDeadline;
    std::shared_ptr<runtime::BlockingExecutor> executor;
};

// The client of one download: connect 15 s, 60 s at most between pieces, 30 min in all, no
// redirect followed. FL0001 after the WARN "Failed to create file download client".
ozmira_shared::Result<ReleaseHttpClient> new_file_download_client(ReleaseHttpOptions options = {});

// The transfer: GET, a status outside 200-299 refused ("HTTP 404 Not Found"), the folder and the
// temporary file made, each piece written, the length checked against the announced one, the
// data flushed, the file read back through `check`, then synced and renamed over `target` and the
// folder synced.
boost::asio::awaitable<ozmira_shared::Result<void, DownloadIoError>> download_to_file(
    const ReleaseHttpClient& client, const ReleaseUrl& url, std::filesystem::path target,
    ReleaseSignatureCheck check, DownloadProgress progress, DownloadSteps steps = {});

// The transfer as the file service answers it: FL0002 for a step that timed out, else FL0001
// carrying the failure's text, after the WARN "File download did not complete" (`error`,
// `stage` "download", `target`).
boost::asio::awaitable<ozmira_shared::Result<void>> download_file(
    const ReleaseHttpClient& client, const ReleaseUrl& url, std::filesystem::path target,
    ReleaseSignatureCheck check, DownloadProgress progress, DownloadSteps steps = {});

}  // namespace ozmira_halvo::infra::general
