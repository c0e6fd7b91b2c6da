// The read query queue of one native session. Every read query (instrument catalogue, investor,
// settlement, account, positions, orders, trades, depth) passes through it: it hands out the
// request ids (101 first, never reused), keeps at most one query in flight, dispatches at most one
// per second, sends a query the bridge refused for load reasons up to three times, and holds every
// query to a deadline counted from its admission. A missed deadline, a disconnected bridge or an
// error inside a multi-part answer fails the queue for good; its owners then retire the session.
//
// No lock: the native session handle that holds it is used by one task at a time. The caller
// passes the monotonic time, so every operation is deterministic for a given `now`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::state::queries {

using CtpQueryInstant = std::chrono::steady_clock::time_point;

enum class CtpReadQueryKind : std::uint8_t {
    Instruments = 0,
    Investor = 1,
    SettlementStatus = 2,
    SettlementInfo = 3,
    TradingAccount = 4,
    InvestorPosition = 5,
    Orders = 6,
    Trades = 7,
    Depth = 8,
};
// The stored byte of an absent kind.
inline constexpr std::uint8_t kNoCtpReadQueryKind = 9;

// The callback kind that carries the answer of a query of `kind`.
std::int32_t ctp_read_query_answer_kind(CtpReadQueryKind kind);
// 90 s for Instruments, 15 s for every other kind, counted from admission.
std::chrono::seconds ctp_read_query_deadline(CtpReadQueryKind kind);
std::string_view ctp_read_query_kind_name(CtpReadQueryKind kind);

struct CtpReadQuery {
    CtpQueryInstant deadline;  // admission + the kind's deadline; never moves, not on a retry
    std::int32_t request_id = 0;
    CtpReadQueryKind kind = CtpReadQueryKind::Instruments;
    std::uint8_t retries = 0;
    // Sent, and its caller has gone: its answers are nobody's, but they still end it.
    bool abandoned = false;
};

// The query to dispatch now.
struct CtpReadDispatch {
    std::int32_t request_id = 0;
    CtpReadQueryKind kind = CtpReadQueryKind::Instruments;

    friend bool operator==(const CtpReadDispatch&, const CtpReadDispatch&) = default;
};

inline constexpr std::size_t kCtpReadQueryLimit = 16;
inline constexpr std::int32_t kCtpFirstRequestIdBase = 100;

// The queued queries, oldest first: a fixed ring of room for every query the queue may hold, so
// the queue (and the session handle that holds it) moves without allocating.
class CtpQueuedReadQueries {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const CtpReadQuery& front() const { return slots_[head_]; }
    // Both refuse nothing: the queue admits at most kCtpReadQueryLimit queries.
    void push_back(const CtpReadQuery& query) {
        slots_[(head_ + size_) % slots_.size()] = query;
        ++size_;
    }
    void push_front(const CtpReadQuery& query) {
        head_ = (head_ + slots_.size() - 1) % slots_.size();
        slots_[head_] = query;
        ++size_;
    }
    void pop_front() {
        head_ = (head_ + 1) % slots_.size();
        --size_;
    }
    // Takes the query of `request_id` out, the others keeping their order; false without one.
    bool remove(std::int32_t request_id) {
        std::size_t at = 0;
        while (at < size_ && slots_[(head_ + at) % slots_.size()].request_id != request_id) ++at;
        if (at == size_) return false;
        for (; at + 1 < size_; ++at)
            slots_[(head_ + at) % slots_.size()] = slots_[(head_ + at + 1) % slots_.size()];
        --size_;
        return true;
    }

private:
    std::array<CtpReadQuery, kCtpReadQueryLimit> slots_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

class CtpReadQueryQueue {
public:
    // Empty, healthy, first dispatch allowed at `created`, first id 101.
    explicit CtpReadQueryQueue(CtpQueryInstant created) : next_dispatch_at_(created) {}

