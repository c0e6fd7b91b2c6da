// What a death test's child logs, read back by the child itself, so that a test can say a line
// was logged and how often.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::test_support {

// In a death test's child: what `body` logs at INFO and above, plain. The child's stdout and
// stderr go to a file of its own for good (it ends with code 3 when it cannot make one); `body`
// and the logging end before the file is read back.
inline std::string logged_in_child(const std::function<void()>& body) {
    char path[] = "/tmp/ozm-child-log-XXXXXX";
    const int log_file = ::mkstemp(path);
    if (log_file < 0) std::_Exit(3);
    ::dup2(log_file, STDOUT_FILENO);
    ::dup2(log_file, STDERR_FILENO);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("RUST_LOG");
    {
        auto guard = ozmira_shared::utils::logging::init_logging("info");
        body();
    }
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    ::unlink(path);
    return text;
}

// How often `line` stands in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

}  // namespace ozmira_halvo::test_support
