// The user's two catalogue files: where they lie, how each form of them loads (defaults, damaged
// files and their backups), and the contract source merge, which a kill or a concurrent load never
// catches half-written.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/halvo_catalog_files.hpp"
#include "infra/persistence/persistence.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
namespace md = ozmira_halvo::domain::metadata_dm;

// One row in its form with named fields. The tests below splice it into larger texts, and one cuts
// off its opening brace, so the text must begin with exactly that brace.
const std::string kCatalogFileRow =
    R"({"adapter_type":"cqg","adapter_instance_id":"c1","adapter_exchange_name":"CME",)"
    R"("product_name":"ES","term":"202503","native_code":"ESH5"})";

// Rows differ by product and code, while the instance cycles through three values: row 4 is c1,
// ES4, N4. As no two rows are equal, merging n of them one by one must leave n rows, and the
// expected content can be rebuilt from the count alone.
md::ContractSourceRecord catalog_file_row(int i) {
    return {"cqg",    "c" + std::to_string(i % 3), "CME", "ES" + std::to_string(i),
            "202503", "N" + std::to_string(i)};
}

class CatalogFiles : public ::testing::Test {
protected:
    // Must stay declared first: the members below build their paths from it.
    TempFolder dir;
    // The callback reports no user; the tests name "alice" in the calls themselves.
    AppPaths paths{dir / "config", dir / "data", [] { return std::optional<std::string>{}; }};
    fs::path catalog = dir / "config/alice/halvo_contracts.json";
    fs::path sources = dir / "config/alice/contract_sources.json";

    // "none", "catalog with P products and C contracts (future/forward)", or the error summary.
    std::string load_catalog() const {
        auto loaded = load_catalog_file_checked(catalog);
        if (!loaded) return error_summary(loaded.error());
        // A missing file is a success without a value, kept apart from an empty catalogue, which
        // reports 0 products and 0 contracts.
        if (!*loaded) return "none";
        const auto& file = **loaded;
        return std::to_string(file.products.size()) + " products " +
               std::to_string(file.contracts.size()) + " contracts " +
               std::string(file.display_formats == md::ContractDisplayFormats{} ? "default"
                                                                                : "chosen") +
               " formats";
    }

    std::string load_rows() const {
        // Unlike the catalogue, a missing file is not told apart here: it loads as an empty list
        // and reads "0 rows".
        auto loaded = load_contract_source_rows(sources);
        if (!loaded) return error_summary(loaded.error());
        return std::to_string(loaded->size()) + " rows";
    }
};

TEST_F(CatalogFiles, BothLieInTheTrimmedUsersFolder) {
    // The ideographic space U+3000 is trimmed like an ordinary one.
    EXPECT_EQ(*halvo_catalog_file_path(paths, " alice\u3000"), catalog);
    EXPECT_EQ(*contract_sources_file_path(paths, "alice"), sources);
    EXPECT_EQ(error_summary(halvo_catalog_file_path(paths, "../bob").error()),
              "PV0002 key=PV0002 detail=invalid folder name");
    // A name of blanks is empty once trimmed, and so is refused like any other impossible folder.
    EXPECT_EQ(error_summary(contract_sources_file_path(paths, " ").error()),
              "PV0002 key=PV0002 detail=invalid folder name");
}

TEST_F(CatalogFiles, EachFormOfTheCatalogueFileLoadsOrFailsAsItShould) {
    // The file may be an object or an array in the order contracts, products, display formats;
    // parts left out take their defaults. A fifth part makes either form unreadable, as does text
    // after the closing brace. The last case does parse and then fails on its pair of formats, so
    // it reports that error instead of a missing backup.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "0 products 0 contracts default formats"},
        {"[]", "0 products 0 contracts default formats"},
        {R"({"contracts":[{"id":"X\\Y\\202503","mappings":[]}]})",
         "0 products 1 contracts default formats"},
        {R"([[],[["X\\Y","future",[]]],["mmyy","yymmdd"]])",
         "1 products 0 contracts chosen formats"},
        {R"({"contracts":[],"products":[],"display_formats":["yymm","ddmmyy"],)"
         R"("retired_contracts":[],"fifth":1})",
         "PV0004 key=PV0004 detail=No valid backup found"},
        {R"([[],[],["yymm","ddmmyy"],[],[]])", "PV0004 key=PV0004 detail=No valid backup found"},
        {"", "PV0004 key=PV0004 detail=No valid backup found"},
        {"{} x", "PV0004 key=PV0004 detail=No valid backup found"},
        {R"({"display_formats":["ddmmyy","yymmdd"]})", "PC0001 key=PC0001.invalidDisplayFormat"},
    };
    EXPECT_EQ(load_catalog(), "none");
    for (const auto& [text, outcome] : cases) {
        write_file(catalog, text);
        EXPECT_EQ(load_catalog(), outcome) << text;
        // A load never repairs or rewrites the file, whatever its outcome.
        EXPECT_EQ(read_file(catalog), text);
    }
}

