/*
 * Keeps a log of order audit events in one file per UTC day and reads it back later. `enqueue`
 * appends an event to the in-memory trail and hands it, with the folder open at that moment, to a
 * bounded queue; a single writer thread empties the queue through `write_line` and `append`.
 * `hydrate` opens a folder, prunes it and returns its newest events, `close_folder` waits for the
 * lines queued so far, and `drain` ends recording. `append_lock_` guards the worker, the current
 * folder and the queued count, `persist_lock_` the open file and the last pruning time,
 * `handled_lock_` the writer's progress. The writer must never take `append_lock_`: `drain` and
 * the destructor join it while holding that lock.
 */
#include "services/orders_services/order_audit_persistence.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>

#include "infra/persistence/app_paths.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;
namespace fs = std::filesystem;
using dtos::orders_dtos::OrderAuditEvent;
using dtos::orders_dtos::OrderAuditEventInput;

namespace {

constexpr std::string_view kOrderAuditLog =
    "ozmira_halvo::services::orders_services::order_audit_persistence";
// Least time between two successful prunings made by `append`; `hydrate` prunes whenever it is
// called.
constexpr std::uint64_t kOrderAuditPrunePeriodMs = 3'600'000;
// An order's audit events come as a burst a few milliseconds long (its submission, the worker's
// receipt, the acknowledgement, the first updates). The writer, woken by the first, lets the burst
// gather this long and writes it whole: the others join the queue without waking it (a sender
// wakes only a parked receiver), where each used to wake it for one line.
constexpr std::chrono::milliseconds kOrderAuditBurstHold{10};

// Drops the key that `order_error` may have set, so the message passed in is what tells these
// failures apart.
ozmira_shared::error::ApiError order_audit_error(std::string message) {
    auto error = ozmira_shared::domain::orders::order_error("operationInvalid");
    error.error_key.reset();
    error.error_msg = std::move(message);
    return error;
}

// Rounds down to midnight UTC, so neither the local time zone nor daylight saving can move an
// event into another file.
std::chrono::sys_days utc_day_of(std::uint64_t unix_ms) {
    return std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(
        std::chrono::milliseconds(static_cast<std::int64_t>(unix_ms))));
}

// Zero padding makes the order of the names the order of the dates, which the sort in
// `read_order_audit_logs` relies on.
std::string day_text(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// Strict inverse of `day_text`, because its result decides which files are deleted. "2024-3-10" is
// too short, "2024-03-10x" fills the fourth conversion and so fails the test for exactly three,
// and "2024-02-30" is no calendar date: each gives nullopt, and pruning leaves such a file alone.
std::optional<std::chrono::sys_days> parse_day(const std::string& text) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    char tail = 0;
    if (text.size() < 10 || std::sscanf(text.c_str(), "%d-%u-%u%c", &y, &m, &d, &tail) != 3)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m),
                                          std::chrono::day(d)};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd);
}

// Reading the log back reports its problems only here: the file or line concerned is left out and
// the reading goes on.
void warn_hydration(std::string_view message, const std::string& error, const fs::path& path) {
    lib::logging::log_fields(lib::logging::Level::Warn, kOrderAuditLog, message,
                             {{"error", error}, {"path", path.string()}});
}

}  // namespace

// Only works out the path; the folder itself is created by `append` when it opens a file.
ozmira_shared::Result<fs::path> order_audit_folder(const platform::shell::AppHandle& app,
                                                   std::string_view owner_profile) {
    const auto& data = app.app_data_dir();
    if (!data)
        return Err(order_audit_error(
            "failed to resolve order audit data dir: the application data folder is not known"));
    auto profile = infra::persistence::profile_data_folder(*data, owner_profile);
    if (!profile) return Err(std::move(profile).error());
    return *profile / std::string(kOrderAuditFolder);
}

