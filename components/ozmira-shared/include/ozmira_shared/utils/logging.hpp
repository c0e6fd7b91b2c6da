// Process-wide logging: one filter, one line format, one writer thread.
//
// Every program's main calls `init_logging("info")` first thing and keeps the returned guard
// until it ends. The call also sets the process up for a closed output: SIGPIPE is ignored, so
// `ozmira_halvo | head` or a closed terminal loses log lines, never the program; and SIGXFSZ is
// ignored, so a write past the file-size limit fails with EFBIG instead of ending it. Before that
// call, and after the guard is gone, log calls cost one atomic load and write nothing. Callers log
// through the macros:
//
//     OZ_LOG_WARN("ozmira_shared::nats::request", "request to {} failed: {}", subject, detail);
//
// The target is the logging code's module path; it is used for filtering only and never written.
// The filter comes from RUST_LOG when every directive in it is valid, otherwise from the default:
// comma-separated directives, each a level ("debug") or a target with a level
// ("ozmira_shared::nats=trace"); a target matches its module path and everything below it.
//
// Lines are formatted on the logging thread and handed to a bounded queue of 128,000 lines and
// 32 MiB that a single writer thread empties onto standard output: a line logged while the
// writer is idle is written at once, and while lines keep coming they are written together, within
// 5 ms of being logged. Logging never waits for the output: when the queue is full (either bound),
// new lines are dropped, and the first line queued after such a gap is preceded by one warning that
// says how many were lost ("dropped 1200 log lines: the output did not keep up"; at the end, when
// nothing followed the gap, that warning is the last line). Control characters in messages, fields
// and span names are written escaped (\n, \u{1b}, ...), so a received text can neither forge a line
// of its own nor reach the terminal as an escape sequence. No line is longer than kLogLineLimit
// bytes: a longer one is cut there and marked with the length it had, like a cut debug-quoted value
// ("...... (10485812 bytes)").
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozmira_shared::utils::logging {

// The most bytes of one line, its cut mark included (the line break is not counted): a message
// of 10 MB or a received field of 8 MB must not become a line of the same size.
inline constexpr std::size_t kLogLineLimit = std::size_t{16} * 1024;

// Ordered from the most severe; a filter at level L lets L and everything more severe through.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A named value of an event or a span, written as name=value.
struct LogField {
    std::string name;
    std::string value;
};

// The lines still queued are written when the guard goes: the request to stop is queued at once
// (well inside 100 ms), then the writer gets at most one second, so a process never hangs at its
// end on logging. Lines logged after that are lost.
class LoggingGuard {
public:
    LoggingGuard() = default;
    LoggingGuard(LoggingGuard&& other) noexcept : writer_(std::move(other.writer_)) {}
    LoggingGuard& operator=(LoggingGuard&& other) noexcept;
    LoggingGuard(const LoggingGuard&) = delete;
    LoggingGuard& operator=(const LoggingGuard&) = delete;
    ~LoggingGuard();

    struct Writer;

private:
    friend LoggingGuard init_logging(std::string_view default_filter);
    explicit LoggingGuard(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}
    void stop() noexcept;

    std::shared_ptr<Writer> writer_;
};

// Installs the filter and the output once per process. Never fails: a second installation prints
// one line on standard error and leaves the first in force. Only a writer thread that cannot be
// started stops the program.
[[nodiscard]] LoggingGuard init_logging(std::string_view default_filter);

// The filter: directives "level" and "target=level", comma-separated. The most specific matching
// target wins; events whose target no directive matches use the last plain level, or nothing.
class LogFilter {
public:
    // Refuses the whole text when any directive is invalid or none is given.
    static std::optional<LogFilter> parse(std::string_view directives);

    bool enabled(Level level, std::string_view target) const noexcept;
    // The most verbose level any directive allows; 0 when nothing is enabled.
    std::uint8_t max_level() const noexcept { return max_level_; }

private:
    struct Directive {
        std::string target;  // empty: the plain level
        std::uint8_t level;  // 0: off
    };
    std::vector<Directive> directives_;  // by descending target length
    std::uint8_t default_level_ = 0;
    std::uint8_t max_level_ = 0;
};

// One enclosing span as a line shows it.
struct SpanRecord {
    std::string name;
    std::vector<LogField> fields;
};

// The line for one event, without the final line break:
// "2025-03-01T08:15:30.123456Z  INFO outer{id=7}:inner: message a=1 b=2".
// A line longer than kLogLineLimit is cut (at a character boundary, never inside a style
// sequence, which a styled line closes after the mark) and ends with "... (<whole length> bytes)".
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::span<const SpanRecord> spans, std::string_view message,
                        std::span<const LogField> fields, bool ansi);

// Whether an event of this level and target would be written. Cheap when nothing would.
bool log_enabled(Level level, std::string_view target) noexcept;

// Formats one event with the current thread's spans and queues it, or drops it when the queue is
// full, the facility is not installed or the filter refuses it.
void log_event(Level level, std::string_view target, std::string_view message,
               std::span<const LogField> fields = {}) noexcept;

// Encloses the events logged on this thread while it lives. Spans nest; create and destroy them
// in stack order on one thread.
class LogSpan {
public:
    explicit LogSpan(std::string name, std::vector<LogField> fields = {});
    LogSpan(const LogSpan&) = delete;
    LogSpan& operator=(const LogSpan&) = delete;
    ~LogSpan();
};

}  // namespace ozmira_shared::utils::logging

#define OZ_LOG(level, target, ...)                                                  \
    do {                                                                            \
        if (::ozmira_shared::utils::logging::log_enabled((level), (target))) {      \
            ::ozmira_shared::utils::logging::log_event((level), (target),           \
                                                       ::fmt::format(__VA_ARGS__)); \
        }                                                                           \
    } while (false)

#define OZ_LOG_ERROR(target, ...) \
    OZ_LOG(::ozmira_shared::utils::logging::Level::Error, target, __VA_ARGS__)
#define OZ_LOG_WARN(target, ...) \
    OZ_LOG(::ozmira_shared::utils::logging::Level::Warn, target, __VA_ARGS__)
#define OZ_LOG_INFO(target, ...) \
    OZ_LOG(::ozmira_shared::utils::logging::Level::Info, target, __VA_ARGS__)
#define OZ_LOG_DEBUG(target, ...) \
    OZ_LOG(::ozmira_shared::utils::logging::Level::Debug, target, __VA_ARGS__)
#define OZ_LOG_TRACE(target, ...) \
    OZ_LOG(::ozmira_shared::utils::logging::Level::Trace, target, __VA_ARGS__)
