// The route fence steps of adapter requests: each checks, under the fence's lock, that the session
// the request was made in is still the signed-in one (and the program still accepts work), and
// moves the routes the request's work will touch, so that late results of older work on those
// connections are recognised and dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"

namespace ozmira_halvo::services::config_services {

// Whether work started under `session_key` (user name, NUL, session token) may still apply its
// result: the start-up's session check (`AdapterWorkflowSteps`). Takes no fence lock.
bool adapter_session_current(const platform::shell::AppHandle& app, std::string_view session_key);

// Under the fence's lock: the signed-in user's name while `session_key` is still current (the
// session's own "US0002" when its name is blank); "AM0001.unauthenticated" otherwise.
ozmira_shared::Result<std::string> require_authenticated_session(
    const platform::shell::AppHandle& app, std::string_view session_key);

// A connection whose adapter revision a management mutation began, and the new token.
struct AdapterRevisionBegun {
    std::string connection_id;
    std::uint64_t token = 0;
};

// Under the fence's lock: advances the route of every connection `mutation` touches, in its order
// (whatever follows); then, while `session_key` is still current ("AM0001.unauthenticated"
// otherwise), begins a new adapter revision of each in that order, the first error answered (the
// revisions begun before it stay); once all are begun, the strategy contracts cached for each are
// dropped and each is marked invalidated in the runtime configuration state (its loaded runtime
// no longer counts as current). The connections with their new tokens, in order.
ozmira_shared::Result<std::vector<AdapterRevisionBegun>> advance_route_for_management(
    const platform::shell::AppHandle& app, std::string_view session_key,
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation);

// Under the fence's lock, for a connect (`connect`) or disconnect of `connection_id`: advances
// the connection's route first (whatever follows); then requires `session_key` to be current
// ("AM0001.unauthenticated") and, for a connect, the connection's adapter revision to be still
// `captured` (both absent counts as unchanged; "AM0001.staleEdit"); then begins a new adapter
// revision of the connection, marks it invalidated and drops the strategy contracts cached for
// it. The new adapter revision.
ozmira_shared::Result<std::uint64_t> advance_route_for_startup(
    const platform::shell::AppHandle& app, const std::string& connection_id,
    std::string_view session_key, bool connect, std::optional<std::uint64_t> captured);

// Under the fence's lock, for a load (`load`) or unload of `connection_id` admitted to
// "adapter_connections": advances the connection's route first (whatever follows); then requires
// `session_key` to be current ("AM0001.unauthenticated"); a load of a connection whose phase is
// "loaded" and that is not invalidated keeps its adapter revision when it has one; otherwise a new
// adapter revision is begun, the connection marked invalidated and the strategy contracts cached
// for it dropped. The adapter revision the request runs under.
ozmira_shared::Result<std::uint64_t> advance_route_for_lifecycle(
    const platform::shell::AppHandle& app, const std::string& connection_id,
    std::string_view session_key, bool load);

// Makes `record` the command's user's data in place of another user's, behind a new route epoch
// so that late work of the previous user's routes is dropped: "AM0001.busy" while the previous
// user still has worker runtimes (a failed phase counts while its worker or runtime exists),
// "AM0001.unauthenticated" when the session ended. Nothing changes for the same user.
ozmira_shared::Result<void> advance_all_routes_for_management(
    const AdapterManagementContext& context,
    const state::config_state::AdapterManagementCommand& command,
    const domain::config_dm::AdapterManagementFile& record);

// The snapshot step of a snapshot request: under the fence's lock, the session checked again, a
// new route epoch when the applied record is not `record` (none, or another revision) and no
// runtime is on, `record` stored as the applied data and the snapshot built from it.
state::config_state::AdapterManagementReply advance_all_routes_for_coordinator(
    const AdapterManagementContext& context,
    const state::config_state::AdapterManagementCommand& command,
    const domain::config_dm::AdapterManagementFile& record,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& stored);

// The same step for a start-up preference change: it advances nothing.
state::config_state::AdapterManagementReply with_route_for_coordinator(
    const AdapterManagementContext& context,
    const state::config_state::AdapterManagementCommand& command,
    const domain::config_dm::AdapterManagementFile& record,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& stored);

// The same step for a saved create, update or delete, which the save's retirement took out of
// service first: the saved instances of `changed_ids` replace, join or leave the configuration in
// use, their connection records made afresh from the saved profiles, so that a saved instance can
// be connected without a restart; `record` is then the applied data.
state::config_state::AdapterManagementReply apply_saved_change_for_coordinator(
    const AdapterManagementContext& context,
    const state::config_state::AdapterManagementCommand& command,
    const domain::config_dm::AdapterManagementFile& record,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& stored,
    const std::vector<std::string>& changed_ids);

}  // namespace ozmira_halvo::services::config_services