// Bytes that are not UTF-8 (loose or inside a text) make either file unreadable: PV0005 with no
// backup folder, and PV0005 too with a valid backup beside it, which would otherwise be taken
// silently and the newer file lost at the next save. The file stays as it is.
TEST_F(CatalogFiles, BytesThatAreNotUtf8MakeEitherFileUnreadable) {
    const std::string unreadable = "PV0005 key=PV0005 detail=stream did not contain valid UTF-8";
    struct Case {
        const char* what;
        fs::path file;
        std::string text;
    };
    // The byte 0xff occurs nowhere in valid UTF-8. It is tried between the JSON values and inside
    // a string, since a parser could notice the one and pass over the other.
    const std::vector<Case> cases = {
        {"catalogue, loose", catalog, "{\"contracts\":[\xff]}"},
        {"catalogue, in a text", catalog, "{\"contracts\":[{\"id\":\"\xff\",\"mappings\":[]}]}"},
        {"contract sources, loose", sources, "{\"records\":[\xff]}"},
        {"contract sources, in a text", sources,
         R"({"records":[["cqg","c1","CME","ES","202503","ES)"
         "\xff"
         R"("]]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left a backup here, and the first load has to run without one.
        fs::remove_all(dir / "config/alice/backup");
        write_file(c.file, c.text);
        const auto load = [&] { return c.file == catalog ? load_catalog() : load_rows(); };
        EXPECT_EQ(load(), unreadable);
        // "{}" is valid for both files, so if the backup were used the load would succeed with
        // nothing in it instead of failing again.
        write_file(dir / "config/alice/backup" / ("2026-01-01_" + c.file.filename().string()),
                   "{}");
        EXPECT_EQ(load(), unreadable);
        EXPECT_EQ(read_file(c.file), c.text);
        fs::remove(c.file);
    }
}

TEST_F(CatalogFiles, ADamagedCatalogueFallsBackToItsNewestReadableBackupAndStaysInPlace) {
    // The older backup holds one product and the newer one two, so the count in the result tells
    // which of them was read.
    const fs::path older = dir / "config/alice/backup/2026-01-01_halvo_contracts.json";
    const fs::path newer = dir / "config/alice/backup/2026-02-01_halvo_contracts.json";
    write_file(older, R"({"products":[["X\\A","future",[]]]})");
    write_file(newer, R"({"products":[["X\\A","future",[]],["X\\B","forward",[]]]})");
    // The ages agree with the dates in the names, so February is the newer one by either measure.
    age_file(older, std::chrono::hours(48));
    age_file(newer, std::chrono::hours(24));
    write_file(catalog, R"({"products":[)");
    EXPECT_EQ(load_catalog(), "2 products 0 contracts default formats");
    EXPECT_EQ(read_file(catalog), R"({"products":[)");
    // A mutation works from the backup and replaces the damaged file.
    auto applied = apply_product_mutation(
        catalog, {}, md::HalvoProductCreate{{"X\\C", md::HalvoProductKind::future, {}}});
    ASSERT_TRUE(applied) << error_summary(applied.error());
    // Two products from the backup plus the new one make three; starting from an empty catalogue
    // would have left one. The load now reads the main file again.
    EXPECT_EQ(load_catalog(), "3 products 0 contracts default formats");
}

TEST_F(CatalogFiles, EachFormOfTheContractSourceFileLoadsOrFailsAsItShould) {
    // Here unknown members are ignored, both beside "records" and, nested values included, within
    // a row. In the array form the first element must be the list of rows, so a row directly
    // inside the outer array fails, as does a second element. A row without its native_code fails
    // too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"records":[],"note":"x"})", "0 rows"},
        {"[]", "0 rows"},
        {"{}", "0 rows"},
        {"[[" + kCatalogFileRow + "]]", "1 rows"},
        {R"({"records":[["cqg","c1","CME","ES","202503","ESH5"]]})", "1 rows"},
        {R"({"records":[{"seventh":[1,{"a":null}],)" + kCatalogFileRow.substr(1) + "]}", "1 rows"},
        {"[" + kCatalogFileRow + "]", "PV0004 key=PV0004 detail=No valid backup found"},
        {R"({"records":[{"adapter_type":"cqg","adapter_instance_id":"c1",)"
         R"("adapter_exchange_name":"CME","product_name":"ES","term":"202503"}]})",
         "PV0004 key=PV0004 detail=No valid backup found"},
        {"[[],[]]", "PV0004 key=PV0004 detail=No valid backup found"},
    };
    EXPECT_EQ(load_rows(), "0 rows");
    for (const auto& [text, outcome] : cases) {
        write_file(sources, text);
        EXPECT_EQ(load_rows(), outcome) << text;
    }
}