    // The deadline check: CT0001.queryTimeout (and a WARN event) once the query in flight or the
    // oldest queued one reached its deadline, or the queue failed earlier; the queue is failed
    // from then on.
    Result<void> check_deadlines(CtpQueryInstant now);
    // Admits a query (no deadline check): its request id; CT0001.requestInFlightLimit while
    // failed or with 16 held, CT0001.nativeFailure when the ids are used up.
    Result<std::int32_t> admit(CtpReadQueryKind kind, CtpQueryInstant now);
    // The query to send now, if one may go: nothing in flight, its second since the last
    // dispatch passed.
    Result<std::optional<CtpReadDispatch>> pop(CtpQueryInstant now);
    // The bridge's return code for the query `request_id` sent: -3 and -2 put it back in front
    // twice, then fail it; -1 fails the queue; any other non-zero code drops it.
    Result<void> map_request_code(std::int32_t request_id, std::int32_t code, CtpQueryInstant now);
    // An answer of `request_id`: false when it is not the query in flight's. The last answer ends
    // the query; an error answer gives CT0001.queryFailed, and fails the queue unless it is last.
    Result<bool> finish(std::int32_t request_id, bool last, bool error, CtpQueryInstant now);
    // Takes a query that was not sent (waiting, or put back after a throttled send) out of the
    // queue: its caller gave up, and nobody must send it or wait out its deadline. False for the
    // query in flight, which the broker may still answer: it stays, marked abandoned, until its
    // answer settles it or its deadline retires the queue. False for an unknown id.
    bool withdraw(std::int32_t request_id);
    // An answer of `request_id` when it is the abandoned query in flight's: true, and when it
    // `ends` the query (its last answer, or an error answer) the query leaves, so the next one
    // may go. False for any other request. CT0001.queryTimeout as `check_deadlines`.
    Result<bool> settle_abandoned(std::int32_t request_id, bool ends, CtpQueryInstant now);
    // A fresh id for a command that must not overlap read queries (an order, a settlement
    // confirmation); CT0001.requestInFlightLimit while a query is queued or in flight.
    Result<std::int32_t> reserve_request_id(CtpQueryInstant now);

    // The read session ends the query in flight itself on its last good answer.
    void clear_in_flight() { in_flight_.reset(); }

    const std::optional<CtpReadQuery>& in_flight() const { return in_flight_; }
    const CtpQueuedReadQueries& queued() const { return queued_; }
    CtpQueryInstant next_dispatch_at() const { return next_dispatch_at_; }
    std::int32_t last_request_id() const { return last_request_id_; }
    bool failed() const { return failed_; }

private:
    // Tests reach states no session lives to see (the ids used up).
    friend struct CtpReadQueryQueueTestAccess;

    CtpQueuedReadQueries queued_;
    CtpQueryInstant next_dispatch_at_;
    std::optional<CtpReadQuery> in_flight_;
    std::int32_t last_request_id_ = kCtpFirstRequestIdBase;
    bool failed_ = false;
};

// The operations under their own names.
inline Result<void> check_ctp_read_deadlines(CtpReadQueryQueue& queue, CtpQueryInstant now) {
    return queue.check_deadlines(now);
}
inline Result<std::int32_t> admit_ctp_read_query(CtpReadQueryQueue& queue, CtpReadQueryKind kind,
                                                 CtpQueryInstant now) {
    return queue.admit(kind, now);
}
inline Result<std::optional<CtpReadDispatch>> pop_ctp_read_query(CtpReadQueryQueue& queue,
                                                                 CtpQueryInstant now) {
    return queue.pop(now);
}
inline Result<void> map_ctp_request_code(CtpReadQueryQueue& queue, std::int32_t request_id,
                                         std::int32_t code, CtpQueryInstant now) {
    return queue.map_request_code(request_id, code, now);
}
inline Result<bool> finish_ctp_read_query(CtpReadQueryQueue& queue, std::int32_t request_id,
                                          bool last, bool error, CtpQueryInstant now) {
    return queue.finish(request_id, last, error, now);
}
inline Result<std::int32_t> reserve_ctp_request_id(CtpReadQueryQueue& queue, CtpQueryInstant now) {
    return queue.reserve_request_id(now);
}

}  // namespace tessaro::adapters::ctp::state::queries
