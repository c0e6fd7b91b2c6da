// The operations of the CTP runtime and the CTP orders and accounts that the runner and the
// session bring-up call, behind one interface, so that a test can script any phase while the
// others run for real. The program's steps (`program_ctp_session_steps`) are the real operations.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "adapters/ctp/state/queries/query_queue.hpp"
#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::ctp::services::lifecycle {

class CtpSessionSteps {
public:
    using NatsClient = ozmira_shared::nats::nats_client::NatsClient;

    CtpSessionSteps() = default;
    CtpSessionSteps(const CtpSessionSteps&) = delete;
    CtpSessionSteps& operator=(const CtpSessionSteps&) = delete;
    virtual ~CtpSessionSteps() = default;

    // The five login stages: the trading front, authentication, the trading login, the
    // market-data front and its login; the trading login's result.
    virtual boost::asio::awaitable<Result<native::CtpLoginResult>> run_ctp_login_stages(
        native::CtpNativeSession& session, const login::CtpValidatedLogin& login,
        const deadline::CtpLogSpan& span) const;

    // The account values, positions and settlement state of the login, read afresh under a new
    // session id; native events that arrive meanwhile may be set aside in `side_lanes`.
    virtual boost::asio::awaitable<Result<CtpAccountState>> run_ctp_account_session(
        native::CtpNativeSession& session, native::CtpEventLanes& side_lanes,
        const login::CtpValidatedLogin& login, const std::string& trading_day) const;

    // Loads the instrument catalogue into the context's market state (its own stage,
    // "instrument_query"); native events of other owners that arrive meanwhile are set aside in
    // `side_lanes`.
    virtual boost::asio::awaitable<Result<void>> query_ctp_instruments(
        CtpSessionContext& context, native::CtpNativeSession& session,
        native::CtpEventLanes& side_lanes) const;

    // Replaces the state's pending packets with the one packet its position records aggregate
    // into over `catalogue`, and moves its readiness to "trading_ready" when the day's statement
    // is confirmed, else to "action_required" ("unavailable" stays). A refusal changes nothing.
    virtual Result<void> publish_ctp_account_snapshot(
        CtpAccountState& state, const domain::marketdata::CtpInstrumentCatalogue& catalogue) const;

    // One native event: a market-data record is published, any other is appended to the
    // context's deferred events.
    virtual boost::asio::awaitable<Result<void>> publish_ctp_market_data(
        native::CtpNativeEvent event, CtpSessionContext& context, const NatsClient& client,
        const WorkerIdentity& identity, native::CtpNativeSession& session) const;

    // The order session's start-up reconciliation with the front's orders and trades over the
    // context's catalogue; its reads set other owners' events aside in `deferral_lanes`, for
    // `poll_ctp_order_event` to replay.
    virtual boost::asio::awaitable<Result<void>> poll_ctp_order_outcome(
        orders::CtpOrderSession& order_session, native::CtpEventLanes& deferral_lanes,
        CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
        native::CtpNativeSession& session) const;

    // The replay of the events a read query set aside in `deferral_lanes`, in arrival order,
    // through the context's market side and into the order session.
    virtual boost::asio::awaitable<Result<void>> poll_ctp_order_event(
        orders::CtpOrderSession& order_session, native::CtpEventLanes& deferral_lanes,
        CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
        native::CtpNativeSession& session) const;

    // One message of the three order subjects; Ok once the request was dealt with (it replies
    // itself), an error ends the session.
    virtual boost::asio::awaitable<Result<void>> handle_ctp_order_message(
        ozmira_shared::nats::nats_client::NatsMessage message, CtpSessionContext& context,
        const NatsClient& client, const WorkerIdentity& identity,
        native::CtpNativeSession& session) const;

    // The order session's routing of the deferred events and the order lane's pending events.
    virtual boost::asio::awaitable<Result<void>> route_ctp_order_event(
        orders::CtpOrderSession& order_session, CtpSessionContext& context,
        const NatsClient& client, const WorkerIdentity& identity,
        native::CtpNativeSession& session) const;

    // The order session's queued order updates and pending fills (stage "order_publication").
    virtual boost::asio::awaitable<Result<void>> publish_ctp_order(
        orders::CtpOrderSession& order_session, const NatsClient& client,
        const WorkerIdentity& identity, native::CtpNativeSession& session) const;

    // The market session's pending market-data events, the others set aside for the order side.
    virtual boost::asio::awaitable<Result<void>> poll_ctp_market_event(
        CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
        native::CtpNativeSession& session) const;

    // One market request of `kind`; it replies itself.
    virtual boost::asio::awaitable<Result<void>> run_ctp_market_session(
        ozmira_shared::nats::nats_client::NatsMessage message, CtpMarketRequestKind kind,
        CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
        native::CtpNativeSession& session) const;

    // The wait for the bridge's answer to the settlement confirmation sent with `request_id`: Ok
    // once its last answer arrived and confirms the login's statement for `trading_day`;
    // CT0001.settlementUnavailable for an answer that does not, CT0001.settlementUnavailable.ctp
    // (.ctpCodeOnly without a message) for the bridge's error answer.
    // Order, trade and market-data events of other owners go to `side_lanes`. No deadline of its
    // own: the caller runs it as the stage "settlement_confirmation".
    virtual boost::asio::awaitable<Result<void>> handle_ctp_account_events(
        native::CtpNativeSession& session, std::int32_t request_id, const std::string& trading_day,
        const std::vector<std::string>& accounts, const std::string& broker_id,
        const std::string& investor_id, native::CtpEventLanes& side_lanes) const;

    // One read query through the session's read query queue: the raw payloads of its answers in
    // arrival order; foreign native events that arrive meanwhile are set aside in
    // `deferral_lanes`.
    virtual boost::asio::awaitable<Result<std::vector<std::vector<std::uint8_t>>>>
    run_ctp_read_query(state::queries::CtpReadQueryKind kind, const std::string& broker_id,
                       const std::string& investor_id, native::CtpNativeSession& session,
                       native::CtpEventLanes& deferral_lanes) const;

    // The account records of `TradingAccount` payloads (96 bytes each) of the login, stamped
    // with `now_ms`; CT0001.accountAuthority for any payload that does not belong to it.
    virtual Result<std::vector<ozmira_shared::domain::accounts::AccountRecord>>
    ctp_account_authority_error(const std::vector<std::vector<std::uint8_t>>& payloads,
                                const std::string& broker_id, const std::string& trading_day,
                                double now_ms) const;
};

// The program's steps.
const CtpSessionSteps& program_ctp_session_steps();

}  // namespace tessaro::adapters::ctp::services::lifecycle
