/*
 * Settles the hand-off of an amendment's two reserved operation ids, bounds the places on the
 * journal writer's queue, and orders the requests that wait beside its channel. The three parts
 * share no state: the registry and the lane each have their own mutex, the room uses atomic
 * counts. A request is classed by `journal_queue_share`, which decides the count that `take`
 * raises and `give_back` lowers. The lane numbers requests as they are sent, and the writer
 * compares those numbers through `take_before` to handle both sources in one order.
 */
#include "state/orders_state/order_operation_state.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace ozmira_halvo::state::orders_state {

namespace orders = ozmira_shared::domain::orders;

namespace {

// `unknown` counts as finished, so an id still pending is fenced once the amendment's state can't
// be told. Phases outside the list count as finished through the `withdrawn` flag alone.
bool amendment_finished(const orders::Amendment& amendment) {
    using orders::AmendmentPhase;
    switch (amendment.phase) {
        case AmendmentPhase::completed:
        case AmendmentPhase::target_met:
        case AmendmentPhase::original_filled:
        case AmendmentPhase::failed:
        case AmendmentPhase::withdrawn:
        case AmendmentPhase::unknown:
            return true;
        default:
            return amendment.withdrawn;
    }
}

void fence_if_pending(std::map<std::string, HandoffEntry>& entries, const std::string& id) {
    if (auto it = entries.find(id);
        it != entries.end() && it->second.state == HandoffState::pending)
        it->second.state = HandoffState::fenced;
}

}  // namespace

bool OperationHandoffRegistry::register_amendment_handoffs(const orders::OrderOperation& operation,
                                                           std::uint64_t now_ms) {
    if (!operation.amendment) return true;
    const orders::Amendment& amendment = *operation.amendment;
    const std::string* ids[] = {&amendment.cancel_operation_id, &amendment.submit_operation_id};

    std::lock_guard lock(mutex_);
    // The distinct ids the map lacks. If both ids are equal the second is left out, so the
    // capacity check counts one place and not two.
    std::vector<const std::string*> missing;
    for (const std::string* id : ids)
        if (!entries_.contains(*id) && (missing.empty() || *missing.front() != *id))
            missing.push_back(id);
    // With 19,999 entries and two new ids the sum is 20,001, over the limit of 20,000, so the
    // sweep runs; one new id would still fit without it.
    if (entries_.size() + missing.size() > kMaxEntries) {
        std::erase_if(entries_, [now_ms](const auto& e) { return e.second.deadline_ms <= now_ms; });
        if (entries_.size() + missing.size() > kMaxEntries) {
            refuse_locked(amendment, operation.identity.deadline_ms, now_ms);
            return false;
        }
    }
    for (const std::string* id : missing) {
        // `claim_handoff` reads the refused set when the map has no entry, so a refusal left
        // behind for a registered id would just use up a place there.
        refused_.erase(*id);
        entries_.emplace(*id, HandoffEntry{HandoffState::pending, operation.identity.deadline_ms});
    }
    // Runs for ids known before this call too: registering the same amendment again in a finished
    // phase is enough to fence what is still pending.
    if (amendment_finished(amendment))
        for (const std::string* id : ids) fence_if_pending(entries_, *id);
    return true;
}

void OperationHandoffRegistry::refuse_locked(const orders::Amendment& amendment,
                                             std::uint64_t deadline_ms, std::uint64_t now_ms) {
    // Lapsed refusals go first, so that one still in force is pushed out below only when the set
    // remains full without them.
    std::erase_if(refused_, [now_ms](const auto& e) { return e.second <= now_ms; });
    for (const std::string* id : {&amendment.cancel_operation_id, &amendment.submit_operation_id}) {
        if (entries_.contains(*id)) continue;  // known ids keep their own state
        if (!refused_.contains(*id) && refused_.size() >= kMaxRefused) {
            const auto soonest =
                std::min_element(refused_.begin(), refused_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            refused_.erase(soonest);
        }
        auto& kept = refused_[*id];
        // A new element starts at 0 and takes the deadline as it is; for an id refused before, the
        // later deadline stays, so a second refusal can't shorten the first.
        kept = std::max(kept, deadline_ms);
    }
}

bool OperationHandoffRegistry::handoff_is_claimed(const std::string& operation_id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(operation_id);
    return it != entries_.end() && it->second.state == HandoffState::handed_off;
}

bool OperationHandoffRegistry::fence_amendment_handoffs(const orders::OrderOperation& operation) {
    if (!operation.amendment) return false;
    std::lock_guard lock(mutex_);
    const auto submit = entries_.find(operation.amendment->submit_operation_id);
    // Read under the same lock as the fencing below: no claim can come between the answer and the
    // fence, so false means the submit id was not handed off and can't be claimed from a pending
    // entry afterwards.
    const bool submit_handed_off =
        submit != entries_.end() && submit->second.state == HandoffState::handed_off;
    fence_if_pending(entries_, operation.amendment->cancel_operation_id);
    fence_if_pending(entries_, operation.amendment->submit_operation_id);
    return submit_handed_off;
}

bool OperationHandoffRegistry::claim_handoff(const std::string& operation_id,
                                             std::uint64_t now_ms) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(operation_id);
    if (it == entries_.end()) {
        const auto refused = refused_.find(operation_id);
        if (refused == refused_.end()) return true;
        if (now_ms < refused->second) return false;
        refused_.erase(refused);
        return true;
    }
    HandoffEntry& entry = it->second;
    if (entry.state != HandoffState::pending) return false;
    // The deadline itself is already too late: with a deadline of 1,000 a claim at 999 is granted
    // and one at 1,000 fences the entry.
    if (now_ms < entry.deadline_ms) {
        entry.state = HandoffState::handed_off;
        return true;
    }
    entry.state = HandoffState::fenced;
    return false;
}

