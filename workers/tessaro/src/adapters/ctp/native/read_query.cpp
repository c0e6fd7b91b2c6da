#include "adapters/ctp/native/read_query.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"

namespace tessaro::adapters::ctp::native {
namespace asio = boost::asio;
using state::queries::CtpReadQueryKind;

namespace {

constexpr std::uint32_t kErrorAnswerKind = 4;
constexpr std::size_t kDepthAnswerBytes = 328;
constexpr std::size_t kDepthInstrumentAt = 9, kDepthInstrumentWidth = 81;
// Events handled before the queue's deadline is looked at again.
constexpr std::size_t kReadQueryEventsPerPass = 1024;
// The longest wait for a wake-up of the callback state: a throttled send falls due without one.
constexpr auto kReadQueryIdleWait = std::chrono::milliseconds(10);
// While records flow, how long a pass that took some lets the next ones gather before it looks
// again: a wait for each record (a wake-up, a timer and a race each time) costs several times
// what the record does, so a reader woken for every record of a front sending 100,000 a second
// falls behind and the lane overflows; gathered, a thousandth of a second's records (a hundred
// at that pace, far under the lane's 1,024) cost one plain sleep.
constexpr auto kReadQueryGatherWait = std::chrono::milliseconds(1);

// Takes the query's entry out of the queue when the query ends, however it ends; a sent one stays
// in flight, marked abandoned, for its late answer to settle. A dead caller's entry would otherwise
// be sent for the next query, or wait out its deadline and fault the queue for the whole
// connection.
class CtpReadQueryWithdrawal {
public:
    CtpReadQueryWithdrawal(state::queries::CtpReadQueryQueue& queue, std::int32_t request_id)
        : queue_(queue), request_id_(request_id) {}
    CtpReadQueryWithdrawal(const CtpReadQueryWithdrawal&) = delete;
    CtpReadQueryWithdrawal& operator=(const CtpReadQueryWithdrawal&) = delete;
    ~CtpReadQueryWithdrawal() { (void)queue_.withdraw(request_id_); }

private:
    state::queries::CtpReadQueryQueue& queue_;
    std::int32_t request_id_;
};

CtpNativeCommand read_query_command(CtpReadQueryKind kind, std::int32_t request_id,
                                    std::string_view broker, std::string_view investor,
                                    std::string_view instrument) {
    std::string broker_id(broker);
    std::string investor_id(investor);
    const std::int32_t answer = state::queries::ctp_read_query_answer_kind(kind);
    switch (kind) {
        case CtpReadQueryKind::Instruments:
            return commands::QueryInstruments{request_id};
        case CtpReadQueryKind::Orders:
        case CtpReadQueryKind::Trades:
            return commands::QueryOrders{std::move(broker_id), std::move(investor_id), "", answer,
                                         request_id};
        case CtpReadQueryKind::Depth:
            return commands::QueryOrders{std::move(broker_id), std::move(investor_id),
                                         std::string(instrument), answer, request_id};
        default:
            return commands::QueryAccount{std::move(broker_id), std::move(investor_id), answer,
                                          request_id};
    }
}

// Whether an answer carries a record: Depth by a non-empty instrument, every other kind by the
// record flag in its first four bytes (0 none, 1 one).
Result<bool> read_query_answer_has_row(CtpReadQueryKind kind, const CtpNativeEvent& event) {
    if (kind == CtpReadQueryKind::Depth) {
        if (event.payload.size() != kDepthAnswerBytes) return Err(ctp_error("nativeIncompatible"));
        auto instrument = domain::payloads::read_ctp_native_text(std::span<const std::uint8_t>(
            event.payload.data() + kDepthInstrumentAt, kDepthInstrumentWidth));
        if (!instrument) return Err(std::move(instrument).error());
        return !instrument->empty();
    }
    if (event.payload.size() < 4) return Err(ctp_error("nativeFailure"));
    const auto flag = static_cast<std::uint32_t>(domain::payloads::read_ctp_i32(event.payload, 0));
    if (flag > 1) return Err(ctp_error("queryFailed"));
    return flag == 1;
}

// Whether `event` is an answer (a record of its kind, or an error answer) of the query in flight
// whose caller has gone.
bool answers_abandoned_query(const state::queries::CtpReadQueryQueue& queue,
                             const CtpNativeEvent& event) {
    const auto& in_flight = queue.in_flight();
    if (!in_flight || !in_flight->abandoned ||
        event.api != static_cast<std::uint32_t>(kTraderApi) ||
        event.request_id != in_flight->request_id)
        return false;
    return event.kind == kErrorAnswerKind ||
           event.kind == static_cast<std::uint32_t>(
                             state::queries::ctp_read_query_answer_kind(in_flight->kind));
}

}  // namespace

Result<void> route_ctp_foreign_event(CtpNativeEvent event, CtpEventLanes& lanes,
                                     domain::orders::CtpInstrumentStatuses& statuses) {
    switch (event.kind) {
        case 2:
        case 3:
        case 4:
            return Err(ctp_error("reconciliationRequired"));
        case 23:
            return domain::orders::fold_ctp_instrument_status(statuses, event.payload);
        case 5:
            // Set aside only behind what already waits: a price never overtakes an order event
            // that came before it, nor an earlier price.
            if (lanes.live_quotes && lanes.empty()) {
                auto taken = lanes.live_quotes(event);
                if (!taken) return Err(std::move(taken).error());
                if (*taken) return Ok;
            }
            return requeue_ctp_native_event(lanes, std::move(event));
        case 6:
        case 7:
        case 19:
        case 20:
            return requeue_ctp_native_event(lanes, std::move(event));
        default:
            return Ok;
    }
}

std::size_t ctp_read_query_row_limit(CtpReadQueryKind kind) {
    switch (kind) {
        case CtpReadQueryKind::Instruments:
        case CtpReadQueryKind::InvestorPosition:
            return 100000;
        case CtpReadQueryKind::Investor:
        case CtpReadQueryKind::SettlementStatus:
        case CtpReadQueryKind::TradingAccount:
            return 128;
        // Settlement: the pieces of the longest statement that is assembled (8 MiB, 500 bytes a
        // piece), with room to spare for a front that cuts its pieces shorter.
        case CtpReadQueryKind::SettlementInfo:
        case CtpReadQueryKind::Orders:
        case CtpReadQueryKind::Trades:
            return 20000;
        case CtpReadQueryKind::Depth:
            return 1;
    }
    return 0;
}

asio::awaitable<Result<std::vector<std::vector<std::uint8_t>>>> run_ctp_read_query(
    CtpNativeSession& session, CtpEventLanes& deferral_lanes, CtpReadQueryKind kind,
    std::string_view broker_id, std::string_view investor_id, std::string_view instrument_id) {
    CtpReadQueryRoutes routes;
    routes.foreign = [&deferral_lanes, &session](CtpNativeEvent event) {
        return route_ctp_foreign_event(std::move(event), deferral_lanes,
                                       session.instrument_statuses);
    };
    co_return co_await run_ctp_read_query(session, routes, kind, broker_id, investor_id,
                                          instrument_id);
}

asio::awaitable<Result<std::vector<std::vector<std::uint8_t>>>> run_ctp_read_query(
    CtpNativeSession& session, const CtpReadQueryRoutes& routes, CtpReadQueryKind kind,
    std::string_view broker_id, std::string_view investor_id, std::string_view instrument_id) {
    using Rows = std::vector<std::vector<std::uint8_t>>;
    if (!routes.foreign) co_return Err(ctp_error("nativeFailure"));
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    auto& clock = ozmira_shared::async::clock_of(co_await asio::this_coro::executor);
    auto& queue = session.read_queries;
    auto& callbacks = *session.callback_state;

    // Admission looks at the fault, not at the deadlines: a retired queue refuses new work as
    // busy (CT0001.requestInFlightLimit), and the first pop below reports a missed deadline.
    auto admitted = queue.admit(kind, clock.now());
    if (!admitted) co_return Err(std::move(admitted).error());
    const std::int32_t own_id = *admitted;
    const CtpReadQueryWithdrawal withdrawal(queue, own_id);
    const auto answer_kind =
        static_cast<std::uint32_t>(state::queries::ctp_read_query_answer_kind(kind));
    const bool settlement =
        kind == CtpReadQueryKind::SettlementStatus || kind == CtpReadQueryKind::SettlementInfo;
    const std::size_t row_limit = ctp_read_query_row_limit(kind);
    Rows rows;

    for (;;) {
        auto due = queue.pop(clock.now());
        if (!due) co_return Err(std::move(due).error());
        if (*due) {
            const auto dispatch = **due;
            if (dispatch.kind != kind) co_return Err(ctp_error("queryFailed"));
            // Named before the co_await: g++ 12 can destroy a temporary of a co_await operand
            // twice.
            CtpNativeCommand command = read_query_command(kind, dispatch.request_id, broker_id,
                                                          investor_id, instrument_id);
            auto sent = co_await run_ctp_native_command(session, std::move(command));
            std::int32_t code = 0;
            if (!sent) {
                // The bridge's own codes go back to the queue, which retries the load refusals
                // and retires itself on a lost front at once instead of at the deadline.
                const auto& key = sent.error().error_key;
                if (key == "CT0001.requestRateLimit")
                    code = -3;
                else if (key == "CT0001.requestInFlightLimit")
                    code = -2;
                else if (key == "CT0001.requestDisconnected")
                    code = -1;
                else
                    co_return Err(std::move(sent).error());
            }
            if (routes.dispatched) routes.dispatched(dispatch.request_id, code);
            if (auto mapped = queue.map_request_code(dispatch.request_id, code, clock.now());
                !mapped)
                co_return Err(std::move(mapped).error());
        }

        bool drained = false;
        bool freed = false;
        std::size_t handled = 0;
        for (; handled < kReadQueryEventsPerPass; ++handled) {
            auto polled = poll_ctp_native_event(callbacks);
            if (!polled) co_return Err(std::move(polled).error());
            if (!*polled) {
                drained = true;
                break;
            }
            CtpNativeEvent event = std::move(**polled);
            const bool own = event.api == static_cast<std::uint32_t>(kTraderApi) &&
                             event.request_id == own_id &&
                             (event.kind == kErrorAnswerKind || event.kind == answer_kind);
            if (!own && answers_abandoned_query(queue, event)) {
                // The answer of a query whose caller has gone: its rows go nowhere, but its end
                // frees the queue for this query instead of leaving it to the dead deadline.
                const bool ends = event.is_last || event.kind == kErrorAnswerKind;
                auto settled = queue.settle_abandoned(event.request_id, ends, clock.now());
                if (!settled) co_return Err(std::move(settled).error());
                if (ends) {
                    // Straight back to the send: the broker is done with the dead query, and an
                    // idle wait here would hold this one for nothing.
                    freed = true;
                    break;
                }
                continue;
            }
            if (!own) {
                if (auto routed = routes.foreign(std::move(event)); !routed)
                    co_return Err(std::move(routed).error());
                continue;
            }
            if (auto checked = queue.check_deadlines(clock.now()); !checked)
                co_return Err(std::move(checked).error());
            const auto& in_flight = queue.in_flight();
            if (!in_flight || in_flight->request_id != event.request_id) continue;
            if (event.kind == kErrorAnswerKind) {
                if (!event.is_last) co_return Err(ctp_error("queryFailed"));
                queue.clear_in_flight();
                co_return Err(domain::payloads::ctp_native_error_response(
                    settlement ? CtpReason("settlementUnavailable") : CtpReason("queryFailed"),
                    event.payload));
            }
            if (event.is_last) queue.clear_in_flight();
            auto has_row = read_query_answer_has_row(kind, event);
            if (!has_row) co_return Err(std::move(has_row).error());
            if (routes.answers) {
                if (auto taken = routes.answers(own_id, *has_row ? &event.payload : nullptr);
                    !taken)
                    co_return Err(std::move(taken).error());
            } else if (*has_row) {
                if (rows.size() >= row_limit) co_return Err(ctp_error("queryFailed"));
                rows.push_back(std::move(event.payload));
            }
            if (event.is_last) co_return rows;
        }

        if (freed) continue;
        if (auto checked = queue.check_deadlines(clock.now()); !checked)
            co_return Err(std::move(checked).error());
        if (!drained) {
            // A full pass with events still queued: let the other tasks run, then go on at once.
            // Sleeping here would cost a large answer 10 ms per thousand rows and let the
            // callback state fill up behind it.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            continue;
        }
        if (handled > 0) {
            co_await clock.sleep_for(kReadQueryGatherWait);
            continue;
        }
        // A wake-up or the idle wait, whichever first; either way the queue is looked at again.
        auto woken = co_await ozmira_shared::async::timeout(clock, kReadQueryIdleWait,
                                                            callbacks.notify().notified());
        static_cast<void>(woken);
    }
}

}  // namespace tessaro::adapters::ctp::native
