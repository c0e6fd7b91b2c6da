/*
 * Builds, refreshes and settles the account state of one CTP login over a native session. The full
 * pass queries investor, accounts, positions and settlement in that order, since later steps need
 * the investor and account found earlier. A refresh repeats just the account and position queries;
 * a confirmation sends its command, waits for the answer and then runs the full pass again. The
 * trading day and the order lane are checked before the first exchange and again after the last.
 * New records are gathered aside and replace the caller's only at the end, so a failure leaves the
 * old ones standing.
 */
#include "adapters/ctp/services/accounts/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "adapters/ctp/services/accounts/settlement_records.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::ctp::services::accounts {
namespace asio = boost::asio;

// Runs the order-lane check on both sides of the CheckDay command, because callbacks can arrive
// while this coroutine is suspended; Ok therefore speaks for the moment after the day check. The
// day is taken by value and moved into the command, so a caller may pass a field of a state that
// is replaced later.
asio::awaitable<Result<void>> poll_ctp_account_event(native::CtpNativeSession& session,
                                                     std::string trading_day) {
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    if (auto lane = native::check_ctp_order_lane(*session.callback_state); !lane) co_return lane;
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    native::CtpNativeCommand check = native::commands::CheckDay{std::move(trading_day)};
    auto day = co_await native::run_ctp_native_command(session, std::move(check));
    if (!day) co_return day;
    co_return native::check_ctp_order_lane(*session.callback_state);
}

