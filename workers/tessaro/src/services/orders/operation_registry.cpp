#include "services/orders/operation_registry.hpp"

#include <algorithm>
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
    if (route_.worker_generation == 0) return std::nullopt;
    return to_route(route_);
}

AuthDisconnectRequest OperationRegistry::route() const {
    return to_route(route_);
}

Result<std::shared_ptr<OperationRecord>> OperationRegistry::insert_operation_record(
    OperationIdentity identity, std::uint64_t now_ms) {
    std::lock_guard lock(mutex_);
    // A sweep is due only once the earliest deadline has passed: until then no record can have
    // expired, and an order pays no walk over the others.
    if (earliest_deadline_ms_ < now_ms) {
        std::erase_if(records_, [now_ms](const auto& entry) {
            return entry.second->identity().deadline_ms < now_ms;
        });
        std::erase_if(settled_, [now_ms](const auto& entry) { return entry.second < now_ms; });
        std::erase_if(settled_order_,
                      [this](const std::string& id) { return !settled_.contains(id); });
        earliest_deadline_ms_ = kNoDeadline;
        for (const auto& entry : records_)
            earliest_deadline_ms_ =
                std::min(earliest_deadline_ms_, entry.second->identity().deadline_ms);
        for (const auto& entry : settled_)
            earliest_deadline_ms_ = std::min(earliest_deadline_ms_, entry.second);
    }
    if (records_.contains(identity.operation_id) || settled_.contains(identity.operation_id))
        return Err(orders::outcome_unknown_error());
    if (records_.size() >= kMaxLiveOperations)
        return Err(orders::order_error("operationBacklogFull"));
    std::string key = identity.operation_id;
    earliest_deadline_ms_ = std::min(earliest_deadline_ms_, identity.deadline_ms);
    auto record = std::make_shared<OperationRecord>(std::move(identity));
    records_.emplace(std::move(key), record);
    return record;
}

void OperationRegistry::settle_operation(const std::string& operation_id) {
    std::lock_guard lock(mutex_);
    auto live = records_.find(operation_id);
    if (live == records_.end()) return;
    const std::uint64_t deadline = live->second->identity().deadline_ms;
    records_.erase(live);
    settled_.emplace(operation_id, deadline);
    settled_order_.push_back(operation_id);
    while (settled_order_.size() > kMaxSettledOperations) {
        settled_.erase(settled_order_.front());
        settled_order_.pop_front();
    }
}

std::size_t OperationRegistry::live_operations() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

Result<void> new_operation_registry(const WorkerRuntimeIdentity& identity) {
    auto candidate = std::make_unique<OperationRegistry>(identity);
    OperationRegistry* expected = nullptr;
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
    record.update([&ack](OperationProgress& progress) {
        if (ack.ok) {
            if (progress.provider != ProviderStage::not_dispatched) {
                progress.worker = WorkerStage::accepted;
            } else {
                progress.mark_outcome_unknown();
            }
            return;
        }
        advance_operation_state(progress, ack.error ? *ack.error : orders::outcome_unknown_error());
    });
    return record.receipt();
}

void advance_operation_state(OperationProgress& progress, ApiError error) {
    if (progress.provider != ProviderStage::not_dispatched) {
        progress.mark_outcome_unknown();
        return;
    }
    progress.worker = WorkerStage::rejected;
    progress.error = std::move(error);
}

ApiError provider_rejected_error(ApiError error, std::string_view operation_id) {
    error.error_fields.push_back(
        {std::string(orders::kOrderOperationIdField), std::string(operation_id)});
    error.error_fields.push_back({std::string(orders::kOperationProviderResultField), "rejected"});
    return error;
}

}  // namespace tessaro::services::orders::operation_registry
