// A logged-in CTP connection: its bring-up before the login is acknowledged, the session that
// serves it afterwards, and the outcome step at its end.
//
// The bring-up runs the account step, replays what that step set aside, loads the instruments,
// builds the first position packet, checks the trading day, opens the order subjects, runs the
// order session's first steps, installs the order session and the account state in the context
// and publishes the first positions; the login is acknowledged only after all of it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::authenticated_session {

using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsSubscription;

// Orders whose outcome is awaited this long are resolved as unknown and end the session.
inline constexpr std::chrono::seconds kCtpOutcomeWait{15};
inline constexpr std::chrono::seconds kCtpTickPeriod{1};
// How often the positions follow the market's last trades at most, between the front's queries.
inline constexpr std::chrono::seconds kCtpPositionMarkInterval{1};
// Account refreshes after new trades in one publication cycle.
inline constexpr std::uint32_t kMaxCtpRefreshPasses = 3;

// What the session and its steps share for one login.
struct CtpSessionRun {
    CtpSessionContext& context;
    const NatsClient& client;
    const WorkerIdentity& identity;
    native::CtpNativeSession& session;
    const WorkerRuntimeIdentity& worker;
    const login::CtpValidatedLogin& login;
    const CtpSessionSteps& steps;
    std::optional<deadline::CtpLogSpan> span;
    // The process-wide account store the publication mirrors the account records into.
    tessaro::state::accounts::account_state::AccountStateStore* accounts = nullptr;
};

// The bring-up; the login's trading account ids for its acknowledgement. CT0001.staleSession
// without a login result; every step's error as it comes.
boost::asio::awaitable<Result<std::vector<std::string>>> bring_up_ctp_session(CtpSessionRun run);

// One publication cycle: the market session's pending events, the order session's routing, at
// most three account refreshes after new trades (each replayed through the order session), the
// order updates and fills, then, when a packet waits, the position packets on trade.position.evt
// and one flush, and only then the account records into the process-wide store. A failure leaves
// the pending state as it was, so a later cycle publishes the same packets again.
boost::asio::awaitable<Result<void>> publish_ctp_positions(CtpSessionRun run);

// Resolves the order of every native request in flight `kCtpOutcomeWait` or more at `now` (whole
// seconds): flagged, stored as CT0001.orderUnresolved and queued for publication; the requests
// stay in flight. CT0001.orderUnresolved when any was, a registry refusal as it is.
Result<void> sweep_stale_ctp_orders(orders::CtpOrderSession& order_session,
                                    std::chrono::steady_clock::time_point now);

// One acknowledgement of the session (Ok without data, or the error) under "account_session_ack".
boost::asio::awaitable<Result<void>> reply_ctp_session_ack(
    Result<void> result, const NatsClient& client, const std::string& reply_to,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// The account state as the desktop reads it (the reply data of an account session request).
ozmira_shared::dtos::accounts::SettlementSession ctp_settlement_session(
    const CtpAccountState& state);

// The longest account session request that is read; a longer one is refused unread.
inline constexpr std::size_t kMaxCtpAccountSessionRequestBytes = 4096;

// One request of account.session.req, answered once (nothing without a reply subject). A body
// that is too long or does not read, or one meant for another worker, is CT0001.staleSession; no
// account state CT0001.reconciliationRequired; a decision is judged against the state (its
// refusal is the answer). These answers leave the session going unless they fail. Without a
// decision, or with one that confirms nothing, the answer is the state itself, after the pending
// positions went out and the day and the callback state were checked. An accepted statement is
// confirmed first: a failed confirmation is answered and ends the session; after a confirmation
// the events set aside meanwhile are replayed in arrival order, the instruments loaded once a
// position needs them and the new position packet built, then the new state is the answer. Any
// failure on the way to the state's answer ends the session unanswered.
boost::asio::awaitable<Result<void>> handle_ctp_account_session_request(
    ozmira_shared::nats::nats_client::NatsMessage message, CtpSessionRun run);

// Serves the session until it fails. Each round: the callback state's health, one publication
// cycle, the stale-order sweep, then the first ready of the tick (the trading-day check), the
// account session requests, the order subjects, readiness probes, repeated logins
// (CT0001.alreadyConnected), the market requests and the market-data wake-up, in that priority
// (the account session requests ahead of the orders, so that orders following each other never
// hold a settlement read past its deadline); the end of any subscription is
// CT0001.connectionLost.
boost::asio::awaitable<Result<void>> run_ctp_authenticated_session(CtpSessionRun run,
                                                                   NatsSubscription& ready,
                                                                   NatsSubscription& logins);

// The outcome step: nothing without an order session, else the order session's flush of its
// outcomes. Idempotent.
boost::asio::awaitable<Result<void>> publish_ctp_order_outcome(
    CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// The session, then the outcome step; the session's error wins over the outcome's.
boost::asio::awaitable<Result<void>> run_ctp_authenticated_phase(CtpSessionRun run,
                                                                 NatsSubscription& ready,
                                                                 NatsSubscription& logins);

}  // namespace tessaro::adapters::ctp::services::lifecycle::authenticated_session
