// A page of the real front end in headless Chromium saves files through its file service (bundled
// from its sources, page_file_saver_entry.ts) and the back end's `save_file` (the command frame in
// the test process, paged_windows.hpp), into a folder of the test's own: a file of one message
// and files of several pieces, one of them larger than a single message of the page's channel may
// be, land whole; the largest a window may send is saved and one byte more is refused with a text
// that says why; and whatever befell a save or a message too large for the channel, the window's
// next command is answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "paged_windows.hpp"

using namespace ozmira_desktop_test;
namespace fs = std::filesystem;

namespace {

// The bytes of a body the page's bridge sends in one piece, at most.
constexpr std::size_t kPiece = std::size_t{2} * 1024 * 1024;
// What one message of the headless shell's page channel may be.
constexpr std::size_t kMessageMax = std::size_t{64} * 1024 * 1024;

// The bytes of a saved file of `size`, as the page makes them: no run of them repeats at a piece's
// length, so a piece lost, doubled or swapped shows.
std::string file_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 11)) & 255);
    return bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ozmira_shared::Result<std::string, std::string> file_service_bundle() {
    return bundle_page_script(
        std::string(OZMIRA_DESKTOP_TESTS_DIR) + "/program/page_file_saver_entry.ts",
        OZMIRA_FRONT_END_SOURCE_DIR);
}

// A page function that saves a file of `size` named `name` through the page's file service:
// "saved <path>" or "refused <what the save was refused with>".
std::string save_of(const std::string& bundle, const std::string& name, std::size_t size) {
    return "async (shell) => {\n" + bundle + R"(
        const size = )" +
           std::to_string(size) +
           R"(
        const bytes = new Uint8Array(size)
        for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >>> 11)) & 255
        const blob = new Blob([bytes])
        const saved = await window.__files.FileService.save(')" +
           name + R"(', blob).then(
            (path) => 'saved ' + path,
            (failure) => 'refused ' + (typeof failure === 'string' ? failure : JSON.stringify(failure)))
        return { saved }
    })";
}

// A command of the window's own, answered by the back end: "answered", or what refused it.
std::string next_command(const std::string& label) {
    return R"(async (shell) => ({
        next: await shell.invoke('get_current_window_shell_state', { req: { windowLabel: ')" +
           label +
           R"(' } }).then(() => 'answered', (failure) => 'refused ' + JSON.stringify(failure)),
    }))";
}

struct SaverPages {
    explicit SaverPages(std::optional<sh::PageCommandLimits> limits = std::nullopt)
        : pages({"saver"}, [&] {
              PagedWindows::Options options;
              options.save_folder = folder.path();
              options.page_command_limits = limits;
              return options;
          }()) {}
    TempDir folder;
    PagedWindows pages;
};

}  // namespace

TEST(FileSavePages, FilesOfOnePieceAndOfManyAreSavedWholeAndTheWindowsNextCommandIsAnswered) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    auto bundle = file_service_bundle();
    ASSERT_TRUE(bundle) << bundle.error();
    SaverPages saver;
    ASSERT_EQ(saver.pages.failure(), "");

    struct Case {
        const char* name;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"just under a piece", kPiece - 1},
        {"a piece", kPiece},
        {"just over a piece", kPiece + 1},
        // Its base64 alone is a third larger than one message may be.
        {"more than one message of the channel", kMessageMax + 1},
    };
    int saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "saved-" + std::to_string(++saves) + ".bin";
        auto saved = saver.pages.in_page("saver", save_of(*bundle, name, c.size));
        ASSERT_TRUE(saved) << saved.error();
        const fs::path place = saver.folder.path() / name;
        ASSERT_EQ(saved->at("saved"), "saved " + place.string());
        const std::string written = read_file(place);
        ASSERT_EQ(written.size(), c.size);
        EXPECT_TRUE(written == file_bytes(c.size)) << "the saved bytes differ from the page's";
        fs::remove(place);

        auto next = saver.pages.in_page("saver", next_command("saver"));
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->at("next"), "answered");
    }
}

TEST(FileSavePages, TheLargestFileAWindowMaySendIsSavedAndOneByteMoreIsRefusedWithItsText) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    auto bundle = file_service_bundle();
    ASSERT_TRUE(bundle) << bundle.error();
    sh::PageCommandLimits limits;
    limits.body_bytes = 2 * kPiece + 5;
    SaverPages saver(limits);
    ASSERT_EQ(saver.pages.failure(), "");

    const std::size_t largest = limits.body_bytes;
    struct Case {
        const char* name;
        std::size_t size;
        bool saved;
    };
    // The refused file holds nothing back: the largest is saved again after it.
    const std::vector<Case> cases = {
        {"the largest", largest, true},
        {"one byte more", largest + 1, false},
        {"the largest after the refusal", largest, true},
    };
    int saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "saved-" + std::to_string(++saves) + ".bin";
        auto saved = saver.pages.in_page("saver", save_of(*bundle, name, c.size));
        ASSERT_TRUE(saved) << saved.error();
        const fs::path place = saver.folder.path() / name;
        if (c.saved) {
            ASSERT_EQ(saved->at("saved"), "saved " + place.string());
            EXPECT_TRUE(read_file(place) == file_bytes(c.size)) << "the saved bytes differ";
            fs::remove(place);
        } else {
            EXPECT_EQ(saved->at("saved"), "refused " + sh::body_too_large_text(c.size, limits));
            EXPECT_FALSE(fs::exists(place));
        }
        auto next = saver.pages.in_page("saver", next_command("saver"));
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->at("next"), "answered");
    }
}

// A message no page's bridge sends (JSON arguments larger than one message may be) ends the
// page's connection, and with it the commands waiting on it; the bridge connects again and the
// window's next command is answered.
TEST(FileSavePages, AMessageTooLargeForTheChannelFailsItsCommandAndTheWindowsNextOneIsAnswered) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    SaverPages saver;
    ASSERT_EQ(saver.pages.failure(), "");
    auto sent = saver.pages.in_page("saver", R"(async (shell) => ({
        large: await shell.invoke('get_current_window_shell_state',
            { req: { windowLabel: 'x'.repeat()" + std::to_string(kMessageMax + 1) +
                                                 R"() } }).then(
            () => 'answered', (failure) => 'refused ' + failure.errorMsg),
    }))");
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->at("large"), "refused the back end closed the connection");
    auto next = saver.pages.in_page("saver", next_command("saver"));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->at("next"), "answered");
}
