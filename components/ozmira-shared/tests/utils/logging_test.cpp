#include "ozmira_shared/utils/logging.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "child_capture.hpp"
#include "ozmira_shared/testing/sanitizers.hpp"
#include "ozmira_shared/utils/date.hpp"
#include "ozmira_shared/utils/logging_flush.hpp"

namespace ozmira_shared::utils::logging {
namespace {

using ozmira_test::ChildOptions;
using ozmira_test::run_in_child;
using ozmira_test::split_lines;

// ---- filter ----------------------------------------------------------------------------------

TEST(LogFilter, ValidAndInvalidDirectiveTexts) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"info", true},
        {"DEBUG", true},
        {"off", true},
        {"warn,ozmira_shared::nats=trace", true},
        {" info , tessaro = debug ", true},
        {"info,", true},
        {"", false},
        {" , ", false},
        {"verbose", false},
        {"info,verbose", false},  // one bad directive refuses the whole text
        {"=debug", false},
        {"tessaro=", false},
        {"tessaro=loud", false},
        {"tessaro", false},
        {"my target=info", false},
        {"a[span]=info", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogFilter::parse(c.text).has_value(), c.valid) << '"' << c.text << '"';
    }
}

TEST(LogFilter, TargetsMatchTheirModulePathAndEverythingBelow) {
    const auto filter = LogFilter::parse(
        "warn,ozmira_shared::nats=debug,ozmira_shared::nats::request=error,tessaro=off");
    ASSERT_TRUE(filter);
    struct Case {
        Level level;
        const char* target;
        bool enabled;
    };
    const Case cases[] = {
        {Level::Warn, "ozmira_halvo::api", true},
        {Level::Info, "ozmira_halvo::api", false},
        {Level::Debug, "ozmira_shared::nats", true},
        {Level::Debug, "ozmira_shared::nats::client", true},
        {Level::Trace, "ozmira_shared::nats::client", false},
        {Level::Info, "ozmira_shared::natsx", false},  // not below: falls to the default
        {Level::Warn, "ozmira_shared::natsx", true},
        {Level::Warn, "ozmira_shared::nats::request", false},  // the most specific target wins
        {Level::Error, "ozmira_shared::nats::request::inner", true},
        {Level::Error, "tessaro::adapters::vkm", false},
        {Level::Error, "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
            << c.target << " at " << static_cast<int>(c.level);
    }
    EXPECT_EQ(filter->max_level(), static_cast<std::uint8_t>(Level::Debug));
}

TEST(LogFilter, TargetOnlyDirectivesLeaveOtherTargetsOffAndTheLastDuplicateWins) {
    const auto filter = LogFilter::parse("tessaro=info,tessaro=debug");
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->enabled(Level::Debug, "tessaro::main"));
    EXPECT_FALSE(filter->enabled(Level::Error, "ozmira_halvo"));
}

// ---- line format -----------------------------------------------------------------------------

TEST(LogLineFormat, PlainLines) {
    // 2025-03-01T08:15:30.123456Z
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::microseconds(1740816930123456));
    const std::vector<LogField> fields = {{"a", "1"}, {"b", "two"}};
    const std::vector<SpanRecord> spans = {{"outer", {{"id", "7"}}}, {"inner", {}}};
    struct Case {
        Level level;
        std::vector<SpanRecord> spans;
        std::string message;
        std::vector<LogField> fields;
        std::string line;
    };
    const std::vector<Case> cases = {
        {Level::Info, {}, "hello", {}, "2025-03-01T08:15:30.123456Z  INFO hello"},
        {Level::Warn, {}, "m", fields, "2025-03-01T08:15:30.123456Z  WARN m a=1 b=two"},
        {Level::Error, spans, "m", {}, "2025-03-01T08:15:30.123456Z ERROR outer{id=7}:inner: m"},
        {Level::Debug, {}, "", fields, "2025-03-01T08:15:30.123456Z DEBUG a=1 b=two"},
        {Level::Trace, {}, "x", {}, "2025-03-01T08:15:30.123456Z TRACE x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_line(time, c.level, c.spans, c.message, c.fields, false), c.line);
    }
    // A whole second still shows six digits.
    EXPECT_EQ(format_line(std::chrono::system_clock::time_point(std::chrono::seconds(0)),
                          Level::Info, {}, "m", {}, false),
              "1970-01-01T00:00:00.000000Z  INFO m");
}

