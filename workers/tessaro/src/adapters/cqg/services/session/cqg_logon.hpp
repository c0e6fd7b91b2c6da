// The pure building blocks of the CQG login: the websocket URL of the configured trade endpoint,
// the check of the login's credentials, the logon message, the two trade subscriptions sent after
// a successful logon, the server's base time, and the errors of the wait for the logon result.
// Nothing here reads or writes the network or keeps state; request ids are drawn by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/services/session/cqg_account_entry.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

namespace tessaro::adapters::cqg::services::session {

using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::AuthLoginRequest;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;

// The client version the logon announces; it ends with the protocol version 2.270.
inline constexpr std::string_view kCqgClientVersion = "ozmira-halvo-cqg-2-270";
inline constexpr std::uint32_t kCqgProtocolVersionMajor = 2;
inline constexpr std::uint32_t kCqgProtocolVersionMinor = 270;

// Trade subscription scopes.
inline constexpr std::uint32_t kCqgOrdersScope = 1;
inline constexpr std::uint32_t kCqgAccountSummaryScope = 4;

// The endpoint's text, trimmed and without trailing "/", as a websocket URL. A "ws://" or
// "wss://" URL keeps its scheme and gets the port inserted after its host only when its host part
// (up to the first "/") carries none; any other text is a host put behind "wss://" with the port.
// Port 0 means none. Never fails.
std::string build_cqg_websocket_url(const NetworkEndpoint& endpoint);

// US0001 (field user_id empty) for a blank user name, else US0002 for a blank password. Only the
// test trims: the logon sends both texts as they are.
Result<void> check_cqg_credentials(const AuthLoginRequest& request);

// A ClientMsg holding only the logon: user name and password as received, the client's name,
// vendor and version, and the protocol version.
webapi::ClientMsg build_cqg_logon(const AuthLoginRequest& request);

// The orders subscription: scope 1 for every account entry whose id is not negative, in entry
// order. Each entry left out logs one warning with the broker instance and its id.
webapi::TradeSubscription build_cqg_orders_subscription(std::uint32_t request_id,
                                                        const std::vector<CqgAccountEntry>& entries,
                                                        std::string_view broker_instance);

// The account-summary subscription: scope 4 for the entries cleared by statements whose id is not
// negative, asking for the nine figures the account feed tracks.
webapi::TradeSubscription build_cqg_account_summary_subscription(
    std::uint32_t request_id, const std::vector<CqgAccountEntry>& entries);

// The logon result's base time as Unix milliseconds (fractions of a millisecond cut): an RFC 3339
// date and time with its offset, else "YYYY-MM-DDTHH:MM:SS" taken as UTC; absent when neither
// fits the whole text (which is not trimmed).
std::optional<std::int64_t> parse_cqg_base_time(std::string_view text);

// A text of the server's (a failure text, a user message, a close reason) as the user and the log
// are shown it: escaped as outside text, so that no control or direction-changing character in it
// reaches either as it was sent.
std::string cqg_server_text(std::string_view text);

// AU0110 errors of the logon wait.
ApiError cqg_logon_failed();
ApiError cqg_logon_result_missing();
ApiError cqg_logon_websocket_closed(std::string message);

}  // namespace tessaro::adapters::cqg::services::session
