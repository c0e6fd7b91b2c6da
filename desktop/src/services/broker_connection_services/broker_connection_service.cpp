/*
 * Connects and disconnects broker runtimes and loads their product lists, keeping the connection
 * record, the account registry and the metadata catalogue in step with what the driver answers.
 * Each operation follows one pattern: check that the work or route is current, await the driver
 * without holding the fence, then check again in the same fenced update that writes the result.
 * The second check is needed because a sign-in, a newer adapter revision or a route change can
 * come in while the driver works. A connect runs listeners, "connecting", driver, outcome in that
 * order; a disconnect writes the record first and stops the listeners after the driver.
 */
#include "services/broker_connection_services/broker_connection_service.hpp"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "lib/logging/structured_log.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "outbound_events/trade_position_emit_manager.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/adapter_login_slot.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/trading_account_services/settlement_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace asio = boost::asio;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::broker_connection_state::BrokerConnectionState;
using state::trading_account_state::AccountOwnerKey;
using state::trading_account_state::TradingAccountState;

namespace {

constexpr std::string_view kServiceLog =
    "ozmira_halvo::services::broker_connection_services::broker_connection_service";

// Setting the key to the bare code matters for failed connects too: `apply_connection_outcome`
// stores an error's key in `last_error` before it considers the code.
ozmira_shared::error::ApiError connection_not_found(const std::string& connection_id) {
    // The code stays the key, as for every error built from the catalogue.
    return ozmira_shared::error::api_error_from_code("KQ0003")
        .with_message(fmt::format("Broker connection '{}' not found", connection_id))
        .with_key("KQ0003");
}

// The one answer for work overtaken by a newer session or revision, so callers can tell it from a
// broker or driver failure.
ozmira_shared::error::ApiError stale_edit() {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.staleEdit");
}

// The connection's route when a route fence is registered; records are written directly without.
ConnectionFence connection_fence(const platform::shell::AppHandle& app,
                                 const std::string& connection_id) {
    // A missing fence state becomes a null pointer here, which `run_fenced_connection_update`
    // accepts. The connection id is set as the route key, so only this connection's route is
    // advanced; an empty key would advance every route.
    return {app.try_state<state::broker_state::MetadataRouteFenceState>().get(), connection_id};
}

// Folds only A to Z, independent of locale: 'Q' becomes 'Q' - 'A' + 'a' = 'q', so "CQG-1" equals
// "cqg-1". Bytes outside that range, such as those of a UTF-8 letter with an accent, have to match
// exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Needed before the loop, which indexes `b` by the length of `a`. Two empty strings compare
    // equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Asks anew on every call and keeps nothing, so an answer holds only for the moment. Code that
// writes on the strength of it calls it inside the fenced update, not before.
bool work_is_current(const platform::shell::AppHandle& app, const ConnectionWork& work) {
    return application_services::adapter_revision_matches(
        app, work.connection_id, work.session_identity, work.adapter_revision);
}

}  // namespace

bool connection_is_current(const ConnectionCurrencyCheck& check) {
    return work_is_current(check.app, check.work);
}

void run_fenced_connection_update(const ConnectionFence& fence,
                                  const std::function<void()>& update) {
    // Callers hand in lambdas that capture their locals by reference and read the result flag
    // straight after, so `update` has to have run by the time this returns.
    state::broker_state::advance_route_or_all(fence.fence, fence.route_key, update);
}

ozmira_shared::Result<void> mark_connection_connecting(
    const platform::shell::AppHandle& app, const ConnectionWork& work,
    BrokerConnectionRecord& record, state::broker_connection_state::BrokerConnectionState& records,
    const ConnectionFence& fence) {
    // Set inside the update and read after it: the lambda's early return leaves only the update,
    // so the flag carries the refusal out to the caller.
    bool current = false;
    run_fenced_connection_update(fence, [&] {
        // Checked before the working copy is touched. A refused call leaves `record` as the caller
        // passed it, not only the stored one.
        current = work_is_current(app, work);
        if (!current) return;
        record.status = BrokerConnectionStatus::connecting;
        record.enabled = true;
        // The error of an earlier failed attempt goes now, so a record that is connecting does not
        // still show it.
        record.last_error.reset();
        records.upsert(record);
    });
    if (!current) return ozmira_shared::Err(stale_edit());
    return ozmira_shared::Ok;
}

