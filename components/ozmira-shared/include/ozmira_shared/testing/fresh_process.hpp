// Runs a test body that needs or changes once-per-process state (the logging facility, the
// worker's operation registry: each is installed once and never replaced) in a child process of
// its own, so that the test gives the same answer however often, and in whatever order, its
// binary runs its tests. Header-only: test binaries link GoogleTest themselves.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace ozmira_shared::testing {

namespace detail {

// A death-test child reports nothing of its own failures: they are caught here and told on
// standard error, which the parent shows when the child fails.
template <class Body>
[[noreturn]] void run_body_then_exit(Body& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
        const auto& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        ++failures;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                     result.line_number(), result.message());
    }
    std::fflush(nullptr);
    std::_Exit(failures == 0 ? 0 : 1);
}

}  // namespace detail

template <class Body>
void in_fresh_process(Body body) {
    // A re-executed child starts with nothing installed, whatever this process already did.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(detail::run_body_then_exit(body), ::testing::ExitedWithCode(0), "");
}

}  // namespace ozmira_shared::testing