TEST(LogLineFormat, StyledLinesStripToThePlainLine) {
    const auto time = std::chrono::system_clock::now();
    const std::vector<SpanRecord> spans = {{"outer", {{"id", "7"}}}};
    const std::vector<LogField> fields = {{"a", "1"}};
    const std::string styled = format_line(time, Level::Warn, spans, "m", fields, true);
    const std::string plain = format_line(time, Level::Warn, spans, "m", fields, false);
    EXPECT_NE(styled.find("\x1b["), std::string::npos);
    EXPECT_EQ(std::regex_replace(styled, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
}

// A line longer than the limit keeps its beginning up to a boundary the reader can trust (a whole
// character, a whole escape, a whole style sequence) and ends with the whole line's length.
TEST(LogLineFormat, LongLinesAreCutAtTheLimitAndMarkedWithTheirWholeLength) {
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::microseconds(1740816930123456));
    const std::string head = "2025-03-01T08:15:30.123456Z  INFO ";
    const std::size_t room = kLogLineLimit - head.size();
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string message;
        std::vector<LogField> fields;
        std::string whole;  // the line as it would be written uncut
    };
    const std::string ten_mb(10u << 20, 'm');
    const std::string eight_mb(8u << 20, 'f');
    const std::vector<Case> cases = {
        {"at the limit", std::string(room, 'a'), {}, head + std::string(room, 'a')},
        {"one byte over", std::string(room + 1, 'a'), {}, head + std::string(room + 1, 'a')},
        {"a 10 MB message", ten_mb, {}, head + ten_mb},
        {"an 8 MB field", "request", {{"body", eight_mb}}, head + "request body=" + eight_mb},
        // Two-byte characters: odd offsets fall inside one.
        {"characters", "x" + repeat("\u00e9", room), {}, head + "x" + repeat("\u00e9", room)},
        // Escapes of five and six bytes: the cut falls inside one at some offset.
        {"escapes",
         "y" + repeat("\x01\x7f", room / 5),
         {},
         head + "y" + repeat("\\u{1}\\u{7f}", room / 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = format_line(time, Level::Info, {}, c.message, c.fields, false);
        ASSERT_LE(line.size(), kLogLineLimit);
        if (c.whole.size() <= kLogLineLimit) {
            EXPECT_EQ(line, c.whole);
            continue;
        }
        const std::string mark = "... (" + std::to_string(c.whole.size()) + " bytes)";
        ASSERT_TRUE(line.ends_with(mark)) << line.substr(line.size() - 40);
        const std::string kept = line.substr(0, line.size() - mark.size());
        EXPECT_EQ(c.whole.compare(0, kept.size(), kept), 0);
        // Cut on a boundary, and no further back than one escape.
        EXPECT_NE(static_cast<unsigned char>(c.whole[kept.size()]) & 0xC0, 0x80);
        EXPECT_GE(kept.size() + mark.size(), kLogLineLimit - 10);
        const auto escape = kept.rfind("\\u{");
        if (escape != std::string::npos) {
            EXPECT_NE(kept.find('}', escape), std::string::npos);
        }
    }

    // A styled line is cut outside its style sequences and ends with a reset.
    const std::vector<LogField> fields = {{"a", std::string(room / 2, 'v')},
                                          {"b", std::string(room / 2, 'w')}};
    const std::vector<SpanRecord> spans = {{"s", {{"k", "v"}}}};
    for (std::size_t shift = 0; shift < 12; ++shift) {
        const std::string styled =
            format_line(time, Level::Warn, spans, std::string(shift, 'n'), fields, true);
        ASSERT_LE(styled.size(), kLogLineLimit);
        ASSERT_TRUE(styled.ends_with(" bytes)\x1b[0m")) << shift;
        const std::string stripped = std::regex_replace(styled, std::regex("\x1b\\[[0-9;]*m"), "");
        EXPECT_EQ(stripped.find('\x1b'), std::string::npos)
            << "a style sequence was cut: " << shift;
    }
}

// ---- the installed facility, one child process per case ------------------------------------

const std::regex kPlainLine(
    "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) .*");

int log_sample_events() {
    auto guard = init_logging("info");
    OZ_LOG_ERROR("ozmira_halvo::bootstrap", "e-root");
    OZ_LOG_INFO("ozmira_halvo::bootstrap", "i-root {}", 1);
    OZ_LOG_DEBUG("ozmira_halvo::bootstrap", "d-root");
    OZ_LOG_INFO("ozmira_shared::nats::client", "i-nats");
    OZ_LOG_DEBUG("ozmira_shared::nats::client", "d-nats");
    OZ_LOG_TRACE("ozmira_shared::nats::client", "t-nats");
    return 0;
}

std::vector<std::string> messages_of(const std::string& out) {
    std::vector<std::string> messages;
    for (const std::string& line : split_lines(out)) {
        EXPECT_TRUE(std::regex_match(line, kPlainLine)) << line;
        messages.push_back(line.substr(line.rfind(' ') + 1));
    }
    return messages;
}

TEST(LoggingInChild, FilterComesFromRustLogWhenValidElseFromTheDefault) {
    using V = std::vector<std::string>;
    struct Case {
        std::optional<std::string> rust_log;
        V written;
    };
    const V info = {"e-root", "1", "i-nats"};
    const std::vector<Case> cases = {
        {std::nullopt, info},
        {"debug", {"e-root", "1", "d-root", "i-nats", "d-nats"}},
        {"not a directive!", info},
        {"debug,bogus=", info},
        {"", info},
        {"error,ozmira_shared::nats=trace", {"e-root", "i-nats", "d-nats", "t-nats"}},
        {"off", {}},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.env = {{"RUST_LOG", c.rust_log}, {"NO_COLOR", "1"}};
        const auto child = run_in_child(log_sample_events, options);
        ASSERT_EQ(child.exit_code, 0) << child.err;
        EXPECT_EQ(messages_of(child.out), c.written) << c.rust_log.value_or("<unset>");
        EXPECT_EQ(child.err, "");
    }
}

TEST(LoggingInChild, LinesCarryTimeLevelSpansMessageAndFieldsButNoTarget) {
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            LogSpan outer("session", {{"conn", "vkm-1"}});
            LogSpan inner("login");
            const std::vector<LogField> fields = {{"attempt", "2"}, {"user", "ann"}};
            log_event(Level::Warn, "tessaro::auth", "login slow", fields);
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto lines = split_lines(child.out);
    ASSERT_EQ(lines.size(), 1u) << child.out;
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z  WARN "
                             "session\\{conn=vkm-1\\}:login: login slow attempt=2 user=ann")))
        << lines[0];
}

