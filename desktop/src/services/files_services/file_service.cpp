/*
 * Turns a save request, a body with headers, into a file at a place the user picks in a dialog.
 * The headers and the suggested name are checked first, so a bad request fails before a dialog
 * opens. The chosen path and the bytes then go to a blocking job, which writes through a temporary
 * file and keeps the mode of a regular file it replaces. The caller gets the saved path, an empty
 * optional when no place was chosen, or one of two error codes: FL0001 when the save is refused or
 * fails, FL0002 when nobody can tell how the write ended.
 */
#include "services/files_services/file_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "infra/general/zip_archive.hpp"
#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"
#include "platform/shell/shell.hpp"

namespace ozmira_halvo::services::files_services {
namespace {

using ozmira_shared::Err;
using ozmira_shared::error::ApiError;
namespace logging = ozmira_shared::utils::logging;

constexpr const char* kFileServiceLog = "ozmira_halvo::services::files_services::file_service";
// Covers only the write, not the time the dialog is open. The timeout log in save_file spells the
// same number out as text, so change both together.
constexpr auto kSaveWriteLimit = std::chrono::seconds(60);

// Every refused header, refused name and failed write answers with this one code, so the caller
// cannot tell them apart; only a failed write also leaves a log line here.
ApiError not_saved() {
    return ozmira_shared::error::api_error_from_code("FL0001");
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Header names compare without regard to ASCII case, as HTTP's do.
const std::string* find_header(const SaveFileHeaders& headers, std::string_view name) {
    // When a header occurs twice, the first one in the list wins. The pointer refers into
    // `headers` and lives no longer than it does.
    for (const auto& [key, value] : headers)
        if (ascii_equal_ignoring_case(key, name)) return &value;
    return nullptr;
}

// Accepts tab and 0x20 to 0x7E. Bytes from 0x80 up are refused, so a file name outside ASCII has
// to arrive percent-encoded.
bool visible_header_text(std::string_view value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
    }
    return true;
}

// The digit's value, or -1 for any other character, which percent_decode takes as "not an escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hexadecimal digits become that byte; anything else (a "+" too) stays as it is.
std::string percent_decode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The bound requires both digits to be present, so "100%" keeps its sign. "a%2Fb" gives 2
        // * 16 + 15 = 47, a "/", which validate_save_file_name refuses later.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int high = hex_value(value[i + 1]);
            const int low = hex_value(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's own step this passes the whole escape, so decoded
                // output is not decoded again: "%2541" becomes "%41".
                i += 2;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length =
            ozmira_shared::utils::text::utf8_char_length(u + at, text.size() - at);
        if (length == 0) break;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t point = length == 1 ? u[at] : (u[at] & (0x7F >> length));
        for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (u[at + k] & 0x3F);
        out.push_back(point);
        at += length;
    }
    return out;
}

bool unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Matches the device names Windows reserves, in any ASCII case. COM and LPT count only with one
// digit from 1 to 9, so "com1" is reserved while "COM0" and "COM10" are not.
bool reserved_device_name(std::string_view stem) {
    std::string upper(stem);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    static constexpr std::array kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (const auto* name : kPlain)
        if (upper == name) return true;
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")))
        return upper[3] >= '1' && upper[3] <= '9';
    return false;
}

// Whether the user may write the file, by its mode bits for the user's class (owner, group,
// others): a mark the user set holds for everyone, whatever the process's privileges.
bool user_may_write(const struct stat& file) {
    // The first class that fits decides alone, as in the kernel's own mode check: an owner without
    // the write bit is refused even if the group has it, as with mode 0464.
    if (file.st_uid == ::geteuid()) return (file.st_mode & S_IWUSR) != 0;
    bool in_group = file.st_gid == ::getegid();
    if (!in_group) {
        // The first call only asks for the number of groups, the second fills the list. If the
        // second fails, its -1 keeps the loop from running and the bits for others decide.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
        for (int i = 0; i < count && !in_group; ++i) in_group = groups[i] == file.st_gid;
    }
    return (file.st_mode & (in_group ? S_IWGRP : S_IWOTH)) != 0;
}

// The place the dialog chose, with the filter's extension when the name typed has none (GTK's
// dialog does not add it). Only when neither name is taken: the dialog asked the user about the
// name it showed (an existing one the user chose to replace stays chosen), and nothing it did not
// ask about is replaced.
std::filesystem::path with_filter_extension(std::filesystem::path chosen,
                                            const std::string& extension) {
    if (extension.empty() || chosen.has_extension()) return chosen;
    std::filesystem::path longer = chosen;
    longer += "." + extension;
    const auto taken = [](const std::filesystem::path& path) {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as taken. So does a path
        // that cannot be examined, since only a definite "not found" counts as free.
        return std::filesystem::symlink_status(path, error).type() !=
               std::filesystem::file_type::not_found;
    };
    return taken(chosen) || taken(longer) ? chosen : longer;
}

}  // namespace

