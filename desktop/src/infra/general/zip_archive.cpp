#include "infra/general/zip_archive.hpp"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ozmira_halvo::infra::general {
namespace {

using ozmira_shared::Err;

class ZipArchiveCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "zip archive"; }
    std::string message(int value) const override {
        switch (static_cast<ZipArchiveError>(value)) {
            case ZipArchiveError::not_an_archive:
                return "the payload is not a ZIP archive on a single disk";
            case ZipArchiveError::encrypted:
                return "Password required to decrypt file";
            case ZipArchiveError::unsupported_method:
                return "Compression method not supported";
            case ZipArchiveError::invalid_local_header:
                return "Invalid local file header";
            case ZipArchiveError::crc_mismatch:
                return "the CRC-32 of an entry does not match its data";
            case ZipArchiveError::damaged_entry:
                return "an entry of the archive cannot be read";
            case ZipArchiveError::write_failed:
                return "the new archive could not be written";
        }
        return "zip archive error";
    }
};

constexpr std::size_t kZipCopyPiece = 8 * 1024;
constexpr int kZipDeflateLevel = 6;
// 1980-01-01 00:00:00, the first moment an MS-DOS date can hold.
constexpr uLong kFirstDosTime = (0UL << 25) | (1UL << 21) | (1UL << 16);
constexpr uLong kUtf8NameFlag = 0x800;
constexpr uLong kEncryptedFlag = 0x1;

// The payload, read through minizip's file functions.
struct ZipPayloadSource {
    const unsigned char* data = nullptr;
    ZPOS64_T size = 0;
    ZPOS64_T position = 0;
};

voidpf ZCALLBACK zip_memory_open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK zip_memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* source = static_cast<ZipPayloadSource*>(stream);
    const ZPOS64_T left = source->size - source->position;
    const ZPOS64_T count = size < left ? size : left;
    std::memcpy(buffer, source->data + source->position, count);
    source->position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK zip_memory_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK zip_memory_tell(voidpf, voidpf stream) {
    return static_cast<ZipPayloadSource*>(stream)->position;
}

long ZCALLBACK zip_memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* source = static_cast<ZipPayloadSource*>(stream);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = source->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = source->size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    if (offset > source->size - base) return -1;
    source->position = base + offset;
    return 0;
}

