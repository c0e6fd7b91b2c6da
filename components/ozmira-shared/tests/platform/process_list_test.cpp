#include "ozmira_shared/platform/process_list.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "test_support.hpp"

namespace {

namespace process = ozmira_shared::platform::process;
namespace process_list = ozmira_shared::platform::process_list;
using ozm_test::child_spec;

std::string canonical(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

bool contains_pid(const std::vector<process_list::ProcessInfo>& processes, std::uint32_t pid) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const auto& info) { return info.pid == pid; });
}

TEST(ProcessList, SnapshotDescribesARunningChild) {
    auto child = process::spawn(child_spec({"sleep", "600", "-c", "/tmp/some path/nats.conf"}));
    ASSERT_TRUE(child) << child.error().message;

    auto processes = process_list::list_processes();
    ASSERT_TRUE(processes) << processes.error().message;
    EXPECT_TRUE(std::is_sorted(processes->begin(), processes->end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    auto found = std::find_if(processes->begin(), processes->end(),
                              [&](const auto& info) { return info.pid == child->pid(); });
    ASSERT_NE(found, processes->end());
    EXPECT_EQ(found->name, "ozm_test_child");
    EXPECT_EQ(found->parent_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(found->arguments, (std::vector<std::string>{OZM_TEST_CHILD, "sleep", "600", "-c",
                                                          "/tmp/some path/nats.conf"}));
    EXPECT_EQ(found->executable_path, canonical(OZM_TEST_CHILD));
    EXPECT_FALSE(found->zombie);
    // A child of this namespace knows itself by the id it is listed under, in this namespace.
    EXPECT_EQ(found->namespace_pid, child->pid());
    ASSERT_TRUE(process_list::own_pid_namespace());
    EXPECT_EQ(found->pid_namespace, process_list::own_pid_namespace());

    // This program is in the snapshot too, with its own executable.
    auto self = process_list::read_process(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->executable_path, *process_list::current_executable_path());
    EXPECT_EQ(process_list::own_listed_pid(), static_cast<std::uint32_t>(::getpid()));
}

TEST(ProcessList, EndedChildIsAZombieUntilItsHandleGoesThenAbsent) {
    auto child = process::spawn(child_spec({"exit", "0"}));
    ASSERT_TRUE(child);
    const auto pid = child->pid();
    ASSERT_TRUE(child->wait_for(ozm_test::kDeadline).value_or(std::nullopt));
    auto zombie = process_list::read_process(pid);
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->zombie);
    EXPECT_TRUE(zombie->arguments.empty());
    EXPECT_FALSE(zombie->executable_path);

    auto stat = ozm_test::proc_stat(static_cast<pid_t>(pid));
    ASSERT_TRUE(stat);
    { auto released = std::move(*child); }
    auto after = process_list::read_process(pid);
    // Gone, unless the pid already went to a new process.
    EXPECT_TRUE(!after ||
                ozm_test::proc_stat(static_cast<pid_t>(pid))->start_time != stat->start_time);
}

TEST(ProcessList, NamesWithSpacesAndParenthesesAreReadWhole) {
    // The kernel's name comes from the file name the program was started under.
    ozm_test::TempFile link("odd) (name x");
    std::filesystem::create_symlink(OZM_TEST_CHILD, link.path());
    auto spec = child_spec({"sleep", "600"});
    spec.program = link.path();
    auto child = process::spawn(spec);
    ASSERT_TRUE(child) << child.error().message;
    auto info = process_list::read_process(child->pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "odd) (name x");
    EXPECT_EQ(info->parent_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_FALSE(info->zombie);
    EXPECT_EQ(info->arguments.at(0), link.path());
}

TEST(ProcessList, FindsProcessesByAnySpellingOfTheirImagePath) {
    auto child = process::spawn(child_spec({"sleep", "600"}));
    ASSERT_TRUE(child);
    const std::filesystem::path image(OZM_TEST_CHILD);

    ozm_test::TempFile link("link-to-child");
    std::filesystem::create_symlink(image, link.path());
    const std::vector<std::string> spellings = {
        image.string(),
        (image.parent_path() / "." / image.filename()).string(),
        (image.parent_path() / ".." / image.parent_path().filename() / image.filename()).string(),
        link.path(),
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling);
        auto found = process_list::find_processes_by_image(spelling);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_TRUE(contains_pid(*found, child->pid()));
        for (const auto& info : *found) EXPECT_EQ(info.executable_path, canonical(image));
    }

    // Another image does not match the child.
    auto others = process_list::find_processes_by_image(OZM_TEST_PARENT);
    ASSERT_TRUE(others);
    EXPECT_FALSE(contains_pid(*others, child->pid()));

    auto missing = process_list::find_processes_by_image("/nonexistent/ozm-image");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), process::ProcessError::from_errno(ENOENT));
}

TEST(ProcessList, LookupOfAbsentProcessAndKillByPid) {
    auto child = process::spawn(child_spec({"sleep", "600"}));
    ASSERT_TRUE(child);
    ASSERT_TRUE(process_list::kill_process(child->pid()));
    auto status = child->wait_for(ozm_test::kDeadline);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->signal, SIGKILL);

    // Pid 0 would address this program's own process group: refused, nothing signalled.
    EXPECT_EQ(process_list::kill_process(0).error(), process::ProcessError::from_errno(ESRCH));
    EXPECT_EQ(process_list::kill_process(0xFFFFFFFFU).error(),
              process::ProcessError::from_errno(ESRCH));

    // Above the kernel's pid limit, so certainly absent.
    EXPECT_FALSE(process_list::read_process(1U << 23));
}

}  // namespace
