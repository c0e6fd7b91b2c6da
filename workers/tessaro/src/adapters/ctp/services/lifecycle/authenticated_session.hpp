// A logged-in CTP connection: its bring-up before the login is acknowledged, the session that
// serves it afterwards, and the outcome step at its end.
//
// The bring-up runs the account step, replays what that step set aside, loads the instruments,
// builds the first position packet, checks the trading day, opens the order subjects, runs the
// order session's first steps, installs the order session and the account state in the context
// and publishes the first positions; the login is acknowledged only after all of it.
#pragma once

#include <boost/asio/awaitable.hpp>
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
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::authenticated_session {

using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsSubscription;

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
};

// The bring-up; the login's trading account ids for its acknowledgement. CT0001.staleSession
// without a login result; every step's error as it comes.
boost::asio::awaitable<Result<std::vector<std::string>>> bring_up_ctp_session(CtpSessionRun run);

// Publishes the pending position packets on trade.position.evt when `positions_dirty` is set,
// then flushes; on success the packets are gone and the flag is cleared. A failure keeps both, so
// a later cycle publishes the same packets again.
boost::asio::awaitable<Result<void>> publish_ctp_positions(CtpSessionRun run);

// Serves the session until it fails: readiness probes, further logins (CT0001.alreadyConnected)
// and the order subjects; the end of any of its subscriptions is CT0001.connectionLost.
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