TEST(LoggingInChild, NoColorSetAndNonEmptyTurnsStylesOff) {
    struct Case {
        std::optional<std::string> no_color;
        bool styled;
    };
    for (const Case& c : {Case{"1", false}, Case{"", true}, Case{std::nullopt, true}}) {
        ChildOptions options;
        options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", c.no_color}};
        const auto child = run_in_child(log_sample_events, options);
        ASSERT_EQ(child.exit_code, 0);
        ASSERT_FALSE(child.out.empty());
        EXPECT_EQ(child.out.find("\x1b[") != std::string::npos, c.styled)
            << c.no_color.value_or("<unset>");
    }
}

TEST(LoggingInChild, DateWarningsReachTheSameOutputInTheSameFormat) {
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            OZ_LOG_WARN("ozmira_halvo::services", "direct warning");
            (void)date::normalize_date_only(" 2024/01/05 ");
            return 0;
        },
        options);
    const auto lines = split_lines(child.out);
    ASSERT_EQ(lines.size(), 2u) << child.out;
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, kPlainLine)) << line;
    EXPECT_EQ(lines[1].substr(27), "  WARN [date] invalid date-only input dropped: 2024/01/05");
}

TEST(LoggingInChild, ASecondInstallationReportsOnStandardErrorAndTheFirstStaysInForce) {
    ChildOptions options;
    options.env = {{"RUST_LOG", "info"}, {"NO_COLOR", "1"}};
    const auto child = run_in_child(
        [] {
            auto first = init_logging("info");
            {
                auto second = init_logging("trace");
                OZ_LOG_DEBUG("x", "debug-after-second");  // the first filter still rules
            }
            OZ_LOG_INFO("x", "info-after-second");
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_EQ(messages_of(child.out), std::vector<std::string>{"info-after-second"});
    const auto err_lines = split_lines(child.err);
    ASSERT_EQ(err_lines.size(), 1u) << child.err;
    EXPECT_TRUE(err_lines[0].starts_with("Failed to initialise the logging facility: "))
        << err_lines[0];
}

TEST(LoggingInChild, NothingIsWrittenBeforeInstallationOrAfterTheGuardIsGone) {
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = run_in_child(
        [] {
            OZ_LOG_ERROR("x", "before");
            {
                auto guard = init_logging("info");
                for (int i = 0; i < 1000; ++i) OZ_LOG_INFO("x", "{}", i);
            }
            OZ_LOG_ERROR("x", "after");
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0);
    const auto messages = messages_of(child.out);
    // Every line queued before the guard went is written, in order.
    ASSERT_EQ(messages.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(messages[i], std::to_string(i));
}

// Lines that stream in are written a few at a time, and the writer comes back for the last of
// them by itself: the child waits, alive, until the reader has seen it, so a line left queued
// would hang the child until the deadline instead of being written at the guard's end. A flush
// afterwards reports the line logged before it as written.
TEST(LoggingInChild, StreamedLinesAreWrittenWhileTheProgramRuns) {
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    options.release_stdin_when_stdout_has = "stream-end";
    options.deadline = std::chrono::seconds(60);
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            // A stream spread over several of the writer's windows.
            for (int i = 0; i < 300; ++i) {
                OZ_LOG_INFO("stream", "line-{}", i);
                ::usleep(50);
            }
            OZ_LOG_INFO("stream", "stream-end");
            pollfd in{STDIN_FILENO, POLLIN, 0};
            while (::poll(&in, 1, -1) < 0) {
            }
            OZ_LOG_INFO("stream", "flushed");
            return flush_logging(std::chrono::seconds(30)) ? 0 : 3;
        },
        options);
    ASSERT_FALSE(child.timed_out) << child.out.substr(child.out.size() -
                                                      std::min<std::size_t>(child.out.size(), 400));
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto messages = messages_of(child.out);
    ASSERT_EQ(messages.size(), 302u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(messages[i], "line-" + std::to_string(i));
    EXPECT_EQ(messages[300], "stream-end");
    EXPECT_EQ(messages[301], "flushed");
}

TEST(LoggingInChild, ABurstAgainstAStalledOutputDropsLinesWithoutBlocking) {
    constexpr int kBurst = 400'000;
    constexpr std::size_t kQueue = 128'000;
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    // Standard output is not read until the burst is over: if logging waited for the output,
    // the child would never get there and the test would hit its deadline.
    options.stall_stdout_until_stderr_has = "burst-done";
    options.release_stdin_when_stdout_has = "end-marker";
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            for (int i = 0; i < kBurst; ++i) OZ_LOG_INFO("burst", "line {:06}", i);
            static constexpr char kDone[] = "burst-done\n";
            (void)!::write(STDERR_FILENO, kDone, sizeof kDone - 1);
            // A marker gets queued once the reader has made room; every burst line queued before
            // it is written before it. The reader answers on stdin when it sees one.
            pollfd in{STDIN_FILENO, POLLIN, 0};
            std::size_t markers = 0;
            do {
                OZ_LOG_INFO("burst", "end-marker");
                ++markers;
            } while (::poll(&in, 1, 20) == 0);
            const std::string report = "markers " + std::to_string(markers) + "\n";
            (void)!::write(STDERR_FILENO, report.data(), report.size());
            return 0;
        },
        options);
    ASSERT_FALSE(child.timed_out);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto markers_at = child.err.find("markers ");
    ASSERT_NE(markers_at, std::string::npos) << child.err;
    const std::size_t markers_logged = std::stoul(child.err.substr(markers_at + 8));

    // Every line is accounted for: written, or counted in a note that stands where it went
    // missing.
    const std::regex note(".{27}  WARN dropped (\\d+) log lines?: the output did not keep up");
    std::size_t written = 0;
    std::size_t markers_written = 0;
    std::size_t noted = 0;
    std::size_t notes = 0;
    std::optional<std::size_t> gap;  // the count of the note just read
    int previous = -1;
    for (const std::string& line : split_lines(child.out)) {
        std::smatch match;
        if (std::regex_match(line, match, note)) {
            gap = std::stoul(match[1]);
            noted += *gap;
            ++notes;
            continue;
        }
        if (line.ends_with(" INFO end-marker")) {
            ++markers_written;
            gap.reset();
            continue;
        }
        const auto at = line.find(" INFO line ");
        ASSERT_NE(at, std::string::npos) << line;
        const int number = std::stoi(line.substr(at + 11));
        EXPECT_GT(number, previous);  // order kept; dropped lines leave gaps only
        // A note between two burst lines counts exactly the lines between them.
        if (gap) {
            EXPECT_EQ(static_cast<std::size_t>(number - previous - 1), *gap);
        }
        gap.reset();
        previous = number;
        ++written;
    }
    EXPECT_GE(notes, 1u);
    EXPECT_EQ(written + markers_written + noted, kBurst + markers_logged);
    // Everything the queue held was written; beyond it only what the pipe and one writer batch
    // took before the output stalled.
    const std::size_t line_bytes = 46;  // "<27-char time>  INFO line 000000\n"
    EXPECT_GE(written, kQueue);
    EXPECT_LE(written, kQueue + 1024 + child.stdout_pipe_bytes / line_bytes + 1);
    EXPECT_LT(written, static_cast<std::size_t>(kBurst));
}

// Lines dropped after the last one written are reported at the end, when the guard goes.
TEST(LoggingInChild, LinesDroppedAtTheEndAreReportedInTheLastLine) {
    constexpr int kBurst = 300'000;
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    options.stall_stdout_until_stderr_has = "burst-done";
    // The queue takes at least its 128,000 lines, so this one is always written; once it is, what
    // is left to write before the guard's deadline is at most a pipe and a batch.
    options.release_stdin_when_stdout_has = "line 127999";
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            for (int i = 0; i < kBurst; ++i) OZ_LOG_INFO("burst", "line {:06}", i);
            static constexpr char kDone[] = "burst-done\n";
            (void)!::write(STDERR_FILENO, kDone, sizeof kDone - 1);
            char go[3];
            (void)!::read(STDIN_FILENO, go, sizeof go);
            return 0;
        },
        options);
    ASSERT_FALSE(child.timed_out);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto lines = split_lines(child.out);
    ASSERT_FALSE(lines.empty());
    std::smatch match;
    const std::regex note(".{27}  WARN dropped (\\d+) log lines: the output did not keep up");
    ASSERT_TRUE(std::regex_match(lines.back(), match, note)) << lines.back();
    std::size_t noted = std::stoul(match[1]);
    std::size_t written = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (std::regex_match(lines[i], match, note)) {
            noted += std::stoul(match[1]);
        } else {
            ++written;
        }
    }
    EXPECT_EQ(written + noted, static_cast<std::size_t>(kBurst));
}

