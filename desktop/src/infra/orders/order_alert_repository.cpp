/*
 * Loads the alert snapshot at start-up with a time limit and later saves new snapshots from one
 * background thread. The reader thread and its caller meet in a shared slot, so a caller that
 * gives up leaves nothing dangling. For saving, callers put changes in a queue under one mutex;
 * the writer takes the whole queue, reduces it to one snapshot per path and writes with the mutex
 * released. A path must be adopted before its file is replaced; otherwise the writer first renames
 * the file. Closing stops new changes, while those already queued are still drained.
 */
#include "infra/orders/order_alert_repository.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/process.hpp"

namespace ozmira_halvo::infra::orders {

namespace fs = std::filesystem;
using domain::tessaro_dm::OrderAlertSnapshot;
using ozmira_shared::Err;
using ReadResult = ozmira_shared::Result<std::optional<OrderAlertSnapshot>>;

namespace {

constexpr std::string_view kRepositoryLog = "ozmira_halvo::infra::orders::order_alert_repository";

// The one result of a read, handed from the reader thread to the thread that waits for it.
struct ReadSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<ReadResult> result;
    // Set even when the reader ends without a result, so the waiting side can tell a reader that
    // failed from one still at work.
    bool ended = false;
};

// Runs on the reader thread and may block without limit. A path whose status gives an error, as a
// missing file does, yields an empty optional; failures after that become OR0001 with a detail.
ReadResult read_order_alert_file(const fs::path& path) {
    std::error_code error;
    (void)fs::status(path, error);
    if (error) return std::optional<OrderAlertSnapshot>{};
    // Blocking on purpose: a file that does not answer holds this thread alone, and the waiting
    // side gives up at its deadline.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Err(infra::persistence::persistence_error_with_detail(
            "OR0001", ozmira_shared::platform::process::os_error_text(errno)));
    std::string text;
    // A read may return less than the buffer holds, so the loop goes on until one gives 0 bytes: a
    // 40000-byte file takes at least three reads and one more for the end.
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before the close, which may overwrite errno.
            const int failed = errno;
            ::close(fd);
            return Err(infra::persistence::persistence_error_with_detail(
                "OR0001", ozmira_shared::platform::process::os_error_text(failed)));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto snapshot = ozmira_shared::codec::read_text<OrderAlertSnapshot>(text);
    if (!snapshot)
        return Err(infra::persistence::persistence_error_with_detail("OR0001", snapshot.error()));
    return std::optional<OrderAlertSnapshot>(std::move(*snapshot));
}

ReadResult hydration_skipped(std::string_view outcome) {
    lib::logging::log_fields(lib::logging::Level::Warn, kRepositoryLog,
                             "Order alert hydration skipped",
                             {{"stage", "order_alert_snapshot_read"},
                              {"source", "startup_repository"},
                              {"outcome", std::string(outcome)},
                              {"fallback", "keep_current_alerts"}});
    return Err(ozmira_shared::error::api_error_from_code("OR0001"));
}

void warn_persist(const std::string& text) {
    lib::logging::log_fields(lib::logging::Level::Warn, kRepositoryLog,
                             "[OrderAlert] failed to persist alert snapshot: " + text, {});
}

}  // namespace

// The deadline is a steady-clock moment fixed before the thread starts, so the start itself counts
// against it and wall clock changes do not move it.
ReadResult read_order_alert_snapshot(const fs::path& path, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    auto slot = std::make_shared<ReadSlot>();
    try {
        // The slot is shared and the path copied, so the detached thread touches nothing of this
        // frame after the caller has returned.
        std::thread reader([slot, path] {
            std::optional<ReadResult> result;
            try {
                // Writers killed between a snapshot's temporary file and its rename leave the
                // file behind, a whole snapshot each: the ones whose process has ended go here,
                // on this thread, so a folder that does not answer holds the reader alone.
                infra::persistence::remove_leftover_temporaries(path);
                result.emplace(read_order_alert_file(path));
            } catch (...) {
                // Ends without a result: the waiting side reports the reader gone.
            }
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(result);
            slot->ended = true;
            slot->changed.notify_all();
        });
        pthread_setname_np(reader.native_handle(), "order-alert-rd");
        reader.detach();
    } catch (const std::system_error& failure) {
        auto error = ozmira_shared::error::api_error_from_code("OR0001").with_field("detail",
                                                                                    failure.what());
        ozmira_shared::error::log_api_error(error);
        return Err(std::move(error));
    }
    std::unique_lock lock(slot->mutex);
    slot->changed.wait_until(lock, until, [&] { return slot->ended; });
    // A result that is present but looked at once the deadline has passed also counts as a
    // timeout, so a deadline of 0 ms never yields alerts.
    if (!slot->ended || std::chrono::steady_clock::now() >= until)
        return hydration_skipped("timeout");
    if (!slot->result) return hydration_skipped("reader_disconnected");
    return std::move(*slot->result);
}

