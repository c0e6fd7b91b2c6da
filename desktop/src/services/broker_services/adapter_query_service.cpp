#include "services/broker_services/adapter_query_service.hpp"

#include <functional>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::broker_services {

namespace asio = boost::asio;
namespace payload = ozmira_shared::nats::nats_payload;
using lib::logging::Level;
using lib::logging::log_fields;
using metadata_services::AdapterCapability;
using metadata_services::AdapterRoute;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;

namespace {

constexpr std::string_view kAdapterQueryServiceLog =
    "ozmira_halvo::services::broker_services::adapter_query_service";

using SubjectOf = Result<std::string> (*)(const ozmira_shared::nats::BrokerSubjectScope&);

template <class T>
struct StrategyOutcome {
    Result<T> result;
    bool sent = false;        // the request's body was written and sent (or could not be written)
    bool route_lost = false;  // the route was no longer current after the request
    bool dispatched = false;  // the body went to the worker
};

// One strategy contract request: the route, the client, the route check, the body and subject,
// the caller's checks just before the body is written, the request, the reply, the route check
// again. `body_of` builds the body (compact JSON text, or the writer's message) from the route.
template <class T>
asio::awaitable<StrategyOutcome<T>> strategy_request(
    platform::shell::AppHandle app, SubjectOf subject_of,
    std::function<Result<std::string, std::string>(const AdapterRoute&)> body_of,
    std::function<Result<void>()> before_send, std::string serialize_code, std::string outcome_code,
    std::function<void(const std::string&)> on_subject) {
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    auto route = metadata_services::with_route_fence_adapter_query(
        *fence, app, AdapterCapability::strategy_contracts);
    if (!route) co_return StrategyOutcome<T>{Err(std::move(route).error())};
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client) co_return StrategyOutcome<T>{Err(std::move(client).error())};
    if (auto current = require_current_adapter_route(app, *route); !current)
        co_return StrategyOutcome<T>{Err(std::move(current).error())};

    auto body = body_of(*route);
    auto subject = subject_of(route->scope);
    if (!subject) co_return StrategyOutcome<T>{Err(std::move(subject).error())};
    if (on_subject) on_subject(*subject);
    if (before_send) {
        if (auto allowed = before_send(); !allowed)
            co_return StrategyOutcome<T>{Err(std::move(allowed).error())};
    }

    Result<T> result = Err(ozmira_shared::error::api_error_from_code(outcome_code));
    const bool dispatched = static_cast<bool>(body);
    if (!body) {
        result =
            Err(ozmira_shared::nats::request::encode_failure_error(serialize_code, body.error()));
    } else {
        auto request = ozmira_shared::nats::request::request_ack<T>(
            std::move(*client), std::move(*subject), std::move(*body), outcome_code, outcome_code);
        result = co_await std::move(request);
    }
    // Whatever came back belongs to a route that must still be the current one.
    if (auto current = require_current_adapter_route(app, *route); !current)
        co_return StrategyOutcome<T>{Err(std::move(current).error()), true, true, dispatched};
    co_return StrategyOutcome<T>{std::move(result), true, false, dispatched};
}

// A change sent on a route that was gone when the reply came may still have been made by the
// worker: its outcome is unknown ("ST0007"), not refused, so that nobody retries it blindly.
template <class T>
Result<T> change_outcome(StrategyOutcome<T> outcome) {
    if (outcome.route_lost && outcome.dispatched)
        return Err(ozmira_shared::error::api_error_from_code("ST0007").with_field(
            "detail", "the adapter route changed while the change was in flight"));
    return std::move(outcome.result);
}

template <class Record>
Result<std::string, std::string> write_body(const Record& record) {
    auto text = ozmira_shared::codec::write_text(record);
    if (!text) return Err(text.error().text());
    return std::move(*text);
}

std::function<Result<void>()> guard_check(
    platform::shell::AppHandle app, const StrategyContractState::StrategyMutationGuard& guard) {
    return [app, &guard]() {
        return state::broker_state::check_strategy_mutation_guard(
            *app.state<StrategyContractState>(), guard);
    };
}

}  // namespace