ozmira_shared::Result<SaveFileRequest> read_save_file_headers(std::optional<std::string> body,
                                                              const SaveFileHeaders& headers) {
    // Only an absent body is refused; a present but empty one passes.
    if (!body) return Err(not_saved());
    const auto* name = find_header(headers, "x-file-name");
    if (name == nullptr || !visible_header_text(*name)) return Err(not_saved());
    SaveFileRequest request;
    request.file_name = percent_decode(*name);
    // Checked after decoding, because escapes can produce any byte. code_points relies on this: it
    // stops at the first malformed sequence and would leave the rest of the name unexamined.
    if (!ozmira_shared::utils::text::is_valid_utf8(
            reinterpret_cast<const unsigned char*>(request.file_name.data()),
            request.file_name.size()))
        return Err(not_saved());
    // The header may be absent, which leaves the request's default format. Its value is compared
    // exactly, so "XLSX" is refused.
    if (const auto* format = find_header(headers, "x-file-format")) {
        if (*format == "raw")
            request.format = SaveFileFormat::raw;
        else if (*format == "xlsx")
            request.format = SaveFileFormat::xlsx;
        else
            return Err(not_saved());
    }
    request.bytes = std::move(*body);
    return request;
}

// Answers the extension without its dot, or an empty string as a success when there is none.
// "report.xlsx" gives "xlsx"; "v1.2 final" is refused because "2 final" holds a space.
ozmira_shared::Result<std::string> validate_save_file_name(std::string_view name) {
    const auto points = code_points(name);
    if (points.empty()) return Err(not_saved());
    // White space is refused only at the ends; inside the name a space is fine.
    if (unicode_white_space(points.front()) || unicode_white_space(points.back()))
        return Err(not_saved());
    if (points.back() == U'.') return Err(not_saved());
    for (const char32_t c : points) {
        // Covers the C0 controls, DEL and the C1 controls. It works on code points, since the
        // bytes 0x80 to 0x9F also occur inside ordinary UTF-8 characters.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return Err(not_saved());
        if (std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos)
            return Err(not_saved());
    }
    // The stem ends at the first dot, not the last, so "con.tar.gz" is refused as "con". Without a
    // dot the whole name is tested.
    const auto first_dot = name.find('.');
    if (reserved_device_name(name.substr(0, first_dot))) return Err(not_saved());
    const auto last_dot = name.rfind('.');
    // ".profile" has no extension: its only dot begins it.
    if (last_dot == std::string_view::npos || last_dot == 0) return std::string();
    // Never empty here, because a name ending in a dot was refused above.
    const auto extension = name.substr(last_dot + 1);
    for (const char c : extension) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return Err(not_saved());
    }
    return std::string(extension);
}

ozmira_shared::Result<void, std::error_code> save_file_atomically(const std::filesystem::path& path,
                                                                  std::string_view bytes,
                                                                  SaveFileFormat format) {
    // A rename replaces a file whatever its mode; a target the user marked read-only must stay.
    struct stat existing {};
    // stat follows links, so the mode examined and later copied is that of the link's target. When
    // it fails, the save is treated as creating a new file.
    const bool replacing = ::stat(path.c_str(), &existing) == 0;
    if (replacing && S_ISREG(existing.st_mode) && !user_may_write(existing))
        return Err(std::make_error_code(std::errc::permission_denied));
    return infra::persistence::write_temp_then_persist_with(
        path, [&](int fd) -> ozmira_shared::Result<void, std::error_code> {
            if (format == SaveFileFormat::xlsx) {
                if (auto written = infra::general::write_xlsx_archive(fd, bytes); !written)
                    return written;
            } else if (const int failed = infra::persistence::write_whole(fd, bytes); failed != 0) {
                return Err(std::error_code(failed, std::generic_category()));
            }
            // A replaced file keeps its mode; a new one stays private to the user.
            if (replacing && S_ISREG(existing.st_mode) &&
                ::fchmod(fd, existing.st_mode & 07777) != 0)
                return Err(std::error_code(errno, std::generic_category()));
            return {};
        });
}

