/*
 * Tracks order operations from admission to reply, using hash maps for lookup by id and ordered
 * indexes for expiry and eviction. Insertion purges what has expired before it checks for
 * duplicates and for room, and settling moves an id from the live map to the settled one. The free
 * functions that change a record go through its update method, so they hold that record's lock and
 * never touch the registry. Turning a handler's reply into a receipt and taking the operation off
 * the live list are therefore two separate calls.
 */
#include "services/orders/operation_registry.hpp"

#include <atomic>

#include "infra/time/unix_time.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::services::orders::operation_registry {
namespace orders = ozmira_shared::domain::orders;
using orders::ProviderStage;
using orders::WorkerStage;
using ozmira_shared::error::ApiError;

namespace {

constexpr std::size_t kMaxReferenceBytes = 256;

// Set once by a successful installation and never cleared here, so a pointer read from it stays
// valid for the rest of the process.
std::atomic<OperationRegistry*> g_registry{nullptr};

AuthDisconnectRequest to_route(const WorkerRuntimeIdentity& identity) {
    return AuthDisconnectRequest{identity.adapter_type, identity.connection_id,
                                 identity.worker_generation};
}

}  // namespace

namespace {
// The admission milestone with the hop into the worker both sent and received (the desktop
// program's check of an admission milestone asks only that it was received).
OperationProgress initial_progress() {
    OperationProgress progress = orders::admission_progress();
    progress.milestones.adapter.sent = true;
    progress.milestones.adapter.received = true;
    return progress;
}
}  // namespace

OperationRecord::OperationRecord(OperationIdentity identity)
    : identity_(std::move(identity)), progress_(initial_progress()) {}

OrderOperationReceipt OperationRecord::receipt() const {
    std::lock_guard lock(mutex_);
    return OrderOperationReceipt{identity_.operation_id, progress_};
}

OperationRegistry::OperationRegistry(WorkerRuntimeIdentity route) : route_(std::move(route)) {}

std::optional<AuthDisconnectRequest> OperationRegistry::route_identity() const {
    // The route is const after construction, so it is read without the registry's lock.
    if (route_.worker_generation == 0) return std::nullopt;
    return to_route(route_);
}

AuthDisconnectRequest OperationRegistry::route() const {
    return to_route(route_);
}

// The caller must hold the registry's mutex. Both indexes are ordered by deadline, so each loop
// stops at the first entry that is not yet due. The comparison is strict: at now_ms 5000 a
// deadline of 4999 goes and one of 5000 stays.
void OperationRegistry::purge_expired_locked(std::uint64_t now_ms) {
    while (!live_by_deadline_.empty() && live_by_deadline_.begin()->first < now_ms) {
        const auto expired = live_by_deadline_.begin();
        // The view is of the map's own key: copied before either entry goes.
        const std::string id(expired->second);
        live_by_deadline_.erase(expired);
        records_.erase(id);
    }
    while (!settled_by_deadline_.empty() && settled_by_deadline_.begin()->first < now_ms)
        forget_settled_locked(settled_by_deadline_.begin()->second);
}

// Removes one settled operation from all three containers; the caller holds the mutex. The
// sequence number leads to the id, the id to the stored deadline, and deadline and number together
// form the key of the deadline index. The id is copied first because the view points into the map
// entry that is erased last.
void OperationRegistry::forget_settled_locked(std::uint64_t settle_seq) {
    const auto by_seq = settled_by_seq_.find(settle_seq);
    if (by_seq == settled_by_seq_.end()) return;
    const std::string id(by_seq->second);
    settled_by_seq_.erase(by_seq);
    const auto settled = settled_.find(id);
    settled_by_deadline_.erase({settled->second.deadline_ms, settle_seq});
    settled_.erase(settled);
}

Result<std::shared_ptr<OperationRecord>> OperationRegistry::insert_operation_record(
    OperationIdentity identity, std::uint64_t now_ms) {
    std::lock_guard lock(mutex_);
    // Purging first means that an expired operation neither blocks its id from being used again
    // nor counts towards the limit on live ones.
    purge_expired_locked(now_ms);
    if (records_.contains(identity.operation_id) || settled_.contains(identity.operation_id))
        return Err(orders::outcome_unknown_error());
    // The check runs before the insertion, so with 1023 live operations one more is admitted, and
    // with 1024 the next is refused.
    if (records_.size() >= kMaxLiveOperations)
        return Err(orders::order_error("operationBacklogFull"));
    // The id and the deadline are copied out here because the identity is moved into the record
    // below.
    std::string key = identity.operation_id;
    const std::uint64_t deadline = identity.deadline_ms;
    auto record = std::make_shared<OperationRecord>(std::move(identity));
    const auto stored = records_.emplace(std::move(key), record).first;
    // The index views the key stored in the map, not the local string. Keys of an unordered_map
    // keep their address when the table rehashes, so the view holds until the entry is erased.
    live_by_deadline_.emplace(deadline, stored->first);
    return record;
}

