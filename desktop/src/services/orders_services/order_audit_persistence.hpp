// The order audit trail's durable side: every recorded audit event is kept in the in-memory trail
// (`OrderAuditState`) and appended, by the writer thread "order-audit-wr", as one compact JSON line
// to "order-audit/YYYY-MM-DD.jsonl" (the UTC day of the event's own time stamp) in the application
// data folder. Recording never waits for the disk: with the queue full or the writer stopping the
// event stays in the trail and on screen but is not written. At start-up the newest 50,000 events
// are read back and day files older than the current UTC date minus two days are deleted.
//
// One folder for all profiles of the operating-system user.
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

// "YYYY-MM-DD.jsonl" of the UTC day of `timestamp_ms`.
std::string order_audit_file_name(std::uint64_t timestamp_ms);
// Deletes the day files dated before the UTC date of `now_ms` minus two days; other names stay.
void prune_order_audit_logs(const std::filesystem::path& folder, std::uint64_t now_ms);
// The newest events of the folder's ".jsonl" files, oldest first, at most `limit`.
std::vector<dtos::orders_dtos::OrderAuditEvent> read_order_audit_logs(
    const std::filesystem::path& folder, std::size_t limit = kOrderAuditHydrateLimit);

struct AuditDrainResult {
    bool stopped = false;
    std::size_t late = 0;  // 0 to 2
    friend bool operator==(const AuditDrainResult&, const AuditDrainResult&) = default;
};

class OrderAuditPersistence {
public:
    // `folder`: "<application data>/order-audit", or none when the data folder is not known
    // (then nothing is written). `now_ms` reads the wall clock.
    OrderAuditPersistence(std::optional<std::filesystem::path> folder,
                          std::shared_ptr<state::orders_state::OrderAuditState> trail,
                          std::function<std::uint64_t()> now_ms,
                          std::size_t queue_capacity = kOrderAuditQueueCapacity);
    ~OrderAuditPersistence();
    OrderAuditPersistence(const OrderAuditPersistence&) = delete;
    OrderAuditPersistence& operator=(const OrderAuditPersistence&) = delete;

    // Appends the event to the trail and queues it for the writer. Nothing when the trail refuses
    // it (blank or known audit id) or the drain has closed admission.
    std::optional<dtos::orders_dtos::OrderAuditEvent> enqueue(
        dtos::orders_dtos::OrderAuditEventInput event);
    // Prunes, then reads back the newest events; an error when no folder is known.
    ozmira_shared::Result<std::vector<dtos::orders_dtos::OrderAuditEvent>> hydrate();
    // Writes one line (the writer thread's step).
    ozmira_shared::Result<void> append(const dtos::orders_dtos::OrderAuditEvent& event);
    // Closes admission, then gives the writer what is left of `budget` (read on the runtime's
    // clock) to write what is queued. Not from one of the runtime's own threads.
    AuditDrainResult drain(ozmira_shared::async::Runtime& runtime,
                           std::chrono::milliseconds budget);

    const std::shared_ptr<state::orders_state::OrderAuditState>& trail() const { return trail_; }

private:
    struct Worker;
    void start_worker_locked();

    std::optional<std::filesystem::path> folder_;
    std::shared_ptr<state::orders_state::OrderAuditState> trail_;
    std::function<std::uint64_t()> now_ms_;
    std::size_t queue_capacity_;
    std::shared_mutex admission_;  // shared by each recording, exclusive by the drain
    bool closed_ = false;          // under `admission_`
    std::mutex append_lock_;       // one order for the trail and the queue
    std::mutex persist_lock_;
    std::uint64_t last_prune_ms_ = 0;  // under `persist_lock_`
    std::unique_ptr<Worker> worker_;   // under `append_lock_`
};

// Records an event through the registered persistence and shows it ("order-audit-event-appended"
// on "frontend:orders:audit"); the recorded event, or nothing.
std::optional<dtos::orders_dtos::OrderAuditEvent> emit_order_audit_appended(
    const platform::shell::AppHandle& app, dtos::orders_dtos::OrderAuditEventInput event);

// The exit drain of the registered persistence within `budget`; none registered drains nothing.
AuditDrainResult drain_order_audit_persistence(
    const platform::shell::AppHandle& app,
    std::chrono::milliseconds budget = std::chrono::milliseconds(2000));

}  // namespace ozmira_halvo::services::orders_services
