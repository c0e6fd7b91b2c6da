// A page of a test's headless Chromium, reached through the browser's DevTools protocol: the test
// runs script in the page as it stands (same origin, same Content Security Policy) and reads back
// what the script returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ozmira_shared/result.hpp"

namespace ozmira_desktop_test {

// The Chromium program the page tests start, where the packages install it; none when absent.
std::optional<std::string> chromium_program();

// In a page test's body: names the Chromium program `browser`, and skips the test (fails it where
// the front end is required, as in CI) unless both it and the built front end are there. The test
// includes program_runner.hpp, which declares the front-end checks.
// NOLINTBEGIN(bugprone-macro-parentheses): the argument is the name the macro declares
#define OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser)                                 \
    [[maybe_unused]] const auto browser = ::ozmira_desktop_test::chromium_program();   \
    if (!::ozmira_desktop_test::built_front_end() || !browser) {                       \
        if (::ozmira_desktop_test::front_end_required())                               \
            FAIL() << "the built front end (npm run build) and chromium are required"; \
        GTEST_SKIP() << "needs the built front end and chromium";                      \
    }
// NOLINTEND(bugprone-macro-parentheses)

// The DevTools port that a Chromium started with --remote-debugging-port=0 announces on its
// standard error ("DevTools listening on ws://127.0.0.1:<port>/..."), once it has.
std::optional<std::uint16_t> devtools_port(const std::string& chromium_err);

// Evaluates `expression` in the first page whose address starts with `page_url_prefix`, waits for
// the promise it returns, and gives back the object it resolved to, whose members must all be
// texts. A thrown error, another kind of value or no answer within `deadline` is the error text.
ozmira_shared::Result<std::map<std::string, std::string>, std::string> evaluate_in_page(
    std::uint16_t devtools_port, const std::string& page_url_prefix, const std::string& expression,
    std::chrono::milliseconds deadline);

// Opens `url` in a new window of the browser (shown beside the others, not behind them); the
// error text, or empty.
std::string open_page_window(std::uint16_t devtools_port, const std::string& url,
                             std::chrono::milliseconds deadline);

// The page's picture as it is shown now: PNG bytes in base64, or the error text.
ozmira_shared::Result<std::string, std::string> capture_page_screenshot(
    std::uint16_t devtools_port, const std::string& page_url_prefix,
    std::chrono::milliseconds deadline);

}  // namespace ozmira_desktop_test