std::size_t OperationHandoffRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace ozmira_halvo::state::orders_state

namespace ozmira_halvo::state::orders_state {

JournalQueueShare journal_queue_share(const JournalRequest& request) {
    const auto& command = request.command;
    // Tested before `awaited`, so reads and new intents fall under the small limit of starts even
    // when nobody waits for their answer.
    if (std::holds_alternative<journal_command::OpenOwner>(command) ||
        std::holds_alternative<journal_command::ListOperations>(command) ||
        std::holds_alternative<journal_command::GetOperations>(command) ||
        std::holds_alternative<journal_command::RecordIntent>(command))
        return JournalQueueShare::start;
    // The send of an operation is posted without a wait, but it is the operation's own step.
    if (!request.awaited && !std::holds_alternative<journal_command::MarkSent>(command))
        return JournalQueueShare::observation;
    return JournalQueueShare::follow_up;
}

// A null pointer stands for a share without a bound; `take` and `give_back` both pass it through
// untouched.
std::atomic<std::size_t>* JournalQueueRoom::waiting(JournalQueueShare share) {
    switch (share) {
        case JournalQueueShare::start:
            return &waiting_[0];
        case JournalQueueShare::observation:
            return &waiting_[1];
        case JournalQueueShare::follow_up:
            break;
    }
    return nullptr;
}

bool JournalQueueRoom::take(JournalQueueShare share) {
    auto* count = waiting(share);
    if (count == nullptr) return true;
    // `count` points into `waiting_`, so its distance from the start is the index of the matching
    // limit.
    const std::size_t limit = limits_[count - waiting_];
    std::size_t now = count->load(std::memory_order_relaxed);
    // A failed exchange reloads `now`, and the limit is checked again before the next try, so
    // senders racing for the last place can't both get it. Relaxed order is enough because the
    // count publishes no other data.
    do {
        if (now >= limit) return false;
    } while (!count->compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return true;
}

void JournalQueueRoom::give_back(JournalQueueShare share) {
    auto* count = waiting(share);
    if (count == nullptr) return;
    // A request queued without a place taken (one a test puts on the queue itself) gives back
    // nothing it did not take.
    std::size_t now = count->load(std::memory_order_relaxed);
    while (now > 0 && !count->compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) {
    }
}

bool JournalLane::send(ozmira_shared::async::UnboundedSender<JournalRequest>& channel,
                       JournalRequest request) {
    std::lock_guard lock(mutex_);
    // Incremented before use, so the first request gets 1 and 0 stays free for requests put on the
    // channel directly.
    request.sequence = ++next_sequence_;
    // With a quiet bound of 50 ms, a writer due to wake in 30 ms finds the request by itself; one
    // due in 80 ms has to be woken through the channel.
    const bool quiet =
        open_ && !request.awaited && (!asleep_ || wakes_at_ <= Clock::now() + quiet_bound_);
    if (quiet) {
        waiting_.push_back(std::move(request));
        return true;
    }
    // On the channel under the lock: its order and the lane's numbering stay one order.
    return static_cast<bool>(channel.send(std::move(request)));
}

void JournalLane::open(Clock::duration quiet_bound) {
    std::lock_guard lock(mutex_);
    // A lane once closed stays closed: opening it late has no effect on where requests go.
    open_ = !closed_;
    quiet_bound_ = quiet_bound;
}

std::optional<JournalRequest> JournalLane::take_before(std::optional<std::uint64_t> sequence) {
    std::lock_guard lock(mutex_);
    // The front is the oldest, as numbers are given and requests pushed under one lock. With 4 and
    // 7 waiting and 6 taken from the channel, the first call gives 4 and the next nothing, so 6 is
    // handled before 7.
    if (waiting_.empty() || (sequence && waiting_.front().sequence >= *sequence))
        return std::nullopt;
    auto request = std::move(waiting_.front());
    waiting_.pop_front();
    return request;
}

bool JournalLane::sleep_until(Clock::time_point until) {
    std::lock_guard lock(mutex_);
    // The check and the sleep mark share one lock with `send`: a request is either seen here or
    // judged against the new wake time, and can't be left waiting unnoticed.
    if (!waiting_.empty()) return false;
    asleep_ = true;
    wakes_at_ = until;
    return true;
}

void JournalLane::awake() {
    std::lock_guard lock(mutex_);
    // `wakes_at_` keeps its old value, which `send` ignores while the writer is awake.
    asleep_ = false;
}

std::vector<JournalRequest> JournalLane::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // From here `send` puts requests on the channel, so nothing can join the ones handed back
    // below.
    open_ = false;
    std::vector<JournalRequest> left(std::make_move_iterator(waiting_.begin()),
                                     std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    return left;
}

}  // namespace ozmira_halvo::state::orders_state
