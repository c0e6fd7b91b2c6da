// Workbook archives for the save tests: made with minizip as a page's builder might make them,
// and read back entry by entry (the stored bytes and the content, CRC-checked).
#pragma once

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ozmira_halvo::workbook_test_support {

namespace fs = std::filesystem;

// Tests fill this by position, so the order of the fields matters: a new one belongs at the end,
// with a default.
struct Part {
    std::string name;
    std::string content;
    bool compressed = false;
    uLong dos_time = 0x5A2B6C3D;  // 2025-01-11 13:33:58
    // The upper 16 bits hold the Unix mode, here a regular file with rw-r--r--. The lower bits are
    // for MS-DOS attributes, such as 0x10 for a directory.
    uLong external_attributes = 0100644UL << 16;
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An archive of `parts`, in this order, as a page's workbook builder might make it.
inline std::string make_archive(const fs::path& folder, const std::vector<Part>& parts) {
    // The archive is built as a real file in the caller's folder and removed before the return, so
    // the folder is left as it was.
    const fs::path file = folder / "made.zip";
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (const Part& part : parts) {
        zip_fileinfo info{};
        info.dosDate = part.dos_time;
        info.external_fa = part.external_attributes;
        // A stored part gets method 0 and level 0, a compressed one Deflate at level 9. 3 << 8
        // names Unix as the host system, which gives the mode in the attributes its meaning, and
        // 0x800 marks the name as UTF-8.
        EXPECT_EQ(zipOpenNewFileInZip4_64(zip, part.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                          nullptr, part.compressed ? Z_DEFLATED : 0,
                                          part.compressed ? 9 : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                          Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0x800, 0),
                  ZIP_OK);
        EXPECT_EQ(zipWriteInFileInZip(zip, part.content.data(),
                                      static_cast<unsigned>(part.content.size())),
                  ZIP_OK);
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    // Read only after zipClose, which writes the central directory; before that the file is not a
    // complete archive.
    std::string bytes = read_text(file);
    fs::remove(file);
    return bytes;
}

struct ReadEntry {
    std::string name;
    unz_file_info64 info{};
    std::string raw;      // the stored bytes as they lie in the archive
    std::string content;  // decompressed, CRC-checked
};

inline std::vector<ReadEntry> read_archive(const fs::path& file) {
    std::vector<ReadEntry> entries;
    unzFile zip = unzOpen64(file.c_str());
    // A file that cannot be opened as an archive gives an empty list and no failure here, so
    // callers check the size before they index into it.
    if (zip == nullptr) return entries;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        ReadEntry entry;
        // A name has to be shorter than 512 bytes to leave room for its terminating zero.
        char name[512] = {};
        unzGetCurrentFileInfo64(zip, &entry.info, name, sizeof name, nullptr, 0, nullptr, 0);
        entry.name = name;
        // Opens each entry twice: first raw, for the bytes as stored, then decoded, for the
        // content.
        for (int raw = 1; raw >= 0; --raw) {
            std::string& into = raw ? entry.raw : entry.content;
            EXPECT_EQ(unzOpenCurrentFile2(zip, nullptr, nullptr, raw), UNZ_OK) << name;
            char piece[4096];
            for (int n; (n = unzReadCurrentFile(zip, piece, sizeof piece)) > 0;)
                into.append(piece, n);
            // On the decoded pass this is where minizip reports a CRC-32 that does not match, and
            // only if the entry was read to its end, so the loop above must not stop early.
            EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;
        }
        entries.push_back(std::move(entry));
    }
    unzClose(zip);
    return entries;
}

}  // namespace ozmira_halvo::workbook_test_support
