// The order alert service: the signed-in profile's "order-alerts.json" read into `OrderAlertState`,
// each alert change shown to the windows and the whole store queued for its file, the arming of
// alerts for outgoing order requests and their deadline tasks. Every change follows one pattern:
// the store changes and hands back copies, then (no lock held) each is shown, then the store is
// persisted.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_halvo::services::orders_services {

// "<application data>/profiles/<owner profile>/order-alerts.json": the one file of a profile's
// alerts (they name its accounts, symbols and order ids). OR0001 when the application data folder
// is not known; PV0002 when the owner profile is not one plain folder name.
ozmira_shared::Result<std::filesystem::path> order_alert_file(const platform::shell::AppHandle& app,
                                                              std::string_view owner_profile);

// Reads the profile's alert file into the store (bounded: the read gives up after 500 ms), then
// turns the watching alerts that are overdue active (each shown and persisted) and arms the
// deadline task of the others. No file: nothing changes. An error leaves the store as it was, and
// the file is never overwritten (the writer sets it aside first).
ozmira_shared::Result<void> load_order_alerts(const platform::shell::AppHandle& app,
                                              std::string_view owner_profile);

// Hands the snapshot to the registered alert file writer (none registered: dropped).
void queue_order_alert_snapshot(const platform::shell::AppHandle& app, std::filesystem::path path,
                                domain::tessaro_dm::OrderAlertSnapshot snapshot);
// Queues the whole alert store for the signed-in profile's file after a change of an alert.
void persist_order_alert_snapshot(const platform::shell::AppHandle& app);
// Shows an alert's change ("trade-order-alert-update" on "trade:order-alerts"); nothing more.
void emit_order_alert(const platform::shell::AppHandle& app,
                      domain::tessaro_dm::OrderAlertWithSeq alert);
// Shows an alert's change and persists the store.
void show_order_alert_change(const platform::shell::AppHandle& app,
                             const domain::tessaro_dm::OrderAlertWithSeq& alert);
// The alerts one order update changed: each shown in order, then the store persisted once;
// nothing for none.
void emit_order_alerts_for_orders(const platform::shell::AppHandle& app,
                                  std::vector<domain::tessaro_dm::OrderAlertWithSeq> alerts);
// Applies an order update to the alerts it concerns, then shows and persists what changed.
void apply_order_update_to_alerts(const platform::shell::AppHandle& app,
                                  const ozmira_shared::nats::nats_payload::Order& order);
// The exit step: closes the alert file writer's queue and gives it up to `budget` to write the
// last snapshot. The snapshots left unwritten (0 when none is registered).
std::size_t drain_order_alert_repository(
    const platform::shell::AppHandle& app,
    std::chrono::milliseconds budget = std::chrono::milliseconds(1000));
// Armed once per alert: sleeps on the runtime's clock until `deadline_ms` (wall-clock), then turns
// a still-watching alert active, shows it ("trade-order-alert-update" on "trade:order-alerts")
// and persists the store. Never sleeps twice.
boost::asio::awaitable<void> order_alert_deadline_task(platform::shell::AppHandle app,
                                                       std::string alert_id,
                                                       std::uint64_t deadline_ms);

// The instrument text of an alert: the three parts trimmed and joined by "\"; none when a part is
// blank.
std::optional<std::string> order_alert_symbol(const std::optional<std::string>& first,
                                              std::string_view second, std::string_view third);

// Stores a new alert (numbered, its id given), shows it ("trade-order-alert-update" on
// "trade:order-alerts"), persists the store and arms its deadline task. Its id.
std::string register_order_alert(const platform::shell::AppHandle& app,
                                 domain::tessaro_dm::OrderAlert alert);

// The watching "submit" alert of an add, keyed by its client order id (already trimmed), due
// after the time-out from `now_ms`; not registered.
domain::tessaro_dm::OrderAlert arm_order_alert_entry(
    std::string client_order_id, std::optional<std::string> account,
    std::optional<std::string> symbol, std::optional<std::string> side,
    std::optional<std::string> order_type, std::uint64_t timeout_ms, std::uint64_t now_ms);

// Arms a watching alert for an outgoing outright request, due after the alert time-out setting:
// an add watched by its client order id, a cancel or amend described from the cached order it
// names. Its id, or none when the request's client order id is blank.
std::optional<std::string> arm_order_alert(
    const platform::shell::AppHandle& app,
    const ozmira_shared::nats::nats_payload::OutrightOrderRequest& request);
// The same for a strategy add; a control or amend arms nothing.
std::optional<std::string> arm_strategy_order_alert(
    const platform::shell::AppHandle& app,
    const ozmira_shared::nats::nats_payload::StrategyOrderRequest& request);

// Closes an alert whose request certainly never reached the worker ("send_failed"), shows and
// persists the change; nothing when the alert is unknown or already resolved.
void resolve_alert_send_failed(const platform::shell::AppHandle& app, const std::string& alert_id);

// Closes the open alerts of an operation that the broker refused for every account in its own
// answer (a VKM back end's error naming the command, say), not by an order's status, as
// "send_failed" through `resolve_alert_send_failed`: such a refusal brings no order update, so
// the alert would otherwise sound its time-out for an order that never existed. Nothing for any
// other operation, and for an amendment chain's record.
void resolve_alerts_of_refused_operation(
    const platform::shell::AppHandle& app,
    const ozmira_shared::domain::orders::OrderOperation& operation);

}  // namespace ozmira_halvo::services::orders_services
