// Saving a file a page made (an export) where the user chooses: the request's headers read and the
// suggested name checked before anything is asked, the place chosen through the shell's save
// dialog (headless: the place its options name), the bytes written whole or not at all beside the
// target and renamed over it, on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::files_services {

enum class SaveFileFormat { raw, xlsx };

struct SaveFileRequest {
    std::string file_name;
    std::string bytes;
    SaveFileFormat format = SaveFileFormat::raw;
};

using SaveFileHeaders = std::vector<std::pair<std::string, std::string>>;

// The body and the headers "x-file-name" (percent-encoded, visible ASCII and tab only, UTF-8 once
// decoded) and "x-file-format" ("raw" when absent, else exactly "raw" or "xlsx"); FL0001 for a
// call that carries JSON arguments instead of a body, or a header that breaks its rule.
ozmira_shared::Result<SaveFileRequest> read_save_file_headers(std::optional<std::string> body,
                                                              const SaveFileHeaders& headers);

// The name's extension (empty when it has none), or FL0001 for a name no file may have: empty,
// padded with white space, ending in ".", with a control character or one of / \ : * ? " < > |,
// a reserved device name as its stem, or an extension of other than ASCII letters and digits.
ozmira_shared::Result<std::string> validate_save_file_name(std::string_view name);

// The bytes written over `path` through a temporary file beside it (created 0600; a replaced
// file's mode given to it before the move); the target is unchanged when it fails. An XLSX
// workbook is rewritten on the way with its stored parts compressed (infra/general/zip_archive).
// An existing file the user may not write (by its mode) is refused with EACCES: a rename would
// replace it regardless.
ozmira_shared::Result<void, std::error_code> save_file_atomically(const std::filesystem::path& path,
                                                                  std::string_view bytes,
                                                                  SaveFileFormat format);

// `save_file_atomically`, and the path as text; a failure is logged and answers FL0001.
ozmira_shared::Result<std::string> write_saved_file(const std::filesystem::path& path,
                                                    std::string_view bytes, SaveFileFormat format);

// The command's whole work for window `window`: the path the file was saved at (a name typed
// without extension gets the filter's, unless a file by that longer name exists), none when the
// user cancelled, FL0001 when nothing was saved, FL0002 when the write gave no answer within 60 s.
boost::asio::awaitable<ozmira_shared::Result<std::optional<std::string>>> save_file(
    platform::shell::AppHandle app, std::string window, std::optional<std::string> body,
    SaveFileHeaders headers);

}  // namespace ozmira_halvo::services::files_services
