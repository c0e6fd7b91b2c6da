// The trader's accounts, asked once after the logon on the same websocket before the session
// runtime takes it over: one information request (id 1), then frames are read until the report
// that answers it, keeping the connection alive meanwhile (websocket pings and CQG Pings are
// answered). Each read waits at most 10 s and the whole fetch at most 30 s, so a server that only
// sends pings cannot hold the login for ever.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/services/session/cqg_account_entry.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "infra/transport/bounded_sink.hpp"
#include "infra/transport/ws_client.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"

namespace tessaro::adapters::cqg::services::session {

// The read half of the session's websocket before the runtime owns it.
using CqgWsReader = infra::transport::ws_client::WsFrameReader;

struct CqgAccountsFetch {
    std::vector<std::string> account_numbers;  // element i is entries[i]'s number
    std::vector<CqgAccountEntry> entries;
};

inline constexpr std::uint32_t kCqgAccountsRequestId = 1;
inline constexpr std::chrono::seconds kCqgAccountsFrameWait{10};
inline constexpr std::chrono::seconds kCqgAccountsFetchWait{30};

// The request: ClientMsg field 1, one information request {id 1, accounts request {false}}.
webapi::ClientMsg build_cqg_accounts_request();

// The answer the message carries: nullopt when none (wait on), the two lists, or the error of a
// failed report or of a user message without the report.
std::optional<Result<CqgAccountsFetch>> extract_cqg_accounts_report(
    const webapi::ServerMsg& message);

boost::asio::awaitable<Result<CqgAccountsFetch>> fetch_cqg_accounts(
    std::string_view broker_instance, std::string_view username, CqgWsReader& reader,
    infra::transport::bounded_sink::WsSink& sink, const ozmira_shared::async::WallClock& clock);

}  // namespace tessaro::adapters::cqg::services::session
