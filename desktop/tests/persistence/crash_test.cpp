// A process killed in the middle of many saves leaves every file readable: each holds one of the
// records that were saved into it, whole; the temporary files it left go with the next load.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "infra/persistence/settings_store.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
using ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile;
namespace dtos = ozmira_halvo::infra::persistence::dtos;

// Record i: its length varies a lot, so a torn file could not pass for another record.
WorkspaceMetaFile record(int i) {
    WorkspaceMetaFile meta;
    meta.last_active = std::to_string(i);
    meta.available.assign(static_cast<std::size_t>(1 + (i * 7919) % 3000),
                          "workspace-" + std::to_string(i));
    return meta;
}

constexpr int kFiles = 3;

std::vector<fs::path> targets(const fs::path& dir) {
    return {dir / "a/settings.json", dir / "b/panels.json", dir / "workspaces/meta.json"};
}

// Saves records 0, 1, 2 ... round the files, reporting each save on `progress`, until killed.
[[noreturn]] void save_forever(const fs::path& dir, int progress) {
    const auto paths = targets(dir);
    for (int i = 0;; ++i) {
        const fs::path& path = paths[static_cast<std::size_t>(i % kFiles)];
        const bool saved = i % kFiles == 2 ? bool(save_with_backup(path, record(i), 5))
                                           : bool(save_json(path, record(i)));
        if (!saved) ::_exit(3);
        const char tick = 1;
        if (::write(progress, &tick, 1) != 1) ::_exit(4);
    }
}

// Reads `count` progress bytes within the deadline.
bool await_saves(int fd, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[256];
    while (count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd, buffer,
                                 sizeof buffer < static_cast<std::size_t>(count)
                                     ? sizeof buffer
                                     : static_cast<std::size_t>(count));
        if (n <= 0) return false;
        count -= static_cast<int>(n);
    }
    return true;
}

// Runs `save_loop` (saving for ever, one byte on its pipe per save) in a child process and kills
// it `then` after `saves` saves were reported.
void kill_mid_saves(const std::function<void(int progress)>& save_loop, int saves,
                    useconds_t then) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(progress[0]);
        save_loop(progress[1]);
        ::_exit(5);
    }
    ::close(progress[1]);
    const bool saved = await_saves(progress[0], saves);
    if (saved) ::usleep(then);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(progress[0]);
    ASSERT_TRUE(saved) << "fewer than " << saves << " saves were reported";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
}

TEST(StoreCrash, KilledMidSaveLeavesEveryFileWhole) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder dir;
        // Every file saved at least once, then a varying number of saves more.
        kill_mid_saves([&](int progress) { save_forever(dir.path(), progress); },
                       kFiles + 5 * round, static_cast<useconds_t>(300 * round));
        if (HasFatalFailure()) return;

        for (const fs::path& path : targets(dir.path())) {
            SCOPED_TRACE(path.string());
            ASSERT_TRUE(fs::exists(path));
            const std::string text = read_file(path);
            auto loaded = ozmira_shared::codec::read_text<WorkspaceMetaFile>(text);
            ASSERT_TRUE(loaded) << loaded.error().text();  // the main file itself, not a backup
            EXPECT_EQ(*loaded, record(std::stoi(*loaded->last_active)));
        }
        for (const auto& backup : fs::directory_iterator(dir / "workspaces/backup")) {
            const std::string name = backup.path().filename().string();
            if (name.size() < 10 || name.compare(name.size() - 10, 10, "_meta.json") != 0)
                continue;  // a torn temporary
            auto loaded =
                ozmira_shared::codec::read_text<WorkspaceMetaFile>(read_file(backup.path()));
            EXPECT_TRUE(loaded) << backup.path();
        }

        // The next load of each file, and the next save with backup, clear what the killed save
        // left behind.
        for (const fs::path& path : targets(dir.path()))
            ASSERT_TRUE(load_json_or_backup<WorkspaceMetaFile>(path));
        ASSERT_TRUE(save_with_backup(dir / "workspaces/meta.json", record(0), 5));
        for (const fs::path& folder :
             {dir / "a", dir / "b", dir / "workspaces", dir / "workspaces/backup"}) {
            for (const std::string& name : names_in(folder))
                EXPECT_FALSE(name.ends_with(".tmp")) << folder / name;
        }
    }
}

// Settings record i: its first user name says which it is, and their count varies a lot.
dtos::SettingsFile settings_record(int i) {
    dtos::SettingsFile file;
    file.theme = i % 2 == 0 ? "dark" : "light";
    file.language = "en";
    file.ui_scale = static_cast<std::uint16_t>(80 + i % 200);
    file.remembered_login_usernames = {std::to_string(i)};
    for (int n = 0; n < (i * 7919) % 800; ++n)
        file.remembered_login_usernames.push_back("user-" + std::to_string(n));
    return file;
}

// A write of "settings.json" killed at any point leaves a file that loads, whole: the last
// settings written or the ones before them, never a torn file or none.
TEST(StoreCrash, KilledMidSettingsWriteLeavesTheSettingsReadable) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder dir;
        const fs::path path = dir / "config/settings.json";
        kill_mid_saves(
            [&](int progress) {
                for (int i = 0;; ++i) {
                    if (!save_settings_file(path, settings_record(i))) ::_exit(3);
                    const char tick = 1;
                    if (::write(progress, &tick, 1) != 1) ::_exit(4);
                }
            },
            1 + 3 * round, static_cast<useconds_t>(200 * round));
        if (HasFatalFailure()) return;

        auto loaded = load_settings_json(path);
        ASSERT_TRUE(loaded) << error_summary(loaded.error());
        ASSERT_TRUE(*loaded);
        EXPECT_EQ(**loaded,
                  settings_record(std::stoi((*loaded)->remembered_login_usernames.at(0))));
    }
}

// A save that would grow a file past the process's file-size limit fails with its error and leaves
// the old file as it was: the program's start (the logging set-up) ignores SIGXFSZ, whose default
// would end the program in the middle of the write.
TEST(StoreFileSizeLimit, ASaveBeyondTheLimitFailsAndKeepsTheOldFile) {
    TempFolder dir;
    const fs::path path = dir / "workspaces/meta.json";
    const WorkspaceMetaFile small{"small", {"w"}};
    const WorkspaceMetaFile large{"large", std::vector<std::string>(2000, std::string(40, 'x'))};
    ASSERT_TRUE(save_json(path, small));
    const std::string before = read_file(path);

    ozmira_test::ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = ozmira_test::run_in_child(
        [&] {
            auto guard = ozmira_shared::utils::logging::init_logging("error");
            const rlimit limit{rlim_t{16} * 1024, rlim_t{16} * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
            auto saved = save_json(path, large);
            std::fprintf(stderr, "%s", saved ? "saved" : error_summary(saved.error()).c_str());
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << "the child did not end by itself: " << child.err;
    EXPECT_EQ(child.err, "PV0003 key=PV0003 detail=write: File too large (os error 27)");
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"meta.json"});
}

}  // namespace
