// The settlement session of a CTP connection: `request_settlement_session` reads the worker's
// current settlement session, or forwards the user's decision on the statement that was shown, and
// answers the worker's `SettlementSession` as it came. The positions that come with it replace the
// connection's live ones only when the snapshot is admitted in order for the route it was asked
// under (the signed-in session, the worker entry and generation, the adapter revision).
//
// Several calls for one connection may run at once (a window's poll, the watch, a decision); a
// read goes only once no decision is with the worker. Nothing else is held while the request is
// in flight; the route is checked before the request, after it, under the route fence when the
// snapshot is admitted, and once more under it afterwards. A reply that lost the race is
// "AS0001.staleSession" and changes nothing.
//
// The fence steps the settlement paths take, under the names this service knows them by: each is
// the one fence step it names, never a second one beside it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::services::trading_account_services {

using ozmira_shared::dtos::accounts::SettlementDecision;
using ozmira_shared::dtos::accounts::SettlementSession;
using state::trading_account_state::SettlementRoute;

inline constexpr std::string_view kSettlementServiceLog =
    "ozmira_halvo::services::trading_account_services::settlement_service";

// How long one request may take, from its start to its decoded reply: a read, and a decision
// (which the worker forwards to the broker and waits on).
inline constexpr std::chrono::seconds kSettlementReadDeadline{3};
inline constexpr std::chrono::seconds kSettlementDecisionDeadline{270};

// The fence's route of a settlement route: the connection id and the canonical name of the kind
// `adapter_type` names exactly ("vkm", "cqg", "ctp", "tt"); none for any other text.
std::optional<state::broker_state::RouteIdentity> adapter_route_key(std::string_view adapter_type,
                                                                    std::string_view connection_id);

// The reply's snapshot admitted under `route` and, when it advanced, its packets merged into the
// positions under the route's connection id, the changed batches pushed after the fence. A route
// no longer current, or a snapshot the ordering refuses, is "AS0001.staleSession".
ozmira_shared::Result<void> route_account_positions(
    const platform::shell::AppHandle& app, const SettlementRoute& route,
    std::string_view session_id, std::uint32_t revision,
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket> packets);

// A watch's failed read under `route` with the tick's `token`: while the route is current and no
// admission came since the token, the connection's unchanged live positions are retired (warned
// about, with `error_key` when there is one, and pushed). Whether the route was current.
bool route_settlement_observation(const platform::shell::AppHandle& app,
                                  const SettlementRoute& route, std::optional<std::uint64_t> token,
                                  std::optional<std::string_view> error_key);

// Under the fence: the route still current and the connection's admitted snapshot still exactly
// (route, `session_id`, `revision`).
bool with_route_for_settlement(const platform::shell::AppHandle& app, const SettlementRoute& route,
                               std::string_view session_id, std::uint32_t revision);

// Under the fence: the connection's current settlement token while its entry is `route`'s.
std::optional<std::uint64_t> with_route_for_settlement_watch(const platform::shell::AppHandle& app,
                                                             const SettlementRoute& route);

// Under the fence: the connection's settlement entry dropped and its positions removed; the removal
// pushed once the fence is released, unless it removed nothing.
void with_route_for_positions(const platform::shell::AppHandle& app,
                              const std::string& connection_id);

// The connection's settlement session read, or `decision` forwarded, through its CTP worker on
// "account.session.req". Errors: US0002 without a signed-in session; "AS0001.staleSession" for a
// connection without adapter revision, record or running worker, and whenever the route moved on;
// "AS0001.unavailable" for a connection that is not CTP (nothing sent); the messaging client's
// and the subject builder's errors as they come; AS0001 with "detail" for a request that could not
// be made or a reply that cannot be read; the worker's own error unchanged; and, once the deadline
// passed, "AS0001.reconciliationRequired" (for a decision with `operation_outcome` "unknown":
// whether the worker acted on it is not known). A read waits until no decision is under way with
// the same worker, which would hold it back past its deadline; its deadline starts after that.
boost::asio::awaitable<ozmira_shared::Result<SettlementSession>> request_settlement_session(
    platform::shell::AppHandle app, std::string connection_id,
    std::optional<SettlementDecision> decision);

}  // namespace ozmira_halvo::services::trading_account_services