std::string order_alert_file_text(const OrderAlertSnapshot& snapshot) {
    // Alert records always write (texts, numbers and closed enumerations only).
    return *ozmira_shared::codec::write_pretty(snapshot);
}

// For example, 90061999 ms floors to 90061 s, which is one day after 1970-01-01 plus 3661 s, so
// the stamp reads 19700102T010101. Flooring drops the 999 ms, so calls within one second give the
// same name.
std::string unadopted_order_alert_file_name(const fs::path& path, std::uint64_t now_unix_ms) {
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(std::chrono::sys_time<std::chrono::milliseconds>(
            std::chrono::milliseconds(static_cast<std::int64_t>(now_unix_ms))));
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss time(seconds - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return path.stem().string() + ".unadopted-" + stamp + ".json";
}

// Lives behind a shared pointer that the writer thread also holds, so a writer detached by a
// timed-out close can finish after the repository is gone.
struct OrderAlertRepository::Shared : std::enable_shared_from_this<Shared> {
    Shared(std::function<std::uint64_t()> now, std::chrono::milliseconds hold)
        : now_unix_ms(std::move(now)), linger(hold) {}

    // One queued change: a snapshot, or the taker that gives it at the write.
    struct Queued {
        fs::path path;
        std::optional<OrderAlertSnapshot> snapshot;
        // Looked at when `snapshot` is empty; an entry with neither is counted and passed over by
        // the writer.
        OrderAlertSnapshotTaker take;
    };

    void writer_loop();
    void flush(const fs::path& path, const OrderAlertSnapshot& snapshot);
    bool set_aside(const fs::path& path);

    void enqueue(Queued change);

    std::function<std::uint64_t()> now_unix_ms;
    std::chrono::milliseconds linger;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Queued> queue;                      // under `mutex`
    std::chrono::steady_clock::time_point opened;  // under `mutex`: the first change queued
    std::set<fs::path> adopted;                    // under `mutex`: paths the writer may replace
    std::size_t queued = 0;                        // under `mutex`
    std::size_t handled = 0;                       // under `mutex`
    bool closed = false;                           // under `mutex`
    bool ended = false;                            // under `mutex`
    std::thread writer;                            // under `mutex`
    // The writer's own.
    std::map<fs::path, std::uint64_t> written_seq_by_path;
    std::atomic<std::uint64_t> temporaries{0};
};

void OrderAlertRepository::Shared::writer_loop() {
    while (true) {
        std::map<fs::path, OrderAlertSnapshot> pending_by_path;
        std::map<fs::path, OrderAlertSnapshotTaker> takers_by_path;
        std::size_t taken = 0;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !queue.empty() || closed; });
            // An empty queue at this point means closed. With changes left the loop goes on even
            // after a close, so the thread ends after draining them.
            if (queue.empty()) break;
            // What arrives meanwhile joins this write; a close writes at once.
            changed.wait_until(lock, opened + linger, [&] { return closed; });
            for (auto& change : queue) {
                // Collapsed and passed-over changes count too, otherwise `pending` would never
                // return to 0.
                ++taken;
                if (!change.snapshot) {
                    if (change.take)
                        takers_by_path.insert_or_assign(change.path, std::move(change.take));
                    continue;
                }
                // With last_seq 5, 7, 6 queued for one path, 7 replaces 5 and 6 is skipped; a
                // second 7 would replace the first, as equal numbers favour the later.
                auto held = pending_by_path.find(change.path);
                if (held != pending_by_path.end() &&
                    held->second.last_seq > change.snapshot->last_seq)
                    continue;
                pending_by_path.insert_or_assign(std::move(change.path),
                                                 std::move(*change.snapshot));
            }
            queue.clear();
        }
        // The store at this moment is newer than any snapshot queued before it.
        for (auto& [path, take] : takers_by_path) {
            auto latest = take();
            if (!latest) continue;
            auto held = pending_by_path.find(path);
            // A queued snapshot stays only if its last_seq is greater; at equal numbers the
            // taker's wins.
            if (held != pending_by_path.end() && held->second.last_seq > latest->last_seq) continue;
            pending_by_path.insert_or_assign(path, std::move(*latest));
        }
        for (const auto& [path, snapshot] : pending_by_path) flush(path, snapshot);
        {
            std::lock_guard lock(mutex);
            handled += taken;
        }
        changed.notify_all();
    }
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
}

