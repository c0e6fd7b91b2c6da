// Workbooks rewritten on their way to disk: archives made here with minizip (their entries stored,
// already compressed, directories, names beyond ASCII), then altered byte by byte where a case
// needs a damaged, encrypted, unknown-method or spanned archive, saved through
// `save_file_atomically` over an older file, and read back with minizip and zlib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "infra/general/zip_archive.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/files_services/file_service.hpp"
#include "workbook_archives.hpp"

namespace ozmira_halvo::workbook_archive_test {
namespace {

namespace fs = std::filesystem;
using services::files_services::save_file_atomically;
using services::files_services::SaveFileFormat;
using namespace workbook_test_support;

// Raw Deflate at `level`, as zlib makes it: what the rewrite must give a stored part.
std::string deflated(const std::string& content, int level) {
    // Negative window bits make zlib leave out its own header and checksum, which is the bare
    // stream a ZIP entry holds. The result is compared byte for byte with an entry's raw data, so
    // each parameter here has to match the ones used by the rewrite, not just the level.
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can take, so the single Z_FINISH call below
    // has room to end the stream and needs no loop. The string is then cut to the bytes really
    // written.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The offset of the `nth` record with this signature.
std::size_t record_at(const std::string& bytes, std::uint32_t signature, int nth = 0) {
    // ZIP numbers are little-endian, so the lowest byte comes first: 0x04034b50 is searched for as
    // 50 4B 03 04.
    const std::string mark{
        static_cast<char>(signature & 0xFF), static_cast<char>((signature >> 8) & 0xFF),
        static_cast<char>((signature >> 16) & 0xFF), static_cast<char>(signature >> 24)};
    std::size_t at = bytes.find(mark);
    // The search goes on just after the four bytes found, and fewer than nth + 1 matches give
    // npos. It compares bytes and knows nothing of the archive's structure, so it counts records
    // correctly only while no entry's data holds the same four bytes.
    for (int i = 0; i < nth && at != std::string::npos; ++i) at = bytes.find(mark, at + 4);
    return at;
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;

// Overwrites two bytes in place, low byte first. The length stays the same, so the offsets kept in
// the archive's directory still point to the right places.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// Gives each test its own folder in which an older export.xlsx already lies, so that a save
// replaces a file and a refused save has something to leave alone.
class Workbook : public ::testing::Test {
protected:
    // Saves over an older file; the folder then holds the target only.
    ozmira_shared::Result<void, std::error_code> save(const std::string& payload) {
        // The folder is listed after failed saves as well as good ones, so a temporary file left
        // behind by a refusal is caught too. Tests must remove their own helper files from the
        // folder before they call this.
        auto saved = save_file_atomically(target_, payload, SaveFileFormat::xlsx);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"export.xlsx"}) << "a temporary file stayed";
        return saved;
    }

    ozmira_shared::testing::TempFolder folder_;
    // Built from folder_, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    fs::path target_ = folder_.path() / "export.xlsx";
    std::string older_ = "the workbook saved before";
    void SetUp() override { std::ofstream(target_, std::ios::binary) << older_; }
};

// 400 near-identical rows, so that deflating them clearly saves space. The text `<row r="200">`
// occurs in it once, and the CRC-32 case below looks for it in the archive's bytes.
const std::string kWorkbookSheet = [] {
    std::string sheet = "<?xml version=\"1.0\"?><worksheet><sheetData>";
    for (int row = 1; row <= 400; ++row)
        sheet += "<row r=\"" + std::to_string(row) + "\"><c><v>" + std::to_string(row * 7) +
                 "</v></c></row>";
    return sheet + "</sheetData></worksheet>";
}();

TEST_F(Workbook, StoredPartsAreDeflatedAtLevelSixAndEverythingElseCopiedAsItWas) {
    // Mixes the entries the rewrite must tell apart: stored files, files already deflated, and a
    // directory, which is stored but has nothing to compress. The times and attributes given to
    // some of them differ from the defaults or are set openly, so that a rewrite that loses them
    // shows.
    const std::vector<Part> parts = {
        {"[Content_Types].xml", "<Types/>", false},
        {"xl/", "", false, 0x5A2B6C3D, (040755UL << 16) | 0x10},
        {"xl/worksheets/sheet1.xml", kWorkbookSheet, false},
        {"xl/styles.xml", kWorkbookSheet.substr(0, 900), true},
        {"xl/媒体/图表一.xml", "<chart>持仓</chart>", false, 0x5A2B6C3D, 0100600UL << 16},
        {"docProps/app.xml", kWorkbookSheet.substr(100, 300), true},
    };
    const std::string payload = make_archive(folder_.path(), parts);
    // Reads the payload as it was before the save, for the fields that have to survive it. The
    // copy is removed at once, because save() accepts nothing but the target in the folder.
    const auto before = [&] {
        const fs::path copy = folder_.path() / "payload.zip";
        std::ofstream(copy, std::ios::binary) << payload;
        auto entries = read_archive(copy);
        fs::remove(copy);
        return entries;
    }();
    ASSERT_EQ(before.size(), parts.size());

    auto saved = save(payload);
    ASSERT_TRUE(saved) << saved.error().message();
    const auto after = read_archive(target_);
    ASSERT_EQ(after.size(), parts.size());
    // Entries are compared by index, so their order in the archive must be kept as well as their
    // contents.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i].name);
        const ReadEntry& in = before[i];
        const ReadEntry& out = after[i];
        EXPECT_EQ(out.name, parts[i].name);
        EXPECT_EQ(out.content, parts[i].content);
        EXPECT_EQ(out.info.crc, in.info.crc);
        EXPECT_EQ(out.info.uncompressed_size, in.info.uncompressed_size);
        EXPECT_EQ(out.info.dosDate, in.info.dosDate);
        EXPECT_EQ(out.info.external_fa, in.info.external_fa);
        // The directory part is marked as not compressed, so without this check it would fall into
        // the branch that expects a deflated entry.
        const bool directory = parts[i].name.ends_with("/");
        if (parts[i].compressed || directory) {
            // Copied raw: the same method and compressed bytes.
            EXPECT_EQ(out.info.compression_method, in.info.compression_method);
            EXPECT_EQ(out.raw, in.raw);
            EXPECT_EQ(out.info.compressed_size, in.info.compressed_size);
        } else {
            EXPECT_EQ(out.info.compression_method, static_cast<uLong>(Z_DEFLATED));
            // The helper that makes the archive deflates at level 9, while the rewrite uses 6.
            // Stored parts are therefore compared with a fresh level 6 stream, and the parts
            // already compressed are compared with their own earlier bytes above.
            EXPECT_EQ(out.raw, deflated(parts[i].content, 6));
        }
    }
    EXPECT_LT(fs::file_size(target_), payload.size());
}

// The time packs the years since 1980 from bit 25, the month from bit 21, the day from bit 16 and
// half the seconds in the lowest bits. The value used here reads as 2025, month 13, day 0,
// 00:00:02, and the whole of it is replaced, not just the month.
TEST_F(Workbook, AnInvalidStoredTimeBecomesTheFirstDosMoment) {
    // Month 13: no MS-DOS date.
    const std::string payload = make_archive(
        folder_.path(), {{"a.xml", kWorkbookSheet, false, (45UL << 25) | (13UL << 21) | 1}});
    ASSERT_TRUE(save(payload));
    const auto after = read_archive(target_);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].info.dosDate, (1UL << 21) | (1UL << 16));  // 1980-01-01 00:00:00
}