asio::awaitable<Result<StrategyContractList>> request_adapter_strategy_contracts(
    platform::shell::AppHandle app) {
    auto body_of = [](const AdapterRoute& route) {
        return write_body(payload::StrategyContractListRequest{route.token});
    };
    auto log_subject = [](const std::string& subject) {
        log_fields(Level::Info, kAdapterQueryServiceLog,
                   "requesting adapter strategy contract list via tessaro", {{"subject", subject}});
    };
    auto request = strategy_request<StrategyContractList>(
        app, &ozmira_shared::nats::strategy_contract_list_req_subject, body_of, nullptr, "ST0001",
        "ST0001", log_subject);
    auto outcome = co_await std::move(request);
    // Only the request's own outcome is logged, and only for a route that is still current.
    if (!outcome.sent || outcome.route_lost) co_return std::move(outcome.result);
    if (outcome.result) {
        log_fields(Level::Info, kAdapterQueryServiceLog,
                   "received adapter strategy contract list from tessaro",
                   {{"strategy_contract_count", std::to_string(outcome.result->contracts.size())},
                    {"st_group", outcome.result->st_group.value_or("<none>")}});
    } else {
        log_fields(Level::Error, kAdapterQueryServiceLog,
                   "failed to receive adapter strategy contract list from tessaro",
                   {{"error", ozmira_shared::error::to_display_string(outcome.result.error())}});
    }
    co_return std::move(outcome.result);
}

asio::awaitable<Result<StrategyContract>> request_strategy_contract_create(
    platform::shell::AppHandle app, StrategyContract contract,
    const StrategyContractState::StrategyMutationGuard& guard) {
    auto body_of = [contract = std::move(contract)](const AdapterRoute& route) {
        return write_body(payload::StrategyContractCreateRequest{route.token, contract});
    };
    auto request = strategy_request<StrategyContract>(
        app, &ozmira_shared::nats::strategy_contract_create_req_subject, body_of,
        guard_check(app, guard), "ST0002", "ST0007", nullptr);
    auto outcome = co_await std::move(request);
    co_return change_outcome(std::move(outcome));
}

asio::awaitable<Result<StrategyContract>> request_strategy_contract_update(
    platform::shell::AppHandle app, std::string original_contract_name,
    std::string original_contract_date, StrategyContract modified,
    const StrategyContractState::StrategyMutationGuard& guard) {
    auto body_of = [name = std::move(original_contract_name),
                    date = std::move(original_contract_date),
                    modified = std::move(modified)](const AdapterRoute& route) {
        return write_body(
            payload::StrategyContractUpdateRequest{route.token, name, date, modified});
    };
    auto request = strategy_request<StrategyContract>(
        app, &ozmira_shared::nats::strategy_contract_update_req_subject, body_of,
        guard_check(app, guard), "ST0003", "ST0007", nullptr);
    auto outcome = co_await std::move(request);
    co_return change_outcome(std::move(outcome));
}

asio::awaitable<Result<std::vector<std::string>>> request_strategy_contract_delete(
    platform::shell::AppHandle app, std::vector<std::string> contracts,
    std::pair<std::string, std::string> captured_identity,
    const StrategyContractState::StrategyMutationGuard& guard) {
    auto body_of = [contracts = std::move(contracts)](const AdapterRoute& route) {
        return write_body(payload::StrategyContractDeleteRequest{route.token, contracts});
    };
    auto checks = [app, captured = std::move(captured_identity),
                   guard_ok = guard_check(app, guard)]() -> Result<void> {
        auto current =
            state::auth_state::require_login(*app.state<state::auth_state::SessionState>());
        if (!current) return Err(std::move(current).error());
        if (*current != captured) return Err(ozmira_shared::error::api_error_from_code("ST0006"));
        return guard_ok();
    };
    auto request = strategy_request<std::vector<std::string>>(
        app, &ozmira_shared::nats::strategy_contract_delete_req_subject, body_of, checks, "ST0004",
        "ST0007", nullptr);
    auto outcome = co_await std::move(request);
    co_return change_outcome(std::move(outcome));
}

}  // namespace ozmira_halvo::services::broker_services
