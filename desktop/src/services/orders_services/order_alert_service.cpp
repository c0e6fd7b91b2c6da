#include "services/orders_services/order_alert_service.hpp"

#include <chrono>

#include "infra/persistence/persistence.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;

ozmira_shared::Result<void> load_order_alerts_at_start(
    const std::filesystem::path& data_folder, state::orders_state::OrderAlertState& state) {
    auto loaded = infra::persistence::load_json_or_backup<domain::tessaro_dm::OrderAlertSnapshot>(
        data_folder / "order-alerts.json");
    if (!loaded) return Err(std::move(loaded).error());
    if (*loaded) state.hydrate(std::move(**loaded));
    return Ok;
}

ozmira_shared::Result<void> load_order_alerts_at_start(const platform::shell::AppHandle& app) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state || !app.app_data_dir()) return Ok;
    return load_order_alerts_at_start(*app.app_data_dir(), *state);
}

void queue_order_alert_snapshot(const platform::shell::AppHandle& app, std::filesystem::path path,
                                domain::tessaro_dm::OrderAlertSnapshot snapshot) {
    if (auto queue = app.try_state<OrderAlertSnapshotQueue>())
        queue->queue(std::move(path), std::move(snapshot));
}

ozmira_shared::Result<std::filesystem::path> order_alert_repo_path(
    const platform::shell::AppHandle& app) {
    if (auto folder = app.app_data_dir()) return *folder / "order-alerts.json";
    auto error = ozmira_shared::error::api_error_from_code("OR0001").with_field(
        "detail", "application data folder unknown");
    ozmira_shared::error::log_api_error(error);
    return Err(std::move(error));
}

void persist_order_alert_snapshot(const platform::shell::AppHandle& app) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return;
    auto path = order_alert_repo_path(app);
    if (!path) {
        lib::logging::log_fields(
            lib::logging::Level::Warn, "order_alert",
            "[OrderAlert] failed to resolve alert repo path: " + path.error().error_msg, {});
        return;
    }
    // The copy of the whole store is taken only for a queue that keeps it: every order operation
    // changes an alert twice, and the store holds every alert of the session.
    auto queue = app.try_state<OrderAlertSnapshotQueue>();
    if (!queue) return;
    queue->queue(std::move(*path), state->snapshot());
}

boost::asio::awaitable<void> order_alert_deadline_task(platform::shell::AppHandle app,
                                                       std::string alert_id,
                                                       std::uint64_t deadline_ms) {
    const std::uint64_t now_ms = app.runtime().wall_clock().now_unix_ms();
    const std::uint64_t wait_ms = deadline_ms > now_ms ? deadline_ms - now_ms : 0;
    co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(wait_ms));
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) co_return;
    auto alert = state->update(alert_id, app.runtime().wall_clock().now_unix_ms());
    if (!alert) co_return;
    show_order_alert_change(app, *alert);
}