// Reads `count` progress bytes within the deadline.
bool await_catalog_merges(int fd, int count) {
    // Set once for the whole wait, so bytes that trickle in slowly cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[64];
    while (count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        // A timeout and an interrupted poll both return to the top, where the deadline decides
        // whether to go on.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        // Never asks for more than is still due, so the count ends at exactly zero: 100 is read as
        // at most 64 and then the remainder. Later bytes stay in the pipe.
        const ssize_t n = ::read(fd, buffer, std::min<std::size_t>(sizeof buffer, count));
        // Zero means that the writing end is closed, so the child has ended and no more bytes can
        // come.
        if (n <= 0) return false;
        count -= static_cast<int>(n);
    }
    return true;
}

// The file holds rows 0 .. n-1 for some n: the rows of one whole merge.
void expect_catalog_merge_prefix(const std::vector<md::ContractSourceRecord>& rows) {
    // The number of rows found is taken as n and the list is rebuilt from it. A gap shows up as a
    // difference: rows 0, 1, 3 are compared with 0, 1, 2. The sort is needed because a merge
    // stores its rows sorted, not in order of arrival.
    std::vector<md::ContractSourceRecord> want;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) want.push_back(catalog_file_row(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows, want);
}

TEST_F(CatalogFiles, AMergeKilledAnywhereLeavesTheOldOrTheNewRows) {
    // The fixed seed repeats the same merge counts and delays in each run; where exactly the kill
    // lands still depends on scheduling.
    std::mt19937 random(20261229);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder folder;
        const AppPaths user(folder / "config", folder / "data", {});
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit or the kill alone, so it never runs its copies of the
        // parent's destructors or the test framework's exit work.
        if (child == 0) {
            ::close(progress[0]);
            // More merges than the 190 the parent may wait for, so the child normally still has
            // work left when it is killed.
            for (int i = 0; i < 200; ++i) {
                if (!merge_contract_sources(user, "u", {catalog_file_row(i)})) ::_exit(3);
                const char tick = 1;
                // Written after the merge has returned, so n bytes received stand for at least n
                // finished merges.
                if (::write(progress[1], &tick, 1) != 1) ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(progress[1]);
        const int merges = std::uniform_int_distribution<int>(1, 190)(random);
        // The parent has closed its own copy of the writing end, so a child that stops early ends
        // this wait at once instead of at the deadline.
        ASSERT_TRUE(await_catalog_merges(progress[0], merges));
        ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 2000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can write no more, so the file read below is final.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(progress[0]);

        auto rows = load_contract_source_rows(folder / "config/u/contract_sources.json");
        ASSERT_TRUE(rows) << error_summary(rows.error());
        // A lower bound, because the child goes on merging until the signal arrives: after waiting
        // for 40 merges, 43 rows are as good as 40. Fewer would mean that a finished merge was
        // lost.
        EXPECT_GE(rows->size(), static_cast<std::size_t>(merges));
        expect_catalog_merge_prefix(*rows);
    }
}

TEST_F(CatalogFiles, ALoadDuringMergesAlwaysReadsAWholeFile) {
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i)
            if (!merge_contract_sources(paths, "alice", {catalog_file_row(i)})) break;
        // Also reached when a merge fails, so the reading loop still ends; the failure then shows
        // in the final count of 1000.
        done = true;
    });
    std::size_t loads = 0;
    std::size_t last = 0;
    while (!done) {
        auto rows = load_contract_source_rows(sources);
        ASSERT_TRUE(rows) << error_summary(rows.error());
        // Merges only add rows, so a smaller count than the last load's would mean that an older
        // state or a partial file was read. The first loads may find no file yet and count 0.
        EXPECT_GE(rows->size(), last);
        last = rows->size();
        ++loads;
    }
    writer.join();
    auto rows = load_contract_source_rows(sources);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1000U);
    expect_catalog_merge_prefix(*rows);
    // Without at least one load during the merges, the test would have shown nothing about the two
    // running together.
    EXPECT_GT(loads, 0U);
}

}  // namespace