// The name depends on the event's own time, not on when it is written: 86'399'999 gives
// 1970-01-01.jsonl and 86'400'000 gives 1970-01-02.jsonl. The cap comes before the conversion, so
// a huge value cannot turn negative in the signed cast of `utc_day_of`.
std::string order_audit_file_name(std::uint64_t timestamp_ms) {
    // Beyond what a calendar date holds: the day of the epoch's largest sensible value.
    if (timestamp_ms > 253'402'300'799'999ULL) timestamp_ms = 253'402'300'799'999ULL;
    return day_text(utc_day_of(timestamp_ms)) + ".jsonl";
}

// Keeps the current UTC day and the two before it: with a `now_ms` on 2024-03-10 the cutoff is
// 2024-03-08, so 2024-03-07.jsonl goes and 2024-03-08.jsonl stays. Later dates stay as well. A
// folder that does not exist yet counts as success.
ozmira_shared::Result<void> prune_order_audit_logs(const fs::path& folder, std::uint64_t now_ms) {
    const auto cutoff = utc_day_of(now_ms) - std::chrono::days(2);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error == std::errc::no_such_file_or_directory) return Ok;
    if (error)
        return Err(order_audit_error("failed to list order audit folder " + folder.string() + ": " +
                                     error.message()));
    std::optional<ozmira_shared::error::ApiError> failure;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path path = it->path();
        if (path.extension() != ".jsonl") continue;
        const auto day = parse_day(path.stem().string());
        // A .jsonl file whose name is not a date is never deleted, though `read_order_audit_logs`
        // still reads it.
        if (!day || *day >= cutoff) continue;
        std::error_code removed;
        fs::remove(path, removed);
        // One file that cannot be removed does not stop the others from being pruned; the first
        // failure is the one reported.
        if (removed && !failure)
            failure = order_audit_error("failed to delete order audit log " + path.string() + ": " +
                                        removed.message());
    }
    if (error && !failure)
        failure = order_audit_error("failed to list order audit folder " + folder.string() + ": " +
                                    error.message());
    if (failure) return Err(std::move(*failure));
    return Ok;
}

// Returns at most `limit` events, the newest ones, oldest first. Files are visited from the newest
// day back, and each older file's events are put in front of those already gathered. Within a file
// the order is that of writing; nothing is sorted by timestamp. A folder that cannot be listed
// gives an empty list.
std::vector<OrderAuditEvent> read_order_audit_logs(const fs::path& folder, std::size_t limit) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return {};
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (it->path().extension() != ".jsonl") continue;
        // Opening a pipe or a device in its place would hold the sign-in until something
        // writes to it: only regular files (or links to them) are read.
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error)) {
            warn_hydration("failed to hydrate order audit log",
                           "not a regular file: " + it->path().string(), it->path());
            continue;
        }
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() > b.filename().string();
    });
    std::deque<OrderAuditEvent> result;
    for (const auto& path : files) {
        // Also ends a call with `limit` 0 at once, so `room` below is at least 1 and the ring is
        // never popped while empty.
        if (result.size() >= limit) break;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            warn_hydration("failed to hydrate order audit log",
                           "failed to open order audit log: " + path.string(), path);
            continue;
        }
        // With a limit of 100 and 70 events from the newest file, 30 places are left: of 50 events
        // in the file before it, the ring ends up with the 21st to the 50th, and they go in front
        // of the 70.
        const std::size_t room = limit - result.size();
        std::deque<OrderAuditEvent> ring;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (ozmira_shared::utils::white_space::trim_white_space(line).empty()) continue;
            auto event = ozmira_shared::codec::read_text<OrderAuditEvent>(line);
            // A line cut short by an interrupted write ends up here. It costs only itself and
            // takes no place in the ring.
            if (!event) {
                warn_hydration("skipping malformed order audit log line", event.error().text(),
                               path);
                continue;
            }
            if (ring.size() == room) ring.pop_front();
            ring.push_back(std::move(*event));
        }
        // A read error, unlike the end of the file, discards what the ring holds from this file;
        // events from other files are kept.
        if (in.bad()) {
            warn_hydration("failed to hydrate order audit log", "failed to read order audit log",
                           path);
            continue;
        }
        result.insert(result.begin(), std::make_move_iterator(ring.begin()),
                      std::make_move_iterator(ring.end()));
    }
    return {std::make_move_iterator(result.begin()), std::make_move_iterator(result.end())};
}

