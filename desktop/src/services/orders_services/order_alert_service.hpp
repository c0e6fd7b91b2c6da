// Start-up hydration of the order alerts: "order-alerts.json" in the application data folder, read
// through the file store into `OrderAlertState`. No file: nothing changes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_halvo::services::orders_services {

ozmira_shared::Result<void> load_order_alerts_at_start(const std::filesystem::path& data_folder,
                                                       state::orders_state::OrderAlertState& state);
ozmira_shared::Result<void> load_order_alerts_at_start(const platform::shell::AppHandle& app);

// Where alert snapshots are handed after each change of an alert. Until the alert store writes
// "order-alerts.json" itself, nothing is written: the newest snapshot is kept here (the file is
// only read at start-up).
class OrderAlertSnapshotQueue {
public:
    void queue(std::filesystem::path path, domain::tessaro_dm::OrderAlertSnapshot snapshot) {
        std::lock_guard lock(mutex_);
        latest_ = {std::move(path), std::move(snapshot)};
        ++queued_;
    }
    std::optional<std::pair<std::filesystem::path, domain::tessaro_dm::OrderAlertSnapshot>> latest()
        const {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return queued_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<std::filesystem::path, domain::tessaro_dm::OrderAlertSnapshot>> latest_;
    std::size_t queued_ = 0;
};

// Hands the snapshot to the application's snapshot queue (none registered: dropped).
void queue_order_alert_snapshot(const platform::shell::AppHandle& app, std::filesystem::path path,
                                domain::tessaro_dm::OrderAlertSnapshot snapshot);
// "order-alerts.json" in the application data folder; OR0001 (logged) when that is unknown.
ozmira_shared::Result<std::filesystem::path> order_alert_repo_path(
    const platform::shell::AppHandle& app);
// Queues the whole alert store for its file after a change of an alert.
void persist_order_alert_snapshot(const platform::shell::AppHandle& app);
// Shows an alert's change ("trade-order-alert-update" on "trade:order-alerts") and persists the
// store.
void show_order_alert_change(const platform::shell::AppHandle& app,
                             const domain::tessaro_dm::OrderAlertWithSeq& alert);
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

}  // namespace ozmira_halvo::services::orders_services