// Runs on the blocking thread. The system's reason goes to the log only; the caller sees the
// general code.
ozmira_shared::Result<std::string> write_saved_file(const std::filesystem::path& path,
                                                    std::string_view bytes, SaveFileFormat format) {
    auto written = save_file_atomically(path, bytes, format);
    if (!written) {
        const std::array fields = {logging::LogField{"error", written.error().message()}};
        logging::log_event(logging::Level::Warn, kFileServiceLog, "Failed to save file", fields);
        return Err(not_saved());
    }
    return path.string();
}

boost::asio::awaitable<ozmira_shared::Result<std::optional<std::string>>> save_file(
    platform::shell::AppHandle app, std::string window, std::optional<std::string> body,
    SaveFileHeaders headers) {
    auto request = read_save_file_headers(std::move(body), headers);
    if (!request) co_return Err(std::move(request).error());
    auto extension = validate_save_file_name(request->file_name);
    if (!extension) co_return Err(std::move(extension).error());

    auto [chosen_tx, chosen_rx] =
        ozmira_shared::async::oneshot<std::optional<std::filesystem::path>>();
    // Shared ownership lets copies of the callback hold the one sender. When the last copy goes
    // without sending, the receive below ends instead of waiting forever.
    auto sender = std::make_shared<decltype(chosen_tx)>(std::move(chosen_tx));
    app.shell().choose_save_place(std::move(window),
                                  platform::shell::SavePlaceRequest{request->file_name, *extension},
                                  [sender](std::optional<std::filesystem::path> place) {
                                      (void)sender->send(std::move(place));
                                  });
    // The dialog waits for the user without a limit; a loop that stopped before it asked drops
    // the sender, which counts as a cancel.
    auto chosen = co_await chosen_rx.recv();
    // A dismissed dialog and a dropped sender both end as a success without a path, not as an
    // error.
    if (!chosen || !chosen.value()) co_return std::optional<std::string>();
    const std::filesystem::path target = with_filter_extension(*chosen.value(), *extension);

    // The write goes on when the limit passes first; its answer is then dropped.
    auto job = [target, bytes = std::move(request->bytes), format = request->format] {
        return write_saved_file(target, bytes, format);
    };
    auto outcome = co_await ozmira_shared::async::timeout(
        kSaveWriteLimit, app.runtime().spawn_blocking(std::move(job)));
    // Three layers are unwrapped in turn: the time limit, the job itself, then the write's own
    // result. The first two answer FL0002, since the file may or may not be in place.
    if (!outcome) {
        const std::array fields = {logging::LogField{"stage", "write"},
                                   logging::LogField{"target", target.string()},
                                   logging::LogField{"timeout_secs", "60"}};
        logging::log_event(logging::Level::Warn, kFileServiceLog,
                           "File save outcome unknown; OS write may still finish", fields);
        co_return Err(ozmira_shared::error::api_error_from_code("FL0002"));
    }
    auto finished = std::move(outcome).value();
    if (!finished) {
        const std::array fields = {logging::LogField{"error", finished.error().detail},
                                   logging::LogField{"target", target.string()}};
        logging::log_event(logging::Level::Warn, kFileServiceLog,
                           "File writer ended with an unknown outcome", fields);
        co_return Err(ozmira_shared::error::api_error_from_code("FL0002"));
    }
    auto saved = std::move(finished).value();
    // Here the write is known to have failed, and write_saved_file has already logged why, so the
    // error is passed on without a second log line.
    if (!saved) co_return Err(std::move(saved).error());
    co_return std::optional<std::string>(std::move(saved).value());
}

}  // namespace ozmira_halvo::services::files_services
