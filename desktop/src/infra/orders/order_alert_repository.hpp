// The order alert file: its bounded read at start-up and its one writer.
//
// The read runs on a thread of its own ("order-alert-rd"), handing its one result over a slot;
// the caller waits at most the deadline (500 ms on the monotonic clock) and goes on without the
// alerts when it passes. A reader that is still stuck (a FIFO nobody feeds, a hung mount) stays
// behind, detached, and its late result is dropped.
//
// The writer ("order-alert-wr") takes whole snapshots from an unbounded queue that never blocks
// its callers and writes each path's newest one: several queued for a path collapse into the one
// with the greatest `lastSeq` (equal: the later), and one older than the last written to that path
// is dropped. A change may also be queued as a taker, so that the store is copied once, on the
// writer's thread, when the write happens, and not by every change on the order's road. The writer
// holds what arrives for up to `kOrderAlertWriteLinger` after the first change, so the changes of
// an order (armed, acknowledged, resolved) and of orders close together become one rewrite instead
// of one each, each with its syncs on the disk the order journal's intents wait for. Every write
// replaces the file atomically, so a crash leaves the old snapshot or the new one, never a torn
// file; what a crash loses is at most the changes of that last moment.
//
// A file is overwritten only when the current session adopted it: its read at that sign-in
// succeeded, or it did not exist. Any other file at a path (unreadable, not a snapshot, read past
// the deadline, or never read) is renamed aside before the first write there, to "<stem>.unadopted-
// <UTC yyyyMMddTHHmmss>.json" beside it, with one WARN naming it: the alerts it holds stay on disk.
// An adoption ends when a later read of the same path fails (`withdraw`): an earlier session's read
// says nothing about the file a later one could not read.
//
// The read first removes the temporary files that writers killed before their rename left beside
// the file ("order-alerts.json.<pid>.<n>.tmp", whose process no longer runs).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::orders {

inline constexpr std::chrono::milliseconds kOrderAlertReadDeadline{500};
inline constexpr std::chrono::milliseconds kOrderAlertWriteLinger{20};

// The store's snapshot at the moment of the write; none when the store no longer holds the alerts
// of the path it was queued for (another profile's alerts were loaded since).
using OrderAlertSnapshotTaker =
    std::function<std::optional<domain::tessaro_dm::OrderAlertSnapshot>()>;

// The snapshot the file holds, none when there is no file; OR0001 when it cannot be read (with its
// "detail", logged), does not read as a snapshot (the parse error as "detail", logged), or gives
// no result within `deadline` (no fields; "Order alert hydration skipped" logged with the outcome
// "timeout" or "reader_disconnected").
ozmira_shared::Result<std::optional<domain::tessaro_dm::OrderAlertSnapshot>>
read_order_alert_snapshot(const std::filesystem::path& path,
                          std::chrono::milliseconds deadline = kOrderAlertReadDeadline);

// The file's body: the snapshot as indented JSON, no line feed at the end.
std::string order_alert_file_text(const domain::tessaro_dm::OrderAlertSnapshot& snapshot);

// "order-alerts.unadopted-20261219T151200.json" for "order-alerts.json" at that UTC second.
std::string unadopted_order_alert_file_name(const std::filesystem::path& path,
                                            std::uint64_t now_unix_ms);

class OrderAlertRepository {
public:
    // `now_unix_ms` reads the wall clock (the names of files set aside).
    explicit OrderAlertRepository(std::function<std::uint64_t()> now_unix_ms,
                                  std::chrono::milliseconds linger = kOrderAlertWriteLinger);
    // Closes the queue and waits for the writer to finish.
    ~OrderAlertRepository();
    OrderAlertRepository(const OrderAlertRepository&) = delete;
    OrderAlertRepository& operator=(const OrderAlertRepository&) = delete;

    // What the file at `path` held is in the store (or there was none): the writer may replace it.
    void adopt(const std::filesystem::path& path);
    // The session's read of `path` failed: what the store holds is not what the file holds, and the
    // writer sets the file aside before its next write there, whichever session adopted it before.
    void withdraw(const std::filesystem::path& path);
    // Queues the snapshot for `path`; never blocks. After `close` it is dropped with a warning.
    void queue(std::filesystem::path path, domain::tessaro_dm::OrderAlertSnapshot snapshot);
    // Queues a change whose snapshot `take` gives when the writer writes it; counted like a
    // snapshot. Never blocks; after `close` it is dropped with a warning.
    void queue_latest(std::filesystem::path path, OrderAlertSnapshotTaker take);
    // Takes the snapshots of the changes queued as takers now, on the caller's thread: before the
    // store is given another profile's alerts, so that the earlier profile's last changes still
    // reach its file.
    void take_queued_now();
    // Closes the queue and gives the writer up to `budget` to write what is queued. The snapshots
    // still unwritten when it ends (0 once the writer is done).
    std::size_t close(std::chrono::milliseconds budget);
    // Snapshots queued and not yet handled by the writer (written, collapsed or dropped).
    std::size_t pending() const;
    // Snapshots queued since the start.
    std::size_t queued() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ozmira_halvo::infra::orders
