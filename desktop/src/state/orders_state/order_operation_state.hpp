// The hand-off registry of the two operations every amendment reserves in advance (the cancel of
// the original order and the child submission): each is either handed off to a worker or fenced,
// exactly once, and never handed off after its amendment was withdrawn or finished. Ordinary
// operations have no entry and are never refused.
//
// One mutex guards the map, held only for a lookup or an update of at most two entries (and one
// scan when a full registry drops entries past their deadline). A claim and a fencing of the same
// id are therefore never both successful: whichever comes first wins.
//
// A registration the full registry cannot take fails closed: its two ids are kept in a small
// refused set whose claims answer false until the amendment's deadline has passed, so that no
// child of an amendment the registry never held can be handed off while it could still matter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::orders_state {

enum class HandoffState : std::uint8_t { pending, handed_off, fenced };

struct HandoffEntry {
    HandoffState state = HandoffState::pending;
    std::uint64_t deadline_ms = 0;  // the amendment parent's deadline, Unix milliseconds

    friend bool operator==(const HandoffEntry&, const HandoffEntry&) = default;
};

class OperationHandoffRegistry {
public:
    static constexpr std::size_t kMaxEntries = 20'000;
    // The ids of refused registrations kept at most; when full, the one closest to its deadline
    // goes first.
    static constexpr std::size_t kMaxRefused = 1'024;

    // Registers the cancel and submit ids of the operation's amendment as pending until the
    // operation's deadline (an id already known keeps its state and deadline), then fences what
    // is still pending when the amendment is finished. Nothing to do without an amendment. When
    // the new ids would take the registry past its limit, entries whose deadline is at or before
    // `now_ms` are dropped first; still too many: the ids join the refused set and the answer is
    // false.
    bool register_amendment_handoffs(const ozmira_shared::domain::orders::OrderOperation& operation,
                                     std::uint64_t now_ms);
    // Whether the id's entry was handed off.
    bool handoff_is_claimed(const std::string& operation_id) const;
    // Whether the amendment's submit operation was already handed off; then fences both ids where
    // they are still pending. False, and nothing changes, without an amendment.
    bool fence_amendment_handoffs(const ozmira_shared::domain::orders::OrderOperation& operation);
    // The last check before an operation is published: no entry grants (an id of a refused
    // registration refuses until its deadline); a pending entry before its deadline is handed off
    // and grants; a pending one at or past it is fenced and refuses; one handed off or fenced
    // refuses.
    bool claim_handoff(const std::string& operation_id, std::uint64_t now_ms);

    std::size_t size() const;

private:
    void refuse_locked(const ozmira_shared::domain::orders::Amendment& amendment,
                       std::uint64_t deadline_ms, std::uint64_t now_ms);

    mutable std::mutex mutex_;
    std::map<std::string, HandoffEntry> entries_;
    std::map<std::string, std::uint64_t> refused_;  // id → deadline, Unix milliseconds
};

// The commands the journal's writer applies, numbered in declaration order (0 to 13).
namespace journal_command {
using ozmira_shared::domain::orders::AuthDisconnectRequest;
// Makes the signed-in user's operations the journal's current set.
struct OpenOwner {};
struct ListOperations {};
struct GetOperations {
    std::vector<std::string> operation_ids;
};
// A compare-and-set of an amendment parent's record.
struct UpdateAmendment {
    ozmira_shared::domain::orders::AmendmentPhase expected_phase =
        ozmira_shared::domain::orders::AmendmentPhase::validating;
    ozmira_shared::domain::orders::Amendment amendment;
    std::optional<ozmira_shared::error::ApiError> error;
    std::string operation_id;
};
struct WithdrawAmendment {
    std::string route_identity;
    std::string connection_id;
    std::string account;
    std::string order_id;
};
struct RecordIntent {
    ozmira_shared::domain::orders::OrderOperation operation;
};
struct RecordOutcome {
    ozmira_shared::domain::orders::OrderOperationReceipt receipt;
};
struct MarkSent {
    std::string operation_id;
};
struct WorkerReceipt {
    AuthDisconnectRequest target;
    ozmira_shared::domain::orders::OrderOperationReceipt receipt;
};
struct OrderEmitted {
    ozmira_shared::nats::nats_payload::Order order;
    std::string adapter_type;
};
struct OrderUpdate {
    ozmira_shared::nats::nats_payload::Order order;
    AuthDisconnectRequest target;
};
struct TargetLost {
    AuthDisconnectRequest target;
};
// With `inferred` false this is also how a reconciliation records the outcome it found.
struct ProviderResult {
    AuthDisconnectRequest target;
    ozmira_shared::domain::orders::ProviderOperationResult result;
};
struct ProviderReceived {
    AuthDisconnectRequest target;
    std::string operation_id;
    std::string account;
};
}  // namespace journal_command

using JournalCommand =
    std::variant<journal_command::OpenOwner, journal_command::ListOperations,
                 journal_command::GetOperations, journal_command::UpdateAmendment,
                 journal_command::WithdrawAmendment, journal_command::RecordIntent,
                 journal_command::RecordOutcome, journal_command::MarkSent,
                 journal_command::WorkerReceipt, journal_command::OrderEmitted,
                 journal_command::OrderUpdate, journal_command::TargetLost,
                 journal_command::ProviderResult, journal_command::ProviderReceived>;

