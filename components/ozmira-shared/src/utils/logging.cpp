#include "ozmira_shared/utils/logging.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "ozmira_shared/utils/logging_flush.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "ozmira_shared/utils/utc_timestamp.hpp"

namespace ozmira_shared::utils::logging {

namespace {

constexpr std::size_t kQueueCapacity = 128'000;
// The bytes the queued lines may take together: lines of 16 KB would otherwise reach 2 GB before
// the line count stops them.
constexpr std::size_t kQueueByteBudget = std::size_t{32} << 20;
constexpr std::size_t kWriterBatch = 1024;
constexpr std::size_t kWriterBatchBytes = std::size_t{1} << 20;
constexpr auto kWriterFinishWait = std::chrono::seconds(1);
// After a write the writer waits this long for more lines before it writes again, and a line
// queued meanwhile does not wake it: a steady stream (two lines for every order) costs the writer
// one wake-up a window and the logging thread no system call. A line queued while the writer
// sleeps with nothing to do wakes it at once, a flush or a stop cuts the window short, and a
// window that gathers a full batch ends then.
constexpr auto kWriterGatherWindow = std::chrono::milliseconds(5);

std::string_view trim_ascii(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// 0 is "off"; 1..5 follow Level.
std::optional<std::uint8_t> parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    if (lower == "off") return 0;
    if (lower == "error") return 1;
    if (lower == "warn") return 2;
    if (lower == "info") return 3;
    if (lower == "debug") return 4;
    if (lower == "trace") return 5;
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-' || c == '.';
    });
}

// The target "a::b" matches "a::b" and "a::b::c", not "a::bc".
bool target_matches(std::string_view directive, std::string_view target) {
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) {
        return false;
    }
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::string_view level_text(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return " WARN";
        case Level::Info:
            return " INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "?????";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error:
            return "\x1b[31m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Trace:
            return "\x1b[35m";
    }
    return "";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

void append_fields(std::string& out, std::span<const LogField> fields, bool ansi) {
    bool first = true;
    for (const LogField& field : fields) {
        if (!first) out += ' ';
        first = false;
        if (ansi) {
            out += kItalic;
            text::append_controls_escaped(out, field.name);
            out += kReset;
            out += kDim;
            out += '=';
            out += kReset;
        } else {
            text::append_controls_escaped(out, field.name);
            out += '=';
        }
        text::append_controls_escaped(out, field.value);
    }
}

// A line within kLogLineLimit bytes, its mark included. The cut falls on a character boundary and
// before an escape (\u{...}) or a style sequence it would split, so the kept part reads as written
// and a terminal never gets half a sequence; a styled line ends with a reset, so the cut cannot
// leave the terminal in a style. The mark gives the whole line's length, as a cut debug-quoted
// value does.
std::string cap_line(std::string line, bool ansi) {
    if (line.size() <= kLogLineLimit) return line;
    std::string mark = "... (" + std::to_string(line.size()) + " bytes)";
    if (ansi) mark += kReset;
    std::size_t keep = text::utf8_cut_point(line, kLogLineLimit - mark.size());
    const std::string_view kept(line.data(), keep);
    // "\u{10ffff}" is the longest escape.
    if (const auto open = kept.rfind("\\u{");
        open != std::string_view::npos && keep - open < 10 && kept.find('}', open) == kept.npos) {
        keep = open;
    }
    if (ansi) {
        if (const auto escape = kept.substr(0, keep).rfind('\x1b');
            escape != std::string_view::npos && kept.find('m', escape) >= keep) {
            keep = escape;
        }
    }
    std::string out;
    out.reserve(keep + mark.size());
    out.append(line, 0, keep);
    out += mark;
    return out;
}

thread_local std::vector<SpanRecord> t_spans;

}  // namespace

