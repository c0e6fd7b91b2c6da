// What runs best in a child process: what a switch and the resets write to the log (the logging
// facility is installed once per process): the switch itself, each way a window's close can go
// (its panel state cleared or none found, a refused close, an accepted close of a window the
// program never registered), the reset of the active workspace opening its defaults, and a reset
// of every workspace whose backup cannot be removed; and a reset of every workspace whose new
// metadata cannot be written (the child's file size limit at zero), which puts the old folder back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "switch_desk.hpp"
#include "unremovable_folder.hpp"

namespace ozmira_desktop_test {
namespace {

// The child's exit codes for a step that did not go as the test needs.
enum Step : int { ok = 0, no_switch = 2, no_reset, no_unremovable, no_reset_all };

TEST(WorkspaceSwitchLog, TheSwitchEveryCloseOutcomeAndTheResetsSayWhatHappened) {
    ozmira_test::ChildOptions options;
    options.env = {
        {"NO_COLOR", "1"},
        {"RUST_LOG", "info,ozmira_halvo::services::general_services::panel_state_manager=debug"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            SwitchDesk desk;
            // A window the program never registered: its close is accepted, with no token.
            desk.open_window("bare");
            desk.store_workspace("Alpha", {stored_window("main"), stored_window("ladder")});
            // Alpha's panel state holds a panel of "orders", which Alpha does not restore.
            desk.store_window_state("Alpha", "orders");
            if (!desk.switch_to("Alpha")) return no_switch;
            // Entered again with a pop-up that disappears between the listing and its close: the
            // shell refuses the close.
            desk.open_stored("popup");
            desk.test.backend->before_next(
                "has_window", [&] { (void)desk.test.backend->destroy_window("popup"); });
            if (!desk.enter("Alpha")) return no_switch;
            if (!desk.reset("Alpha")) return no_reset;

            UnremovableFolder kept(desk.folder("Alpha") / "kept");
            if (!kept.ready()) return no_unremovable;
            const auto workspaces = desk.folder("Classic").parent_path();
            auto backup = workspaces;
            backup += ".reset_backup";
            const bool reset_all = static_cast<bool>(desk.reset_all());
            // The folder moved with the backup; it is made removable again where it is now.
            kept.release();
            UnremovableFolder moved(backup / "Alpha" / "kept");
            moved.release();
            std::filesystem::remove_all(backup);
            desk.test.runtime.shutdown();
            return reset_all ? ok : no_reset_all;
        },
        options);
    if (child.exit_code == no_unremovable) GTEST_SKIP() << "no folder here can be made unremovable";
    ASSERT_EQ(child.exit_code, ok) << child.out << child.err;
    const std::string log = child.out + child.err;

    EXPECT_EQ(ozmira_test::log_lines_with(log, "Switched to workspace"),
              std::vector<std::string>{"INFO [workspace] Switched to workspace 'Alpha'"})
        << log;
    // The shell lists its windows in no set order: each close outcome is looked up on its own.
    const std::vector<std::pair<std::string, std::string>> closes = {
        {"'orders'",
         "INFO [PanelStateCache] 🧹 Cleared 1 panel snapshots and 0 tombstones for window "
         "'orders'"},
        {"'chart'", "DEBUG [PanelStateCache] No cached panel snapshots found for window 'chart'"},
        {"'bare'", "ERROR [workspace] accepted close for 'bare' without a lifecycle token"},
    };
    for (const auto& [window, line] : closes) {
        auto found = ozmira_test::log_lines_with(log, window);
        EXPECT_NE(std::find(found.begin(), found.end(), line), found.end()) << line << "\n" << log;
    }
    const auto retained = ozmira_test::log_lines_with(log, "retained market-data ownership");
    ASSERT_EQ(retained.size(), 1U) << log;
    EXPECT_TRUE(retained.front().starts_with(
        "WARN [workspace] retained market-data ownership because closing 'popup' failed: "))
        << retained.front();
    // Both resets open their workspace from its defaults.
    EXPECT_EQ(ozmira_test::log_lines_with(log, "No workspace file found"),
              (std::vector<std::string>{
                  "WARN [workspace] No workspace file found for 'Alpha', using empty default.",
                  "WARN [workspace] No workspace file found for 'Classic', using empty default."}))
        << log;
    const auto unclean = ozmira_test::log_lines_with(log, "Reset-all completed");
    ASSERT_EQ(unclean.size(), 1U) << log;
    EXPECT_TRUE(unclean.front().starts_with(
        "WARN [workspace] Reset-all completed but failed to clean backup '"))
        << unclean.front();
    EXPECT_NE(unclean.front().find("workspaces.reset_backup': "), std::string::npos)
        << unclean.front();
}

std::string switch_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WorkspaceSwitchCommands, AResetOfAllWhoseMetadataCannotBeWrittenPutsTheOldFolderBack) {
    const auto child = ozmira_test::run_in_child([] {
        SwitchDesk desk({"main"});
        desk.store_workspace("Alpha", {stored_window("main")});
        if (!desk.switch_to("Alpha")) return 2;
        const auto workspaces = desk.folder("Classic").parent_path();
        auto backup = workspaces;
        backup += ".reset_backup";
        const std::vector<std::filesystem::path> files = {
            workspaces / "meta.json", desk.folder("Alpha") / "workspace.json",
            desk.folder("Classic") / "workspace.json"};
        std::vector<std::string> before;
        for (const auto& file : files) before.push_back(switch_file_bytes(file));

        // From here every write to a file fails (EFBIG instead of the signal); folders can still
        // be renamed and made.
        (void)::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        const rlimit none{0, limit.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 3;
        const auto reset = desk.reset_all();
        (void)::setrlimit(RLIMIT_FSIZE, &limit);

        if (reset) return 4;
        std::fprintf(stderr, "refused %s\n", reset.error().error_code.c_str());
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (switch_file_bytes(files[i]) != before[i] || before[i].empty())
                std::fprintf(stderr, "changed %s\n", files[i].string().c_str());
        }
        if (std::filesystem::exists(backup)) std::fprintf(stderr, "backup left\n");
        std::fprintf(stderr, "active %s\n", desk.active().c_str());
        desk.test.runtime.shutdown();
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // The write's own error; every file as it was, in its place; no backup; nothing entered.
    EXPECT_NE(child.err.find("refused PV0003\n"), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("changed"), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("backup left"), std::string::npos) << child.err;
    EXPECT_NE(child.err.find("active Alpha\n"), std::string::npos) << child.err;
}

}  // namespace
}  // namespace ozmira_desktop_test