// One recorded event and the folder that was open when it was recorded (none: not to be written).
struct OrderAuditPersistence::Line {
    // Taken when the event is recorded, so a line still in the queue goes to its own profile's
    // folder even if `close_folder` or `hydrate` has changed the current one since. Sharing the
    // path spares a copy for each event.
    std::shared_ptr<const fs::path> folder;
    OrderAuditEvent event;
};

struct OrderAuditPersistence::Worker {
    ozmira_shared::async::Sender<Line> sender;
    std::thread thread;
    // The writer's last act; the drain waits for it on the runtime's clock.
    ozmira_shared::async::OneshotSender<bool> ended;
    // Emptied by the first `drain`, which is how a later one knows that the wait has already been
    // made.
    std::optional<ozmira_shared::async::OneshotReceiver<bool>> ended_seen;
    // Set together with clearing `sender`, under `append_lock_`, so that `enqueue` does not send
    // through an emptied sender.
    bool sender_taken = false;
};

OrderAuditPersistence::OrderAuditPersistence(
    std::shared_ptr<state::orders_state::OrderAuditState> trail,
    std::function<std::uint64_t()> now_ms, std::size_t queue_capacity)
    : trail_(std::move(trail)), now_ms_(std::move(now_ms)), queue_capacity_(queue_capacity) {}

// The thread uses `this`, so it has to be joined before any member goes. Unlike `drain`, this wait
// has no time limit: if a drain ran out of time, the destructor still waits for the writer to
// finish its queue.
OrderAuditPersistence::~OrderAuditPersistence() {
    {
        std::lock_guard lock(append_lock_);
        if (worker_) {
            // Dropping the sender closes the queue, which is what makes the writer leave its loop;
            // joining without this would wait forever.
            worker_->sender = {};
            worker_->sender_taken = true;
            if (worker_->thread.joinable()) worker_->thread.join();
        }
    }
    std::lock_guard lock(persist_lock_);
    close_open_file_locked();
}

// The caller holds `persist_lock_`. Clearing the path along with the descriptor makes the next
// `append` open its file again.
void OrderAuditPersistence::close_open_file_locked() {
    if (open_file_ >= 0) ::close(open_file_);
    open_file_ = -1;
    open_path_.clear();
}

// Runs on the writer thread, where no caller is left to take an error, so each failure ends as a
// log entry and the line is not tried again.
void OrderAuditPersistence::write_line(const Line& line) {
    if (!line.folder) {
        // Recorded while no profile's folder was open: kept in the trail, never written.
        lib::logging::log_fields(
            lib::logging::Level::Warn, kOrderAuditLog, "failed to persist order audit event",
            {{"error", "failed to resolve order audit data dir: no profile folder is open"},
             {"audit_id", line.event.input.audit_id}});
        return;
    }
    auto appended = append(*line.folder, line.event);
    if (appended) return;
    // The event itself is on file and only the pruning after it failed, so the entry must not
    // report a lost event.
    if (appended.error().written) {
        lib::logging::log_fields(lib::logging::Level::Warn, kOrderAuditLog,
                                 "failed to prune order audit files",
                                 {{"error", appended.error().error.error_msg}});
    } else {
        lib::logging::log_fields(
            lib::logging::Level::Warn, kOrderAuditLog, "failed to persist order audit event",
            {{"error", appended.error().error.error_msg}, {"audit_id", line.event.input.audit_id}});
    }
}