// ---- filter ----------------------------------------------------------------------------------

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
    LogFilter filter;
    bool any = false;
    while (true) {
        const auto comma = directives.find(',');
        const std::string_view piece = trim_ascii(directives.substr(0, comma));
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                const auto level = parse_level(piece);
                if (!level) return std::nullopt;
                filter.default_level_ = *level;
            } else {
                const std::string_view target = trim_ascii(piece.substr(0, eq));
                const auto level = parse_level(trim_ascii(piece.substr(eq + 1)));
                if (!level || !valid_target(target)) return std::nullopt;
                filter.directives_.push_back({std::string(target), *level});
            }
            any = true;
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    // Longest target first, so the first match is the most specific; among equal targets the one
    // given last wins.
    std::reverse(filter.directives_.begin(), filter.directives_.end());
    std::stable_sort(
        filter.directives_.begin(), filter.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    filter.max_level_ = filter.default_level_;
    for (const Directive& d : filter.directives_) {
        filter.max_level_ = std::max(filter.max_level_, d.level);
    }
    return filter;
}

bool LogFilter::enabled(Level level, std::string_view target) const noexcept {
    std::uint8_t allowed = default_level_;
    for (const Directive& d : directives_) {
        if (target_matches(d.target, target)) {
            allowed = d.level;
            break;
        }
    }
    return static_cast<std::uint8_t>(level) <= allowed;
}

// ---- line format -----------------------------------------------------------------------------

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::span<const SpanRecord> spans, std::string_view message,
                        std::span<const LogField> fields, bool ansi) {
    std::string out;
    out.reserve(64 + message.size());
    if (ansi) out += kDim;
    utc_timestamp::append_utc_timestamp(out, time, 6);
    if (ansi) out += kReset;
    out += ' ';
    if (ansi) out += level_colour(level);
    out += level_text(level);
    if (ansi) out += kReset;
    out += ' ';
    for (const SpanRecord& span : spans) {
        if (ansi) out += kBold;
        text::append_controls_escaped(out, span.name);
        if (!span.fields.empty()) {
            out += '{';
            if (ansi) out += kReset;
            append_fields(out, span.fields, ansi);
            if (ansi) out += kBold;
            out += '}';
        }
        if (ansi) out += kReset;
        out += ':';
    }
    if (!spans.empty()) out += ' ';
    text::append_controls_escaped(out, message);
    if (!fields.empty()) {
        if (!message.empty()) out += ' ';
        append_fields(out, fields, ansi);
    }
    return cap_line(std::move(out), ansi);
}

// ---- writer ----------------------------------------------------------------------------------

struct LoggingGuard::Writer {
    // Held only for queue bookkeeping, never across a write, so taking it never waits on the
    // output: a stop request is queued at once, well inside its 100 ms.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished_cv;
    std::deque<std::string> queue;
    std::size_t queued_bytes = 0;  // of the lines in `queue`
    // Lines dropped since the last one queued: the next line queued is preceded by a note of them.
    std::uint64_t dropped = 0;
    bool ansi = true;
    bool closing = false;
    bool finished = false;
    // The writer sleeps with nothing to do: a line queued wakes it. Otherwise it is writing or
    // gathering, and finds the line by itself.
    bool parked = false;
    // A flush waits: the writer writes what is queued without gathering first.
    bool hurry = false;
    // A batch taken off the queue is being written; `written` wakes the flushes that wait for it.
    bool writing = false;
    std::condition_variable written;
    std::thread thread;

    // Never waits for the output: a full queue or a stopped writer drops the line. A full queue
    // counts it, and the first line that fits again is preceded by a note of how many were lost.
    void push(std::string line) noexcept {
        // The lock is only ever held for queue bookkeeping, never across a write.
        std::unique_lock lock(mutex);
        if (closing) return;
        const std::size_t room_needed = dropped > 0 ? 2 : 1;
        const std::size_t bytes_needed = line.size() + (dropped > 0 ? kDropNoteBytes : 0);
        if (queue.size() + room_needed > kQueueCapacity ||
            bytes_needed > kQueueByteBudget - queued_bytes) {
            ++dropped;
            return;
        }
        try {
            if (dropped > 0) queue_drop_note();
            queue.push_back(std::move(line));
        } catch (...) {
            ++dropped;
            return;
        }
        queued_bytes += queue.back().size();
        const bool wake_writer = parked || queue.size() == kWriterBatch;
        lock.unlock();
        if (wake_writer) wake.notify_one();
    }

