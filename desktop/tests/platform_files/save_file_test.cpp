// `save_file` through the command frame on the headless shell, whose stand-in for the save dialog
// answers the place the test sets: a request or name the file could not be saved under is refused
// before anything is asked, a cancel answers null, a save lands byte for byte at the chosen place
// (over an older file), and a place that cannot be written leaves what was there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../command_frame/command_harness.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/app_folders.hpp"
#include "services/files_services/file_service.hpp"
#include "workbook_archives.hpp"

namespace ozmira_halvo::command_frame_test {
namespace {

namespace fs = std::filesystem;
namespace sh = platform::shell;

// The dialog's stand-in: records each question and answers `place`.
struct SaveDialogScript {
    // Held by the dialog's callback and by the test body whenever they touch the two fields below.
    std::mutex mutex;
    // Empty means that the user cancelled. The value stays until a test changes it, so several
    // saves in a row get the same answer.
    std::optional<fs::path> place;
    std::vector<sh::SavePlaceRequest> asked;
};

// The callback holds its own shared_ptr to the script, so the script lives as long as the backend
// can still call it, and the test reads through the same object what was asked.
std::unique_ptr<sh::ShellBackend> headless_with(const std::shared_ptr<SaveDialogScript>& script) {
    platform::headless::HeadlessOptions options;
    options.announce = [](const std::string&, const std::string&) {};
    options.save_place = [script](const std::string&, const sh::SavePlaceRequest& request) {
        std::lock_guard lock(script->mutex);
        script->asked.push_back(request);
        // The copy to return is made before the lock is released, so a test that sets `place`
        // cannot interfere with it.
        return script->place;
    };
    auto backend = platform::headless::make_headless_backend(std::move(options));
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(backend);
    return backend ? std::move(*backend) : nullptr;
}

// A request without `body` stands for a call that carries JSON arguments instead of raw bytes. The
// window label must be that of the window built in SetUp or in the test.
sh::InvokeRequest save_request(std::optional<std::string> body,
                               std::vector<std::pair<std::string, std::string>> headers) {
    sh::InvokeRequest request;
    request.window_label = "main";
    request.command = "save_file";
    request.raw_body = std::move(body);
    request.headers = std::move(headers);
    return request;
}

// Binary mode keeps line ends and zero bytes as they are. A missing file and an empty one both
// read as "".
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SaveFileCommand : public ::testing::Test {
protected:
    void SetUp() override {
        sh::WindowSpec window;
        window.label = "main";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its window.
        ASSERT_TRUE(harness.shell().build_window(window));
    }

    std::shared_ptr<SaveDialogScript> script = std::make_shared<SaveDialogScript>();
    // Members are initialized in the order they are declared: `script` has to stand above
    // `harness`, whose initializer passes it on.
    CommandHarness harness{headless_with(script)};
    ozmira_shared::testing::TempFolder folder;
};

TEST_F(SaveFileCommand, ARequestOrNameNoFileCanHaveIsRefusedBeforeTheDialog) {
    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // The header carries the name percent-encoded, and what counts is the decoded text:
    // "..%2Fa.json" is "../a.json", and "%20a.json" starts with a space. A device name is refused
    // whatever its extension or case, as "con.txt" and "Lpt5.csv" show.
    const Case cases[] = {
        {"JSON arguments instead of a body", std::nullopt, {{"x-file-name", "a.json"}}},
        {"no name", "{}", {}},
        {"a name with a line break", "{}", {{"x-file-name", "a\n.json"}}},
        {"a name that is not UTF-8 once decoded", "{}", {{"x-file-name", "%FF.json"}}},
        {"a format in capitals", "{}", {{"x-file-name", "a.xlsx"}, {"x-file-format", "XLSX"}}},
        {"an empty format", "{}", {{"x-file-name", "a.csv"}, {"x-file-format", ""}}},
        {"an empty name", "{}", {{"x-file-name", ""}}},
        {"a padded name", "{}", {{"x-file-name", "%20a.json"}}},
        {"a name padded with a no-break space", "{}", {{"x-file-name", "a.json%C2%A0"}}},
        {"a name ending in a dot", "{}", {{"x-file-name", "a.json."}}},
        {"a slash", "{}", {{"x-file-name", "..%2Fa.json"}}},
        {"a backslash", "{}", {{"x-file-name", "a%5Cb.json"}}},
        {"a colon", "{}", {{"x-file-name", "c:a.json"}}},
        {"a control character", "{}", {{"x-file-name", "a%01.json"}}},
        {"a C1 control character", "{}", {{"x-file-name", "a%C2%85b.json"}}},
        {"a reserved device name", "{}", {{"x-file-name", "con.txt"}}},
        {"a reserved device name in mixed case", "{}", {{"x-file-name", "Lpt5.csv"}}},
        {"an extension with a hyphen", "{}", {{"x-file-name", "a.js-on"}}},
        {"an extension with a letter beyond ASCII", "{}", {{"x-file-name", "a.j%C3%A9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = harness.call(save_request(c.body, c.headers));
        EXPECT_FALSE(answer.ok) << answer;
        // The code is looked for as well, since a call that failed for some other reason would
        // also have `ok` false.
        EXPECT_NE(answer.json.find("FL0001"), std::string::npos) << answer;
    }
    std::lock_guard lock(script->mutex);
    // Checked once after the loop: the list collects the questions of all cases, so a single
    // dialog in any of them would show here.
    EXPECT_TRUE(script->asked.empty()) << "no dialog for a refused request";
}

TEST(SaveFileName, TheNamesAFileMayHaveAndTheirExtension) {
    struct Case {
        const char* name;
        const char* extension;
    };
    // The accepted neighbours of the refused names. A device name counts only as the whole stem,
    // so "CONSOLE", "COM0", "LPT10" and the extension in "report.con" pass. A leading dot starts a
    // name, not an extension, so ".profile" has none, and the extension keeps its case.
    const Case cases[] = {
        {"halvo-strategies.json", "json"},
        {"report", ""},
        {".profile", ""},
        {"report.con", "con"},
        {"COM0.csv", "csv"},
        {"LPT10.csv", "csv"},
        {"CONSOLE.csv", "csv"},
        {"report.XLSX", "XLSX"},
        {"a+b.txt", "txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto extension = services::files_services::validate_save_file_name(c.name);
        ASSERT_TRUE(extension);
        EXPECT_EQ(*extension, c.extension);
    }
}

TEST_F(SaveFileCommand, ACancelAnswersNullAndWritesNothing) {
    const auto answer =
        harness.call(save_request("[1]", {{"x-file-name", "halvo-strategies.json"}}));
    EXPECT_TRUE(answer.ok) << answer;
    // A cancel is a successful call with a null result, so the caller can tell it from a failed
    // save.
    EXPECT_EQ(answer.json, R"({"result":null})");
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(SaveFileCommand, TheBytesLandWholeAtTheChosenPlace) {
    const auto target = folder.path() / "chosen name.json";
    {
        // The older text is longer than the new bytes, so a write over it without truncation would
        // leave its tail behind. The block closes the stream before the command runs.
        std::ofstream older(target, std::ios::binary);
        older << "an older file, longer than the new one";
    }
    {
        // The lock ends with this block. The dialog's callback takes the same mutex, which is not
        // recursive, so holding it during the call below would block the save.
        std::lock_guard lock(script->mutex);
        script->place = target;
    }
    // The length is given because the text holds a zero byte: built from the plain literal, the
    // string would end after the closing brace, at 18 bytes. The mixed line ends would show a
    // text-mode conversion.
    const std::string bytes = std::string("{\n  \"kind\": \"x\"\r\n}\0tail", 22);
    // The capitals in "X-File-Name" check that the header is found in any case, and "%2D" that the
    // name is decoded: the dialog must be offered "halvo-strategies.json".
    const auto answer = harness.call(save_request(
        bytes, {{"X-File-Name", "halvo%2Dstrategies.json"}, {"x-file-format", "raw"}}));
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.json, R"({"result":)" + json_string(target.string()) + "}");
    EXPECT_EQ(file_text(target), bytes);
    // The one entry is the target itself, so a temporary file left in the folder would make the
    // count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << "no temporary file stays beside it";
    std::lock_guard lock(script->mutex);
    ASSERT_EQ(script->asked.size(), 1u);
    EXPECT_EQ(script->asked[0].suggested_name, "halvo-strategies.json");
    // The extension reaches the dialog without its dot.
    EXPECT_EQ(script->asked[0].extension, "json");
}

TEST_F(SaveFileCommand, APlaceThatCannotBeWrittenLeavesWhatWasThere) {
    // A folder stands where the file would go: the rename over it fails.
    const auto target = folder.path() / "taken";
    // A rename cannot put a regular file over a directory, so the save fails at its last step,
    // after the new bytes were written elsewhere.
    fs::create_directory(target);
    {
        std::ofstream inside(target / "kept.txt");
        inside << "kept";
    }
    {
        std::lock_guard lock(script->mutex);
        script->place = target;
    }
    const auto answer = harness.call(save_request("new", {{"x-file-name", "a.json"}}));
    EXPECT_FALSE(answer.ok) << answer;
    EXPECT_NE(answer.json.find("FL0001"), std::string::npos) << answer;
    EXPECT_EQ(file_text(target / "kept.txt"), "kept");
    // Only "taken" may be left. The count does not look inside it, which is why the kept file is
    // read separately above.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << "the temporary file is removed";
}

// A workbook through the command is saved with its stored parts compressed; the same bytes sent as
// raw are written as they came.
TEST_F(SaveFileCommand, AWorkbookIsSavedWithItsPartsCompressed) {
    namespace wb = workbook_test_support;
    // Twenty thousand equal characters shrink to a tiny fraction, which leaves the size check
    // below a wide margin.
    const std::string sheet(20'000, 'x');
    const std::string payload = wb::make_archive(
        folder.path(), {{"[Content_Types].xml", "<Types/>"}, {"xl/worksheets/sheet1.xml", sheet}});
    const auto target = folder.path() / "export.xlsx";
    {
        std::lock_guard lock(script->mutex);
        script->place = target;
    }
    const auto answer = harness.call(
        save_request(payload, {{"x-file-name", "export.xlsx"}, {"x-file-format", "xlsx"}}));
    ASSERT_TRUE(answer.ok) << answer;
    const auto entries = wb::read_archive(target);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        // Each part is checked, the small one too: a very short text may not get smaller, but it
        // still has to be marked as deflated.
        EXPECT_EQ(entry.info.compression_method, static_cast<uLong>(Z_DEFLATED)) << entry.name;
    }
    EXPECT_EQ(entries[1].content, sheet);
    // The payload holds the sheet uncompressed and so has more than 20,000 bytes; the saved file
    // must stay below a tenth of that, a little over 2,000.
    EXPECT_LT(fs::file_size(target), payload.size() / 10);
    {
        std::lock_guard lock(script->mutex);
        ASSERT_EQ(script->asked.size(), 1u);
        EXPECT_EQ(script->asked[0].extension, "xlsx");
    }

    // No format header this time, and the name still ends in ".xlsx": the format header decides
    // about compression, not the extension. `place` is unchanged, so the compressed file is
    // overwritten.
    const auto raw = harness.call(save_request(payload, {{"x-file-name", "export.xlsx"}}));
    ASSERT_TRUE(raw.ok) << raw;
    EXPECT_EQ(file_text(target), payload);
}

// A replaced file keeps its mode; one the user marked read-only is not replaced; a new one is
// private to the user.
TEST_F(SaveFileCommand, AReplacedFileKeepsItsModeAndAReadOnlyOneStays) {
    struct Case {
        const char* name;
        // None means that no file stands at the target before the save.
        std::optional<fs::perms> existing;
        bool saved;
        fs::perms after;
    };
    using p = fs::perms;
    // A rename needs write access to the folder, not to the file it replaces, so the 0444 file
    // would be replaced if its mode were not looked at first. The 0640 row differs from the 0600
    // of a new file, so a mode that is not carried over shows.
    const Case cases[] = {
        {"new", std::nullopt, true, p::owner_read | p::owner_write},
        {"0640", p::owner_read | p::owner_write | p::group_read, true,
         p::owner_read | p::owner_write | p::group_read},
        {"read-only 0444", p::owner_read | p::group_read | p::others_read, false,
         p::owner_read | p::group_read | p::others_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a target of its own, so no mode or text carries over. The ".csv" is
        // already there, so no extension is added to the chosen name.
        const auto target = folder.path() / (std::string(c.name) + ".csv");
        if (c.existing) {
            std::ofstream(target, std::ios::binary) << "older";
            // Set explicitly after the file is written and closed, so the starting mode does not
            // depend on the umask and 0444 does not hinder the write.
            fs::permissions(target, *c.existing);
        }
        {
            std::lock_guard lock(script->mutex);
            script->place = target;
        }
        const auto answer = harness.call(save_request("new", {{"x-file-name", "a.csv"}}));
        EXPECT_EQ(answer.ok, c.saved) << answer;
        if (!c.saved) {
            EXPECT_NE(answer.json.find("FL0001"), std::string::npos) << answer;
        }
        EXPECT_EQ(file_text(target), c.saved ? "new" : "older");
        EXPECT_EQ(fs::status(target).permissions(), c.after);
    }
    // Looks once over what all three cases left, so a temporary file from the refused save would
    // be found as well.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

// GTK's dialog keeps a name typed without extension as it is: the filter's is added, unless a file
// by either name exists (the dialog asked about the one it showed only).
TEST_F(SaveFileCommand, ANameTypedWithoutExtensionGetsTheFiltersUnlessThatFileExists) {
    {
        std::lock_guard lock(script->mutex);
        // The dialog answers a name without extension; the one to add comes from the suggested
        // "orders.csv", so the save goes to "export.csv" and the command must report that path.
        script->place = folder.path() / "export";
    }
    auto answer = harness.call(save_request("a,b\n", {{"x-file-name", "orders.csv"}}));
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.json,
              R"({"result":)" + json_string((folder.path() / "export.csv").string()) + "}");
    EXPECT_EQ(file_text(folder.path() / "export.csv"), "a,b\n");
    EXPECT_FALSE(fs::exists(folder.path() / "export"));

    // Now export.csv exists; the user confirmed "export" only.
    answer = harness.call(save_request("second", {{"x-file-name", "orders.csv"}}));
    ASSERT_TRUE(answer.ok) << answer;
    // Adding ".csv" would now hit a file the user was not asked about, so the name is used as
    // typed and "export.csv" keeps its first text.
    EXPECT_EQ(file_text(folder.path() / "export"), "second");
    EXPECT_EQ(file_text(folder.path() / "export.csv"), "a,b\n");

    // An existing "data" the user chose to replace is replaced, not "data.csv" made beside it.
    std::ofstream(folder.path() / "data") << "older";
    {
        std::lock_guard lock(script->mutex);
        script->place = folder.path() / "data";
    }
    // Here the typed name itself exists, and the dialog has asked about it, so no extension is
    // added and "data" gets the new text.
    answer = harness.call(save_request("third", {{"x-file-name", "orders.csv"}}));
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(file_text(folder.path() / "data"), "third");
    EXPECT_FALSE(fs::exists(folder.path() / "data.csv"));
}

// The headless shell's own save place, as a person running the program without a display has
// it: each save lands in the downloads folder (made when missing, private to the user) under its
// suggested name, or beside a file of that name, or one handed out before, under the first free
// "name (n).ext"; nothing there is replaced.
TEST(HeadlessSavePlace, EachSaveLandsInTheFolderUnderAFreeName) {
    ozmira_shared::testing::TempFolder home;
    // Not created here, so the first save has to make the folder, and its mode at the end is the
    // one the save gave it.
    const auto downloads = home.path() / "Downloads";
    platform::headless::HeadlessOptions options;
    options.announce = [](const std::string&, const std::string&) {};
    options.save_place = platform::headless::save_in_folder(downloads);
    auto backend = platform::headless::make_headless_backend(std::move(options));
    ASSERT_TRUE(backend);
    CommandHarness harness{std::move(*backend)};
    sh::WindowSpec window;
    window.label = "main";
    ASSERT_TRUE(harness.shell().build_window(window));

    struct Case {
        const char* suggested;
        const char* body;
        const char* saved_as;
    };
    // The order matters, as each row meets the files of the rows before it. The number goes before
    // the last extension, so the second "data.tar.gz" becomes "data.tar (1).gz"; ".profile" has no
    // extension and gets it at the end.
    const Case cases[] = {
        {"export.csv", "first", "export.csv"},          {"export.csv", "second", "export (1).csv"},
        {"export.csv", "third", "export (2).csv"},      {"data.tar.gz", "gz", "data.tar.gz"},
        {"data.tar.gz", "gz again", "data.tar (1).gz"}, {".profile", "dot", ".profile"},
        {".profile", "dot again", ".profile (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = harness.call(save_request(c.body, {{"x-file-name", c.suggested}}));
        ASSERT_TRUE(answer.ok) << answer;
        EXPECT_EQ(answer.json,
                  R"({"result":)" + json_string((downloads / c.saved_as).string()) + "}");
        EXPECT_EQ(file_text(downloads / c.saved_as), c.body);
    }
    // Read again after the loop, since the check inside it came before the later saves of the same
    // name.
    EXPECT_EQ(file_text(downloads / "export.csv"), "first");
    // owner_all is mode 0700: neither the group nor others can list or enter the folder.
    EXPECT_EQ(fs::status(downloads).permissions(), fs::perms::owner_all);
}

// A headless shell made without a place of its own saves where the user's environment names the
// downloads folder, as the program runs it.
TEST(HeadlessSavePlace, WithoutAPlaceGivenItIsTheUsersDownloadsFolder) {
    ozmira_shared::testing::TempFolder home;
    // Copies of the real values, taken before the variables are changed, because the environment
    // is shared by the whole process.
    const std::optional<std::string> previous_home = sh::process_environment("HOME");
    const std::optional<std::string> previous_config = sh::process_environment("XDG_CONFIG_HOME");
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    platform::headless::HeadlessOptions options;
    options.announce = [](const std::string&, const std::string&) {};
    // No `save_place` is set, so the backend has to find the folder itself. XDG_CONFIG_HOME is
    // unset at this point, so a folder list of the user running the tests cannot redirect the
    // save.
    auto backend = platform::headless::make_headless_backend(std::move(options));
    // Restored as soon as the backend exists and before an assertion can return. The save below
    // therefore runs with the old environment and still has to land in the temporary home, so the
    // folder must be settled when the backend is made.
    if (previous_home) ::setenv("HOME", previous_home->c_str(), 1);
    if (previous_config) ::setenv("XDG_CONFIG_HOME", previous_config->c_str(), 1);
    ASSERT_TRUE(backend);
    CommandHarness harness{std::move(*backend)};
    sh::WindowSpec window;
    window.label = "main";
    ASSERT_TRUE(harness.shell().build_window(window));
    const auto answer = harness.call(save_request("a,b", {{"x-file-name", "export.csv"}}));
    ASSERT_TRUE(answer.ok) << answer;
    const auto saved = home.path() / "Downloads" / "export.csv";
    EXPECT_EQ(answer.json, R"({"result":)" + json_string(saved.string()) + "}");
    EXPECT_EQ(file_text(saved), "a,b");
}

// The downloads folder the desktop names: the user's folder list (in XDG_CONFIG_HOME, else in
// HOME's .config), else HOME's Downloads; nothing without an absolute HOME.
TEST(DownloadsFolder, TheUsersFolderListElseDownloadsInHome) {
    ozmira_shared::testing::TempFolder folder;
    const fs::path home = folder.path() / "home";
    const fs::path config = folder.path() / "config";
    struct Case {
        const char* name;
        std::optional<std::string> list;  // the user-dirs.dirs text, none: no file
        bool in_config_home;              // the file is in XDG_CONFIG_HOME (else HOME/.config)
        std::optional<fs::path> expected;
    };
    // "$HOME" at the start of a value is replaced and a backslash escape is undone, so the folder
    // written as a \"b\" is a "b" on disk. The last valid line wins. A relative folder, a missing
    // closing quote, or a longer key such as XDG_DOWNLOAD_DIRS counts as no entry and leads to
    // Downloads in HOME.
    const Case cases[] = {
        {"no list", std::nullopt, false, home / "Downloads"},
        {"a folder under HOME",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/\xE4\xB8\x8B\xE8\xBD\xBD\"\n",
         false, home / "\xE4\xB8\x8B\xE8\xBD\xBD"},
        {"an absolute folder, in XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", true,
         fs::path("/srv/dl")},
        {"an escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"\n", false, home / "a \"b\""},
        {"HOME itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", false, home},
        {"the last of two", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n",
         false, home / "two"},
        {"a relative folder", "XDG_DOWNLOAD_DIR=\"dl\"\n", false, home / "Downloads"},
        {"no closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/dl\n", false, home / "Downloads"},
        {"another folder only", "XDG_DOWNLOAD_DIRS=\"$HOME/dl\"\n", false, home / "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are made anew for each case; otherwise a list from an earlier row would
        // still be found by a later one.
        fs::remove_all(home);
        fs::remove_all(config);
        fs::create_directories(home / ".config");
        fs::create_directories(config);
        if (c.list)
            std::ofstream(c.in_config_home ? config / "user-dirs.dirs"
                                           : home / ".config" / "user-dirs.dirs")
                << *c.list;
        // The lookup is passed in, so the cases run without touching the process environment.
        // XDG_CONFIG_HOME is answered only for the row that keeps its list there; for the others
        // it counts as unset and HOME's .config is used.
        const auto found = sh::resolve_downloads_folder([&](const char* name) {
            const std::string_view asked(name);
            if (asked == "HOME") return std::optional<std::string>(home.string());
            if (asked == "XDG_CONFIG_HOME" && c.in_config_home)
                return std::optional<std::string>(config.string());
            return std::optional<std::string>();
        });
        EXPECT_EQ(found, c.expected);
    }
    // The lookup gives the same text for every variable, so HOME is first empty and then relative.
    // Neither is absolute, so the answer is none, not a path that would depend on the current
    // folder.
    for (const char* relative : {"", "home"}) {
        EXPECT_EQ(sh::resolve_downloads_folder(
                      [&](const char*) { return std::optional<std::string>(relative); }),
                  std::nullopt)
            << relative;
    }
}

}  // namespace
}  // namespace ozmira_halvo::command_frame_test
