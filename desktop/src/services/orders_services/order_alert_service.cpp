/*
 * Arms a timed alert for an order request, announces its changes to the windows and keeps the
 * alerts in a file per owner profile. Requests enter through arm_order_alert and
 * arm_strategy_order_alert, which build an alert and register it in the shared OrderAlertState.
 * From there an order update, the alert's deadline task, or a failed or refused send changes it. A
 * change is first emitted as an event, then a write of the store is queued with the repository.
 * Loading a profile's file fills the store again and restarts the deadlines that were still
 * running.
 */
#include "services/orders_services/order_alert_service.hpp"

#include <algorithm>
#include <chrono>

#include "infra/orders/order_alert_repository.hpp"
#include "infra/persistence/app_paths.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

constexpr std::string_view kOrderAlertLog =
    "ozmira_halvo::services::orders_services::order_alert_service";

// Deadlines are Unix milliseconds because they are stored in the file and compared again after a
// restart, which a monotonic clock's readings would not survive.
std::uint64_t wall_now_ms(const platform::shell::AppHandle& app) {
    return app.runtime().wall_clock().now_unix_ms();
}

// The coroutine gets its own handle and id, so the detached task does not depend on the caller's
// variables. An alert settled before its deadline leaves the task asleep; on waking,
// activate_timed_out decides whether anything is left to do.
void arm_deadline_task(const platform::shell::AppHandle& app, std::string alert_id,
                       std::uint64_t deadline_ms) {
    // Never cancelled: the task ends after its one check.
    app.runtime().spawn(order_alert_deadline_task(app, std::move(alert_id), deadline_ms)).detach();
}

}  // namespace

// Builds the path inside the owner's own profile folder, so two users never share an alert file.
// It fails when the data folder is unknown or the profile folder cannot be had.
ozmira_shared::Result<std::filesystem::path> order_alert_file(const platform::shell::AppHandle& app,
                                                              std::string_view owner_profile) {
    const auto& data = app.app_data_dir();
    if (!data) {
        // This failure is logged here as well as returned; one from profile_data_folder goes back
        // to the caller without a log entry from this function.
        auto error = ozmira_shared::error::api_error_from_code("OR0001").with_field(
            "detail", "application data folder unknown");
        ozmira_shared::error::log_api_error(error);
        return Err(std::move(error));
    }
    auto profile = infra::persistence::profile_data_folder(*data, owner_profile);
    if (!profile) return Err(std::move(profile).error());
    return *profile / "order-alerts.json";
}

// Moves the alert store over to the given profile. The order matters: queued writes are taken
// first, then the new file is read, its path adopted or withdrawn, and only then is the store
// hydrated. Afterwards each alert still watching either gets a new deadline task or, if its time
// has passed, is activated at once. Without an alert store there is nothing to load and the call
// succeeds.
ozmira_shared::Result<void> load_order_alerts(const platform::shell::AppHandle& app,
                                              std::string_view owner_profile) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return Ok;
    auto path = order_alert_file(app, owner_profile);
    if (!path) return Err(std::move(path).error());
    auto repository = app.try_state<infra::orders::OrderAlertRepository>();
    // What is queued so far belongs to the profile before: it reaches that profile's file as the
    // store holds it now.
    if (repository) repository->take_queued_now();
    auto read = infra::orders::read_order_alert_snapshot(*path);
    if (!read) {
        if (repository) repository->withdraw(*path);
        return Err(std::move(read).error());
    }
    // The path is adopted before the test for an empty read, so a profile that has no stored
    // snapshot yet gets its path adopted too.
    if (repository) repository->adopt(*path);
    if (!*read) return Ok;
    state->hydrate(std::move(**read));
    const std::uint64_t now = wall_now_ms(app);
    for (const auto& entry : state->snapshot().alerts) {
        const auto& alert = entry.alert;
        // Only a watching alert can still time out; the others stay as they were loaded.
        if (alert.status != domain::tessaro_dm::OrderAlertStatus::watching) continue;
        // With now at 10000, a deadline of 10001 gets a task that waits about a millisecond, while
        // one of exactly 10000 counts as passed and is activated below.
        if (alert.deadline_ms > now) {
            arm_deadline_task(app, alert.alert_id, alert.deadline_ms);
            continue;
        }
        // The time handed over is that of loading, not the stored deadline, which may have passed
        // while the program was closed.
        if (auto activated = state->activate_timed_out(alert.alert_id, now))
            show_order_alert_change(app, *activated);
    }
    return Ok;
}

