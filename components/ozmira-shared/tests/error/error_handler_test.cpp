/*
 * Checks how failures become API error records and how those records reach the log. Cases that
 * look at log output run in a child process: the child sets up logging, calls the code and answers
 * with its exit code, while the parent compares the captured text. Checks on returned values
 * therefore sit inside the child's function, where 0 means they held. The remaining cases call the
 * text functions directly and compare strings.
 */
#include "ozmira_shared/error/error_handler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "../utils/child_capture.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_shared::error {
namespace {

using ozmira_test::ChildOptions;
using ozmira_test::run_in_child;
using ozmira_test::split_lines;

// Lines are compared as exact text and cut at a fixed column, so colour sequences in them would
// break both. The argument ends up in RUST_LOG; a test that passes none relies on the level it
// gives to init_logging.
ChildOptions plain_output(std::optional<std::string> rust_log = std::nullopt) {
    ChildOptions options;
    options.env = {{"RUST_LOG", std::move(rust_log)}, {"NO_COLOR", "1"}};
    return options;
}

// The log lines of a child, without the time and level columns.
std::vector<std::string> logged(const std::string& out) {
    // Cuts a fixed 28 characters from each line, after which the level is still there: the
    // expected texts begin with " WARN". A line shorter than 28 characters makes substr throw
    // std::out_of_range, so a changed prefix width shows up here first.
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(out)) lines.push_back(line.substr(28));
    return lines;
}

TEST(LogApiError, WritesOneWarningWithDebugFormsOfKeyActionAndFields) {
    const auto child = run_in_child(
        [] {
            // Kept in a named variable so that it lives until the function returns, after the last
            // log call. A discarded return value would be destroyed at the end of this statement.
            auto guard = utils::logging::init_logging("info");
            // The detail field shows up twice in the expected line: unquoted at the end of msg,
            // and in fields as a quoted string whose inner quotes are escaped.
            log_api_error(
                api_error_from_code("NT0002").with_field("detail", "port \"14222\" busy"));
            // This code has neither key nor action, so both print as None, and the replaced
            // message stands alone because no detail is added.
            log_api_error(api_error_from_code("OR1002").with_message("plain"));
            // Two fields keep the order in which they were added. The line break in "x\ny" must
            // come out as a backslash and an n, otherwise one record would span two lines and the
            // line-by-line comparison would fail.
            log_api_error(
                api_error_from_code("OR1002").with_message("two").with_field("a", "1").with_field(
                    "b", "x\ny"));
            return 0;
        },
        plain_output());
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const std::vector<std::string> expected = {
        " WARN [ApiError] code=NT0002 key=Some(\"NT0002\") msg=Failed to start embedded NATS "
        "server: port \"14222\" busy action=Some(\"CONTACT_SUPPORT\") fields=[ApiErrorField { "
        "key: \"detail\", value: \"port \\\"14222\\\" busy\" }]",
        " WARN [ApiError] code=OR1002 key=None msg=plain action=None fields=[]",
        " WARN [ApiError] code=OR1002 key=None msg=two action=None fields=[ApiErrorField { key: "
        "\"a\", value: \"1\" }, "
        "ApiErrorField { key: \"b\", value: \"x\\ny\" }]",
    };
    EXPECT_EQ(logged(child.out), expected);
}

TEST(ApiErrorFieldDebugText, ShowsKeyAndValueQuotedOnOneLine) {
    struct Case {
        ApiErrorField field;
        std::string text;
    };
    const Case cases[] = {
        {{"detail", "port busy"}, R"(ApiErrorField { key: "detail", value: "port busy" })"},
        {{"", ""}, R"(ApiErrorField { key: "", value: "" })"},
        {{"k", "line\nfeed\rreturn"}, R"(ApiErrorField { key: "k", value: "line\nfeed\rreturn" })"},
        {{"k", "say \"hi\" it's C:\\x"},
         R"(ApiErrorField { key: "k", value: "say \"hi\" it's C:\\x" })"},
        {{"k", "a\u00a0b c"}, R"(ApiErrorField { key: "k", value: "a\u{a0}b c" })"},
        {{"k", "\u00e9 e\u0301"}, "ApiErrorField { key: \"k\", value: \"\u00e9 e\\u{301}\" }"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_debug_string(c.field), c.text);
}

