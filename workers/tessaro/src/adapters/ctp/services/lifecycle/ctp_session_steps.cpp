/*
 * Binds the steps interface to the real CTP operations: nearly every method picks what its
 * operation needs out of the session context and the native session, then hands over. Building the
 * position packet is the one step worked out here. Events that belong to another owner travel
 * through the lanes a caller passes in or through the context's deferred events, which the order
 * side takes up later. The steps hold no state of their own, and as coroutines they keep
 * references to their arguments, so the caller's objects must outlive the await.
 */
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/domain/accounts/positions.hpp"
#include "adapters/ctp/domain/accounts/trading_account.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "adapters/ctp/services/accounts/session.hpp"
#include "adapters/ctp/services/authentication/login.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "adapters/ctp/services/orders/order_handler.hpp"
#include "adapters/ctp/services/orders/session.hpp"

namespace tessaro::adapters::ctp::services::lifecycle {
namespace asio = boost::asio;

asio::awaitable<Result<native::CtpLoginResult>> CtpSessionSteps::run_ctp_login_stages(
    native::CtpNativeSession& session, const login::CtpValidatedLogin& login,
    const deadline::CtpLogSpan& span) const {
    co_return co_await authentication::run_ctp_login_stages(session, login, span);
}

asio::awaitable<Result<CtpAccountState>> CtpSessionSteps::run_ctp_account_session(
    native::CtpNativeSession& session, native::CtpEventLanes& side_lanes,
    const login::CtpValidatedLogin& login, const std::string& trading_day) const {
    // Passing `*this` rather than the program's steps lets the account session call back through
    // the same object, so a derived class's overrides also take effect inside it.
    co_return co_await accounts::run_ctp_account_session(
        session, side_lanes, login.configuration.broker_id, trading_day, *this);
}

asio::awaitable<Result<void>> CtpSessionSteps::query_ctp_instruments(
    CtpSessionContext& context, native::CtpNativeSession& session,
    native::CtpEventLanes& side_lanes) const {
    // Captures the caller's lanes and session by reference; both outlive the query because this
    // coroutine awaits it to the end. The session's instrument statuses go along so that the
    // routing can work on them as well as on the lanes, and the order steps adopt those statuses
    // later.
    native::CtpForeignEventRoute set_aside = [&side_lanes, &session](native::CtpNativeEvent event) {
        return native::route_ctp_foreign_event(std::move(event), side_lanes,
                                               session.instrument_statuses);
    };
    co_return co_await marketdata::query_ctp_instruments(context.market, session,
                                                         std::move(set_aside));
}

// Every step that can fail works on local values, and `state` is written only after the packet
// exists. Keep new checks above the first assignment, or a refusal would leave the state half
// updated.
Result<void> CtpSessionSteps::publish_ctp_account_snapshot(
    CtpAccountState& state, const domain::marketdata::CtpInstrumentCatalogue& catalogue) const {
    using ozmira_shared::dtos::accounts::TradingReadiness;
    namespace payloads = domain::payloads;
    // The first account is handed to the aggregation below, and `front()` on an empty vector is
    // undefined, so a login without accounts is refused here.
    if (state.accounts.empty()) return Err(ctp_error("accountAuthority"));
    std::vector<payloads::CtpPositionPayload> records;
    records.reserve(state.position_records.size());
    for (const CtpPositionRecord& held : state.position_records) {
        // One record that does not decode refuses the whole snapshot; skipping it would publish
        // positions that silently lack a holding.
        auto record = payloads::decode_ctp_fixed_record<payloads::CtpPositionPayload>(held.payload);
        if (!record) return Err(std::move(record).error());
        records.push_back(*record);
    }
    // All records go into one packet under the first account: three records and two accounts still
    // give a single packet, built with `accounts.front()`. Without any position records the
    // aggregation still runs, on an empty list.
    auto packet = domain::accounts::aggregate_ctp_positions(
        records, state.broker_id, state.investor_id, state.accounts.front(), state.trading_day,
        catalogue);
    if (!packet) return Err(std::move(packet).error());
    // Assigns instead of appending, so a packet still waiting from an earlier call is replaced and
    // the list holds exactly one afterwards.
    state.positions = {std::move(*packet)};
    // A settlement that could not be read keeps the login from trading, whatever the positions.
    if (state.readiness != TradingReadiness::unavailable)
        state.readiness = state.settlement_confirmed ? TradingReadiness::trading_ready
                                                     : TradingReadiness::action_required;
    return Ok;
}

// The session parameter stays unnamed because the routing needs only the context and the outlet;
// it remains in the signature for overrides.
asio::awaitable<Result<void>> CtpSessionSteps::publish_ctp_market_data(
    native::CtpNativeEvent event, CtpSessionContext& context, const NatsClient& client,
    const WorkerIdentity& identity, native::CtpNativeSession&) const {
    // The outlet carries the context's deferred events by the side of the client, which is where
    // an event that is not market data ends up. The routing is not awaited, so the outlet is used
    // up before this coroutine returns.
    marketdata::CtpMarketOutlet outlet{client, identity, context.deferred_events, std::nullopt};
    co_return marketdata::route_ctp_native_event(std::move(event), context.market, outlet);
}

asio::awaitable<Result<void>> CtpSessionSteps::poll_ctp_order_outcome(
    orders::CtpOrderSession& order_session, native::CtpEventLanes& deferral_lanes,
    CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session) const {
    // Gets the catalogue alone, not the whole market state, since the reconciliation reads orders
    // and trades against instruments that must have been loaded before.
    co_return co_await orders::reconcile_ctp_orders(order_session, session, deferral_lanes,
                                                    context.market.catalogue, client, identity);
}

asio::awaitable<Result<void>> CtpSessionSteps::poll_ctp_order_event(
    orders::CtpOrderSession& order_session, native::CtpEventLanes& deferral_lanes,
    CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session) const {
    // The replay dereferences the callback state, so its absence ends the step before any status
    // is adopted or any event replayed.
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    // Brings the order session's instrument statuses up to date before the replay, so that the
    // replayed events meet the statuses the session has already read. A refused adoption returns
    // its error with the lanes not yet replayed.
    if (auto adopted = domain::orders::adopt_ctp_instrument_statuses(
            order_session.registry.instrument_statuses, session.instrument_statuses);
        !adopted)
        co_return adopted;
    co_return co_await orders::poll_ctp_order_event(order_session, deferral_lanes, context.market,
                                                    context.deferred_events,
                                                    *session.callback_state, client, identity);
}

asio::awaitable<Result<void>> CtpSessionSteps::handle_ctp_order_message(
    ozmira_shared::nats::nats_client::NatsMessage message, CtpSessionContext& context,
    const NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session) const {
    co_return co_await orders::handle_ctp_order_message(std::move(message), context, client,
                                                        identity, session);
}

asio::awaitable<Result<void>> CtpSessionSteps::route_ctp_order_event(
    orders::CtpOrderSession& order_session, CtpSessionContext& context, const NatsClient& client,
    const WorkerIdentity& identity, native::CtpNativeSession& session) const {
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    // The statuses read since the last routing come before the events taken now.
    if (auto adopted = domain::orders::adopt_ctp_instrument_statuses(
            order_session.registry.instrument_statuses, session.instrument_statuses);
        !adopted)
        co_return adopted;
    // Takes from the same deferred events that the market steps fill, so whatever the market side
    // set aside earlier in a cycle is routed here in that cycle.
    co_return co_await orders::route_ctp_order_event(order_session, context.deferred_events,
                                                     *session.callback_state,
                                                     context.market.catalogue, client, identity);
}

asio::awaitable<Result<void>> CtpSessionSteps::publish_ctp_order(
    orders::CtpOrderSession& order_session, const NatsClient& client,
    const WorkerIdentity& identity, native::CtpNativeSession& session) const {
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    co_return co_await orders::publish_ctp_order(order_session, client, identity,
                                                 *session.callback_state);
}

asio::awaitable<Result<void>> CtpSessionSteps::poll_ctp_market_event(
    CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session) const {
    // Events the drain does not publish go to the context's deferred events, which is why this
    // step has to run before `route_ctp_order_event` if they are to be routed in the same cycle.
    marketdata::CtpMarketOutlet outlet{client, identity, context.deferred_events, std::nullopt};
    co_return marketdata::drain_ctp_native_events(context.market, *session.callback_state, outlet);
}

asio::awaitable<Result<void>> CtpSessionSteps::run_ctp_market_session(
    ozmira_shared::nats::nats_client::NatsMessage message, CtpMarketRequestKind kind,
    CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session) const {
    marketdata::CtpMarketOutlet outlet{client, identity, context.deferred_events, std::nullopt};
    co_return co_await marketdata::handle_ctp_market_request(std::move(message), kind,
                                                             context.market, session, outlet);
}

asio::awaitable<Result<void>> CtpSessionSteps::handle_ctp_account_events(
    native::CtpNativeSession& session, std::int32_t request_id, const std::string& trading_day,
    const std::vector<std::string>& accounts, const std::string& broker_id,
    const std::string& investor_id, native::CtpEventLanes& side_lanes) const {
    // `request_id` ties the wait to the confirmation already sent; this step sends nothing itself.
    // Broker and investor ids are both plain strings, so the compiler would not notice if they
    // were swapped.
    co_return co_await accounts::await_ctp_settlement_confirmation(
        session, request_id, trading_day, accounts, broker_id, investor_id, side_lanes);
}

asio::awaitable<Result<std::vector<std::vector<std::uint8_t>>>> CtpSessionSteps::run_ctp_read_query(
    state::queries::CtpReadQueryKind kind, const std::string& broker_id,
    const std::string& investor_id, native::CtpNativeSession& session,
    native::CtpEventLanes& deferral_lanes) const {
    co_return co_await native::run_ctp_read_query(session, deferral_lanes, kind, broker_id,
                                                  investor_id);
}

Result<std::vector<ozmira_shared::domain::accounts::AccountRecord>>
CtpSessionSteps::ctp_account_authority_error(const std::vector<std::vector<std::uint8_t>>& payloads,
                                             const std::string& broker_id,
                                             const std::string& trading_day, double now_ms) const {
    // Despite the name, success carries the account records; only the error side reports a payload
    // that was refused. It runs without suspending, on payloads already read.
    return domain::accounts::ctp_account_authority_error(payloads, broker_id, trading_day, now_ms);
}

const CtpSessionSteps& program_ctp_session_steps() {
    // Built on the first call and shared by every caller until the program ends. Sharing works
    // because the class has no data members and all its steps are const; a member added later
    // would be common to all sessions.
    static const CtpSessionSteps steps;
    return steps;
}

}  // namespace tessaro::adapters::ctp::services::lifecycle