// True means the path is free to write, because nothing was there or because the file was renamed.
// On false `flush` gives up this snapshot and leaves the path alone.
bool OrderAlertRepository::Shared::set_aside(const fs::path& path) {
    std::error_code error;
    const auto held = fs::symlink_status(path, error);
    // Tested before `error`, because a missing path sets the error code as well.
    if (held.type() == fs::file_type::not_found) return true;
    if (error) {
        warn_persist("the alert file could not be examined: " + error.message());
        return false;
    }
    const std::string name = unadopted_order_alert_file_name(path, now_unix_ms());
    // Cutting 5 characters removes ".json", so a taken name ending in 151200.json is tried next as
    // 151200-2.json, then 151200-3.json.
    fs::path aside = path.parent_path() / name;
    // Two runs in one second: a number keeps the earlier copy.
    for (int n = 2; fs::symlink_status(aside, error).type() != fs::file_type::not_found; ++n)
        aside = path.parent_path() /
                (name.substr(0, name.size() - 5) + "-" + std::to_string(n) + ".json");
    // A rename would replace an existing target, which is why a free name was looked for first.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        warn_persist("the alert file this run did not read could not be set aside: " +
                     ozmira_shared::platform::process::os_error_text(errno));
        return false;
    }
    lib::logging::log_fields(lib::logging::Level::Warn, kRepositoryLog,
                             "[OrderAlert] alert file not read at start-up set aside",
                             {{"path", path.string()}, {"file", aside.filename().string()}});
    return true;
}

// The folder is created first, then an unadopted file is moved away, then the text is written. A
// failure in one of these steps is logged, and the snapshot is not queued again.
void OrderAlertRepository::Shared::flush(const fs::path& path, const OrderAlertSnapshot& snapshot) {
    auto written = written_seq_by_path.find(path);
    if (written != written_seq_by_path.end() && snapshot.last_seq < written->second) return;
    // Recorded before the disk is touched: after a failed write an older snapshot stays refused,
    // while one with the same or a greater number may still be written.
    written_seq_by_path.insert_or_assign(path, snapshot.last_seq);
    if (auto created = infra::persistence::create_folders(path.parent_path()); !created) {
        auto error = infra::persistence::persistence_error_with_detail(
            "OR0001", ozmira_shared::platform::process::os_error_text(created.error()));
        warn_persist(ozmira_shared::codec::debug_text(error));
        return;
    }
    // The mutex is held for the lookup alone, as the renaming and writing that follow may be slow
    // and callers need it to queue.
    bool replaceable = false;
    {
        std::lock_guard lock(mutex);
        replaceable = adopted.contains(path);
    }
    if (!replaceable) {
        // Never over a file whose alerts the store does not hold.
        if (!set_aside(path)) return;
        // From here on the file at the path is the writer's own, so later writes replace it
        // directly until `withdraw` is called.
        std::lock_guard lock(mutex);
        adopted.insert(path);
    }
    const std::string text = order_alert_file_text(snapshot);
    // fetch_add returns the earlier value, so process 4120 writing order-alerts.json first uses
    // order-alerts.json.4120.1.tmp.
    const fs::path temporary =
        path.parent_path() /
        (path.filename().string() + "." + std::to_string(static_cast<std::uint32_t>(::getpid())) +
         "." + std::to_string(temporaries.fetch_add(1) + 1) + ".tmp");
    auto replaced = infra::persistence::replace_through_own_temporary(path, temporary, text);
    if (!replaced) {
        auto error = infra::persistence::persistence_error_with_detail(
            "OR0001", infra::persistence::replace_failure_text(replaced.error()));
        warn_persist(ozmira_shared::codec::debug_text(error));
    }
}

