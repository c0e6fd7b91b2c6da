// The WebKit shell is a module the program loads only when that shell is chosen: the headless
// program maps no toolkit library at all, and a module that is missing or is not the program's
// stops a program told to use WebKit with a clear message, or leaves it headless when only the
// display chose WebKit.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "program_runner.hpp"

namespace fs = std::filesystem;
using namespace ozmira_desktop_test;

namespace {

// The display toolkit's libraries and the module that brings them.
constexpr std::string_view kToolkitLibraries[] = {"libwebkit2gtk", "libjavascriptcoregtk",
                                                  "libgtk-3",      "libgdk-3",
                                                  "libgst",        "ozmira_desktop_webkit"};

// The files a process has mapped, one per line as /proc/<pid>/maps names them.
std::vector<std::string> mapped_files(std::uint32_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

std::string toolkit_files_among(const std::vector<std::string>& files) {
    std::string found;
    for (const auto& file : files) {
        for (auto library : kToolkitLibraries) {
            if (file.find(library) != std::string::npos) found += file + "\n";
        }
    }
    return found;
}

// The program in a folder of its own with its packaged files beside it, so that a test decides
// what lies where its WebKit module belongs.
struct ProgramFolder {
    TempDir dir;

    fs::path program() const { return dir.path() / "ozmira_halvo"; }
    fs::path module() const { return dir.path() / "ozmira_desktop_webkit.so"; }

    bool place_program() {
        const fs::path built = halvo_program();
        std::error_code ec;
        fs::create_hard_link(built, program(), ec);
        if (ec) {
            ec.clear();
            fs::copy_file(built, program(), ec);
        }
        for (const char* packaged : {"config", "dist"}) {
            if (!ec)
                fs::create_directory_symlink(built.parent_path() / packaged, dir.path() / packaged,
                                             ec);
        }
        return !ec;
    }
};

enum class ModuleStandIn { Missing, NotALibrary, NoEntry, OtherBuild };

struct ModuleCase {
    const char* name;
    ModuleStandIn stand_in;
    // What the program says of it, after "cannot be loaded: ".
    const char* why;
};

constexpr ModuleCase kModuleCases[] = {
    {"missing", ModuleStandIn::Missing, "it is missing"},
    {"not a library", ModuleStandIn::NotALibrary, ""},
    {"a library without the entry", ModuleStandIn::NoEntry,
     "it is not a shell module of this program"},
    {"a module of another build", ModuleStandIn::OtherBuild,
     "it was built for another build of the program (0.0.0+another-build, this program is "},
};

bool place_stand_in(const ProgramFolder& folder, ModuleStandIn stand_in) {
    std::error_code ec;
    switch (stand_in) {
        case ModuleStandIn::Missing:
            return true;
        case ModuleStandIn::NotALibrary:
            std::ofstream(folder.module()) << "not a shared library\n";
            return fs::exists(folder.module());
        case ModuleStandIn::NoEntry:
            return fs::copy_file(OZMIRA_NOT_A_SHELL_MODULE, folder.module(), ec);
        case ModuleStandIn::OtherBuild:
            return fs::copy_file(OZMIRA_OTHER_BUILD_SHELL_MODULE, folder.module(), ec);
    }
    return false;
}

}  // namespace

TEST(ShellModule, TheHeadlessProgramMapsNoToolkitLibrary) {
    // Named, and chosen for want of a display.
    const std::vector<std::vector<std::pair<std::string, std::string>>> choices = {
        {{"OZMIRA_SHELL", "headless"}, {"DISPLAY", "none"}},
        {{"OZMIRA_SHELL", ""}, {"DISPLAY", ""}},
    };
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice[0].second.empty() ? "no display" : "named");
        ProgramRun run;
        ASSERT_TRUE(run.start(choice));
        ASSERT_TRUE(run.attach_url("login")) << run.process->out() << run.process->err();
        ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
        const auto files = mapped_files(run.process->pid());
        // The maps were read: the program's own image and its C++ library are among them.
        ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& file) {
            return file.find("libstdc++") != std::string::npos;
        }));
        EXPECT_EQ(toolkit_files_among(files), "");

        run.process->signal(SIGTERM);
        auto status = run.process->wait_exit(60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
    }
}

TEST(ShellModule, WebKitNamedStopsTheProgramWhenItsModuleCannotBeLoaded) {
    for (const auto& test_case : kModuleCases) {
        SCOPED_TRACE(test_case.name);
        ProgramFolder folder;
        ASSERT_TRUE(folder.place_program());
        ASSERT_TRUE(place_stand_in(folder, test_case.stand_in));

        ProgramRun run;
        run.program = folder.program().string();
        ASSERT_TRUE(run.start({{"OZMIRA_SHELL", "webkit"}, {"DISPLAY", "none"}}));
        auto status = run.process->wait_exit(60s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 101) << status->to_string();
        const std::string err = run.process->err();
        EXPECT_NE(err.find("❌ error while building webkit application: the shell module " +
                           folder.module().string() + " cannot be loaded: " + test_case.why),
                  std::string::npos)
            << err;
        EXPECT_EQ(count_of(err, "❌"), 1u) << err;
        EXPECT_EQ(run.process->out().find("[shell] headless window"), std::string::npos);
    }
}

TEST(ShellModule, WebKitChosenByTheDisplayFallsBackToHeadlessWhenItsModuleCannotBeLoaded) {
    for (const auto& test_case : {kModuleCases[0], kModuleCases[3]}) {
        SCOPED_TRACE(test_case.name);
        ProgramFolder folder;
        ASSERT_TRUE(folder.place_program());
        ASSERT_TRUE(place_stand_in(folder, test_case.stand_in));

        ProgramRun run;
        run.program = folder.program().string();
        ASSERT_TRUE(run.start({{"OZMIRA_SHELL", ""}, {"DISPLAY", "none"}}));
        ASSERT_TRUE(run.attach_url("login")) << run.process->out() << run.process->err();
        EXPECT_NE(run.process->out().find("[shell] the shell module " + folder.module().string() +
                                          " cannot be loaded: " + test_case.why),
                  std::string::npos)
            << run.process->out();
        EXPECT_NE(run.process->out().find("; running headless instead"), std::string::npos);

        run.process->signal(SIGTERM);
        auto status = run.process->wait_exit(60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
    }
}

TEST(ShellModule, TheModuleBindsToTheProgramAndOnlyThenMeetsTheMissingDisplay) {
    // The module beside the built program loads with every symbol bound, and its backend is what
    // reports that no display can be opened.
    ProgramRun run;
    ASSERT_TRUE(run.start({{"OZMIRA_SHELL", "webkit"}, {"DISPLAY", "none"}}));
    auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 101) << status->to_string();
    const std::string err = run.process->err();
    EXPECT_NE(err.find("❌ error while building webkit application: cannot open the display"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("cannot be loaded"), std::string::npos) << err;
}
