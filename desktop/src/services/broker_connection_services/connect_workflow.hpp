// One `Connect` request of "adapter_connections": a broker connection from configured, disconnected
// or failed to connected. A runtime an earlier connect left behind is retired first; then a VKM
// instance logs its session in (`connect_vkm_session`) and any other kind connects through its
// driver (`connect_driver_connection`). At every step where other work could have changed the
// connection the request is checked again (its session still the signed-in one of a program that
// accepts work, its adapter revision still the connection's): a request gone stale fails, and
// one that had already connected disconnects again first.
//
// The caller holds the request's login place and the connection's listener entries for the run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/broker_connection_services/session_connection_service.hpp"

namespace ozmira_halvo::services::broker_connection_services {

// "Broker password is not configured for '<display name>'".
std::string format_missing_password_message(std::string_view display_name);

// The broker login of the stored record on the blocking pool: its user name and password, none
// when no password is stored; "AM0001.outcomeUnknown" when the task ends without a result.
boost::asio::awaitable<ozmira_shared::Result<std::optional<std::pair<std::string, std::string>>>>
load_broker_connection_profile(platform::shell::AppHandle app, BrokerConnectionRecord record,
                               std::string user);

// Whether the user's saved instance of the connection is a VKM one (its adapter type in any ASCII
// case): the fenced session check ("AM0001.unauthenticated"), then the user's file on the blocking
// pool (its error; "AM0001.outcomeUnknown" without a result).
boost::asio::awaitable<ozmira_shared::Result<bool>> is_vkm_session_instance(
    platform::shell::AppHandle app, std::string connection_id, std::string session_identity);

// The driver branch (CQG, CTP; TT, which has no driver, fails in the runtime's connect), in this
// order: current ("AM0001.staleEdit"); a signed-in user; the stored record ("KQ0003" "Broker
// connection '<id>' not found"); the runtime configuration; a CQG endpoint the configuration names;
// the broker password (none: the record stored with `credentials_ready` false under the fence
// while current, then "KQ0014" naming the display name, or "AM0001.staleEdit"); for CTP the
// worker's status stream and its follow-up task; the runtime connected; then, each step stale
// ending in the stale clean-up (the runtime disconnected, then "AM0001.staleEdit" or that
// disconnect's error): the invalidated mark cleared, the data listeners started, the amendment
// displays replayed in a task of its own, the phase "loaded"; for CTP the market-data caches reset
// and the coordinators asked (a refusal is the result). The connected record.
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> connect_driver_connection(
    BrokerConnectionConnect connect);

// The whole connect: the request current ("AM0001.staleEdit"); a left-over runtime retired first
// (a VKM session in `listeners`, a driver runtime, listener tasks of the connection, or a record
// that is enabled or failed; no record then: "AM0001.invalidConfiguration"; the retirement's
// error; stale after it: "AM0001.staleEdit"); then the VKM branch, or the driver branch after the
// "connections_connecting" progress event (sent only while current).
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> connect_broker_connection(
    BrokerConnectionConnect connect, AdapterListenerMap& listeners, VkmSessionTimings timings = {});

// A Connect a window asks for: the connection's login through the adapter lifecycle (its errors),
// then, as the sign-in's start-up loads them, its products loaded afresh when its instance loads
// products on login, before the answer, so that the rows it prices come back with it and the card
// reads its products Ready. A catalogue that does not load is logged (WARN "Connect product
// loading failed") and the connect stands; one that loads is announced to the windows
// ("adapter-management-changed").
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> connect_with_products(
    platform::shell::AppHandle app, std::string connection_id,
    std::optional<std::string> request_id);

}  // namespace ozmira_halvo::services::broker_connection_services