// The caller holds `append_lock_` and has checked that there is no worker yet. The receiver moves
// into the thread, which makes the writer the queue's only reader.
void OrderAuditPersistence::start_worker_locked() {
    auto [sender, receiver] = ozmira_shared::async::bounded<Line>(queue_capacity_);
    worker_ = std::make_unique<Worker>();
    worker_->sender = std::move(sender);
    auto [ended, ended_seen] = ozmira_shared::async::oneshot<bool>();
    worker_->ended_seen.emplace(std::move(ended_seen));
    worker_->thread =
        std::thread([this, ended = std::move(ended), receiver = std::move(receiver)]() mutable {
            while (true) {
                auto line = receiver.blocking_recv_for(std::chrono::milliseconds(1000));
                if (!line) {
                    // A wait that merely timed out goes round again; only a closed queue ends the
                    // thread.
                    if (line.error() == ozmira_shared::async::TryRecvError::Closed) break;
                    continue;
                }
                std::this_thread::sleep_for(kOrderAuditBurstHold);
                std::uint64_t written = 0;
                // Writes the line that woke the thread and then whatever has gathered behind it,
                // until the queue is empty for the moment. During the hold the queue itself must
                // have room for the burst, as `enqueue` does not wait for a place.
                for (auto next = std::move(line); next; next = receiver.try_recv()) {
                    write_line(*next);
                    ++written;
                }
                {
                    std::lock_guard lock(handled_lock_);
                    // Counts lines dealt with, including those whose write failed, and only once
                    // the whole burst is done. `close_folder` would otherwise wait its full budget
                    // for a line that can no longer be written.
                    handled_ += written;
                }
                handled_changed_.notify_all();
            }
            (void)ended.send(true);
        });
    pthread_setname_np(worker_->thread.native_handle(), "order-audit-wr");
}

// Returns nullopt when nothing was recorded: recording is closed or the trail refused the event.
// An event that is returned is in the trail, but only `queued_out` tells whether it was also
// handed to the writer. Holding `append_lock_` across both steps gives the queue the same order as
// the trail.
std::optional<OrderAuditEvent> OrderAuditPersistence::enqueue(OrderAuditEventInput input,
                                                              bool* queued_out) {
    std::lock_guard append(append_lock_);
    // Only tries the lock, so an order's path never waits behind a `drain` that is closing
    // admission; the event is then refused as if recording had already closed.
    std::shared_lock gate(admission_, std::try_to_lock);
    if (!gate.owns_lock() || closed_) return std::nullopt;
    auto event = trail_->append(std::move(input));
    if (!event) return std::nullopt;
    // The thread starts with the first recorded event. The check of `closed_` above keeps one from
    // being started after a drain.
    if (!worker_) start_worker_locked();
    bool queued = false;
    if (!worker_->sender_taken) {
        auto sent = worker_->sender.try_send(Line{folder_, *event});
        if (sent) {
            queued = true;
            // Only accepted lines are counted: a refused one never reaches `handled_`, and
            // `close_folder` would wait for it in vain.
            ++queued_;
        } else if (sent.error().is_full()) {
            lib::logging::log_fields(
                lib::logging::Level::Warn, kOrderAuditLog,
                "order audit persistence queue is full; entering degraded persistence mode",
                {{"queue", "order audit persist"}});
        } else {
            lib::logging::log_fields(lib::logging::Level::Error, kOrderAuditLog,
                                     "order audit persistence worker is disconnected",
                                     {{"queue", "order audit persist"}});
        }
    }
    if (!queued) {
        lib::logging::log_fields(lib::logging::Level::Warn, kOrderAuditLog,
                                 "order audit persistence is saturated or shutting down; event "
                                 "remains session-visible but was not durably queued",
                                 {{"audit_id", event->input.audit_id}});
    }
    if (queued_out != nullptr) *queued_out = queued;
    return event;
}