// Queues a snapshot the caller has already made, whereas persist_order_alert_snapshot has the
// store read at write time. Without a repository the snapshot is dropped.
void queue_order_alert_snapshot(const platform::shell::AppHandle& app, std::filesystem::path path,
                                domain::tessaro_dm::OrderAlertSnapshot snapshot) {
    if (auto repository = app.try_state<infra::orders::OrderAlertRepository>())
        repository->queue(std::move(path), std::move(snapshot));
}

// Queues a write of the alert store to the file of whoever is signed in at this moment. Failing to
// find that file costs only a warning: the change remains in the store and no error reaches the
// order being handled.
void persist_order_alert_snapshot(const platform::shell::AppHandle& app) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    auto repository = app.try_state<infra::orders::OrderAlertRepository>();
    // Without a session there is no profile whose file it could be.
    if (!state || !repository || !app.try_state<state::auth_state::SessionState>()) return;
    // A missing owner and an unusable folder both end up as the error in path, so the one warning
    // below covers the two.
    auto owner = state::auth_state::operation_owner_profile(app);
    auto path = owner ? order_alert_file(app, *owner) : Err(std::move(owner).error());
    if (!path) {
        lib::logging::log_fields(
            lib::logging::Level::Warn, kOrderAlertLog,
            "[OrderAlert] failed to resolve alert repo path: " + path.error().error_msg, {});
        return;
    }
    // The store is copied when the writer writes, not here on the order's road.
    repository->queue_latest(std::move(*path), [state, generation = state->generation()] {
        // The lambda holds its own handle to the store, so it can run after this function has
        // returned. The generation is the one read when the write was queued, not the one current
        // when it is carried out.
        return state->snapshot_of(generation);
    });
}

// A failed emit is deliberately ignored: the alert is already in the store, and the callers go on
// to queue its write.
void emit_order_alert(const platform::shell::AppHandle& app,
                      domain::tessaro_dm::OrderAlertWithSeq alert) {
    (void)outbound_events::emit_ws_event(
        app, dtos::events_dtos::WsTopic::order_alerts,
        dtos::events_dtos::TradeOrderAlertUpdateEvent{std::move(alert)});
}

// The common end of a change to a single alert. Windows hear of it without waiting for the disk,
// since the second step only queues the write.
void show_order_alert_change(const platform::shell::AppHandle& app,
                             const domain::tessaro_dm::OrderAlertWithSeq& alert) {
    emit_order_alert(app, alert);
    persist_order_alert_snapshot(app);
}

// Emits one event per alert but queues a single write after the last: three changed alerts give
// three events and one queued write. The early return keeps an order update that touched no alert
// from causing a write.
void emit_order_alerts_for_orders(const platform::shell::AppHandle& app,
                                  std::vector<domain::tessaro_dm::OrderAlertWithSeq> alerts) {
    if (alerts.empty()) return;
    for (auto& alert : alerts) emit_order_alert(app, std::move(alert));
    persist_order_alert_snapshot(app);
}

// The store does the matching and returns the alerts this order changed. It is given the current
// time along with the order, and without a store the update is simply passed over.
void apply_order_update_to_alerts(const platform::shell::AppHandle& app,
                                  const ozmira_shared::nats::nats_payload::Order& order) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return;
    emit_order_alerts_for_orders(app, state->apply_order_update(order, wall_now_ms(app)));
}

// The budget goes to the repository's close, whose result is returned as it comes; without a
// repository nothing can be left over, hence 0.
std::size_t drain_order_alert_repository(const platform::shell::AppHandle& app,
                                         std::chrono::milliseconds budget) {
    auto repository = app.try_state<infra::orders::OrderAlertRepository>();
    if (!repository) return 0;
    return repository->close(budget);
}