// What the journal answers: the operations a command produced or asked for, or its refusal.
using JournalReply =
    ozmira_shared::Result<std::vector<ozmira_shared::domain::orders::OrderOperation>>;

// One item on the writer's channel.
struct JournalRequest {
    std::string owner_profile;  // 64 lower-case hex digits
    JournalCommand command;
    ozmira_shared::async::OneshotSender<JournalReply> reply;
    // Whether the sender acts on the answer: then the answer goes out once the changes it names
    // are on disk. An observation or a posted note leaves its changes to the writer's own time.
    bool awaited;
    // Its place among every request queued through `JournalLane::send` (0: put on the channel
    // directly, ahead of every request waiting beside it).
    std::uint64_t sequence = 0;
};

// What a refused place on the writer's queue would cost, which decides whether it may be refused.
// A request that starts something (a new intent, a read) loses nothing when it is turned away:
// its caller is told the journal is unavailable and nothing has left the program. Every other
// request follows an operation whose intent is on disk and which the broker may already hold (its
// send, its outcome, an amendment's step): refusing it would answer an accepted order as of unknown
// outcome, so it always gets a place. A worker's event observed for the journal is dropped only
// past a far larger bound that keeps a writer stalled on its disk from taking all memory.
enum class JournalQueueShare : std::uint8_t { start, follow_up, observation };
JournalQueueShare journal_queue_share(const JournalRequest& request);

inline constexpr std::size_t kJournalStartsWaitingLimit = 256;
inline constexpr std::size_t kJournalObservationsWaitingLimit = 65'536;

// The places taken on the writer's queue by the shares that have a bound: taken by the sender
// before it queues a request, given back by the writer as it takes the request off the queue.
class JournalQueueRoom {
public:
    JournalQueueRoom(std::size_t starts = kJournalStartsWaitingLimit,
                     std::size_t observations = kJournalObservationsWaitingLimit)
        : limits_{starts, observations} {}
    // False (and nothing taken) when the share's places are all taken; a follow-up always fits.
    bool take(JournalQueueShare share);
    void give_back(JournalQueueShare share);

private:
    std::atomic<std::size_t>* waiting(JournalQueueShare share);
    std::size_t limits_[2];
    std::atomic<std::size_t> waiting_[2]{};
};

// The way onto the writer's queue. A request nobody waits for (a send's note, a worker's event
// observed) does not wake the writer when it will look by itself soon enough: it waits beside the
// channel until then, in the order of every request queued, so that an order's few events cost the
// writer one wake-up instead of one each. "Soon enough" is the writer's promise while it sleeps:
// its wake within `quiet_bound` of the request, or it is awake and looks before it sleeps again.
// Otherwise, and until a writer opens the lane, every request goes on the channel. One mutex
// guards the lane and the numbering, held for a push or a pop.
class JournalLane {
public:
    using Clock = std::chrono::steady_clock;

    // The sender's side: queues `request` beside the channel or on it; false (nothing queued)
    // when the channel is closed or the lane closed by its writer.
    bool send(ozmira_shared::async::UnboundedSender<JournalRequest>& channel,
              JournalRequest request);

    // The writer's side. Opens the lane for requests that wait at most `quiet_bound` for the
    // writer's look.
    void open(Clock::duration quiet_bound);
    // The oldest request waiting beside the channel that was queued before `sequence` (any, with
    // none), and takes it.
    std::optional<JournalRequest> take_before(std::optional<std::uint64_t> sequence);
    // The writer goes to sleep until `until`: false (and awake still) when a request waits beside
    // the channel, to be taken first.
    bool sleep_until(Clock::time_point until);
    // The writer is awake: what comes waits beside the channel until it next looks.
    void awake();
    // No request waits beside the channel any more; those waiting are handed back.
    std::vector<JournalRequest> close();

private:
    std::mutex mutex_;
    std::deque<JournalRequest> waiting_;
    std::uint64_t next_sequence_ = 0;
    bool open_ = false;
    bool closed_ = false;
    bool asleep_ = false;
    Clock::time_point wakes_at_{};
    Clock::duration quiet_bound_{};
};

// The managed state of the journal. The channel's receiving end belongs to the writer thread.
struct OrderOperationState {
    ozmira_shared::async::UnboundedSender<JournalRequest> commands;
    std::shared_ptr<JournalLane> lane = std::make_shared<JournalLane>();
    std::shared_ptr<JournalQueueRoom> room = std::make_shared<JournalQueueRoom>();
    // Set once by the exit drain, which then closes the channel: new requests are refused,
    // observations dropped, and the writer stops as soon as it has answered what was queued.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    // Set by the writer thread as its last action.
    std::shared_ptr<std::atomic<bool>> writer_finished = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<OperationHandoffRegistry> handoffs =
        std::make_shared<OperationHandoffRegistry>();
};

}  // namespace ozmira_halvo::state::orders_state
