// This test binary started again on one of its own tests, with environment entries of the test's
// choosing and its standard output piped back: how a crash test runs the work it kills, reads what
// the child reported before the kill, and then inspects what the child left behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozmira_shared::testing {

class TestChild {
public:
    // Runs only `test` ("Suite.Name") of this binary, with `environment` ("NAME=value" entries)
    // added to this process's; none when the child cannot be started.
    static std::optional<TestChild> start(std::string_view test,
                                          const std::vector<std::string>& environment);

    TestChild(TestChild&& other) noexcept;
    TestChild& operator=(TestChild&&) = delete;
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;
    // A child still running is killed and reaped, so no test leaves one behind.
    ~TestChild();

    // Hands each whole line of the child's output (without its line feed) to `line` as it comes,
    // until `line` answers false (true) or the output ends (false).
    bool read_lines(const std::function<bool(std::string_view)>& line);
    void kill();
    // The child's wait status once it has ended.
    int wait();

private:
    TestChild(pid_t pid, int output) : pid_(pid), output_(output) {}
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

}  // namespace ozmira_shared::testing