bool apply_connection_outcome(const platform::shell::AppHandle& app, const ConnectionWork& work,
                              BrokerConnectionRecord& record,
                              state::broker_connection_state::BrokerConnectionState& records,
                              state::trading_account_state::TradingAccountState& accounts,
                              const ozmira_shared::Result<ConnectionOutcome>& result,
                              const ConnectionFence& fence) {
    // Stays false when the update returns early, which `connect_broker_runtime` takes as the order
    // to disconnect the runtime again.
    bool applied = false;
    run_fenced_connection_update(fence, [&] {
        // The check and both writes, registry and record, share one fenced update, so no other
        // update through the same fence can fall between them and leave accounts without a
        // matching record.
        if (!work_is_current(app, work)) return;
        if (result) {
            record.status = BrokerConnectionStatus::connected;
            record.credentials_ready = true;
            record.enabled = true;
            // Empty when the login reported no round trip; the value of an earlier connect is
            // overwritten either way.
            record.rtt_ms = result->rtt_ms;
            record.discovered_accounts = result->account_ids;
            record.last_error.reset();
            // The owner key is built from the record's kind, id and broker user, so these must be
            // set before the call. An outcome with no accounts replaces the old list with an empty
            // one.
            accounts.trading_account_replace_all(
                AccountOwnerKey{AccountOwnerKey::Source::connection, record.adapter_kind,
                                record.connection_id, record.broker_username},
                result->account_ids);
        } else {
            record.status = BrokerConnectionStatus::failed;
            record.enabled = false;
            record.rtt_ms.reset();
            // Removes by connection id alone, so accounts registered under another broker user of
            // this connection are covered as well.
            accounts.trading_account_remove_connection(record.connection_id);
            const auto& error = result.error();
            // An error with code "IN0001" and key "IN0001.runtimeAdapterUnavailable" is stored as
            // the key; the same error without a key is stored as "IN0001".
            record.last_error = error.error_key.value_or(error.error_code);
        }
        records.upsert(record);
        applied = true;
    });
    return applied;
}

asio::awaitable<Result<BrokerConnectionRecord>> connect_broker_runtime(
    platform::shell::AppHandle app, BrokerRuntimeConnect connect) {
    auto records = app.state<BrokerConnectionState>();
    auto stored = records->get(connect.connection_id);
    // Leaves before any listener is touched, so an unknown id has no side effects.
    if (!stored) co_return Err(connection_not_found(connect.connection_id));
    auto record = std::move(*stored);
    lib::logging::log_fields(lib::logging::Level::Info, kServiceLog, "adapter connect requested",
                             {{"connection_id", record.connection_id},
                              {"adapter_kind", std::string(tessaro_kind_name(record.adapter_kind))},
                              {"display_name", record.display_name}});

    // The listeners subscribe before the driver starts the worker, so that nothing it reports
    // once it runs is missed (the day's orders and fills it reads as it logs in among them): they
    // take the events of the worker running while the connection is connecting, and once the
    // connect below names it, of that one alone.
    auto expected_worker = std::make_shared<domain::broker_connection_dm::ExpectedWorker>();
    // The listeners are named from `connect.record`, the caller's copy, while the stored record
    // read above is the one that is updated and connected.
    if (connect.record.adapter_kind != TessaroKind::tt) {
        // Listeners an earlier connect left hold its session key and revision: every event they
        // read would fail the route check, so they give way to this connect's.
        if (records->holds_listeners(connect.connection_id)) {
            // Awaited to the end before the new ones start: the old keys would still be in the
            // listener sets, and `ensure_order_listeners` and `ensure_trade_fill_listener` would
            // then report success without starting anything.
            auto retiring = stop_broker_listeners(app, connect.connection_id);
            co_await std::move(retiring);
        }
        auto ordering = ensure_order_listeners(app, connect.record, connect.session_key,
                                               connect.adapter_revision, expected_worker);
        auto orders = co_await std::move(ordering);
        // Returns before the record is marked, so a listener that cannot start leaves the stored
        // status as it was.
        if (!orders) co_return Err(std::move(orders).error());
        auto filling = ensure_trade_fill_listener(app, connect.record, connect.session_key,
                                                  connect.adapter_revision, expected_worker);
        auto fills = co_await std::move(filling);
        if (!fills) co_return Err(std::move(fills).error());
    }

    const ConnectionWork work{connect.session_key, connect.connection_id, connect.adapter_revision};
    const auto fence = connection_fence(app, connect.connection_id);
    // Last check before the login. Work that is already stale ends here and never reaches the
    // driver.
    auto marked = mark_connection_connecting(app, work, record, *records, fence);
    if (!marked) co_return Err(std::move(marked).error());

    auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
    // The credentials are moved out of `connect`, so nothing below may read them; the id, session
    // and revision remain usable.
    auto connecting = runtimes->connect(record, std::move(connect.credentials));
    auto connected = co_await std::move(connecting);
    // A placeholder only: both branches below overwrite it before it is read.
    Result<ConnectionOutcome> outcome = Err(ozmira_shared::error::ApiError{});
    if (connected) {
        (void)metadata_services::expect_running_worker(
            app, *expected_worker, tessaro_kind_name(record.adapter_kind), record.connection_id);
        outcome = ConnectionOutcome{connected->ws_rtt_ms, connected->trader_accs};
    } else {
        // Copied, not moved: the same error is returned to the caller further down, after the
        // outcome has been recorded.
        outcome = Err(connected.error());
    }
    auto accounts = app.state<TradingAccountState>();
    // True for a recorded failure as well as a recorded success, so the driver's result still
    // decides what is returned. On success `record` already holds the connected status and
    // accounts written by the call.
    if (apply_connection_outcome(app, work, record, *records, *accounts, outcome, fence)) {
        if (!connected) co_return Err(std::move(connected).error());
        co_return record;
    }

    // The session or the revision moved on while the driver connected: nothing of the outcome
    // counts, and the runtime it stored must not outlive the work that made it.
    auto disconnecting = runtimes->disconnect(connect.connection_id);
    // Reached whenever the outcome was refused, even if the driver itself had failed; the caller
    // then gets the disconnect's error or the stale answer, not the driver's connect error.
    auto disconnected = co_await std::move(disconnecting);
    if (!disconnected) co_return Err(std::move(disconnected).error());
    co_return Err(stale_edit());
}

