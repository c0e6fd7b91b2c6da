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
#include <string>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
using ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile;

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

TEST(StoreCrash, KilledMidSaveLeavesEveryFileWhole) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder dir;
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            save_forever(dir.path(), progress[1]);
        }
        ::close(progress[1]);
        // Every file saved at least once, then a varying number of saves more.
        ASSERT_TRUE(await_saves(progress[0], kFiles + 5 * round));
        ::usleep(static_cast<useconds_t>(300 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the child stopped by itself with " << WEXITSTATUS(status);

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