void OperationRegistry::settle_operation(const std::string& operation_id) {
    std::lock_guard lock(mutex_);
    auto live = records_.find(operation_id);
    if (live == records_.end()) return;
    // The deadline is read before the record leaves the map, since it is needed both to find the
    // index entry and to keep the settled id for the same time.
    const std::uint64_t deadline = live->second->identity().deadline_ms;
    live_by_deadline_.erase({deadline, live->first});
    records_.erase(live);
    // Insertion refuses a settled id, so none settles twice while kept; were one to, its earlier
    // entry goes first, so that no index keeps a view of a replaced key.
    if (const auto earlier = settled_.find(operation_id); earlier != settled_.end())
        forget_settled_locked(earlier->second.seq);
    // Numbers only grow, so the smallest key in the sequence index is the operation that settled
    // first, whatever its deadline.
    const std::uint64_t seq = next_settle_seq_++;
    const auto settled = settled_.emplace(operation_id, Settled{deadline, seq}).first;
    settled_by_seq_.emplace(seq, settled->first);
    settled_by_deadline_.emplace(deadline, seq);
    // Past 16384 settled ids the one that settled first is forgotten, even if its deadline is
    // still ahead; from then on a second copy of it is no longer recognised as a duplicate.
    while (settled_.size() > kMaxSettledOperations)
        forget_settled_locked(settled_by_seq_.begin()->first);
}

std::size_t OperationRegistry::live_operations() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

Result<void> new_operation_registry(const WorkerRuntimeIdentity& identity) {
    auto candidate = std::make_unique<OperationRegistry>(identity);
    OperationRegistry* expected = nullptr;
    // The exchange succeeds only while the pointer is null, so of two concurrent installations
    // exactly one wins. The loser's candidate is still owned by its unique_ptr and is destroyed on
    // return.
    if (!g_registry.compare_exchange_strong(expected, candidate.get())) {
        return Err(orders::order_error("operationInvalid"));
    }
    (void)candidate.release();  // lives for the rest of the process
    return Ok;
}

OperationRegistry* installed_operation_registry() {
    return g_registry.load();
}

std::optional<AuthDisconnectRequest> registry_route_identity() {
    const OperationRegistry* registry = g_registry.load();
    return registry == nullptr ? std::nullopt : registry->route_identity();
}

Result<void> mark_operation_dispatched(OperationRecord& record, std::uint64_t now_ms) {
    const OperationIdentity& identity = record.identity();
    if (auto valid = orders::validate_operation_identity(identity, identity.target, now_ms);
        !valid) {
        return Err(orders::order_error("operationInvalid"));
    }
    // All fields change in one update, so a receipt taken at the same time shows either none or
    // all of them. A provider stage that has already left not_dispatched is kept, so a repeated
    // call does not set it back to pending.
    record.update([](OperationProgress& progress) {
        progress.milestones.adapter.sent = true;
        progress.milestones.adapter.received = true;
        progress.worker = WorkerStage::accepted;
        if (progress.provider == ProviderStage::not_dispatched)
            progress.provider = ProviderStage::pending;
    });
    return Ok;
}

Result<void> mark_operation_dispatched(OperationRecord& record) {
    return mark_operation_dispatched(record, infra::time::now_unix_ms());
}

Result<void> set_operation_provider_reference(OperationRecord& record, std::string reference) {
    if (reference.empty() || reference.size() > kMaxReferenceBytes)
        return Err(orders::order_error("operationInvalid"));
    record.update([&reference](OperationProgress& progress) {
        progress.provider_reference = std::move(reference);
    });
    return Ok;
}

void mark_operation_provider_sent(OperationRecord& record) {
    record.update([](OperationProgress& progress) { progress.milestones.provider.sent = true; });
}

// Resetting the provider stage to not_dispatched also decides how a later reply is read: a failed
// answer then rejects the operation with the answer's own error, while an ok answer marks the
// outcome unknown.
void record_operation_outcome(OperationRecord& record, ApiError error) {
    record.update([&error](OperationProgress& progress) {
        progress.error = std::move(error);
        progress.provider_reference.reset();
        progress.worker = WorkerStage::rejected;
        progress.provider = ProviderStage::not_dispatched;
    });
}

OrderOperationReceipt snapshot_operation_record(const OperationRecord& record) {
    return record.receipt();
}

OrderOperationReceipt settle_operation_from_reply(OperationRecord& record, const HandlerAck& ack) {
    // The provider stage is read and the result written under one lock, so a dispatch cannot slip
    // in between. The receipt is taken after the update because receipt() locks the same
    // non-recursive mutex and would deadlock inside it.
    record.update([&ack](OperationProgress& progress) {
        if (ack.ok) {
            if (progress.provider != ProviderStage::not_dispatched) {
                progress.worker = WorkerStage::accepted;
            } else {
                // An ok answer for an operation that was never marked dispatched contradicts the
                // record, so it is not reported as accepted.
                progress.mark_outcome_unknown();
            }
            return;
        }
        advance_operation_state(progress, ack.error ? *ack.error : orders::outcome_unknown_error());
    });
    return record.receipt();
}

// Takes no lock itself: it works on the progress it is given, and settle_operation_from_reply
// calls it while already holding the record's lock.
void advance_operation_state(OperationProgress& progress, ApiError error) {
    if (progress.provider != ProviderStage::not_dispatched) {
        progress.mark_outcome_unknown();
        return;
    }
    progress.worker = WorkerStage::rejected;
    progress.error = std::move(error);
}

// The error is taken by value, so the caller's copy stays unchanged, and fields it already carries
// come before the two added here.
ApiError provider_rejected_error(ApiError error, std::string_view operation_id) {
    error.error_fields.push_back(
        {std::string(orders::kOrderOperationIdField), std::string(operation_id)});
    error.error_fields.push_back({std::string(orders::kOperationProviderResultField), "rejected"});
    return error;
}

}  // namespace tessaro::services::orders::operation_registry