// Handle and id are taken by value because the coroutine sleeps long after its caller has
// returned, when reference parameters could dangle.
boost::asio::awaitable<void> order_alert_deadline_task(platform::shell::AppHandle app,
                                                       std::string alert_id,
                                                       std::uint64_t deadline_ms) {
    const std::uint64_t now_ms = app.runtime().wall_clock().now_unix_ms();
    // Guards an unsigned subtraction: a deadline of 5000 at time 5200 would wrap round to an
    // enormous wait, but gives 0 here, so the check follows at once.
    const std::uint64_t wait_ms = deadline_ms > now_ms ? deadline_ms - now_ms : 0;
    co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(wait_ms));
    // Looked up after the sleep, so the task holds no handle to the store while it waits.
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) co_return;
    // The clock is read again because now_ms dates from before the sleep. An empty result means
    // the alert was not activated, and then neither event nor write follows.
    auto alert = state->activate_timed_out(alert_id, app.runtime().wall_clock().now_unix_ms());
    if (!alert) co_return;
    show_order_alert_change(app, *alert);
}

namespace {

namespace alert_dm = domain::tessaro_dm;
namespace np = ozmira_shared::nats::nats_payload;
using ozmira_shared::utils::white_space::trim_white_space;

// Makes missing and blank text the same thing, so that callers can fall back on another source: "
// A1 " gives "A1", while a string of spaces gives none.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Read on every call, so a settings commit applies to the next order at once. The settings keep
// it within 1..60000 ms; `new_order_alert` holds it there again.
std::uint64_t alert_timeout_ms(const platform::shell::AppHandle& app) {
    return app.state<state::settings_state::SettingsState>()->order_alert_timeout_ms();
}

std::string lower_text(np::CanonicalOrderSide side) {
    return std::string(np::lower_display_name(side));
}
std::string lower_text(np::OrderType type) {
    return std::string(np::lower_display_name(type));
}

}  // namespace

// Trims the three parts and joins them with backslashes, so " EX", "ABC" and "Dec26" give
// "EX\ABC\Dec26". It is all or nothing: one missing or blank part gives no symbol rather than one
// with a gap.
std::optional<std::string> order_alert_symbol(const std::optional<std::string>& first,
                                              std::string_view second, std::string_view third) {
    if (!first) return std::nullopt;
    const auto a = trim_white_space(*first);
    const auto b = trim_white_space(second);
    const auto c = trim_white_space(third);
    if (a.empty() || b.empty() || c.empty()) return std::nullopt;
    return std::string(a) + "\\" + std::string(b) + "\\" + std::string(c);
}

// Puts the alert into the store before showing it and starting its deadline, because the write
// reads the store and the deadline task finds the alert there by its id. The id returned is that
// of the stored alert.
std::string register_order_alert(const platform::shell::AppHandle& app,
                                 domain::tessaro_dm::OrderAlert alert) {
    auto state = app.state<state::orders_state::OrderAlertState>();
    // Read before the alert is moved into the store, after which its members can no longer be
    // relied on.
    const std::uint64_t deadline_ms = alert.deadline_ms;
    auto stored = state->register_alert(std::move(alert));
    show_order_alert_change(app, stored);
    arm_deadline_task(app, stored.alert.alert_id, deadline_ms);
    return stored.alert.alert_id;
}

// Builds the alert of a new order, outright or strategy, without registering it. A new order has
// no original order id yet, so the alert is matched by the client order id and the original id
// stays empty.
alert_dm::OrderAlert arm_order_alert_entry(std::string client_order_id,
                                           std::optional<std::string> account,
                                           std::optional<std::string> symbol,
                                           std::optional<std::string> side,
                                           std::optional<std::string> order_type,
                                           std::uint64_t timeout_ms, std::uint64_t now_ms) {
    // A copy is needed because the same call also moves client_order_id, and function arguments
    // are evaluated in no fixed order.
    const std::string match_value = client_order_id;
    return state::orders_state::new_order_alert(
        alert_dm::OrderAlertAction::submit, alert_dm::OrderAlertMatchKey::client_order_id,
        match_value, std::move(client_order_id), std::nullopt, std::move(account),
        std::move(symbol), std::move(side), std::move(order_type), timeout_ms, now_ms);
}