// The level given to init_logging would let a warning through, so the rows that expect silence
// show RUST_LOG taking precedence. The longer rows show a directive for a target overriding the
// general level, both upwards and downwards.
TEST(LogApiError, FollowsTheFilterOfItsTarget) {
    struct Case {
        const char* rust_log;
        bool written;
    };
    for (const Case& c :
         {Case{"error", false}, Case{"warn", true}, Case{"error,ozmira_shared::error=warn", true},
          Case{"warn,ozmira_shared::error::error_handler=error", false}}) {
        // The function captures nothing; the row's filter reaches the child through its
        // environment.
        const auto child = run_in_child(
            [] {
                auto guard = utils::logging::init_logging("info");
                log_api_error(api_error_from_code("NT0003"));
                return 0;
            },
            plain_output(c.rust_log));
        EXPECT_EQ(split_lines(child.out).size(), c.written ? 1u : 0u) << c.rust_log;
    }
}

TEST(CauseWrapper, SuccessPassesThroughAndLogsNothing) {
    const auto child = run_in_child(
        [] {
            auto guard = utils::logging::init_logging("info");
            Result<int, std::string> ok = 42;
            auto wrapped = api_error_with_detail(std::move(ok), "NT0003");
            // A default-constructed Result<void, ...> is a success, so the wrapper is tried with
            // and without a value.
            Result<void, std::string> void_ok;
            auto void_wrapped = api_error_with_detail(std::move(void_ok), "NT0003");
            // The conditional operator binds more loosely than &&, so 0 is returned when all three
            // conditions hold.
            return wrapped && *wrapped == 42 && void_wrapped ? 0 : 1;
        },
        plain_output());
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.out, "");
}

TEST(CauseWrapper, FailureBecomesTheCodesRecordWithDetailAndIsLoggedOnce) {
    const auto child = run_in_child(
        [] {
            auto guard = utils::logging::init_logging("info");
            Result<int, std::string> failed = Err(std::string("no responders"));
            auto wrapped = api_error_with_detail(std::move(failed), "MD2003");
            // Built by hand for comparison with the wrapper's result. Exactly one line is expected
            // below, so building a record must not log; the wrapper alone does.
            const ApiError expected =
                api_error_from_code("MD2003").with_field("detail", "no responders");
            return !wrapped && wrapped.error() == expected ? 0 : 1;
        },
        plain_output());
    EXPECT_EQ(child.exit_code, 0);
    const auto lines = logged(child.out);
    // Stops the test when the count is wrong, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << child.out;
    EXPECT_TRUE(
        lines[0].starts_with(" WARN [ApiError] code=MD2003 key=Some(\"MD2003\") "
                             "msg=Failed to send market data subscription request: "
                             "no responders "))
        << lines[0];
}

// A cause without a text method; the free function beside it supplies the text, including the
// prefix that the test expects in "shell: gone".
struct ShellFailure {
    std::string reason;
};
std::string to_display_string(const ShellFailure& failure) {
    return "shell: " + failure.reason;
}

// Like a reader's error: it knows its full text.
struct ReadFailure {
    std::string message;
    int line;
    std::string text() const { return message + " at line " + std::to_string(line); }
};

TEST(CauseWrapper, DisplayTextOfEachKindOfCause) {
    // The generic parameter lets one helper take every cause type. It returns the value of the
    // first field, and at(0) throws if the wrapper added none.
    auto detail_of = [](auto result) {
        return api_error_with_detail(std::move(result), "SY0001").error().error_fields.at(0).value;
    };
    EXPECT_EQ(detail_of(Result<int, std::string>(Err(std::string("text")))), "text");
    EXPECT_EQ(detail_of(Result<int, std::runtime_error>(Err(std::runtime_error("thrown")))),
              "thrown");
    // The wording of a system error differs between platforms, so the expected text comes from an
    // equal error_code instead of a literal.
    EXPECT_EQ(detail_of(Result<int, std::error_code>(
                  Err(std::make_error_code(std::errc::connection_refused)))),
              std::make_error_code(std::errc::connection_refused).message());
    EXPECT_EQ(detail_of(Result<void, ShellFailure>(Err(ShellFailure{"gone"}))), "shell: gone");
    EXPECT_EQ(detail_of(Result<int, ReadFailure>(Err(ReadFailure{"missing field `ok`", 1}))),
              "missing field `ok` at line 1");
}

}  // namespace
}  // namespace ozmira_shared::error
