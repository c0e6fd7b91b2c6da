/*
 * Carries a read query from admission through dispatch to its end. Admission appends it to a ring,
 * `pop` moves the front into the single in-flight slot, and a refusing return code, the last
 * answer or the settling of an abandoned query empties that slot so the next one can go. Except
 * for `admit` and `withdraw`, the queue's operations here run the deadline check before they look
 * at anything else. Nothing here clears `failed_`: once it is set, the checked operations answer
 * queryTimeout and `admit` refuses.
 */
#include "adapters/ctp/state/queries/query_queue.hpp"

#include <limits>
#include <string>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::ctp::state::queries {
namespace logging = ozmira_shared::utils::logging;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kQueryQueueTarget =
    "tessaro::adapters::ctp::state::queries::query_queue";
constexpr auto kReadQueryPacing = 1s;
// Counts repeats, not sends: with 2 a query goes out at most three times.
constexpr std::uint8_t kReadQueryMaxRetries = 2;
constexpr std::int32_t kReadQueryRateLimited = -3;
constexpr std::int32_t kReadQueryTooManyInFlight = -2;
constexpr std::int32_t kReadQueryDisconnected = -1;

// A null `query` means the queue holds nothing to name, so the event carries the stage alone.
void warn_read_queue_retirement(const CtpReadQuery* query) {
    std::vector<logging::LogField> fields{{"stage", "ctp_read_queue"}};
    if (query != nullptr) {
        fields.push_back({"request_id", std::to_string(query->request_id)});
        fields.push_back({"query_kind", std::string(ctp_read_query_kind_name(query->kind))});
    }
    deadline::log_ctp_event(std::nullopt, logging::Level::Warn, kQueryQueueTarget,
                            "CTP read queue deadline or prior failure requires session retirement",
                            std::move(fields));
}

}  // namespace

std::int32_t ctp_read_query_answer_kind(CtpReadQueryKind kind) {
    switch (kind) {
        case CtpReadQueryKind::Instruments:
            return 10;
        case CtpReadQueryKind::Investor:
            return 13;
        case CtpReadQueryKind::SettlementStatus:
            return 16;
        case CtpReadQueryKind::SettlementInfo:
            return 17;
        case CtpReadQueryKind::TradingAccount:
            return 14;
        case CtpReadQueryKind::InvestorPosition:
            return 15;
        case CtpReadQueryKind::Orders:
            return 21;
        case CtpReadQueryKind::Trades:
            return 22;
        case CtpReadQueryKind::Depth:
            return 24;
    }
    // Reached only by a value outside the enumerators, such as a cast `kNoCtpReadQueryKind`; 0
    // matches none of the answer kinds above.
    return 0;
}

std::chrono::seconds ctp_read_query_deadline(CtpReadQueryKind kind) {
    return kind == CtpReadQueryKind::Instruments ? 90s : 15s;
}

std::string_view ctp_read_query_kind_name(CtpReadQueryKind kind) {
    switch (kind) {
        case CtpReadQueryKind::Instruments:
            return "Instruments";
        case CtpReadQueryKind::Investor:
            return "Investor";
        case CtpReadQueryKind::SettlementStatus:
            return "SettlementStatus";
        case CtpReadQueryKind::SettlementInfo:
            return "SettlementInfo";
        case CtpReadQueryKind::TradingAccount:
            return "TradingAccount";
        case CtpReadQueryKind::InvestorPosition:
            return "InvestorPosition";
        case CtpReadQueryKind::Orders:
            return "Orders";
        case CtpReadQueryKind::Trades:
            return "Trades";
        case CtpReadQueryKind::Depth:
            return "Depth";
    }
    return "";
}

Result<void> CtpReadQueryQueue::check_deadlines(CtpQueryInstant now) {
    // Reaching the deadline already counts as missing it: an Orders query admitted at second 0
    // expires at second 15 exactly. An earlier failure takes the same path, so each later check
    // warns and errs again.
    const bool expired = failed_ || (in_flight_ && now >= in_flight_->deadline) ||
                         (!queued_.empty() && now >= queued_.front().deadline);
    if (!expired) return Ok;
    // The query in flight is named first, even when the front of the ring is the one that expired.
    const CtpReadQuery* reported =
        in_flight_ ? &*in_flight_ : (queued_.empty() ? nullptr : &queued_.front());
    warn_read_queue_retirement(reported);
    failed_ = true;
    return Err(ctp_error("queryTimeout"));
}