namespace {

// A cancel or an amend, described from the one cached order its client order id names on the
// request's connection and account (each narrowing only when given); an order not cached, or
// shared by several, gives none of its members and an amend keyed by the client order id.
alert_dm::OrderAlert cancel_or_amend_alert(const platform::shell::AppHandle& app,
                                           const state::orders_state::OrderState& orders,
                                           const np::OutrightOrderRequest& request,
                                           std::string_view id, std::uint64_t timeout) {
    const auto* cancel = std::get_if<np::CancelOutrightOrder>(&request.action);
    const auto* amend = std::get_if<np::AmendOutrightOrder>(&request.action);
    auto found = orders.find_by_client_order_id(id, request.connection_id, request.routing_account);
    // Null when the lookup gave no order. The steps below test it, so an unknown order still gets
    // an alert, only with fewer details.
    const np::Order* order = found ? &found->order : nullptr;
    auto original = order ? non_blank_trimmed(order->original_order_id) : std::nullopt;
    std::optional<std::string> account;
    // An account named in the amend wins over that of the cached order; a blank one counts as not
    // given and falls through to the cached order.
    if (amend) account = non_blank_trimmed(amend->trader_account);
    if (!account && order) account = non_blank_trimmed(order->trader_account);
    std::optional<std::string> symbol;
    std::optional<std::string> side;
    std::optional<std::string> order_type;
    if (order) {
        symbol = order->contract_id;
        if (order->side) side = lower_text(*order->side);
        if (order->order_type) order_type = lower_text(*order->order_type);
    }
    // Comes after the cached values so that the order type stated in the cancel replaces the
    // cached one.
    if (cancel && cancel->order_type) order_type = lower_text(*cancel->order_type);
    // Only an amend with a known original order id is matched by that id. If "C7" is cached with
    // original id "9001", an amend of it is matched by "9001", while a cancel is still matched by
    // "C7".
    const bool by_original = amend && original;
    const std::string match_value = by_original ? *original : std::string(id);
    return state::orders_state::new_order_alert(
        cancel ? alert_dm::OrderAlertAction::cancel : alert_dm::OrderAlertAction::amend,
        by_original ? alert_dm::OrderAlertMatchKey::original_order_id
                    : alert_dm::OrderAlertMatchKey::client_order_id,
        match_value, std::string(id), std::move(original), std::move(account), std::move(symbol),
        std::move(side), std::move(order_type), timeout, wall_now_ms(app));
}

}  // namespace

// Returns the id of the registered alert, which resolve_alert_send_failed needs if the send then
// fails. A client order id that is blank after trimming gives no id and registers nothing, as
// there would be nothing to match the alert by.
std::optional<std::string> arm_order_alert(const platform::shell::AppHandle& app,
                                           const np::OutrightOrderRequest& request) {
    // Each state's lock is taken and released in turn (settings, order book, alert store), never
    // two at once, and nothing here waits.
    const std::uint64_t timeout = alert_timeout_ms(app);
    alert_dm::OrderAlert alert;
    if (const auto* add = std::get_if<np::NewOutrightOrder>(&request.action)) {
        const auto id = trim_white_space(add->client_order_id);
        if (id.empty()) return std::nullopt;
        alert = arm_order_alert_entry(
            std::string(id), non_blank_trimmed(add->trader_account),
            order_alert_symbol(add->exchange_name, add->contract_name, add->contract_date),
            lower_text(add->order_side), lower_text(add->order_type), timeout, wall_now_ms(app));
    } else {
        // This branch takes anything that is not a new order for a cancel or an amend. A further
        // action in the variant would need its own branch, because std::get throws when the type
        // asked for is not held.
        const std::string& raw_id =
            std::holds_alternative<np::CancelOutrightOrder>(request.action)
                ? std::get<np::CancelOutrightOrder>(request.action).client_order_id
                : std::get<np::AmendOutrightOrder>(request.action).client_order_id;
        const auto id = trim_white_space(raw_id);
        if (id.empty()) return std::nullopt;
        // Only a cancel or an amend reads the order book.
        alert = cancel_or_amend_alert(app, *app.state<state::orders_state::OrderState>(), request,
                                      id, timeout);
    }
    // The builders take no connection, so it is added here, before the alert is moved into the
    // store. A request without one leaves the field as it was built.
    if (request.connection_id) alert.connection_id = request.connection_id;
    return register_order_alert(app, std::move(alert));
}