OrderAlertRepository::OrderAlertRepository(std::function<std::uint64_t()> now_unix_ms,
                                           std::chrono::milliseconds linger)
    : shared_(std::make_shared<Shared>(std::move(now_unix_ms), linger)) {}

// The thread is moved out under the mutex and joined after its release, since the writer needs
// that mutex to finish. After `close` there is no thread left to join and this returns at once.
OrderAlertRepository::~OrderAlertRepository() {
    std::thread writer;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        writer = std::move(shared_->writer);
    }
    shared_->changed.notify_all();
    if (writer.joinable()) writer.join();
}

void OrderAlertRepository::adopt(const fs::path& path) {
    std::lock_guard lock(shared_->mutex);
    shared_->adopted.insert(path);
}

void OrderAlertRepository::withdraw(const fs::path& path) {
    std::lock_guard lock(shared_->mutex);
    shared_->adopted.erase(path);
}

void OrderAlertRepository::Shared::enqueue(Queued change) {
    {
        std::lock_guard lock(mutex);
        if (!closed) {
            // Tested after `closed`, because a writer that `close` joined or detached is not
            // joinable either and would be started again.
            if (!writer.joinable()) {
                // The captured pointer keeps this object alive for as long as the loop runs.
                writer = std::thread([self = shared_from_this()] { self->writer_loop(); });
                pthread_setname_np(writer.native_handle(), "order-alert-wr");
            }
            // Only the first change of a burst wakes the writer: the ones that join it are taken
            // with it when the burst's time is up (or at the writer's next look after a write),
            // and waking the writer for each of them would only put it back to sleep.
            const bool first = queue.empty();
            // The linger runs from here and later changes do not extend it: with 20 ms, changes at
            // 0, 12 and 19 ms share a write that starts at about 20 ms.
            if (first) opened = std::chrono::steady_clock::now();
            queue.push_back(std::move(change));
            ++queued;
            if (first) changed.notify_all();
            return;
        }
    }
    lib::logging::log_fields(
        lib::logging::Level::Warn, kRepositoryLog,
        "[OrderAlert] failed to queue alert snapshot persistence: the writer "
        "has stopped",
        {{"path", change.path.string()},
         {"lastSeq", change.snapshot ? std::to_string(change.snapshot->last_seq) : "latest"}});
}

void OrderAlertRepository::queue(fs::path path, OrderAlertSnapshot snapshot) {
    shared_->enqueue({std::move(path), std::move(snapshot), {}});
}

void OrderAlertRepository::queue_latest(fs::path path, OrderAlertSnapshotTaker take) {
    shared_->enqueue({std::move(path), std::nullopt, std::move(take)});
}

// Each `take` runs while the mutex is held, so it must not call back into this repository. Changes
// the writer has already taken out of the queue are not reached here.
void OrderAlertRepository::take_queued_now() {
    std::lock_guard lock(shared_->mutex);
    for (auto& change : shared_->queue) {
        if (change.snapshot) continue;
        // None: the store holds no alerts of that path any more, and the change is passed over.
        change.snapshot = change.take();
        change.take = {};
    }
}

// The return value counts changes, not files. With 12 queued and 9 handled when the budget ends, 3
// is returned, including those in the batch being written.
std::size_t OrderAlertRepository::close(std::chrono::milliseconds budget) {
    const auto until = std::chrono::steady_clock::now() + budget;
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    shared_->changed.notify_all();
    if (!shared_->writer.joinable()) return 0;
    shared_->changed.wait_until(lock, until, [&] { return shared_->ended; });
    if (!shared_->ended) {
        // Still writing: it ends on its own (it holds what it needs); the exit does not wait.
        shared_->writer.detach();
        return shared_->queued - shared_->handled;
    }
    std::thread writer = std::move(shared_->writer);
    lock.unlock();
    writer.join();
    return 0;
}

std::size_t OrderAlertRepository::queued() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queued;
}

std::size_t OrderAlertRepository::pending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queued - shared_->handled;
}

}  // namespace ozmira_halvo::infra::orders