asio::awaitable<Result<BrokerConnectionRecord>> disconnect_connection(
    platform::shell::AppHandle app, std::string connection_id) {
    auto records = app.state<BrokerConnectionState>();
    // The kind as the record showed it on entry: the record is gone or rewritten by the time the
    // positions are cleared.
    const auto entry = records->get(connection_id);
    // False when there is no record, so the position cleanup at the end is skipped for an unknown
    // id.
    const bool ctp = entry && entry->adapter_kind == TessaroKind::ctp;
    // Done before the runtime is disconnected, while the worker to be observed is still there.
    // With nobody signed in the observation is skipped and the disconnect goes on.
    if (auto owner = state::auth_state::operation_owner_profile(app); owner) {
        orders_services::journal_observe_connection_route(app, *owner, connection_id);
    }

    // Stands unless a record is found. The function keeps its answer here instead of returning
    // early, so that the listener and position cleanup below runs on every path.
    Result<BrokerConnectionRecord> result = Err(connection_not_found(connection_id));
    if (auto record = records->get(connection_id)) {
        record->status = BrokerConnectionStatus::disconnected;
        record->enabled = false;
        record->rtt_ms.reset();
        // Unlike a failed connect, which leaves the accounts listed in the record, a disconnect
        // empties them. `credentials_ready` is left alone, since the login stays configured.
        record->discovered_accounts.clear();
        record->last_error.reset();
        auto accounts = app.state<TradingAccountState>();
        // Recorded before the driver is awaited, so the connection already reads as disconnected
        // while its runtime is still going down.
        run_fenced_connection_update(connection_fence(app, connection_id), [&] {
            accounts->trading_account_remove_connection(connection_id);
            records->upsert(*record);
        });
        auto disconnecting =
            app.state<broker_services::TessaroRuntimeSupervisor>()->disconnect(connection_id);
        auto disconnected = co_await std::move(disconnecting);
        if (disconnected) {
            // The record can be moved out now because the store above worked from a copy of it.
            result = std::move(*record);
        } else {
            result = Err(std::move(disconnected).error());
        }
    }
    // Comes after the runtime's disconnect, so the listeners still run while the worker shuts
    // down.
    auto stopping = stop_broker_listeners(app, connection_id);
    co_await std::move(stopping);
    if (ctp) trading_account_services::with_route_for_positions(app, connection_id);
    co_return result;
}

boost::asio::awaitable<
    ozmira_shared::Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
