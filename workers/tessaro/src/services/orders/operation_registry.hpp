// The worker's registry of admitted order operations and the progress of each.
//
// One registry per process, installed once by the run sequence before any command subject is
// subscribed, with the worker's runtime identity as its route identity (events that carry the
// worker's route as `target` take it from here). It refuses a second copy of a live operation,
// holds at most 1,024 live operations, and forgets the operations whose deadline has passed when
// the next one is inserted (found by deadline: a purge takes only the expired ones, so an order's
// admission costs the same however many are kept). An operation whose reply went out is
// settled: it leaves the live ones (the bound limits what is in flight, never how many orders a
// session sends) and only its id stays until its deadline, so that a second copy of it is still
// refused as long as its identity would be accepted.
//
// An OperationRecord is one admitted operation: its identity, fixed, and its progress behind the
// record's own lock. The adapter that dispatches the operation moves it through its stages:
// mark_operation_dispatched right before the broker gets the command, mark_operation_provider_sent
// when the broker connection took it, set_operation_provider_reference when the broker names it,
// record_operation_outcome when the worker gives up before the broker got it, and finally
// reply_order_operation (operation_service), which settles the worker stage from the handler's
// answer. Receipts are copies of the progress. The registry lock and a record's lock are never
// held together.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/domain/orders/operation_progress.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace tessaro::services::orders::operation_registry {

using ozmira_shared::domain::orders::OperationIdentity;
using ozmira_shared::domain::orders::OperationProgress;
using ozmira_shared::domain::orders::OrderOperationReceipt;
using ozmira_shared::nats::nats_payload::AuthDisconnectRequest;

inline constexpr std::size_t kMaxLiveOperations = 1024;
// Settled operations whose ids are kept until their deadline; beyond it the oldest goes (at 500
// orders a second every id of the 30-second window is still kept).
inline constexpr std::size_t kMaxSettledOperations = std::size_t{16} * 1024;

// The answer a handler gives to an operation request, before it becomes a receipt: ok, and the
// error when not.
using HandlerAck = ozmira_shared::nats::NatsAck<ozmira_shared::nats::EmptyData>;

class OperationRecord {
public:
    explicit OperationRecord(OperationIdentity identity);

    const OperationIdentity& identity() const { return identity_; }

    // The receipt: the operation id and a copy of the progress.
    OrderOperationReceipt receipt() const;

    // Applies `change` to the progress under the record's lock.
    template <class Change>
    void update(Change change) {
        std::lock_guard lock(mutex_);
        change(progress_);
    }

private:
    const OperationIdentity identity_;
    mutable std::mutex mutex_;
    OperationProgress progress_;
};

class OperationRegistry {
public:
    explicit OperationRegistry(WorkerRuntimeIdentity route);

    // The worker's route identity; none when its generation is 0.
    std::optional<AuthDisconnectRequest> route_identity() const;
    // The route as configured, generation 0 included (admission compares with it).
    AuthDisconnectRequest route() const;

    // Purges expired records (deadline before `now_ms`), then refuses a duplicate of a live or
    // settled operation (OR0001.outcomeUnknown, outcome unknown) and a full registry
    // (OR0001.operationBacklogFull); otherwise registers the operation with the admission
    // progress.
    Result<std::shared_ptr<OperationRecord>> insert_operation_record(OperationIdentity identity,
                                                                     std::uint64_t now_ms);

    // The operation's reply went out: it is no longer live (nothing when it is not).
    void settle_operation(const std::string& operation_id);

    std::size_t live_operations() const;

private:
    // Forgets every live and settled operation whose deadline is before `now_ms`.
    void purge_expired_locked(std::uint64_t now_ms);
    // Forgets the settled operation of the given settle number.
    void forget_settled_locked(std::uint64_t settle_seq);

    const WorkerRuntimeIdentity route_;
    mutable std::mutex mutex_;
    // Each operation is found by id and by its deadline, so that a purge takes only the expired
    // ones and costs an order nothing while none is due. The deadline indexes view the ids kept
    // as keys of the maps, so an entry leaves them before it leaves its map.
    std::unordered_map<std::string, std::shared_ptr<OperationRecord>> records_;
    std::set<std::pair<std::uint64_t, std::string_view>> live_by_deadline_;
    struct Settled {
        std::uint64_t deadline_ms = 0;
        std::uint64_t seq = 0;  // the order it settled in
    };
    std::unordered_map<std::string, Settled> settled_;
    std::map<std::uint64_t, std::string_view> settled_by_seq_;  // the oldest settled first
    std::set<std::pair<std::uint64_t, std::uint64_t>> settled_by_deadline_;  // deadline, seq
    std::uint64_t next_settle_seq_ = 0;
};

// Installs the process's registry; OR0001.operationInvalid when one is installed already (the new
// one is discarded).
Result<void> new_operation_registry(const WorkerRuntimeIdentity& identity);

// The installed registry, or nullptr before installation.
OperationRegistry* installed_operation_registry();

// The installed registry's route identity; none before installation or when its generation is 0
// (a worker started without a generation).
std::optional<AuthDisconnectRequest> registry_route_identity();

// Checks the identity again (its own target, the current time): a passed deadline or generation 0
// refuses with OR0001.operationInvalid and changes nothing. Otherwise the adapter hop is sent and
// received, the worker stage "accepted", and the broker stage "pending" unless it is further on.
Result<void> mark_operation_dispatched(OperationRecord& record, std::uint64_t now_ms);
Result<void> mark_operation_dispatched(OperationRecord& record);

// A reference of 1 to 256 bytes replaces the stored one; any other is OR0001.operationInvalid.
Result<void> set_operation_provider_reference(OperationRecord& record, std::string reference);

// The provider hop is sent; nothing else changes.
void mark_operation_provider_sent(OperationRecord& record);

// The worker's refusal before the broker got the command: the error, no reference, worker
// "rejected", broker "not_dispatched"; the milestones stay.
void record_operation_outcome(OperationRecord& record, ozmira_shared::error::ApiError error);

OrderOperationReceipt snapshot_operation_record(const OperationRecord& record);

// Settles the worker stage from the handler's answer and returns the receipt: ok after a dispatch
// makes the worker "accepted"; ok without a dispatch, or a failure after one, leaves the outcome
// unknown; a failure before a dispatch rejects with the handler's error (or the outcome-unknown
// error when it gave none).
OrderOperationReceipt settle_operation_from_reply(OperationRecord& record, const HandlerAck& ack);

// A worker-side failure: after a dispatch the outcome becomes unknown (the error is dropped, the
// broker may have the command); before it the worker stage becomes "rejected" with the error.
void advance_operation_state(OperationProgress& progress, ozmira_shared::error::ApiError error);

// The broker's rejection of an operation's order: the error with {order_operation_id: id} and
// {operation_provider_result: "rejected"} appended.
ozmira_shared::error::ApiError provider_rejected_error(ozmira_shared::error::ApiError error,
                                                       std::string_view operation_id);

}  // namespace tessaro::services::orders::operation_registry