// What no workbook may be: each refused with its own text, the older file kept.
TEST_F(Workbook, APayloadNoWorkbookCanBeIsRefusedAndLeavesTheOlderFile) {
    // The first entry is stored and the second deflated. The cases below start from copies of this
    // archive, and those that change an entry's header pass 1 to record_at to reach the second
    // entry.
    const std::string good = make_archive(
        folder_.path(),
        {{"xl/sheet.xml", kWorkbookSheet, false}, {"xl/styles.xml", kWorkbookSheet, true}});
    struct Case {
        const char* name;
        std::string payload;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", "", "the payload is not a ZIP archive on a single disk"});
    cases.push_back({"a CSV sent as a workbook", "\xEF\xBB\xBFsymbol,qty\nES,3\n",
                     "the payload is not a ZIP archive on a single disk"});
    {
        std::string spanned = good;
        put16(spanned, record_at(spanned, kEndRecord) + 4, 1);  // this disk's number
        cases.push_back(
            {"spanned over disks", spanned, "the payload is not a ZIP archive on a single disk"});
    }
    {
        std::string altered = good;
        // The sheet is stored, so its XML lies readable in the archive. Changing one letter keeps
        // every size and offset right and leaves the checksum as the only thing that disagrees.
        const auto at = altered.find("<row r=\"200\">");
        altered[at + 1] = 'R';
        cases.push_back({"a stored part altered after its CRC-32", altered,
                         "the CRC-32 of an entry does not match its data"});
    }
    {
        std::string encrypted = good;
        // Offset 8 of a central header holds the flags: 0x800 marks a UTF-8 name, as the archive
        // was made, and the added lowest bit marks the entry as encrypted. The data itself is not
        // touched.
        put16(encrypted, record_at(encrypted, kCentralHeader, 1) + 8, 0x801);
        cases.push_back({"an encrypted entry", encrypted, "Password required to decrypt file"});
    }
    {
        std::string method = good;
        // The method stands in both headers, at offset 10 in the central one and at offset 8 in
        // the local one. Both are changed so that they agree and the refusal is about the method,
        // not about headers that differ.
        put16(method, record_at(method, kCentralHeader, 1) + 10, 12);
        put16(method, record_at(method, kLocalHeader, 1) + 8, 12);
        cases.push_back({"compressed with bzip2 (12)", method, "Compression method not supported"});
    }
    {
        std::string header = good;
        // Breaks the signature of the second entry, 50 4B 03 04 becoming 50 4B 00 04. The central
        // directory is still whole, so the archive opens and the damage is met only at that entry.
        header[record_at(header, kLocalHeader, 1) + 2] = 0;
        cases.push_back({"a damaged local header", header, "Invalid local file header"});
    }
    // All cases save over the same target. That works because each one must be refused: the older
    // text has to be there still after every round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = save(c.payload);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), c.error);
        EXPECT_EQ(read_text(target_), older_);
    }
}

TEST_F(Workbook, AFullDiskIsTheSystemsError) {
    // Every write to this Linux device fails with ENOSPC, which gives a full disk without filling
    // one.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string payload =
        make_archive(folder_.path(), {{"xl/sheet.xml", kWorkbookSheet, false}});
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // Calls the archive writer directly, since it takes an open descriptor and so can be pointed
    // at the device. The test closes the descriptor itself, before the assertions, so a failed one
    // does not leave it open.
    const auto written = infra::general::write_xlsx_archive(full, payload);
    ::close(full);
    ASSERT_FALSE(written);
    // Two error codes are equal only if their categories match as well as their numbers, so the
    // writer must report errno values in the generic category.
    EXPECT_EQ(written.error(), std::error_code(ENOSPC, std::generic_category()));
}

}  // namespace
}  // namespace ozmira_halvo::workbook_archive_test
