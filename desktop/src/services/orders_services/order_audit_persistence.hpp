// The order audit trail's durable side: every recorded audit event is kept in the in-memory trail
// (`OrderAuditState`) and appended, by the writer thread "order-audit-wr", as one compact JSON line
// to "YYYY-MM-DD.jsonl" (the UTC day of the event's own time stamp) in the audit folder of the
// signed-in profile. Recording never waits for the disk: with the queue full or the writer
// stopping the event stays in the trail and on screen but is not written.
//
// The trail belongs to the signed-in profile (its accounts, symbols and order ids are nobody
// else's): the folder is "<application data>/profiles/<owner profile>/order-audit", opened by
// `hydrate(folder)`, which also reads back its newest 50,000 events and deletes day files older
// than the current UTC date minus two days, and closed by `close_folder()`. While no folder is
// open nothing is written. Each line goes to the folder that was open when its event was
// recorded, however late the writer gets to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_audit_state.hpp"

namespace ozmira_halvo::services::orders_services {

inline constexpr std::string_view kOrderAuditFolder = "order-audit";
inline constexpr std::size_t kOrderAuditQueueCapacity = 4'608;
inline constexpr std::size_t kOrderAuditHydrateLimit = 50'000;

// "<application data>/profiles/<owner profile>/order-audit": the one place of a profile's audit
// trail. OR0001 when the application data folder is not known; PV0002 when the owner profile is
// not one plain folder name.
ozmira_shared::Result<std::filesystem::path> order_audit_folder(
    const platform::shell::AppHandle& app, std::string_view owner_profile);

// "YYYY-MM-DD.jsonl" of the UTC day of `timestamp_ms`.
std::string order_audit_file_name(std::uint64_t timestamp_ms);
// Deletes the day files dated before the UTC date of `now_ms` minus two days; other names stay.
// A folder that does not exist holds nothing to delete. OR0001 when the folder cannot be listed
// or a file cannot be deleted (the others are still tried).
ozmira_shared::Result<void> prune_order_audit_logs(const std::filesystem::path& folder,
                                                   std::uint64_t now_ms);
// The newest events of the folder's ".jsonl" files, oldest first, at most `limit`.
std::vector<dtos::orders_dtos::OrderAuditEvent> read_order_audit_logs(
    const std::filesystem::path& folder, std::size_t limit = kOrderAuditHydrateLimit);

// A failed append: `written` when the line is in its day file and only the pruning after it
// failed (the event is stored; it must not be reported as lost).
struct OrderAuditAppendFailure {
    ozmira_shared::error::ApiError error;
    bool written = false;
};

struct AuditDrainResult {
    bool stopped = false;
    std::size_t late = 0;  // 0 to 2
    friend bool operator==(const AuditDrainResult&, const AuditDrainResult&) = default;
};

class OrderAuditPersistence {
public:
    // `now_ms` reads the wall clock. No folder is open yet.
    OrderAuditPersistence(std::shared_ptr<state::orders_state::OrderAuditState> trail,
                          std::function<std::uint64_t()> now_ms,
                          std::size_t queue_capacity = kOrderAuditQueueCapacity);
    ~OrderAuditPersistence();
    OrderAuditPersistence(const OrderAuditPersistence&) = delete;
    OrderAuditPersistence& operator=(const OrderAuditPersistence&) = delete;

    // Appends the event to the trail and queues it for the writer. Nothing when the trail refuses
    // it (blank or known audit id) or the drain has closed admission. With `queued`, says whether
    // a stored event went to the writer too (false: kept in the trail, never written).
    std::optional<dtos::orders_dtos::OrderAuditEvent> enqueue(
        dtos::orders_dtos::OrderAuditEventInput event, bool* queued = nullptr);
    // Opens `folder` for the events recorded from now on, prunes it and reads back its newest
    // events (a folder not yet made holds none).
    ozmira_shared::Result<std::vector<dtos::orders_dtos::OrderAuditEvent>> hydrate(
        std::filesystem::path folder);
    // Gives the writer up to `budget` to write what was recorded before the call, then forgets
    // the folder. The lines still unwritten at the end (they go to the closed folder when the
    // writer gets to them).
    std::size_t close_folder(std::chrono::milliseconds budget = std::chrono::milliseconds(2000));
    std::optional<std::filesystem::path> folder() const;
    // Writes one line to `folder` (the writer thread's step), then prunes the folder at most once
    // an hour; a pruning that failed is tried again at the next line.
    ozmira_shared::Result<void, OrderAuditAppendFailure> append(
        const std::filesystem::path& folder, const dtos::orders_dtos::OrderAuditEvent& event);
    // Closes admission, then gives the writer what is left of `budget` (read on the runtime's
    // clock) to write what is queued. Not from one of the runtime's own threads.
    AuditDrainResult drain(ozmira_shared::async::Runtime& runtime,
                           std::chrono::milliseconds budget);

    const std::shared_ptr<state::orders_state::OrderAuditState>& trail() const { return trail_; }

private:
    struct Line;
    struct Worker;
    void start_worker_locked();
    void write_line(const Line& line);

    std::shared_ptr<state::orders_state::OrderAuditState> trail_;
    std::function<std::uint64_t()> now_ms_;
    std::size_t queue_capacity_;
    std::shared_mutex admission_;     // shared by each recording, exclusive by the drain
    bool closed_ = false;             // under `admission_`
    mutable std::mutex append_lock_;  // one order for the trail and the queue
    std::shared_ptr<const std::filesystem::path> folder_;  // under `append_lock_`
    std::uint64_t queued_ = 0;                             // under `append_lock_`
    std::mutex handled_lock_;
    std::condition_variable handled_changed_;
    std::uint64_t handled_ = 0;  // under `handled_lock_`: lines the writer is done with
    std::mutex persist_lock_;
    std::uint64_t last_prune_ms_ = 0;  // under `persist_lock_`: the last pruning that worked
    // Under `persist_lock_`: the log file lines are appended to, kept open from line to line until
    // the lines go to another file, a write fails or a pruning ran.
    int open_file_ = -1;
    std::filesystem::path open_path_;
    void close_open_file_locked();
    std::unique_ptr<Worker> worker_;  // under `append_lock_`
};

// Records an event through the registered persistence and shows it ("order-audit-event-appended"
// on "frontend:orders:audit"); the recorded event, or nothing. An event stored but not queued for
// its day file is also reported to the user: one "system-error" OR0001 on "sys:error" with the
// detail "order audit event not persisted: <auditId>".
std::optional<dtos::orders_dtos::OrderAuditEvent> emit_order_audit_appended(
    const platform::shell::AppHandle& app, dtos::orders_dtos::OrderAuditEventInput event);

// The exit drain of the registered persistence within `budget`; none registered drains nothing.
AuditDrainResult drain_order_audit_persistence(
    const platform::shell::AppHandle& app,
    std::chrono::milliseconds budget = std::chrono::milliseconds(2000));

}  // namespace ozmira_halvo::services::orders_services