int ZCALLBACK zip_no_close(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK zip_no_error(voidpf, voidpf) {
    return 0;
}

// The open file the new archive goes into; the first system error is kept for the caller.
struct ZipFileSink {
    int fd = -1;
    int os_errno = 0;
};

uLong ZCALLBACK zip_file_write(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* sink = static_cast<ZipFileSink*>(stream);
    const auto* bytes = static_cast<const char*>(buffer);
    uLong done = 0;
    while (done < size) {
        const ssize_t n = ::write(sink->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (sink->os_errno == 0) sink->os_errno = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<uLong>(n);
    }
    return done;
}

uLong ZCALLBACK zip_file_read(voidpf, voidpf, void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK zip_file_tell(voidpf, voidpf stream) {
    auto* sink = static_cast<ZipFileSink*>(stream);
    const off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
    if (at < 0) {
        if (sink->os_errno == 0) sink->os_errno = errno;
        return static_cast<ZPOS64_T>(-1);
    }
    return static_cast<ZPOS64_T>(at);
}

long ZCALLBACK zip_file_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* sink = static_cast<ZipFileSink*>(stream);
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    if (::lseek(sink->fd, static_cast<off_t>(offset), whence) < 0) {
        if (sink->os_errno == 0) sink->os_errno = errno;
        return -1;
    }
    return 0;
}

bool valid_dos_time(uLong dos) {
    const uLong day = (dos >> 16) & 0x1F;
    const uLong month = (dos >> 21) & 0x0F;
    const uLong hour = (dos >> 11) & 0x1F;
    const uLong minute = (dos >> 5) & 0x3F;
    const uLong seconds = (dos & 0x1F) * 2;
    static constexpr std::array<uLong, 13> kDays = {0,  31, 29, 31, 30, 31, 30,
                                                    31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month]) return false;
    if (month == 2 && day == 29) {
        const uLong year = 1980 + ((dos >> 25) & 0x7F);
        if (year % 4 != 0 || (year % 100 == 0 && year % 400 != 0)) return false;
    }
    return hour < 24 && minute < 60 && seconds < 60;
}

struct ZipReaderHandle {
    unzFile file = nullptr;
    ~ZipReaderHandle() {
        if (file != nullptr) unzClose(file);
    }
};

// Closed without a central directory when the rewrite fails: the file is the caller's to delete.
struct ZipWriterHandle {
    zipFile file = nullptr;
    ~ZipWriterHandle() {
        if (file != nullptr) zipClose(file, nullptr);
    }
};

class ZipRewrite {
public:
    ZipRewrite(unzFile reader, zipFile writer, ZipFileSink& sink)
        : reader_(reader), writer_(writer), sink_(sink) {}

    // The error of the first step that failed; the sink's system error wins over minizip's word.
    std::error_code failed(ZipArchiveError error) const {
        if (sink_.os_errno != 0) return {sink_.os_errno, std::generic_category()};
        return make_error_code(error);
    }

    ozmira_shared::Result<void, std::error_code> entry() {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(reader_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return Err(failed(ZipArchiveError::damaged_entry));
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(reader_, &info, name.data(), info.size_filename, nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return Err(failed(ZipArchiveError::damaged_entry));
        if ((info.flag & kEncryptedFlag) != 0) return Err(failed(ZipArchiveError::encrypted));
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
            return Err(failed(ZipArchiveError::unsupported_method));
        const bool directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
        if (directory || info.compression_method == Z_DEFLATED) return copy_raw(name, info);
        return deflate_stored(name, info);
    }

private:
    ozmira_shared::Result<void, std::error_code> open_entry(int* method, int* level, int raw) {
        const int opened = unzOpenCurrentFile2(reader_, method, level, raw);
        if (opened == UNZ_BADZIPFILE) return Err(failed(ZipArchiveError::invalid_local_header));
        if (opened != UNZ_OK) return Err(failed(ZipArchiveError::damaged_entry));
        return {};
    }

    // Reads the open entry to its end into the new one; false when either side fails.
    bool pump() {
        for (;;) {
            const int n = unzReadCurrentFile(reader_, buffer_.data(), kZipCopyPiece);
            if (n < 0) return false;
            if (n == 0) return true;
            if (zipWriteInFileInZip(writer_, buffer_.data(), static_cast<unsigned>(n)) != ZIP_OK)
                return false;
        }
    }

    static zip_fileinfo file_info(const unz_file_info64& info, uLong dos_time) {
        zip_fileinfo out{};
        out.dosDate = dos_time;
        out.internal_fa = info.internal_fa;
        out.external_fa = info.external_fa;
        return out;
    }

    int open_new(const std::string& name, const unz_file_info64& info, uLong dos_time, int method,
                 int level, int raw) {
        const zip_fileinfo new_info = file_info(info, dos_time);
        const int zip64 = info.uncompressed_size >= 0xFFFFFFFFULL ? 1 : 0;
        return zipOpenNewFileInZip4_64(writer_, name.c_str(), &new_info, nullptr, 0, nullptr, 0,
                                       nullptr, method, level, raw, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, info.version,
                                       info.flag & kUtf8NameFlag, zip64);
    }

    ozmira_shared::Result<void, std::error_code> copy_raw(const std::string& name,
                                                          const unz_file_info64& info) {
        int method = 0;
        int level = 0;
        if (auto opened = open_entry(&method, &level, 1); !opened) return opened;
        // A zero-length dosDate would make minizip take the (empty) broken-down time instead.
        const uLong dos_time = info.dosDate != 0 ? info.dosDate : kFirstDosTime;
        if (open_new(name, info, dos_time, method, level, 1) != ZIP_OK) {
            unzCloseCurrentFile(reader_);
            return Err(failed(ZipArchiveError::write_failed));
        }
        const bool copied = pump();
        unzCloseCurrentFile(reader_);
        if (!copied) return Err(failed(ZipArchiveError::damaged_entry));
        if (zipCloseFileInZipRaw64(writer_, info.uncompressed_size, info.crc) != ZIP_OK)
            return Err(failed(ZipArchiveError::write_failed));
        return {};
    }

    ozmira_shared::Result<void, std::error_code> deflate_stored(const std::string& name,
                                                                const unz_file_info64& info) {
        if (auto opened = open_entry(nullptr, nullptr, 0); !opened) return opened;
        const uLong dos_time = valid_dos_time(info.dosDate) ? info.dosDate : kFirstDosTime;
        if (open_new(name, info, dos_time, Z_DEFLATED, kZipDeflateLevel, 0) != ZIP_OK) {
            unzCloseCurrentFile(reader_);
            return Err(failed(ZipArchiveError::write_failed));
        }
        const bool copied = pump();
        // Only now, with every byte read, does the reader know whether they match the CRC-32.
        const int closed = unzCloseCurrentFile(reader_);
        if (!copied) return Err(failed(ZipArchiveError::damaged_entry));
        if (closed == UNZ_CRCERROR) return Err(failed(ZipArchiveError::crc_mismatch));
        if (closed != UNZ_OK) return Err(failed(ZipArchiveError::damaged_entry));
        if (zipCloseFileInZip(writer_) != ZIP_OK) return Err(failed(ZipArchiveError::write_failed));
        return {};
    }

    unzFile reader_;
    zipFile writer_;
    ZipFileSink& sink_;
    std::vector<char> buffer_ = std::vector<char>(kZipCopyPiece);
};

}  // namespace

const std::error_category& zip_archive_category() noexcept {
    static const ZipArchiveCategory category;
    return category;
}

std::error_code make_error_code(ZipArchiveError error) noexcept {
    return {static_cast<int>(error), zip_archive_category()};
}

ozmira_shared::Result<void, std::error_code> write_xlsx_archive(int file, std::string_view bytes) {
    ZipPayloadSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    zlib_filefunc64_def source_functions{zip_memory_open, zip_memory_read, zip_memory_write,
                                         zip_memory_tell, zip_memory_seek, zip_no_close,
                                         zip_no_error,    &source};
    ZipReaderHandle reader;
    // minizip refuses an archive that names another disk (a spanned one) when it opens it.
    reader.file = unzOpen2_64("payload", &source_functions);
    if (reader.file == nullptr) return Err(make_error_code(ZipArchiveError::not_an_archive));
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(reader.file, &global) != UNZ_OK)
        return Err(make_error_code(ZipArchiveError::not_an_archive));

    ZipFileSink sink{file, 0};
    zlib_filefunc64_def sink_functions{zip_memory_open, zip_file_read, zip_file_write,
                                       zip_file_tell,   zip_file_seek, zip_no_close,
                                       zip_no_error,    &sink};
    ZipWriterHandle writer;
    writer.file = zipOpen2_64("workbook", APPEND_STATUS_CREATE, nullptr, &sink_functions);
    if (writer.file == nullptr) {
        if (sink.os_errno != 0) return Err(std::error_code(sink.os_errno, std::generic_category()));
        return Err(make_error_code(ZipArchiveError::write_failed));
    }
    ZipRewrite rewrite(reader.file, writer.file, sink);
    for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
        const int moved = index == 0 ? unzGoToFirstFile(reader.file) : unzGoToNextFile(reader.file);
        if (moved != UNZ_OK) return Err(rewrite.failed(ZipArchiveError::damaged_entry));
        if (auto copied = rewrite.entry(); !copied) return copied;
    }
    const int closed = zipClose(writer.file, nullptr);
    writer.file = nullptr;
    if (closed != ZIP_OK) return Err(rewrite.failed(ZipArchiveError::write_failed));
    if (sink.os_errno != 0) return Err(std::error_code(sink.os_errno, std::generic_category()));
    return {};
}

}  // namespace ozmira_halvo::infra::general