// Makes `folder` the current one before touching the disk, so events recorded during the pruning
// and reading already go there. The events are returned and not put in the trail here.
ozmira_shared::Result<std::vector<OrderAuditEvent>> OrderAuditPersistence::hydrate(
    fs::path folder) {
    auto opened = std::make_shared<const fs::path>(std::move(folder));
    {
        std::lock_guard lock(append_lock_);
        folder_ = opened;
    }
    const std::uint64_t now = now_ms_();
    // A failed pruning does not keep the log from being read. The time is left as it was, so
    // `append` prunes again once it finds that due.
    if (auto pruned = prune_order_audit_logs(*opened, now); pruned) {
        std::lock_guard lock(persist_lock_);
        last_prune_ms_ = now;
    } else {
        lib::logging::log_fields(lib::logging::Level::Warn, kOrderAuditLog,
                                 "failed to prune order audit files",
                                 {{"error", pruned.error().error_msg}});
    }
    return read_order_audit_logs(*opened);
}

// Returns how many of the lines queued before the call were not yet reported as handled when the
// budget ran out: with 12 queued and 9 handled, 3. Those lines are not dropped, since they carry
// their folder with them. Events recorded after the folder is reset stay in the trail only.
std::size_t OrderAuditPersistence::close_folder(std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::uint64_t recorded = 0;
    {
        std::lock_guard lock(append_lock_);
        recorded = queued_;
    }
    std::uint64_t left = 0;
    {
        std::unique_lock lock(handled_lock_);
        // Waits without `append_lock_`, so events can still be recorded meanwhile; they are not
        // part of the count taken above.
        handled_changed_.wait_until(lock, deadline, [&] { return handled_ >= recorded; });
        left = handled_ >= recorded ? 0 : recorded - handled_;
    }
    std::lock_guard lock(append_lock_);
    folder_.reset();
    return static_cast<std::size_t>(left);
}

std::optional<fs::path> OrderAuditPersistence::folder() const {
    std::lock_guard lock(append_lock_);
    if (!folder_) return std::nullopt;
    return *folder_;
}