// Works like arm_order_alert, but only a new strategy order arms an alert; other actions return
// none.
std::optional<std::string> arm_strategy_order_alert(const platform::shell::AppHandle& app,
                                                    const np::StrategyOrderRequest& request) {
    const std::uint64_t timeout = alert_timeout_ms(app);
    const auto* add = std::get_if<np::NewStrategyOrder>(&request.action);
    if (!add) return std::nullopt;
    const auto id = trim_white_space(add->client_order_id);
    if (id.empty()) return std::nullopt;
    // The alert's one line of accounts; the audit trail joins them its own way.
    std::string accounts;
    // Blank names are skipped and the separator is added only between names, so "A1", " " and "A2"
    // give "A1, A2". If nothing remains, the alert is built without an account.
    for (const auto& account : add->trader_accounts) {
        const auto trimmed = trim_white_space(account);
        if (trimmed.empty()) continue;
        if (!accounts.empty()) accounts += ", ";
        accounts += trimmed;
    }
    // The fixed text "STRATEGY" takes the place of the exchange name, giving a symbol such as
    // "STRATEGY\ABC\Dec26".
    auto alert = arm_order_alert_entry(
        std::string(id), accounts.empty() ? std::nullopt : std::optional(std::move(accounts)),
        order_alert_symbol(std::string("STRATEGY"), add->contract_name, add->contract_date),
        lower_text(add->order_side), lower_text(add->order_type), timeout, wall_now_ms(app));
    if (request.connection_id) alert.connection_id = request.connection_id;
    // The list is kept exactly as requested, untrimmed and with any blanks, beside the joined
    // text.
    alert.accounts = add->trader_accounts;
    return register_order_alert(app, std::move(alert));
}

// Closes the alert with the reason send_failed. When the store returns nothing for the id, neither
// event nor write follows.
void resolve_alert_send_failed(const platform::shell::AppHandle& app, const std::string& alert_id) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return;
    auto resolved = state->resolve(alert_id, app.runtime().wall_clock().now_unix_ms(),
                                   alert_dm::OrderAlertResolveReason::send_failed, std::nullopt);
    if (resolved) show_order_alert_change(app, *resolved);
}

namespace {

namespace orders = ozmira_shared::domain::orders;

std::optional<alert_dm::OrderAlertAction> alert_action_of(orders::OperationAction action) {
    switch (action) {
        case orders::OperationAction::submit:
            return alert_dm::OrderAlertAction::submit;
        case orders::OperationAction::cancel:
            return alert_dm::OrderAlertAction::cancel;
        case orders::OperationAction::amend:
            return alert_dm::OrderAlertAction::amend;
        case orders::OperationAction::pause:
        case orders::OperationAction::resume:
            return std::nullopt;  // a strategy order's controls arm no alert
    }
    // Reached only by a value outside the cases above. The switch has no default label, so a
    // compiler can warn when a new action is not handled.
    return std::nullopt;
}

// Every account's verdict is a rejection that the broker attributed to this very operation.
bool refused_for_every_account(const orders::OrderOperation& operation) {
    const auto& accounts = operation.identity.accounts;
    // The empty list must be turned away here, because all_of over no accounts is true and would
    // count as a refusal by all.
    if (accounts.empty() || operation.progress.provider != orders::ProviderStage::rejected)
        return false;
    return std::all_of(accounts.begin(), accounts.end(), [&](const std::string& account) {
        const auto verdict = operation.account_results.find(account);
        // A missing verdict counts against refusal: with "A1" rejected and confirmed but "A2" not
        // yet answered, the result is false and the alerts stay open.
        return verdict != operation.account_results.end() &&
               verdict->second == orders::ProviderStage::rejected &&
               operation.account_result_confirmed(account);
    });
}

}  // namespace

// Closes the open alerts of a request rejected for all its accounts, just as if the send had
// failed. An operation with amendment set is left alone, whatever its verdicts.
void resolve_alerts_of_refused_operation(const platform::shell::AppHandle& app,
                                         const orders::OrderOperation& operation) {
    if (operation.amendment || !refused_for_every_account(operation)) return;
    const auto action = alert_action_of(operation.identity.action);
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    // Pause and resume map to no alert action and end here.
    if (!action || !state) return;
    const auto& identity = operation.identity;
    // The store picks the alerts by connection, accounts, action, order ids and creation time.
    // Each is then resolved on its own, so two alerts closed here mean two events and two queued
    // writes, not the single write of a batch.
    for (const auto& alert_id :
         state->open_alerts_of_request(identity.target.connection_id, identity.accounts, *action,
                                       identity.order_ids, identity.created_ms))
        resolve_alert_send_failed(app, alert_id);
}

}  // namespace ozmira_halvo::services::orders_services