get_broker_connection_products(platform::shell::AppHandle app, std::string connection_id) {
    using metadata_services::AdapterCapability;
    // One error for every refusal about the route, so a caller sees the same answer whether the
    // connection never served metadata or stopped doing so during the fetch.
    const auto unavailable = [] {
        return ozmira_shared::Err(
            metadata_services::runtime_adapter_unavailable_error(AdapterCapability::metadata));
    };
    const auto source = metadata_services::resolve_default_adapter_instance(app);
    // The source holds its kind as a name, hence the comparison with `tessaro_kind_name` and not
    // with the enum.
    if (!source || !same_ignoring_ascii_case(source->connection_id, connection_id) ||
        source->adapter_kind == domain::broker_connection_dm::tessaro_kind_name(
                                    domain::broker_connection_dm::TessaroKind::vkm))
        co_return unavailable();

    // Looked up with the caller's spelling. With a source "cqg-1", asking for "CQG-1" passes the
    // check above but finds no record here, unless one is stored under exactly that id.
    const auto record =
        app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id);
    if (!record)
        co_return ozmira_shared::Err(
            ozmira_shared::error::api_error_from_code("KQ0003").with_message(
                fmt::format("Broker connection '{}' not found", connection_id)));

    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    const state::broker_state::RouteIdentity route{
        connection_id,
        std::string(domain::broker_connection_dm::tessaro_kind_name(record->adapter_kind))};
    // The ticket fixes the route as it is before the fetch. It is compared again afterwards, so no
    // lock has to be held while the driver is awaited.
    const auto ticket =
        metadata_services::with_current_route_for_connection_products(*fence, route, app);
    if (!ticket) co_return unavailable();

    auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
    auto products = co_await runtimes->product_list(connection_id);
    if (!products) co_return ozmira_shared::Err(std::move(products).error());

    // Check and catalogue store are one call; fetching the list alone is not enough to publish it
    // or return it.
    if (!metadata_services::with_current_route_connection_products_checked(*fence, *ticket, app,
                                                                           *products))
        co_return unavailable();
    // Moved out only now, because the store above still reads the list.
    co_return std::move(*products);
}

boost::asio::awaitable<ozmira_shared::Result<bool>> preload_connection_products(
    platform::shell::AppHandle app, BrokerConnectionRecord record, std::vector<std::string> roots,
    std::shared_ptr<state::broker_state::BrokerMetadataState> target,
    metadata_services::MetadataRouteResolver resolve) {
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    const state::broker_state::RouteIdentity route{
        record.connection_id, std::string(tessaro_kind_name(record.adapter_kind))};
    // `resolve` decides which route is current, and the same resolver is used for the claim and
    // the store, so all three steps judge by one rule.
    auto ticket = fence->with_current_route(route, resolve);
    if (!ticket) co_return false;
    // Passes a copy of the ticket, since the original is needed for the store after the driver
    // call.
    const bool claimed = fence->with_current_route_checked(
        state::broker_state::RouteTicket(*ticket), std::nullopt, resolve, [&] {
            // Reset only for a foreign owner: products of another connection must not mix with
            // this one's, while a reload for the same route keeps what `target` holds until the
            // new list replaces it.
            if (!target->broker_metadata_owner_matches(route)) target->broker_metadata_reset();
            target->broker_metadata_set_owner(route);
            target->broker_metadata_set_loading_complete(false);
        });
    if (!claimed) co_return false;

    auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
    auto listing = runtimes->query_product_list(record.connection_id, std::move(roots));
    auto products = co_await std::move(listing);
    // `target` stays claimed by this route and marked as still loading; a caller that reuses it
    // after an error has to expect that.
    if (!products) co_return Err(std::move(products).error());

    // The ticket is used up here. The lambda reads `products` by reference, which stays valid
    // because the call answers before the coroutine goes on.
    const bool stored =
        fence->with_current_route_checked(std::move(*ticket), std::nullopt, resolve, [&] {
            target->broker_metadata_replace_catalogue(record.adapter_kind, *products, std::nullopt);
            target->broker_metadata_set_owner(route);
        });
    if (!stored) {
        lib::logging::log_fields(
            lib::logging::Level::Info, kServiceLog,
            "Discarding adapter product preload because the metadata route changed while loading",
            {{"connection_id", record.connection_id}});
        // A changed route is an ordinary outcome, so it is answered with false and not with an
        // error.
        co_return false;
    }
    co_return true;
}

}  // namespace ozmira_halvo::services::broker_connection_services