// A 10 MB message and an 8 MB field are written as lines of the limit, marked with their length.
TEST(LoggingInChild, HugeMessagesAndFieldsAreWrittenCut) {
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            OZ_LOG_INFO("big", "{}", std::string(10u << 20, 'm'));
            const std::vector<LogField> fields = {{"body", std::string(8u << 20, 'f')},
                                                  {"after", "x"}};
            log_event(Level::Warn, "big", "request", fields);
            OZ_LOG_INFO("big", "small");
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto lines = split_lines(child.out);
    ASSERT_EQ(lines.size(), 3u);
    const std::size_t head = 34;  // "<time>  INFO "
    const std::size_t message_line = head + (10u << 20);
    const std::size_t field_line = head + std::string("request body= after=x").size() + (8u << 20);
    EXPECT_TRUE(lines[0].ends_with("m... (" + std::to_string(message_line) + " bytes)"));
    EXPECT_TRUE(lines[1].ends_with("f... (" + std::to_string(field_line) + " bytes)"));
    EXPECT_NE(lines[1].find(" WARN request body=fff"), std::string::npos);
    for (const auto& line : lines) EXPECT_LE(line.size(), kLogLineLimit);
    EXPECT_TRUE(lines[2].ends_with(" INFO small"));
}

// A received text can neither forge a line of its own nor send escape sequences to the terminal:
// control characters in the message, field names and values and span names are escaped.
TEST(LoggingInChild, ControlCharactersInReceivedTextsAreWrittenEscaped) {
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            LogSpan span("peer\nname");
            const std::vector<LogField> fields = {
                {"reply", "ok\r\n2025-01-01T00:00:00.000000Z ERROR forged"},
                {"bell", "\x07\x1b[2J"}};
            log_event(Level::Info, "t", "got \x1b]0;title\x07 from worker\nERROR forged too",
                      fields);
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto lines = split_lines(child.out);
    ASSERT_EQ(lines.size(), 1u) << child.out;
    EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
    EXPECT_EQ(lines[0].find('\r'), std::string::npos);
    const std::string expected_tail =
        R"(INFO peer\nname: got \u{1b}]0;title\u{7} from worker\nERROR forged too )"
        R"(reply=ok\r\n2025-01-01T00:00:00.000000Z ERROR forged bell=\u{7}\u{1b}[2J)";
    EXPECT_TRUE(lines[0].ends_with(expected_tail)) << lines[0];
}

