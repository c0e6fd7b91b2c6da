/*
 * Carries a settlement read or decision to the worker of a connection and applies the answer to
 * the local state. The request first pins a route (session key, worker entry with its generation,
 * adapter revision) and then compares it with the present state after each wait, because a
 * sign-out or reconnect may have happened meanwhile. An answer passes two steps in fixed order:
 * its positions are merged, then its session id and revision are admitted under the route fence.
 * The remaining functions give other code fenced access to the same settlement state, including
 * the clearing of a connection.
 */
#include "services/trading_account_services/settlement_service.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "adapters/worker_supervisor.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/trade_position_emit_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/settlement_request.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_halvo::services::trading_account_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::TessaroKind;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

namespace {

ApiError settlement_error(std::string_view key) {
    return api_error_from_code("AS0001").with_key(key);
}
// The common answer whenever the pinned route no longer matches, so a caller need not tell a
// changed session from a replaced worker.
ApiError stale_settlement() {
    return settlement_error("AS0001.staleSession");
}

// The same triple goes out in the request and into the currency check, so the generation the
// worker is addressed by is also the one compared locally.
np::AuthDisconnectRequest settlement_target_of(const SettlementRoute& route) {
    return {route.adapter_type, route.connection_id, route.worker_generation};
}

// The currency every step after the route was built repeats: the session, the adapter revision,
// the worker entry and a connected, enabled CTP record.
bool settlement_route_is_current(const platform::shell::AppHandle& app,
                                 const SettlementRoute& route) {
    return infra::adapters::worker_for_connection(app, route.connection_id, route.session_key,
                                                  route.adapter_revision,
                                                  settlement_target_of(route));
}

// Subject, body, request and reply, all inside the caller's deadline; the request's own wait is
// what is left of it, so the messaging client's longer default never decides.
asio::awaitable<Result<SettlementSession>> send_settlement_request(
    ozmira_shared::nats::nats_client::NatsClient client, np::SettlementRequest request,
    std::chrono::milliseconds wait) {
    // The subject is built from the target inside the request, so subject and body cannot name
    // different connections.
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", request.target.adapter_type,
                                                           request.target.connection_id);
    if (!scope) co_return Err(std::move(scope).error());
    auto subject = ozmira_shared::nats::account_session_req_subject(*scope);
    if (!subject) co_return Err(std::move(subject).error());
    co_return co_await ozmira_shared::nats::request::request_json<SettlementSession>(
        std::move(client), std::move(*subject), request, "AS0001", "AS0001", wait);
}

void log_settlement_deadline(const SettlementRoute& route) {
    log_fields(Level::Warn, kSettlementServiceLog,
               "Settlement request deadline expired; authoritative reconciliation required",
               {{"stage", "settlement_request"},
                {"adapter_type", route.adapter_type},
                {"connection_id", route.connection_id},
                {"worker_generation", std::to_string(route.worker_generation)}});
}

void log_settlement_failure(const SettlementRoute& route, const ApiError& error) {
    constexpr std::string_view kMessage = "Settlement transport or acknowledgement failed";
    const std::string generation = std::to_string(route.worker_generation);
    // An error without a key gets a line without that field, instead of one with an empty value.
    if (!error.error_key) {
        log_fields(Level::Warn, kSettlementServiceLog, kMessage,
                   {{"stage", "settlement_request"},
                    {"connection_id", route.connection_id},
                    {"worker_generation", generation}});
        return;
    }
    log_fields(Level::Warn, kSettlementServiceLog, kMessage,
               {{"stage", "settlement_request"},
                {"connection_id", route.connection_id},
                {"worker_generation", generation},
                {"error_key", *error.error_key}});
}

}  // namespace

std::optional<state::broker_state::RouteIdentity> adapter_route_key(
    std::string_view adapter_type, std::string_view connection_id) {
    // The type name goes through the known kinds and back, so the key carries the kind's own
    // spelling. A name that matches no kind gives no key. The connection id comes first in the
    // identity, though it is the second argument.
    const auto kind = domain::broker_connection_dm::tessaro_kind_from_name(adapter_type);
    if (!kind) return std::nullopt;
    return state::broker_state::RouteIdentity{
        std::string(connection_id),
        std::string(domain::broker_connection_dm::tessaro_kind_name(*kind))};
}

