// The CQG login: one awaited operation that opens the websocket to the trade endpoint, logs on
// while answering the server's keepalives, fetches the accounts, subscribes to orders and account
// summaries, hands the socket to a new session runtime task, makes that runtime the current
// session through the supervisor, restores the wanted market data on it and reports the round
// trip. Every step either succeeds or ends the whole login with one error; nothing is retried.
//
// Every wait is bounded, so a server that accepts the connection and then says nothing cannot
// hold the login: connect, TLS and upgrade 10 s, the logon result 30 s, the accounts 30 s, the
// supervisor 5 s per exchange, the market-data restore 30 s for both kinds together. The
// password travels only in the logon message: a plain ws:// URL is refused unless the peer is
// this machine, and no log line carries it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string_view>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/services/session/cqg_logon.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/nats/nats_payload/login_success.hpp"

namespace tessaro::adapters::cqg::services::session {

using ozmira_shared::nats::nats_payload::LoginSuccess;

inline constexpr std::chrono::seconds kCqgConnectWait{10};
inline constexpr std::chrono::seconds kCqgLogonWait{30};
inline constexpr std::chrono::seconds kCqgRestoreWait{30};

// The worker's parts a login borrows and its runtime task keeps using; all outlive the task.
struct CqgConnectServices {
    CqgSessionContext& context;
    const ozmira_shared::async::WallClock& clock;
    api::connection::CqgServerMsgPublishers& publishers;
    ::tessaro::state::accounts::cqg_account_feed::CqgAccountFeed& account_feed;
    ::tessaro::state::accounts::account_state::AccountStateStore& account_store;
};

boost::asio::awaitable<Result<LoginSuccess>> connect_cqg_session(const CqgConnectServices& services,
                                                                 const AuthLoginRequest& request,
                                                                 const NetworkEndpoint& endpoint,
                                                                 std::string_view broker_instance);

}  // namespace tessaro::adapters::cqg::services::session
