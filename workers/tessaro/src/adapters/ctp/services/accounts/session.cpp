#include "adapters/ctp/services/accounts/session.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_command.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::ctp::services::accounts {
namespace asio = boost::asio;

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

bool all_payloads_of(const std::vector<std::vector<std::uint8_t>>& payloads, std::size_t bytes) {
    for (const auto& payload : payloads) {
        if (payload.size() != bytes) return false;
    }
    return true;
}

// The position volume (i32, little-endian) of a 224-byte position record.
constexpr std::size_t kCtpPositionLotsAt = 156;

double ctp_wall_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

asio::awaitable<Result<void>> refresh_ctp_account_snapshot(
    lifecycle::CtpAccountState& state, native::CtpNativeSession& session,
    const lifecycle::CtpInstrumentCatalogue& catalogue, native::CtpEventLanes& deferral_lanes,
    const lifecycle::CtpSessionSteps& steps) {
    using state::queries::CtpReadQueryKind;
    auto day = co_await poll_ctp_account_event(session, state.trading_day);
    if (!day) co_return day;

    auto accounts =
        co_await steps.run_ctp_read_query(CtpReadQueryKind::TradingAccount, state.broker_id,
                                          state.investor_id, session, deferral_lanes);
    if (!accounts) co_return Err(std::move(accounts).error());
    if (!all_payloads_of(*accounts, kCtpTradingAccountBytes))
        co_return Err(ctp_error("nativeIncompatible"));
    auto records = steps.ctp_account_authority_error(*accounts, state.broker_id, state.trading_day,
                                                     ctp_wall_now_ms());
    if (!records) co_return Err(std::move(records).error());
    // The refreshed values must name the very accounts the state already holds, in order.
    if (records->size() != state.account_records.size())
        co_return Err(ctp_error("accountAuthority"));
    for (std::size_t i = 0; i < records->size(); ++i) {
        if ((*records)[i].account_id != state.account_records[i].account_id)
            co_return Err(ctp_error("accountAuthority"));
    }

    auto positions =
        co_await steps.run_ctp_read_query(CtpReadQueryKind::InvestorPosition, state.broker_id,
                                          state.investor_id, session, deferral_lanes);
    if (!positions) co_return Err(std::move(positions).error());
    if (!all_payloads_of(*positions, kCtpInvestorPositionBytes))
        co_return Err(ctp_error("nativeIncompatible"));
    auto day_again = co_await poll_ctp_account_event(session, state.trading_day);
    if (!day_again) co_return day_again;

    state.account_records = std::move(*records);
    state.position_records.clear();
    // The records are kept raw for the position packet, with their position (lots) beside them.
    for (auto& payload : *positions) {
        std::int32_t lots = 0;
        std::memcpy(&lots, payload.data() + kCtpPositionLotsAt, sizeof lots);
        state.position_records.push_back(lifecycle::CtpPositionRecord{std::move(payload), lots});
    }
    if (auto built = steps.publish_ctp_account_snapshot(state, catalogue); !built) co_return built;
    if (state.revision == std::numeric_limits<std::uint32_t>::max())
        co_return Err(ctp_error("reconciliationRequired"));
    ++state.revision;
    co_return Ok;
}

Result<bool> ctp_stale_account_session(
    const lifecycle::CtpAccountState& state,
    const ozmira_shared::dtos::accounts::SettlementDecision& decision) {
    using ozmira_shared::dtos::accounts::TradingReadiness;
    if (decision.session_id != state.session_id || !state.statement_id ||
        decision.statement_id != *state.statement_id)
        return Err(ctp_error("staleSession"));
    switch (state.readiness) {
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
    auto reserved = state::queries::reserve_ctp_request_id(session.read_queries, clock.now());
    if (!reserved) co_return Err(std::move(reserved).error());
    const std::int32_t request_id = *reserved;

    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    native::CtpNativeCommand confirm =
        native::commands::ConfirmSettlement{state.broker_id, state.investor_id, request_id};
    auto sent = co_await native::run_ctp_native_command(session, std::move(confirm), span);
    if (!sent) co_return sent;

    auto waiting =
        steps.handle_ctp_account_events(session, request_id, state.trading_day, state.accounts,
                                        state.broker_id, state.investor_id, side_lanes);
    auto answered = co_await deadline::run_ctp_stage(deadline::stages::kSettlementConfirmation,
                                                     std::move(waiting), span);
    if (!answered) co_return Err(std::move(answered).error());
    if (!*answered) co_return std::move(*answered);

    auto day_again = co_await poll_ctp_account_event(session, state.trading_day);
    if (!day_again) co_return day_again;

    auto fresh =
        co_await steps.run_ctp_account_session(session, side_lanes, login, state.trading_day);
    if (!fresh) co_return Err(std::move(fresh).error());
    if (!is_same_ctp_login(state, *fresh)) co_return Err(ctp_error("accountAuthority"));
    if (state.revision == std::numeric_limits<std::uint32_t>::max())
        co_return Err(ctp_error("reconciliationRequired"));
    fresh->session_id = state.session_id;
    fresh->revision = state.revision + 1;
    // The user confirmed the statement they were shown: while its text is the same, so is its id.
    if (fresh->statement == state.statement) fresh->statement_id = state.statement_id;
    state = std::move(*fresh);
    co_return Ok;
}

}  // namespace tessaro::adapters::ctp::services::accounts