Result<void> route_account_positions(const platform::shell::AppHandle& app,
                                     const SettlementRoute& route, std::string_view session_id,
                                     std::uint32_t revision,
                                     std::vector<np::TraderAccountPositionsPacket> packets) {
    // The result has two layers: no outer value means the route was not accepted and becomes the
    // stale error, while an inner error is passed on unchanged.
    auto applied = metadata_services::route_settlement_request(app, route, session_id, revision,
                                                               std::move(packets));
    if (!applied) return Err(stale_settlement());
    return std::move(*applied);
}

bool route_settlement_observation(const platform::shell::AppHandle& app,
                                  const SettlementRoute& route, std::optional<std::uint64_t> token,
                                  std::optional<std::string_view> error_key) {
    return metadata_services::route_settlement_observation(app, route, token, error_key);
}

bool with_route_for_settlement(const platform::shell::AppHandle& app, const SettlementRoute& route,
                               std::string_view session_id, std::uint32_t revision) {
    auto settlement = app.try_state<state::trading_account_state::SettlementState>();
    if (!settlement) return false;
    // The currency check and the admission share one hold of the fence, so no change made under
    // that fence can slip between them. For a stale route the admission is not even tried.
    return app.state<state::broker_state::MetadataRouteFenceState>()->with_route_fence([&] {
        return settlement_route_is_current(app, route) &&
               settlement->settlement_snapshot_order_d(route, session_id, revision);
    });
}

std::optional<std::uint64_t> with_route_for_settlement_watch(const platform::shell::AppHandle& app,
                                                             const SettlementRoute& route) {
    auto settlement = app.try_state<state::trading_account_state::SettlementState>();
    // Without a settlement state the answer is empty too, so an empty result does not tell the
    // caller which of the two cases it met.
    if (!settlement) return std::nullopt;
    return app.state<state::broker_state::MetadataRouteFenceState>()->with_route_fence(
        [&] { return settlement->settlement_snapshot_order_e(route); });
}

void with_route_for_positions(const platform::shell::AppHandle& app,
                              const std::string& connection_id) {
    // Filled inside the fence and pushed after it, so the fence is never held while the windows
    // are served. It stays empty when no position state is registered, and then nothing is pushed.
    std::optional<dtos::events_dtos::TraderPositionBatch> batch;
    const auto clear = [&] {
        if (auto settlement = app.try_state<state::trading_account_state::SettlementState>())
            settlement->settlement_snapshot_order_a(connection_id);
        if (auto positions = app.try_state<state::trades_state::TraderPositionState>())
            batch =
                state::trades_state::trader_positions_remove_for_owner(*positions, connection_id);
    };
    // Both clearings run in one hold, so code that takes the same fence finds either both done or
    // neither. Where no fence is registered the clearing still has to happen, only without that
    // guarantee.
    if (auto fence = app.try_state<state::broker_state::MetadataRouteFenceState>()) {
        fence->with_route_fence(clear);
    } else {
        clear();
    }
    if (batch) outbound_events::emit_trade_positions(app, std::move(*batch));
}