// The error's `written` mark separates a lost event from one that was written but whose pruning
// failed. `persist_lock_` is taken in short stretches and released before the folder is pruned, so
// it is not held while files are listed and deleted.
ozmira_shared::Result<void, OrderAuditAppendFailure> OrderAuditPersistence::append(
    const fs::path& folder, const OrderAuditEvent& event) {
    const fs::path path = folder / order_audit_file_name(event.input.timestamp_ms);
    {
        std::lock_guard lock(persist_lock_);
        std::string line;
        line.reserve(512);
        // The whole line is built before any file is touched, so an event that cannot be
        // serialized leaves nothing behind.
        auto written = ozmira_shared::codec::write_text(line, event);
        if (!written)
            return Err(OrderAuditAppendFailure{order_audit_error(
                "failed to serialize order audit event: " + written.error().text())});
        line.push_back('\n');
        // The descriptor stays open from line to line and changes only with the path, that is,
        // with another day or another profile's folder.
        if (open_file_ < 0 || open_path_ != path) {
            close_open_file_locked();
            std::error_code error;
            fs::create_directories(folder, error);
            if (error)
                return Err(OrderAuditAppendFailure{
                    order_audit_error("failed to create order audit folder: " + error.message())});
            int fd = -1;
            do {
                fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0)
                return Err(OrderAuditAppendFailure{
                    order_audit_error("failed to open order audit log: " + path.string())});
            open_file_ = fd;
            open_path_ = path;
        }
        // `write` may take only part of the line, so the loop goes on with the rest; an
        // interrupted call is repeated, and a result of 0 counts as a failure rather than looping
        // on.
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t n = ::write(open_file_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Reopened for the next line: whatever went wrong with this descriptor stays
                // with it.
                close_open_file_locked();
                return Err(OrderAuditAppendFailure{
                    order_audit_error("failed to write order audit event: " + path.string())});
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    const std::uint64_t now = now_ms_();
    {
        std::lock_guard lock(persist_lock_);
        // Zero means that no pruning has succeeded yet. After one at 10'000'000 the next is due at
        // 13'600'000, not at 13'599'999. The first comparison keeps the unsigned subtraction from
        // wrapping to a huge value when the clock has gone back.
        const bool due = last_prune_ms_ == 0 ||
                         (now > last_prune_ms_ && now - last_prune_ms_ >= kOrderAuditPrunePeriodMs);
        if (!due) return Ok;
    }
    {
        // A pruning may remove the file that is open.
        std::lock_guard lock(persist_lock_);
        close_open_file_locked();
    }
    auto pruned = prune_order_audit_logs(folder, now);
    // `last_prune_ms_` is left alone, so the next event tries the pruning again instead of waiting
    // out the period.
    if (!pruned) return Err(OrderAuditAppendFailure{std::move(pruned).error(), true});
    std::lock_guard lock(persist_lock_);
    last_prune_ms_ = now;
    return Ok;
}

// Closes recording for good and blocks the calling thread for up to about `budget` while the
// writer empties its queue. In the result the first value tells whether the writer was joined, the
// second how many are still running: {false, 0} means that none was ever started, {false, 1} that
// time ran out.
AuditDrainResult OrderAuditPersistence::drain(ozmira_shared::async::Runtime& runtime,
                                              std::chrono::milliseconds budget) {
    auto& clock = runtime.clock();
    const auto deadline = clock.now() + budget;
    {
        std::unique_lock gate(admission_);
        // Comes before the sender is dropped, so a later `enqueue` is refused outright instead of
        // recording an event that could not be queued. The gate is released before `append_lock_`
        // is taken, because `enqueue` takes the two in the opposite order.
        closed_ = true;
    }
    std::optional<ozmira_shared::async::OneshotReceiver<bool>> ended;
    Worker* worker = nullptr;
    {
        std::lock_guard lock(append_lock_);
        if (!worker_) return {false, 0};
        worker = worker_.get();
        worker->sender = {};
        worker->sender_taken = true;
        ended = std::move(worker->ended_seen);
        worker->ended_seen.reset();
    }
    // A second drain finds the writer's end already taken: the first one waited for it.
    if (!ended) return {!worker->thread.joinable(), worker->thread.joinable() ? 1U : 0U};
    auto wait =
        [](ozmira_shared::async::OneshotReceiver<bool> seen) -> boost::asio::awaitable<bool> {
        (void)co_await seen
            .recv();  // Closed: the writer ended without saying so; it ended all the same
        co_return true;
    };
    auto waited = runtime.block_on(
        ozmira_shared::async::timeout_at(clock, deadline, wait(std::move(*ended))));
    if (!waited || !*waited) return {false, 1};
    std::lock_guard lock(append_lock_);
    // The writer has already given its end signal or dropped the sender of it, so this join is
    // short. It is made here because a plain join could not be held to the budget.
    if (worker->thread.joinable()) worker->thread.join();
    return {true, 0};
}

// The frontend is told of every recorded event, even one that was not queued for the file; in that
// case an error naming its audit id goes out first. Nothing is sent when the event was not
// recorded.
std::optional<OrderAuditEvent> emit_order_audit_appended(const platform::shell::AppHandle& app,
                                                         OrderAuditEventInput event) {
    auto persistence = app.try_state<OrderAuditPersistence>();
    if (!persistence) return std::nullopt;
    bool queued = false;
    auto recorded = persistence->enqueue(std::move(event), &queued);
    if (!recorded) return std::nullopt;
    if (!queued)
        outbound_events::emit_websocket_error(
            app, ozmira_shared::error::api_error_from_code("OR0001").with_field(
                     "detail", "order audit event not persisted: " + recorded->input.audit_id));
    (void)outbound_events::emit_frontend_event(
        app, dtos::events_dtos::FrontendTopic::orders_audit,
        dtos::events_dtos::OrderAuditEventAppendedEvent{*recorded});
    return recorded;
}

AuditDrainResult drain_order_audit_persistence(const platform::shell::AppHandle& app,
                                               std::chrono::milliseconds budget) {
    auto persistence = app.try_state<OrderAuditPersistence>();
    if (!persistence) return {};
    return persistence->drain(app.runtime(), budget);
}

}  // namespace ozmira_halvo::services::orders_services