namespace {

namespace alert_dm = domain::tessaro_dm;
namespace np = ozmira_shared::nats::nats_payload;
using ozmira_shared::utils::white_space::trim_white_space;

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::uint64_t alert_timeout_ms(const platform::shell::AppHandle& app) {
    auto settings = app.try_state<state::settings_state::SettingsState>();
    return settings ? settings->snapshot().close_actions.order_alert_timeout_ms
                    : domain::general_dm::CloseActionSettings{}.order_alert_timeout_ms;
}

// A watching alert created now, due after the time-out (kept within 1..60000 ms).
alert_dm::OrderAlert new_order_alert(const platform::shell::AppHandle& app,
                                     alert_dm::OrderAlertAction action,
                                     alert_dm::OrderAlertMatchKey match_key,
                                     std::string_view match_value, std::string client_order_id,
                                     std::uint64_t timeout_ms) {
    alert_dm::OrderAlert alert;
    alert.action = action;
    alert.match_key = match_key;
    alert.match_value = std::string(trim_white_space(match_value));
    alert.client_order_id = std::move(client_order_id);
    alert.status = alert_dm::OrderAlertStatus::watching;
    alert.created_at_ms = app.runtime().wall_clock().now_unix_ms();
    const std::uint64_t timeout = std::clamp<std::uint64_t>(timeout_ms, 1, 60'000);
    alert.deadline_ms =
        alert.created_at_ms > UINT64_MAX - timeout ? UINT64_MAX : alert.created_at_ms + timeout;
    return alert;
}

std::string lower_text(np::CanonicalOrderSide side) {
    return std::string(np::lower_display_name(side));
}
std::string lower_text(np::OrderType type) {
    return std::string(np::lower_display_name(type));
}

}  // namespace

void show_order_alert_change(const platform::shell::AppHandle& app,
                             const domain::tessaro_dm::OrderAlertWithSeq& alert) {
    (void)outbound_events::emit_ws_event(app, dtos::events_dtos::WsTopic::order_alerts,
                                         dtos::events_dtos::TradeOrderAlertUpdateEvent{alert});
    persist_order_alert_snapshot(app);
}

std::optional<std::string> order_alert_symbol(const std::optional<std::string>& first,
                                              std::string_view second, std::string_view third) {
    if (!first) return std::nullopt;
    const auto a = trim_white_space(*first);
    const auto b = trim_white_space(second);
    const auto c = trim_white_space(third);
    if (a.empty() || b.empty() || c.empty()) return std::nullopt;
    return std::string(a) + "\\" + std::string(b) + "\\" + std::string(c);
}

std::string register_order_alert(const platform::shell::AppHandle& app,
                                 domain::tessaro_dm::OrderAlert alert) {
    auto state = app.state<state::orders_state::OrderAlertState>();
    auto stored = state->register_alert(std::move(alert));
    show_order_alert_change(app, stored);
    app.runtime()
        .spawn(order_alert_deadline_task(app, stored.alert.alert_id, stored.alert.deadline_ms))
        .detach();
    return stored.alert.alert_id;
}

std::optional<std::string> arm_order_alert(const platform::shell::AppHandle& app,
                                           const np::OutrightOrderRequest& request) {
    const std::uint64_t timeout = alert_timeout_ms(app);
    alert_dm::OrderAlert alert;
    if (const auto* add = std::get_if<np::NewOutrightOrder>(&request.action)) {
        const auto id = trim_white_space(add->client_order_id);
        if (id.empty()) return std::nullopt;
        alert = new_order_alert(app, alert_dm::OrderAlertAction::submit,
                                alert_dm::OrderAlertMatchKey::client_order_id, id, std::string(id),
                                timeout);
        alert.account = non_blank_trimmed(add->trader_account);
        alert.symbol =
            order_alert_symbol(add->exchange_name, add->contract_name, add->contract_date);
        alert.side = lower_text(add->order_side);
        alert.order_type = lower_text(add->order_type);
    } else {
        const bool cancel = std::holds_alternative<np::CancelOutrightOrder>(request.action);
        const std::string& raw_id =
            cancel ? std::get<np::CancelOutrightOrder>(request.action).client_order_id
                   : std::get<np::AmendOutrightOrder>(request.action).client_order_id;
        const auto id = trim_white_space(raw_id);
        if (id.empty()) return std::nullopt;
        auto found = app.state<state::orders_state::OrderState>()->find_unique_order(
            id, request.connection_id, request.routing_account);
        std::optional<np::Order> order;
        if (found) order = std::move(found->order);
        const auto original =
            order ? non_blank_trimmed(order->original_order_id) : std::optional<std::string>{};
        if (cancel) {
            alert = new_order_alert(app, alert_dm::OrderAlertAction::cancel,
                                    alert_dm::OrderAlertMatchKey::client_order_id, id,
                                    std::string(id), timeout);
        } else {
            alert = new_order_alert(app, alert_dm::OrderAlertAction::amend,
                                    original ? alert_dm::OrderAlertMatchKey::original_order_id
                                             : alert_dm::OrderAlertMatchKey::client_order_id,
                                    original ? std::string_view(*original) : id, std::string(id),
                                    timeout);
        }
        alert.original_order_id = original;
        if (order) {
            alert.account = non_blank_trimmed(order->trader_account);
            alert.symbol = order->contract_id;
            if (order->side) alert.side = lower_text(*order->side);
            if (order->order_type) alert.order_type = lower_text(*order->order_type);
        }
        if (cancel) {
            if (const auto& type = std::get<np::CancelOutrightOrder>(request.action).order_type)
                alert.order_type = lower_text(*type);
        } else if (auto account = non_blank_trimmed(
                       std::get<np::AmendOutrightOrder>(request.action).trader_account)) {
            alert.account = std::move(account);
        }
    }
    if (request.connection_id) alert.connection_id = request.connection_id;
    return register_order_alert(app, std::move(alert));
}

std::optional<std::string> arm_strategy_order_alert(const platform::shell::AppHandle& app,
                                                    const np::StrategyOrderRequest& request) {
    const std::uint64_t timeout = alert_timeout_ms(app);
    const auto* add = std::get_if<np::NewStrategyOrder>(&request.action);
    if (!add) return std::nullopt;
    const auto id = trim_white_space(add->client_order_id);
    if (id.empty()) return std::nullopt;
    auto alert = new_order_alert(app, alert_dm::OrderAlertAction::submit,
                                 alert_dm::OrderAlertMatchKey::client_order_id, id, std::string(id),
                                 timeout);
    std::string accounts;
    for (const auto& account : add->trader_accounts) {
        const auto trimmed = trim_white_space(account);
        if (trimmed.empty()) continue;
        if (!accounts.empty()) accounts += ", ";
        accounts += trimmed;
    }
    if (!accounts.empty()) alert.account = std::move(accounts);
    alert.symbol =
        order_alert_symbol(std::string("STRATEGY"), add->contract_name, add->contract_date);
    alert.side = lower_text(add->order_side);
    alert.order_type = lower_text(add->order_type);
    if (request.connection_id) alert.connection_id = request.connection_id;
    alert.accounts = add->trader_accounts;
    return register_order_alert(app, std::move(alert));
}

void resolve_alert_send_failed(const platform::shell::AppHandle& app, const std::string& alert_id) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return;
    auto resolved = state->resolve(alert_id, app.runtime().wall_clock().now_unix_ms(),
                                   alert_dm::OrderAlertResolveReason::send_failed, std::nullopt);
    if (resolved) show_order_alert_change(app, *resolved);
}

}  // namespace ozmira_halvo::services::orders_services
