// An XLSX workbook (a ZIP archive) rewritten on its way to disk: every entry read from the payload
// in memory, in central-directory order, and written anew into an open file, the file entries the
// payload stores uncompressed compressed with Deflate (level 6), every other entry (a directory,
// a part already compressed) copied as it is, its compressed bytes, CRC-32 and sizes untouched.
//
// Refused, each with its own error text: a payload that is no single-disk ZIP archive, an
// encrypted entry ("Password required to decrypt file"), a method other than Stored or Deflate
// ("Compression method not supported"), a damaged local header ("Invalid local file header"), a
// stored part whose bytes do not match its CRC-32. A failure to write the file is the system's
// error (a full disk: ENOSPC).
#pragma once

#include <string_view>
#include <system_error>

#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::general {

enum class ZipArchiveError {
    not_an_archive = 1,
    encrypted,
    unsupported_method,
    invalid_local_header,
    crc_mismatch,
    damaged_entry,
    write_failed,
};

const std::error_category& zip_archive_category() noexcept;
std::error_code make_error_code(ZipArchiveError error) noexcept;

// Writes the rewritten archive from the file's current position (a new temporary file: its
// start). Neither flushes, closes, moves nor deletes the file: its caller does. Blocking.
ozmira_shared::Result<void, std::error_code> write_xlsx_archive(int file, std::string_view bytes);

}  // namespace ozmira_halvo::infra::general

template <>
struct std::is_error_code_enum<ozmira_halvo::infra::general::ZipArchiveError> : std::true_type {};