Result<std::int32_t> CtpReadQueryQueue::admit(CtpReadQueryKind kind, CtpQueryInstant now) {
    // The query in flight counts too, so 15 queued and one in flight refuse the next. This keeps a
    // ring slot free for `map_request_code` to put that query back.
    const std::size_t held = queued_.size() + (in_flight_ ? 1 : 0);
    if (failed_ || held >= kCtpReadQueryLimit) return Err(ctp_error("requestInFlightLimit"));
    // Tested before the increment, which would otherwise overflow a signed integer; the highest
    // value itself is still handed out.
    if (last_request_id_ == std::numeric_limits<std::int32_t>::max())
        return Err(ctp_error("nativeFailure"));
    ++last_request_id_;
    queued_.push_back(CtpReadQuery{now + ctp_read_query_deadline(kind), last_request_id_, kind, 0});
    return last_request_id_;
}

Result<std::optional<CtpReadDispatch>> CtpReadQueryQueue::pop(CtpQueryInstant now) {
    if (auto checked = check_deadlines(now); !checked) return Err(std::move(checked).error());
    // Nothing to send is a success with an empty optional, not an error.
    if (in_flight_ || now < next_dispatch_at_ || queued_.empty())
        return std::optional<CtpReadDispatch>();
    in_flight_ = queued_.front();
    queued_.pop_front();
    next_dispatch_at_ = now + kReadQueryPacing;
    return std::optional<CtpReadDispatch>(
        CtpReadDispatch{in_flight_->request_id, in_flight_->kind});
}

Result<void> CtpReadQueryQueue::map_request_code(std::int32_t request_id, std::int32_t code,
                                                 CtpQueryInstant now) {
    if (auto checked = check_deadlines(now); !checked) return checked;
    // Code 0 leaves the query in flight to wait for its answer; a code for any other id changes
    // nothing.
    if (!in_flight_ || in_flight_->request_id != request_id || code == 0) return Ok;
    // Copied out because the reset below destroys the stored query, and a retry still needs its
    // id, deadline and count.
    CtpReadQuery query = *in_flight_;
    in_flight_.reset();
    if (code == kReadQueryRateLimited || code == kReadQueryTooManyInFlight) {
        // The count goes 0, 1, 2 over two refusals; the third finds 2 and returns the error. The
        // query is then gone, but the queue stays usable.
        if (query.retries >= kReadQueryMaxRetries) return Err(ctp_return_code_error(code));
        ++query.retries;
        queued_.push_front(query);
        // The pause restarts at the refusal, so a query sent at 0 s and refused at 0.4 s goes out
        // again at 1.4 s at the earliest.
        next_dispatch_at_ = now + kReadQueryPacing;
        return Ok;
    }
    if (code == kReadQueryDisconnected) {
        failed_ = true;
        return Err(ctp_error("requestDisconnected"));
    }
    // Only this query is lost; `failed_` stays clear and the next one may be dispatched.
    return Err(ctp_error("nativeFailure"));
}

Result<bool> CtpReadQueryQueue::finish(std::int32_t request_id, bool last, bool error,
                                       CtpQueryInstant now) {
    if (auto checked = check_deadlines(now); !checked) return Err(std::move(checked).error());
    if (!in_flight_ || in_flight_->request_id != request_id) return false;
    // With the last answer nothing more is due for this id, so even an error leaves the queue
    // healthy.
    if (last) {
        in_flight_.reset();
        if (error) return Err(ctp_error("queryFailed"));
        return true;
    }
    if (error) {
        failed_ = true;
        return Err(ctp_error("queryFailed"));
    }
    // A good partial answer keeps the query in flight under its original deadline. `abandoned` is
    // not consulted here; only `settle_abandoned` tells such answers apart.
    return true;
}

bool CtpReadQueryQueue::withdraw(std::int32_t request_id) {
    // A query sits either in the ring or in flight, never in both, so a hit here needs no look at
    // the other place.
    if (queued_.remove(request_id)) return true;
    if (in_flight_ && in_flight_->request_id == request_id) in_flight_->abandoned = true;
    return false;
}

Result<bool> CtpReadQueryQueue::settle_abandoned(std::int32_t request_id, bool ends,
                                                 CtpQueryInstant now) {
    if (auto checked = check_deadlines(now); !checked) return Err(std::move(checked).error());
    if (!in_flight_ || !in_flight_->abandoned || in_flight_->request_id != request_id) return false;
    // Until an answer ends it, the abandoned query keeps the slot and blocks `pop` and
    // `reserve_request_id`.
    if (ends) in_flight_.reset();
    return true;
}

Result<std::int32_t> CtpReadQueryQueue::reserve_request_id(CtpQueryInstant now) {
    if (auto checked = check_deadlines(now); !checked) return Err(std::move(checked).error());
    if (!queued_.empty() || in_flight_) return Err(ctp_error("requestInFlightLimit"));
    if (last_request_id_ == std::numeric_limits<std::int32_t>::max())
        return Err(ctp_error("nativeFailure"));
    // Shares the counter with `admit`, so a command and a read query never carry the same id.
    return ++last_request_id_;
}

}  // namespace tessaro::adapters::ctp::state::queries