// The early exits run from general to specific: session, adapter revision, connection record,
// adapter kind, worker. Nothing is sent until all of them hold, and a failure before sending says
// nothing about an unknown outcome.
asio::awaitable<Result<SettlementSession>> request_settlement_session(
    platform::shell::AppHandle app, std::string connection_id,
    std::optional<SettlementDecision> decision) {
    // On success this holds the session key itself, which moves into the route below; only the
    // failure is an error to pass on.
    auto session_key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!session_key) co_return Err(std::move(session_key).error());
    // Read before the record and the worker: if the adapter is changed between these reads, the
    // route carries the older revision and the checks below refuse it.
    const auto revision = app.state<state::broker_connection_state::AdapterConnectionState>()
                              ->current_adapter_revision(connection_id);
    if (!revision) co_return Err(stale_settlement());
    const auto record =
        app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id);
    if (!record) co_return Err(stale_settlement());
    if (record->adapter_kind != TessaroKind::ctp)
        co_return Err(settlement_error("AS0001.unavailable"));
    const auto worker =
        app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker("ctp", connection_id);
    if (!worker) co_return Err(stale_settlement());

    const SettlementRoute route{std::move(*session_key), worker->adapter_type,
                                worker->connection_id, worker->worker_generation, *revision};
    // Kept as a flag because the decision itself moves into the request, while the choice of
    // deadline and the error for a late answer still depend on it.
    const bool deciding = decision.has_value();
    np::SettlementRequest request{settlement_target_of(route), std::move(decision)};
    auto settlement = app.try_state<state::trading_account_state::SettlementState>();
    // The worker serves one settlement request at a time: a read sent while it carries out a
    // decision would spend its deadline waiting behind it. It goes once the decision has its
    // answer, and its deadline counts from then.
    std::optional<state::trading_account_state::SettlementDecisions::Held> held;
    // The hold lives in the coroutine's frame, so every return below gives it up, the failing ones
    // included, and waiting reads are not let go before the decision's answer has been applied or
    // refused.
    if (settlement && deciding) held.emplace(settlement->hold_decision(route));
    if (settlement && !deciding) co_await settlement->wait_for_decisions(route);
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const auto deadline =
        clock.now() +
        (deciding ? std::chrono::duration_cast<async::Clock::duration>(kSettlementDecisionDeadline)
                  : std::chrono::duration_cast<async::Clock::duration>(kSettlementReadDeadline));

    // Waiting for decisions may have taken long, so the route is checked before the client is
    // asked for, and once more after that second wait.
    if (!settlement_route_is_current(app, route)) co_return Err(stale_settlement());
    auto manager = app.try_state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    if (!manager) co_return Err(settlement_error("AS0001.unavailable"));
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    if (!settlement_route_is_current(app, route)) co_return Err(stale_settlement());

    // Rounded up: the request's own wait must not end before the deadline it stands for.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
    auto sending = send_settlement_request(std::move(*client), std::move(request),
                                           std::max(wait, std::chrono::milliseconds(1)));
    auto bounded = co_await async::timeout_at(clock, deadline, std::move(sending));
    // The request's own wait ends at the deadline too: whichever noticed it first, the deadline
    // passed, and with it any knowledge of what the worker made of the request.
    if (!bounded || (!*bounded && clock.now() >= deadline)) {
        log_settlement_deadline(route);
        auto late = settlement_error("AS0001.reconciliationRequired");
        // Only a decision changes something at the worker, so only there must the caller learn
        // that it may or may not have been carried out. A late read carries the key alone.
        if (deciding) late.with_field("operation_outcome", "unknown");
        co_return Err(std::move(late));
    }
    // Reached only with time left on the deadline, so this is a failure reported by the request
    // itself and its own error goes to the caller.
    if (!*bounded) {
        log_settlement_failure(route, bounded->error());
        co_return Err(std::move(*bounded).error());
    }
    SettlementSession answer = std::move(**bounded);

    // The reply may belong to a session or worker that was replaced while it travelled; nothing of
    // it is applied before this check.
    if (!settlement_route_is_current(app, route)) co_return Err(stale_settlement());
    if (!adapter_route_key(route.adapter_type, route.connection_id))
        co_return Err(stale_settlement());
    // The positions are passed as a copy, because the answer is still returned to the caller with
    // them. An error here ends the call before the session id and revision are admitted.
    auto applied =
        route_account_positions(app, route, answer.session_id, answer.revision, answer.positions);
    if (!applied) co_return Err(std::move(applied).error());
    // Positions merged above stay when this fails: only a newer admission or a route change can
    // fail it, and each replaces or retires them itself.
    if (!with_route_for_settlement(app, route, answer.session_id, answer.revision))
        co_return Err(stale_settlement());
    co_return answer;
}

}  // namespace ozmira_halvo::services::trading_account_services