std::size_t resident_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string_view(key).size()));
    }
    return 0;
}

// Long lines against a stalled output: the queue holds a bounded number of bytes, not 128,000
// lines of any size (16,000 lines of 16 KB would otherwise take 256 MB).
TEST(LoggingInChild, QueuedLinesStayWithinAByteBudget) {
    if (ozmira_shared::testing::kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer holds freed lines in its quarantine: resident memory no "
                        "longer measures the queue";
    }
    if (ozmira_shared::testing::kThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer's shadow of every line grows resident memory with them: "
                        "it no longer measures the queue";
    }
    constexpr int kLines = 16'000;
    constexpr std::size_t kLineBytes = std::size_t{16} * 1024;
    ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    options.stall_stdout_until_stderr_has = "burst-done";
    const auto child = run_in_child(
        [] {
            auto guard = init_logging("info");
            const std::string payload(kLineBytes, 'p');
            const std::size_t before = resident_kib("VmRSS:");
            for (int i = 0; i < kLines; ++i) OZ_LOG_INFO("burst", "{} {}", i, payload);
            const std::size_t grown_mib = (resident_kib("VmHWM:") - before) / 1024;
            const std::string report = "grown " + std::to_string(grown_mib) + "\nburst-done\n";
            (void)!::write(STDERR_FILENO, report.data(), report.size());
            return 0;
        },
        options);
    ASSERT_FALSE(child.timed_out);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto at = child.err.find("grown ");
    ASSERT_NE(at, std::string::npos) << child.err;
    const std::size_t grown_mib = std::stoul(child.err.substr(at + 6));
    // 32 MiB of queue, a writer batch of about 1 MiB and the allocator's slack.
    EXPECT_LT(grown_mib, 96u) << "the queue grew past its byte budget";
    const auto written = split_lines(child.out).size();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, static_cast<std::size_t>(kLines)) << "nothing was dropped";
}

// A closed standard output (`ozmira_halvo | head`, a closed terminal) costs log lines, never the
// program: the logging set-up ignores SIGPIPE for the whole process.
TEST(LoggingInChild, AClosedStandardOutputDoesNotEndTheProgram) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("NO_COLOR", "1", 1);
        {
            auto guard = init_logging("info");
            for (int i = 0; i < 10'000; ++i) OZ_LOG_INFO("closed", "line {}", i);
        }
        // The program's own writes fail with EPIPE too, and it goes on.
        (void)!::write(STDOUT_FILENO, "x\n", 2);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(out[0]);  // nobody will ever read: every write to the pipe fails
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ozmira_shared::utils::logging