namespace {

namespace payloads = ::tessaro::adapters::ctp::domain::payloads;

// The records kept raw for the position packet, each with its position (lots) beside it.
std::vector<lifecycle::CtpPositionRecord> ctp_position_records(
    std::vector<std::vector<std::uint8_t>> payloads) {
    std::vector<lifecycle::CtpPositionRecord> records;
    records.reserve(payloads.size());
    for (auto& payload : payloads) {
        // Read before the payload is moved into the record below. The offset is fixed, so callers
        // run check_ctp_record_sizes on the payloads first.
        const std::int32_t lots =
            payloads::read_ctp_i32(payload, payloads::CtpPositionPayload::kPositionAt);
        records.push_back(lifecycle::CtpPositionRecord{std::move(payload), lots});
    }
    return records;
}

// Milliseconds since the Unix epoch with the fraction cut off: 1500.9 ms gives 1500. The system
// clock can jump when the machine's time is set, so this value is not fit for measuring a wait.
double ctp_wall_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// Renews the account and position records of an existing state. An error return leaves the state
// as it was. The state is held by reference across several waits, so the caller must keep it alive
// until the coroutine ends.
asio::awaitable<Result<void>> refresh_ctp_account_snapshot(
    lifecycle::CtpAccountState& state, native::CtpNativeSession& session,
    const domain::marketdata::CtpInstrumentCatalogue& catalogue,
    native::CtpEventLanes& deferral_lanes, const lifecycle::CtpSessionSteps& steps) {
    using state::queries::CtpReadQueryKind;
    auto day = co_await poll_ctp_account_event(session, state.trading_day);
    if (!day) co_return day;

    auto accounts =
        co_await steps.run_ctp_read_query(CtpReadQueryKind::TradingAccount, state.broker_id,
                                          state.investor_id, session, deferral_lanes);
    if (!accounts) co_return Err(std::move(accounts).error());
    // Sizes are checked before the records are interpreted, as their fields are read at fixed
    // offsets.
    if (auto sized =
            payloads::check_ctp_record_sizes<payloads::CtpTradingAccountPayload>(*accounts);
        !sized)
        co_return Err(std::move(sized).error());
    // A successful result of this step carries the account records themselves; its error is the
    // reason they were refused.
    auto records = steps.ctp_account_authority_error(*accounts, state.broker_id, state.trading_day,
                                                     ctp_wall_now_ms());
    if (!records) co_return Err(std::move(records).error());
    // The refreshed values must name the very accounts the state already holds, in order.
    if (records->size() != state.account_records.size())
        co_return Err(ctp_error("accountAuthority"));
    // With A and B held, an answer of B then A fails at the first index. An answer of A alone has
    // already failed the count above, which also keeps the index within both lists.
    for (std::size_t i = 0; i < records->size(); ++i) {
        if ((*records)[i].account_id != state.account_records[i].account_id)
            co_return Err(ctp_error("accountAuthority"));
    }

    auto positions =
        co_await steps.run_ctp_read_query(CtpReadQueryKind::InvestorPosition, state.broker_id,
                                          state.investor_id, session, deferral_lanes);
    if (!positions) co_return Err(std::move(positions).error());
    if (auto sized = payloads::check_ctp_record_sizes<payloads::CtpPositionPayload>(*positions);
        !sized)
        co_return Err(std::move(sized).error());
    // Both queries suspended this coroutine, so the first check no longer vouches for the day;
    // records read across a change of it must not be stored.
    auto day_again = co_await poll_ctp_account_event(session, state.trading_day);
    if (!day_again) co_return day_again;

    // One more step from 4294967295 would wrap to 0 and make the newest state look like the
    // oldest.
    if (state.revision == std::numeric_limits<std::uint32_t>::max())
        co_return Err(ctp_error("reconciliationRequired"));
    // Built aside: positions the packet refuses must not stand in the state beside the old packet.
    lifecycle::CtpAccountState next = state;
    next.account_records = std::move(*records);
    next.position_records = ctp_position_records(std::move(*positions));
    // Runs on the copy once the new records are in it, so a refusal returns with the caller's
    // state untouched. From the copy to the move back there is no co_await; one added in between
    // could overwrite a change made to the state meanwhile.
    if (auto built = steps.publish_ctp_account_snapshot(next, catalogue); !built) co_return built;
    ++next.revision;
    state = std::move(next);
    co_return Ok;
}

namespace {

// Used for session ids and statement ids alike. A failing random source ends the caller's pass, so
// no state is given an empty id.
Result<std::string> ctp_fresh_session_id() {
    auto id = ozmira_shared::platform::os_random::uuid_v4();
    if (!id) return Err(ctp_error("nativeFailure"));
    return std::move(*id);
}

// The settlement half of the account pass: whether the day is confirmed, then the statement with
// its day and a fresh id. The statement, its day and its id change together, only when all three
// were read.
asio::awaitable<Result<void>> read_ctp_settlement_state(lifecycle::CtpAccountState& state,
                                                        native::CtpNativeSession& session,
                                                        native::CtpEventLanes& side_lanes,
                                                        const lifecycle::CtpSessionSteps& steps) {
    using state::queries::CtpReadQueryKind;
    // Needs a non-empty list, which run_ctp_account_session fills before the call. The reference
    // stays good across the waits because this function does not change the list.
    const std::string& account = state.accounts.front();
    auto status =
        co_await steps.run_ctp_read_query(CtpReadQueryKind::SettlementStatus, state.broker_id,
                                          state.investor_id, session, side_lanes);
    if (!status) co_return Err(std::move(status).error());
    if (auto sized = payloads::check_ctp_record_sizes<payloads::CtpSettlementPayload>(*status);
        !sized)
        co_return Err(std::move(sized).error());
    auto confirmed = check_ctp_settlement_confirmed(*status, state.broker_id, state.investor_id,
                                                    account, state.trading_day);
    if (!confirmed) co_return Err(std::move(confirmed).error());
    // Stored before the statement is asked for: if that second query fails, the caller still
    // chooses the readiness from this answer.
    state.settlement_confirmed = *confirmed;

    auto info = co_await steps.run_ctp_read_query(CtpReadQueryKind::SettlementInfo, state.broker_id,
                                                  state.investor_id, session, side_lanes);
    if (!info) co_return Err(std::move(info).error());
    if (auto sized = payloads::check_ctp_record_sizes<payloads::CtpSettlementPayload>(*info);
        !sized)
        co_return Err(std::move(sized).error());
    auto statement = assemble_ctp_settlement_statement(*info, state.broker_id, state.investor_id,
                                                       account, state.trading_day);
    if (!statement) co_return Err(std::move(statement).error());
    // A statement has at least one record, and the first one's day is the statement's.
    auto first = payloads::decode_ctp_fixed_record<payloads::CtpSettlementPayload>(info->front());
    if (!first) co_return Err(std::move(first).error());
    auto day = first->trading_day();
    if (!day) co_return Err(std::move(day).error());
    // A new id is drawn on each pass, even for an unchanged text; confirm_ctp_settlement puts the
    // old one back in that case.
    auto statement_id = ctp_fresh_session_id();
    if (!statement_id) co_return Err(std::move(statement_id).error());
    state.statement = std::move(*statement);
    state.statement_day = std::string(*day);
    state.statement_id = std::move(*statement_id);
    co_return Ok;
}

}  // namespace

// Builds a whole new state from the front's answers and touches no existing one. The result starts
// at revision 1 with a fresh session id, so a caller that puts it in place of an older state has
// to carry both over, as confirm_ctp_settlement does.
asio::awaitable<Result<lifecycle::CtpAccountState>> run_ctp_account_session(
    native::CtpNativeSession& session, native::CtpEventLanes& side_lanes,
    const std::string& broker_id, const std::string& trading_day,
    const lifecycle::CtpSessionSteps& steps) {
    using state::queries::CtpReadQueryKind;
    auto day = co_await poll_ctp_account_event(session, trading_day);
    if (!day) co_return Err(std::move(day).error());

    // The investor query names the broker alone: the front answers with the login's investor.
    const std::string no_investor;
    auto investors = co_await steps.run_ctp_read_query(CtpReadQueryKind::Investor, broker_id,
                                                       no_investor, session, side_lanes);
    if (!investors) co_return Err(std::move(investors).error());
    if (auto sized = payloads::check_ctp_record_sizes<payloads::CtpInvestorPayload>(*investors);
        !sized)
        co_return Err(std::move(sized).error());
    // The queries below are made for this investor, so an answer that does not resolve to one ends
    // the pass here.
    auto investor = resolve_ctp_investor_account(*investors, broker_id);
    if (!investor) co_return Err(std::move(investor).error());

    auto accounts = co_await steps.run_ctp_read_query(CtpReadQueryKind::TradingAccount, broker_id,
                                                      *investor, session, side_lanes);
    if (!accounts) co_return Err(std::move(accounts).error());
    if (auto sized =
            payloads::check_ctp_record_sizes<payloads::CtpTradingAccountPayload>(*accounts);
        !sized)
        co_return Err(std::move(sized).error());
    auto records =
        steps.ctp_account_authority_error(*accounts, broker_id, trading_day, ctp_wall_now_ms());
    if (!records) co_return Err(std::move(records).error());
    // Keeps records->front() below and accounts.front() in the settlement read from reaching into
    // an empty list.
    if (records->empty()) co_return Err(ctp_error("accountAuthority"));

    auto positions = co_await steps.run_ctp_read_query(CtpReadQueryKind::InvestorPosition,
                                                       broker_id, *investor, session, side_lanes);
    if (!positions) co_return Err(std::move(positions).error());
    if (auto sized = payloads::check_ctp_record_sizes<payloads::CtpPositionPayload>(*positions);
        !sized)
        co_return Err(std::move(sized).error());

    auto session_id = ctp_fresh_session_id();
    if (!session_id) co_return Err(std::move(session_id).error());
    lifecycle::CtpAccountState state;
    state.session_id = std::move(*session_id);
    state.revision = 1;
    state.trading_day = trading_day;
    // A starting value: this pass can change it to unavailable, but does not itself set
    // action_required or trading_ready.
    state.readiness = ozmira_shared::dtos::accounts::TradingReadiness::authenticated;
    // Names the first record's account alone, while account_records keeps them all. The id is
    // copied here, before the next line moves the records away.
    state.accounts = {records->front().account_id};
    state.account_records = std::move(*records);
    state.position_records = ctp_position_records(std::move(*positions));
    state.broker_id = broker_id;
    state.investor_id = std::move(*investor);

    auto settlement = co_await read_ctp_settlement_state(state, session, side_lanes, steps);
    if (!settlement) {
        // A statement the front cannot give leaves the login usable to read, not to trade; any
        // other failure, the front's own error answers included, ends the pass.
        if (settlement.error().error_key != "CT0001.settlementUnavailable")
            co_return Err(std::move(settlement).error());
        // If the day is confirmed and just the statement is missing, readiness stays
        // authenticated; if it is not confirmed, it becomes unavailable. In both cases the error
        // key is set and the pass goes on to return a valid state.
        if (!state.settlement_confirmed)
            state.readiness = ozmira_shared::dtos::accounts::TradingReadiness::unavailable;
        state.error_key = "CT0001.settlementUnavailable";
    }

    auto day_again = co_await poll_ctp_account_event(session, trading_day);
    if (!day_again) co_return Err(std::move(day_again).error());
    // Set last, after the second day check, because is_same_ctp_login accepts a refreshed state
    // only with this mark.
    state.valid = true;
    co_return state;
}

// Takes events from the session until the last answer to request_id has come, or until an error
// answer, a failed check or a failed routing ends the wait. It has no time limit of its own, so a
// caller has to bound it. The arguments taken by reference must outlive the wait.
asio::awaitable<Result<void>> await_ctp_settlement_confirmation(
    native::CtpNativeSession& session, std::int32_t request_id, const std::string& trading_day,
    const std::vector<std::string>& accounts, const std::string& broker_id,
    const std::string& investor_id, native::CtpEventLanes& side_lanes) {
    constexpr std::uint32_t kConfirmationAnswer = 18, kErrorAnswer = 4;
    // Events handled before the task lets others run.
    constexpr std::size_t kEventsBetweenYields = 1024;
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    if (accounts.empty()) co_return Err(ctp_error("accountAuthority"));
    auto& callbacks = *session.callback_state;
    std::size_t handled = 0;
    for (;;) {
        // A wake-up that comes between this look and the sleep is kept, so none is missed.
        auto polled = native::poll_ctp_native_event(callbacks);
        if (!polled) co_return Err(std::move(polled).error());
        if (!*polled) {
            // The sleep below already lets other tasks run, so the count of events handled in a
            // row starts again.
            handled = 0;
            co_await callbacks.notify().notified();
            continue;
        }
        // While events keep coming the sleep above is not reached, so after 1024 in a row the
        // coroutine queues itself behind the executor's other work. The event just taken is still
        // held in `polled` and is handled after the yield.
        if (++handled == kEventsBetweenYields) {
            handled = 0;
            const auto executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
        }
        native::CtpNativeEvent event = std::move(**polled);
        // All three parts must match. An error answer with another request id is not this wait's:
        // it goes to route_ctp_foreign_event, where kind 4 ends the wait with
        // CT0001.reconciliationRequired.
        const bool own = event.api == static_cast<std::uint32_t>(native::kTraderApi) &&
                         event.request_id == request_id &&
                         (event.kind == kConfirmationAnswer || event.kind == kErrorAnswer);
        if (!own) {
            if (auto routed = native::route_ctp_foreign_event(std::move(event), side_lanes,
                                                              session.instrument_statuses);
                !routed)
                co_return routed;
            continue;
        }
        // An error answer ends the wait at once, whether or not it is marked as the last.
        if (event.kind == kErrorAnswer)
            co_return Err(
                payloads::ctp_native_error_response("settlementUnavailable", event.payload));
        // The payload goes in as a list of one record, so a confirmation answer is judged by the
        // same function as the records of the status query.
        auto confirmed = check_ctp_settlement_confirmed({event.payload}, broker_id, investor_id,
                                                        accounts.front(), trading_day);
        if (!confirmed) co_return Err(std::move(confirmed).error());
        if (!*confirmed) co_return Err(ctp_error("settlementUnavailable"));
        // An answer that passes but is not the last keeps the loop going: of two answers, the
        // first is checked and the second, marked last, returns Ok.
        if (event.is_last) co_return Ok;
    }
}

// Tests a settlement decision against the state it was made for. The value is the decision's own
// `accepted` while action is required, and false when trading is already ready, even for an
// accepted decision; a decision that does not fit the state is an error.
Result<bool> ctp_stale_account_session(
    const lifecycle::CtpAccountState& state,
    const ozmira_shared::dtos::accounts::SettlementDecision& decision) {
    using ozmira_shared::dtos::accounts::TradingReadiness;
    // The ids come first, so a decision on an earlier session or statement gets staleSession
    // whatever the readiness is. A state without a statement id matches no decision, and testing
    // for that first guards the dereference.
    if (decision.session_id != state.session_id || !state.statement_id ||
        decision.statement_id != *state.statement_id)
        return Err(ctp_error("staleSession"));
    switch (state.readiness) {
        // A missing statement, or one of white space alone, gave the user nothing to decide on and
        // ends in settlementUnavailable below.
        case TradingReadiness::action_required:
            if (state.statement &&
                !ozmira_shared::utils::white_space::trim_white_space(*state.statement).empty())
                return decision.accepted;
            break;
        case TradingReadiness::trading_ready:
            return false;
        default:
            break;
    }
    return Err(ctp_error("settlementUnavailable"));
}

namespace {

// Whether a refreshed state may stand for the one it replaces: the refresh vouched for it and it
// names the same investor and the same accounts, in the same order.
bool is_same_ctp_login(const lifecycle::CtpAccountState& old_state,
                       const lifecycle::CtpAccountState& fresh) {
    return fresh.valid && fresh.investor_id == old_state.investor_id &&
           fresh.accounts == old_state.accounts;
}

}  // namespace

// Sends the confirmation, waits for its answer, then rebuilds the state from the front instead of
// marking the old one as confirmed. The state is replaced in the last step; before that only its
// readiness changes.
asio::awaitable<Result<void>> confirm_ctp_settlement(lifecycle::CtpAccountState& state,
                                                     native::CtpNativeSession& session,
                                                     native::CtpEventLanes& side_lanes,
                                                     const login::CtpValidatedLogin& login,
                                                     const lifecycle::CtpSessionSteps& steps,
                                                     std::optional<deadline::CtpLogSpan> span) {
    // From here until a refreshed state replaces this one no order may rely on the day's
    // settlement; a failure or a dropped confirmation leaves it so.
    state.readiness = ozmira_shared::dtos::accounts::TradingReadiness::authenticated;
    auto day = co_await poll_ctp_account_event(session, state.trading_day);
    if (!day) co_return day;

    auto& clock = ozmira_shared::async::clock_of(co_await asio::this_coro::executor);
    // Taken from the session's read query queue, as the wait below recognises its answer by this
    // number.
    auto reserved = state::queries::reserve_ctp_request_id(session.read_queries, clock.now());
    if (!reserved) co_return Err(std::move(reserved).error());
    const std::int32_t request_id = *reserved;

    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    native::CtpNativeCommand confirm =
        native::commands::ConfirmSettlement{state.broker_id, state.investor_id, request_id};
    auto sent = co_await native::run_ctp_native_command(session, std::move(confirm), span);
    if (!sent) co_return sent;

    // An asio awaitable does not start until it is awaited, so this wait begins inside the stage
    // below. It may refer to fields of the state, which is why the state is not replaced before
    // the wait has ended.
    auto waiting =
        steps.handle_ctp_account_events(session, request_id, state.trading_day, state.accounts,
                                        state.broker_id, state.investor_id, side_lanes);
    auto answered = co_await deadline::run_ctp_stage(deadline::stages::kSettlementConfirmation,
                                                     std::move(waiting), span);
    // Two results are nested here: the outer error is the stage's own, the inner one is what the
    // wait for the answer returned.
    if (!answered) co_return Err(std::move(answered).error());
    if (!*answered) co_return std::move(*answered);

    auto day_again = co_await poll_ctp_account_event(session, state.trading_day);
    if (!day_again) co_return day_again;

    auto fresh =
        co_await steps.run_ctp_account_session(session, side_lanes, login, state.trading_day);
    if (!fresh) co_return Err(std::move(fresh).error());
    // Checked before anything is carried over: a pass that found another investor or account must
    // not inherit this session's id.
    if (!is_same_ctp_login(state, *fresh)) co_return Err(ctp_error("accountAuthority"));
    if (state.revision == std::numeric_limits<std::uint32_t>::max())
        co_return Err(ctp_error("reconciliationRequired"));
    fresh->session_id = state.session_id;
    // The fresh pass starts again at 1; with the old state at 4 the new one becomes 5, so the
    // revision keeps rising within one session id.
    fresh->revision = state.revision + 1;
    // The user confirmed the statement they were shown: while its text is the same, so is its id.
    if (fresh->statement == state.statement) fresh->statement_id = state.statement_id;
    state = std::move(*fresh);
    co_return Ok;
}

}  // namespace tessaro::adapters::ctp::services::accounts