    // The note's bytes at most: the time, the level and a count of up to 20 digits.
    static constexpr std::size_t kDropNoteBytes = 128;

    // Queues the note of the lines dropped so far (the lock held); it takes the place of the gap.
    void queue_drop_note() {
        const std::string message =
            dropped == 1 ? std::string("dropped 1 log line: the output did not keep up")
                         : fmt::format("dropped {} log lines: the output did not keep up", dropped);
        queue.push_back(
            format_line(std::chrono::system_clock::now(), Level::Warn, {}, message, {}, ansi));
        queued_bytes += queue.back().size();
        dropped = 0;
    }

    static void write_all(const std::string& bytes) noexcept {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // a closed or broken output: the lines are lost, logging goes on
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void run() noexcept {
        pthread_setname_np(pthread_self(), "log-writer");
        std::vector<std::string> batch;
        std::string buffer;
        bool gather = false;  // the last pass wrote lines: more may be on their way
        while (true) {
            bool stop = false;
            {
                std::unique_lock lock(mutex);
                if (gather) {
                    wake.wait_for(lock, kWriterGatherWindow,
                                  [&] { return closing || hurry || queue.size() >= kWriterBatch; });
                }
                if (!closing && queue.empty()) {
                    parked = true;
                    wake.wait(lock, [&] { return closing || !queue.empty(); });
                    parked = false;
                }
                // A bounded batch: while the output stalls, the writer holds at most this many
                // lines (and about this many bytes) beyond the queue's room.
                std::size_t bytes = 0;
                while (!queue.empty() && batch.size() < kWriterBatch && bytes < kWriterBatchBytes) {
                    bytes += queue.front().size();
                    queued_bytes -= queue.front().size();
                    batch.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
                stop = closing && batch.empty();
                writing = !batch.empty();
                gather = writing;
                if (queue.empty()) hurry = false;
            }
            if (stop) break;
            // One write per batch; lines keep the order in which they were queued.
            buffer.clear();
            for (const std::string& line : batch) {
                buffer += line;
                buffer += '\n';
            }
            batch.clear();
            write_all(buffer);
            {
                std::lock_guard lock(mutex);
                writing = false;
            }
            written.notify_all();
        }
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        finished_cv.notify_all();
        written.notify_all();
    }
};

namespace {

struct Facility {
    LogFilter filter;
    bool ansi = true;
    std::shared_ptr<LoggingGuard::Writer> writer;
};

// Installed once and never freed: log calls from any thread, up to the process's very end, may
// read it.
std::atomic<Facility*> g_facility{nullptr};
std::atomic<std::uint8_t> g_max_level{0};
std::mutex g_install_mutex;

LogFilter fallback_filter(std::string_view default_filter) {
    if (auto parsed = LogFilter::parse(default_filter)) return *parsed;
    // A default the program itself got wrong still lets errors through.
    return *LogFilter::parse("error");
}

}  // namespace

LoggingGuard& LoggingGuard::operator=(LoggingGuard&& other) noexcept {
    if (this != &other) {
        stop();
        writer_ = std::move(other.writer_);
    }
    return *this;
}

LoggingGuard::~LoggingGuard() {
    stop();
}

void LoggingGuard::stop() noexcept {
    if (!writer_) return;
    const std::shared_ptr<Writer> writer = std::move(writer_);
    bool finished = false;
    {
        std::unique_lock lock(writer->mutex);
        // Lines dropped after the last one queued are reported last; the note may go past the
        // queue's bounds by its one line.
        if (!writer->closing && writer->dropped > 0) {
            try {
                writer->queue_drop_note();
            } catch (...) {
            }
        }
        writer->closing = true;
        writer->wake.notify_one();
        finished =
            writer->finished_cv.wait_for(lock, kWriterFinishWait, [&] { return writer->finished; });
    }
    if (finished) {
        writer->thread.join();
    } else {
        // The output is stalled (a full pipe nobody reads): leave the writer to the process's
        // end rather than hang here. It holds its own reference to the queue.
        writer->thread.detach();
    }
}

bool flush_logging(std::chrono::milliseconds limit) noexcept {
    const Facility* facility = g_facility.load(std::memory_order_acquire);
    if (facility == nullptr || !facility->writer) return false;
    LoggingGuard::Writer& writer = *facility->writer;
    std::unique_lock lock(writer.mutex);
    if (!writer.queue.empty()) {
        writer.hurry = true;
        writer.wake.notify_one();
    }
    return writer.written.wait_for(
        lock, limit, [&] { return writer.finished || (writer.queue.empty() && !writer.writing); });
}

LoggingGuard init_logging(std::string_view default_filter) {
    // A write to a closed pipe or socket (`ozmira_halvo | head`, a closed terminal, a peer that
    // went away) must be an error value, not the end of the program: SIGPIPE is ignored for the
    // whole process. Likewise a write past the file-size limit (RLIMIT_FSIZE) must fail with
    // EFBIG, so that a save reports its error and leaves the old file, instead of SIGXFSZ ending
    // the program. Children get the default back when they start (see platform/process.hpp).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    std::lock_guard install_lock(g_install_mutex);
    if (g_facility.load(std::memory_order_acquire) != nullptr) {
        std::fprintf(stderr,
                     "Failed to initialise the logging facility: a logging facility is already "
                     "installed in this process\n");
        return LoggingGuard{};
    }

    const char* no_color = std::getenv("NO_COLOR");
    const bool ansi = no_color == nullptr || *no_color == '\0';
    auto writer = std::make_shared<LoggingGuard::Writer>();
    writer->ansi = ansi;
    try {
        // The thread holds its own reference, so a detached writer never outlives its queue.
        writer->thread = std::thread([w = writer] { w->run(); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fatal: could not start the log writer thread: %s\n", e.what());
        std::abort();
    }

    std::optional<LogFilter> filter;
    if (const char* env = std::getenv("RUST_LOG"); env != nullptr) {
        filter = LogFilter::parse(env);
    }
    if (!filter) filter = fallback_filter(default_filter);

    auto* facility = new Facility{*filter, ansi, writer};
    g_max_level.store(facility->filter.max_level(), std::memory_order_relaxed);
    g_facility.store(facility, std::memory_order_release);
    return LoggingGuard{std::move(writer)};
}

bool log_enabled(Level level, std::string_view target) noexcept {
    if (static_cast<std::uint8_t>(level) > g_max_level.load(std::memory_order_relaxed)) {
        return false;
    }
    const Facility* facility = g_facility.load(std::memory_order_acquire);
    return facility != nullptr && facility->filter.enabled(level, target);
}

void log_event(Level level, std::string_view target, std::string_view message,
               std::span<const LogField> fields) noexcept {
    if (!log_enabled(level, target)) return;
    const Facility* facility = g_facility.load(std::memory_order_acquire);
    try {
        facility->writer->push(format_line(std::chrono::system_clock::now(), level, t_spans,
                                           message, fields, facility->ansi));
    } catch (...) {
        // Out of memory while formatting: the line is lost, the caller goes on.
    }
}

LogSpan::LogSpan(std::string name, std::vector<LogField> fields) {
    t_spans.push_back({std::move(name), std::move(fields)});
}

LogSpan::~LogSpan() {
    if (!t_spans.empty()) t_spans.pop_back();
}

}  // namespace ozmira_shared::utils::logging
