// The log lines a test body writes: run inside a process of its own (the logging facility is
// installed once per process), with standard output led into a file while the facility runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro_test {

// Runs `body` with logging at `filter`; the lines it wrote, without terminal colours. Call it only
// inside ozmira_shared::testing::in_fresh_process.
template <class Body>
std::string capture_log_lines(std::string_view filter, Body&& body) {
    ::setenv("NO_COLOR", "1", 1);  // plain lines, whatever the terminal
    ozmira_shared::testing::TempFolder folder;
    const auto path = folder.path() / "log.txt";
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);
    ::close(file);
    {
        auto guard = ozmira_shared::utils::logging::init_logging(filter);
        body();
    }  // the guard writes what is still queued
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tessaro_test
