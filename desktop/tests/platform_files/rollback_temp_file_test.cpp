// The rollback installer's temporary file on real folders: where it is made for each kind of
// target, the names it draws (a clash, every name taken), the failures and their texts, what a
// dropped or kept file leaves on disk, and the blocking-pool run whose late result is dropped.
#include "infra/general/rollback_temp_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ozmira_shared/testing/nats_test_server.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::rollback_temp_file_test {
namespace {

namespace fs = std::filesystem;
using infra::general::create_rollback_installer_temp_file;
using infra::general::RollbackFileError;
using Kind = RollbackFileError::Kind;
using ozmira_shared::testing::TempFolder;

}  // namespace
}  // namespace ozmira_halvo::rollback_temp_file_test

namespace ozmira_halvo::infra::general {
// For failure messages.
inline std::ostream& operator<<(std::ostream& out, const RollbackFileError& error) {
    // This overload sits in the namespace of RollbackFileError so that GoogleTest's printer finds
    // it by argument-dependent lookup; in the test's own namespace it would not be seen there.
    return out << "kind " << static_cast<int>(error.kind) << ", errno " << error.os_errno << ", "
               << error.text;
}
}  // namespace ozmira_halvo::infra::general

namespace ozmira_halvo::rollback_temp_file_test {
namespace {

// Every entry under `root`, relative to it, in order.
std::vector<std::string> rollback_tree(const fs::path& root) {
    // Folders and files are both listed, and a link to a folder is listed but not entered, which
    // is the iterator's default.
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(entry.path(), root).string());
    // The directory iterator promises no order, so without the sort a comparison with a literal
    // list could fail by chance.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string rollback_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks at the last path component only, and regex_match must cover all of it: ".tmpFree22"
// passes, while a name with five or seven characters after ".tmp" does not.
bool is_temporary_name(const fs::path& path) {
    static const std::regex form(R"(\.tmp[A-Za-z0-9]{6})");
    return std::regex_match(path.filename().string(), form);
}

// Runs the body in `folder` as the current folder.
class CurrentFolder {
public:
    // The initializer list runs before the body, so the old folder is stored before the switch to
    // the new one.
    explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    // The current folder belongs to the whole process, so it has to be put back before the next
    // case or test uses a relative path.
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Each row sets either `folder` or `error`: the loop takes a set `folder` as an expected success
// and otherwise compares with `error`.
struct TargetCase {
    const char* what;
    // Under the test's folder; absolute when it starts with "/", or relative to the current folder
    // (the test's folder).
    std::string target;
    // The folder of the temporary file, relative to the test's folder; none for a failure.
    std::optional<std::string> folder;
    // Must be set when `folder` is not, because the loop dereferences it there without a check.
    std::optional<RollbackFileError> error;
    // What the test's folder holds afterwards besides the temporary file and the file "plain".
    std::vector<std::string> tree;
};

TEST(RollbackTempFile, IsMadeBesideTheTargetOrRefused) {
    // "{root}" stands for the test's folder, whose path is not known yet: each case gets a new one
    // in the loop. The refused rows have an empty `tree`, so a refusal must not leave folders
    // behind.
    const std::vector<TargetCase> cases = {
        {"two missing folders", "{root}/a/b/installer.exe", "a/b", std::nullopt, {"a", "a/b"}},
        {"an existing folder", "{root}/installer.exe", "", std::nullopt, {}},
        {"a relative target", "c/installer.exe", "c", std::nullopt, {"c"}},
        {"a bare name: the current folder", "installer.exe", "", std::nullopt, {}},
        {"a folder written with a separator at the end",
         "{root}/d//installer/",
         "d",
         std::nullopt,
         {"d"}},
        {"the root",
         "/",
         std::nullopt,
         RollbackFileError{Kind::invalid_input, 0, "invalid input parameter"},
         {}},
        {"an empty path",
         "",
         std::nullopt,
         RollbackFileError{Kind::invalid_input, 0, "invalid input parameter"},
         {}},
        {"a folder that is a file",
         "{root}/plain/installer.exe",
         std::nullopt,
         RollbackFileError{Kind::os, ENOTDIR, "Not a directory (os error 20)"},
         {}},
        {"a folder under a file",
         "{root}/plain/sub/installer.exe",
         std::nullopt,
         RollbackFileError{Kind::os, ENOTDIR, "Not a directory (os error 20)"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        // Declared after `dir` and therefore destroyed before it, so the process has left the
        // folder by the time `dir` goes away.
        const CurrentFolder in_dir(dir.path());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the call under test looks at it.
        std::ofstream(dir.path() / "plain") << "a file";
        std::string target = c.target;
        // The placeholder is six characters long, so "{root}/a/b/installer.exe" becomes the
        // folder's path followed by "/a/b/installer.exe". The relative, root and empty targets
        // pass unchanged.
        if (target.starts_with("{root}")) target.replace(0, 6, dir.path().string());
        auto created = create_rollback_installer_temp_file(target);
        if (c.folder) {
            ASSERT_TRUE(created) << created.error().text;
            const fs::path& path = created->file.path();
            EXPECT_TRUE(path.is_absolute()) << path;
            // Compares which folder it is on disk, not its spelling, so an empty `folder` or a
            // link in the path of the test's folder does not matter.
            EXPECT_TRUE(fs::equivalent(path.parent_path(), dir.path() / *c.folder)) << path;
            EXPECT_TRUE(is_temporary_name(path)) << path;
            EXPECT_TRUE(fs::is_regular_file(path));
            EXPECT_FALSE(created->file.kept());
        } else {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error(), *c.error);
        }
        auto tree = c.tree;
        tree.emplace_back("plain");
        // The name is drawn at random, so it can only come from the result. For the target under
        // "a/b" the full list is "a", "a/b", the temporary file in it, and "plain".
        if (created) tree.push_back(fs::relative(created->file.path(), dir.path()).string());
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(rollback_tree(dir.path()), tree);
    }
}

TEST(RollbackTempFile, DrawsAnotherNameWhenOneIsTakenAndGivesUpAfterEveryAttempt) {
    TempFolder dir;
    std::ofstream(dir.path() / ".tmpTAKEN1") << "someone else's";
    std::vector<std::string> names = {".tmpTAKEN1", ".tmpFree22"};
    std::size_t drawn = 0;
    // The first name drawn exists already, so the second must be used. A third draw would throw
    // from at() instead of reading past the end of `names`.
    auto created = create_rollback_installer_temp_file(dir.path() / "installer.exe",
                                                       [&] { return names.at(drawn++); });
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_EQ(created->file.path(), dir.path() / ".tmpFree22");
    // The unchanged text shows that the clash neither truncated nor replaced the existing file.
    EXPECT_EQ(rollback_file_text(dir.path() / ".tmpTAKEN1"), "someone else's");

    // A folder (or a link) at the name is taken just the same.
    fs::create_directory(dir.path() / ".tmpFolder");
    // The link dangles on purpose: an open that followed it would create "nowhere", which the last
    // check of this test looks for.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / ".tmpLinked");
    std::uint32_t attempts = 0;
    auto exhausted = create_rollback_installer_temp_file(dir.path() / "installer.exe", [&attempts] {
        ++attempts;
        // The counter is raised first, so draw 1 gives the folder, draw 2 the link, draw 3 the
        // file, and then the round starts again.
        return attempts % 3 == 0 ? ".tmpTAKEN1" : attempts % 3 == 1 ? ".tmpFolder" : ".tmpLinked";
    });
    ASSERT_FALSE(exhausted);
    // Giving up is not reported as an OS error: the errno is 0, and the text names the folder, not
    // the last name tried.
    EXPECT_EQ(exhausted.error(), (RollbackFileError{Kind::already_exists, 0,
                                                    "too many temporary files exist at path \"" +
                                                        dir.path().string() + "\""}));
    // The drawing function runs once per attempt, so this catches both an early stop and one try
    // too many.
    EXPECT_EQ(attempts, infra::general::kRollbackTempFileAttempts);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(RollbackTempFile, AnyOtherFailureIsReturnedWithTheQuotedPath) {
    TempFolder dir;
    const fs::path folder = dir.path() / "quote\" and back\\slash";
    std::uint32_t attempts = 0;
    // A name longer than a folder entry can be.
    auto created = create_rollback_installer_temp_file(folder / "installer.exe", [&] {
        ++attempts;
        // With its 304 characters the name exceeds the 255 bytes that common Linux file systems
        // allow for an entry, so the open fails with ENAMETOOLONG.
        return ".tmp" + std::string(300, 'x');
    });
    ASSERT_FALSE(created);
    // Only a taken name leads to another draw; any other error ends the call at the first attempt.
    EXPECT_EQ(attempts, 1U);
    // Inside the quoted path a quote is written as \" and a backslash as \\. The test's folder is
    // inserted as it is, which is right as long as its own path holds neither character.
    const std::string quoted_path = "\"" + dir.path().string() +
                                    "/quote\\\" and back\\\\slash/.tmp" + std::string(300, 'x') +
                                    "\"";
    EXPECT_EQ(created.error(),
              (RollbackFileError{Kind::os, ENAMETOOLONG,
                                 "File name too long (os error 36) at path " + quoted_path}));
    // The folder made on the way stays.
    EXPECT_EQ(rollback_tree(dir.path()), std::vector<std::string>{folder.filename().string()});
}

TEST(RollbackTempFile, DroppedIsGoneKeptStaysAndBothHandlesWriteOneFile) {
    TempFolder dir;
    // With the mask cleared, the mode seen below is the one asked for at creation. Under a mask of
    // 077 even a file made with 0666 would come out as 0600. The mask is process-wide, so it is
    // restored before any assertion can leave the test.
    const auto old_mask = ::umask(0);
    auto created = create_rollback_installer_temp_file(dir.path() / "installer.exe");
    ::umask(old_mask);
    ASSERT_TRUE(created) << created.error().text;
    const fs::path path = created->file.path();

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 07777 drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    // Close-on-exec belongs to each descriptor, and a plain dup() does not carry it over, so the
    // duplicate needs its own check.
    for (const int fd : {created->file.fd(), created->second_handle.get()}) {
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR) << fd;
    }
    // One open file: the second write continues where the first ended.
    ASSERT_EQ(::write(created->file.fd(), "MZ", 2), 2);
    // The first write left the shared offset at 2, so this one fills bytes 2 to 5. With an offset
    // of its own it would start at 0 and overwrite the "MZ".
    ASSERT_EQ(::write(created->second_handle.get(), "body", 4), 4);
    EXPECT_EQ(rollback_file_text(path), "MZbody");

    // Moved, the file belongs to its new owner; the second handle outlives it.
    auto moved = std::move(created->file);
    { auto dropped = std::move(moved); }
    EXPECT_FALSE(fs::exists(path));
    // On POSIX a file whose last name is removed lives on while a descriptor is open, so the write
    // still works although the folder is empty.
    EXPECT_EQ(::write(created->second_handle.get(), "!", 1), 1);
    EXPECT_TRUE(rollback_tree(dir.path()).empty());

    auto kept = create_rollback_installer_temp_file(dir.path() / "installer.exe");
    ASSERT_TRUE(kept);
    const fs::path kept_path = kept->file.path();
    ASSERT_EQ(::write(kept->second_handle.get(), "signed", 6), 6);
    fs::rename(kept_path, dir.path() / "installer.exe");
    // Marked as kept only after the rename: if that throws, the file is still unkept and goes away
    // with its owner.
    kept->file.keep();
    { auto done = std::move(*kept); }
    EXPECT_EQ(rollback_file_text(dir.path() / "installer.exe"), "signed");
    EXPECT_EQ(rollback_tree(dir.path()), std::vector<std::string>{"installer.exe"});
}

TEST(RollbackTempFile, AFailedDuplicationLeavesNoFile) {
    TempFolder dir;
    // Room for exactly one more descriptor: the file opens, its duplicate cannot.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // POSIX hands out the lowest free number, so this descriptor tells which one the next open
    // will get once it is closed again.
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit previous = limit;
    // The limit is one above the highest number allowed. If the lowest free number is 5, a limit
    // of 6 lets the file take 5 and leaves nothing for the duplicate.
    limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    auto created = create_rollback_installer_temp_file(dir.path() / "installer.exe");
    // The limit holds for the whole process, so it is put back before the outcome is judged, as a
    // failed assertion would return with it still lowered.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(),
              (RollbackFileError{Kind::os, EMFILE, "Too many open files (os error 24)"}));
    // The file had been created by the time the duplication failed, so an empty folder means it
    // was removed again on the error path.
    EXPECT_TRUE(rollback_tree(dir.path()).empty());
}

// The blocking-pool run in virtual time: the job is held by the scenario, so the 60 s pass while
// it "runs".
TEST(RollbackTempFile, OnThePoolALateResultIsDroppedAndItsFileDeleted) {
    TempFolder dir;
    test_support::VirtualRuntime vt;
    auto executor = std::make_shared<test_support::ManualExecutor>();
    const fs::path late_target = dir.path() / "late" / "installer.exe";
    const fs::path timely_target = dir.path() / "timely" / "installer.exe";
    using Created =
        ozmira_shared::Result<infra::general::CreatedRollbackTempFile, RollbackFileError>;
    // The outcomes are carried out of the coroutine and judged after it, because the ASSERT macros
    // leave with a plain return, which a coroutine does not allow.
    std::optional<Created> late;
    std::optional<Created> timely;
    std::chrono::milliseconds late_at{};
    bool deleted_after_the_late_job = false;
    ASSERT_TRUE(test_support::run_scenario(
        vt, [&](boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
            auto waiting = test_support::async::spawn(
                ex, infra::general::create_rollback_installer_temp_file_on_pool(
                        late_target, std::chrono::seconds(60), executor));
            // Waits until the job is queued, so that the later run_next() has something to run.
            CO_EXPECT(co_await executor->wait_for_jobs(1));
            // Nothing has run the job yet, so this join can only end through the 60 s limit.
            auto joined = co_await waiting.join();
            if (joined) late.emplace(std::move(*joined));
            late_at = vt.now();
            // The job runs only now, after its caller gave up: its file must not stay.
            executor->run_next();
            // The folder "late" is made by the job itself, so its presence proves that the job
            // ran, and its emptiness that the file was deleted. The first test also keeps
            // is_empty() from throwing on a missing folder.
            deleted_after_the_late_job = fs::is_directory(late_target.parent_path()) &&
                                         fs::is_empty(late_target.parent_path());

            auto on_time = test_support::async::spawn(
                ex, infra::general::create_rollback_installer_temp_file_on_pool(
                        timely_target, std::chrono::seconds(60), executor));
            CO_EXPECT(co_await executor->wait_for_jobs(1));
            // The job is run before the join, so the answer is there without virtual time passing;
            // the clock check at the end still expects 60 s.
            executor->run_next();
            auto answered = co_await on_time.join();
            if (answered) timely.emplace(std::move(*answered));
        }));
    ASSERT_TRUE(late);
    // Two layers: the optional tells that the task delivered something, the Result inside it
    // whether a file was made.
    ASSERT_FALSE(*late);
    EXPECT_EQ(late->error(), (RollbackFileError{Kind::timed_out, 0, "timed out"}));
    EXPECT_TRUE(late->error().timed_out());
    EXPECT_EQ(late_at, std::chrono::seconds(60));
    EXPECT_TRUE(deleted_after_the_late_job);

    ASSERT_TRUE(timely);
    ASSERT_TRUE(*timely) << (*timely).error().text;
    EXPECT_EQ((*timely)->file.path().parent_path(), timely_target.parent_path());
    EXPECT_TRUE(fs::is_regular_file((*timely)->file.path()));
    EXPECT_EQ(vt.now(), std::chrono::seconds(60));
}

// Without an executor the job goes to the runtime's own blocking pool.
TEST(RollbackTempFile, OnTheRuntimesOwnPool) {
    TempFolder dir;
    ozmira_shared::async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    fs::path path;
    {
        auto created = rt.block_on(infra::general::create_rollback_installer_temp_file_on_pool(
            dir.path() / "installer.exe"));
        ASSERT_TRUE(created);
        ASSERT_TRUE(*created) << created->error().text;
        // Copied out, since the owner of the file is destroyed at the end of this block and the
        // path is needed after that.
        path = (*created)->file.path();
        EXPECT_TRUE(fs::is_regular_file(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace ozmira_halvo::rollback_temp_file_test
