#include "services/config_services/adapter_lifecycle_service.hpp"

#include <functional>
#include <utility>
#include <variant>

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_supervisor.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "dtos/broker_connection_dtos/adapter_connection_dto.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::config_dm::adapter_management_error;
using dtos::broker_connection_dtos::AdapterConnectionReply;
using dtos::broker_connection_dtos::AdapterConnectionRequest;
using ozmira_shared::Err;
using RecordResult = ozmira_shared::Result<BrokerConnectionRecord>;

namespace {

constexpr std::string_view kAdapterRetirementLog =
    "ozmira_halvo::services::config_services::adapter_lifecycle_service";

// What the coordinator answered a connect or disconnect with: the connection's record, its
// refusal, or (any other kind) an unknown outcome.
RecordResult lifecycle_outcome(AdapterConnectionReply reply) {
    if (!reply) return Err(std::move(reply).error());
    if (auto* record = std::get_if<BrokerConnectionRecord>(&*reply)) return std::move(*record);
    return Err(adapter_management_error("outcomeUnknown"));
}

}  // namespace

boost::asio::awaitable<RecordResult> run_connection_lifecycle_operation(
    platform::shell::AppHandle app, std::string connection_id,
    std::optional<std::string> request_id, bool connect) {
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key) co_return Err(std::move(key).error());
    if (!adapter_session_current(app, *key))
        co_return Err(adapter_management_error("unauthenticated"));
    if (connect) {
        state::config_state::AdapterManagementRequest snapshot_request =
            state::config_state::AdapterSnapshotRequest{};
        auto snapshot =
            co_await submit_adapter_management_request(app, std::move(snapshot_request));
        if (!snapshot) co_return Err(std::move(snapshot).error());
    }

    const auto connections = app.state<state::broker_connection_state::AdapterConnectionState>();
    const auto captured = connections->current_adapter_revision(connection_id);
    std::optional<ozmira_shared::async::SemaphorePermit> login_place;
    if (connect) {
        std::function<bool()> still_current = [&] {
            return adapter_session_current(app, *key) &&
                   connections->current_adapter_revision(connection_id) == captured;
        };
        auto place = co_await app.state<state::broker_connection_state::AdapterLoginState>()
                         ->take_login_place(std::move(still_current));
        if (!place) co_return Err(std::move(place).error());
        login_place.emplace(std::move(*place));
    }

    auto slot = co_await connections->queue().admit_request_with_timeout(
        infra::runtime::kAdapterConnectionsQueue.deadline);
    if (!slot) co_return Err(adapter_lifecycle_error(slot.error()));
    // A refusal from here to the hand-over drops the slot and the login place, giving both back.
    auto revision = advance_route_for_startup(app, connection_id, *key, connect, captured);
    if (!revision) co_return Err(std::move(revision).error());

    AdapterConnectionRequest request =
        connect
            ? AdapterConnectionRequest(dtos::broker_connection_dtos::ConnectRequest{
                  connection_id, request_id.value_or(""), *key, *revision, std::move(*login_place)})
            : AdapterConnectionRequest(
                  dtos::broker_connection_dtos::DisconnectRequest{connection_id, *key});
    std::optional<domain::broker_connection_dm::TessaroKind> stored_kind;
    if (auto record =
            app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id))
        stored_kind = record->adapter_kind;
    const auto deadline =
        dtos::broker_connection_dtos::adapter_connection_deadlines(request, stored_kind).reply;
    auto reply_rx = std::move(*slot).send(std::move(request));
    std::vector<std::string> ids{connection_id};
    OwnedOperation operation{"connection", std::move(ids), deadline};
    auto reply = co_await await_owned_reply<AdapterConnectionReply>(app, std::move(operation),
                                                                    std::move(reply_rx));
    if (!reply) co_return Err(std::move(reply).error());
    co_return lifecycle_outcome(std::move(*reply));
}

boost::asio::awaitable<ozmira_shared::Result<void>> load_adapter_worker(
    platform::shell::AppHandle app, std::string adapter_kind, std::string connection_id,
    infra::adapters::ReadinessTiming timing) {
    // Readiness is the supervisor's probe: there is no worker to ask without one.
    (void)app.state<infra::adapters::BrokerWorkerSupervisor>();
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", adapter_kind, connection_id);
    if (!scope) co_return Err(std::move(scope).error());
    auto subject = ozmira_shared::nats::sys_ready_req_subject(*scope);
    if (!subject) co_return Err(std::move(subject).error());
    // Named: g++ 12 mishandles a braced temporary in a co_await expression.
    const infra::adapters::ReadinessCodes codes{"AM0001", "AM0001", "AM0001",
                                                "Adapter worker did not become ready"};
    auto probe = infra::adapters::await_tessaro_ready(app, std::move(*subject), codes, timing);
    auto ready = co_await std::move(probe);
    if (!ready) co_return Err(adapter_management_error("runtimeUnavailable"));
    co_return ozmira_shared::Ok;
}

boost::asio::awaitable<ozmira_shared::Result<void>> retire_adapter(
    platform::shell::AppHandle app, std::string adapter_type, std::string connection_id,
    outbound_events::AdapterListenerMap& listeners) {
    using dtos::broker_connection_dtos::AdapterRuntimePhase;
    const auto steps = app.try_state<AdapterRetirementSteps>();
    std::optional<std::string> user;
    if (auto signed_in =
            state::auth_state::current_session_user(*app.state<state::auth_state::SessionState>()))
        user = std::move(*signed_in);
    const auto kind = domain::broker_connection_dm::adapter_type_kind(adapter_type);
    // The caches name their owners by kind; a type that names no kind owns none of them.
    const std::string kind_name(kind ? domain::broker_connection_dm::tessaro_kind_name(*kind)
                                     : std::string_view(adapter_type));

    // From here no metadata or market-data work can find the connection usable.
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route_with(
        connection_id, [&] {
            runtime->set_key_flag(connection_id, true);
            if (steps && steps->retire_market_data_provider)
                steps->retire_market_data_provider(app, adapter_type, connection_id, user);
            state::broker_state::broker_metadata_replace_products(
                *app.state<state::broker_state::BrokerMetadataState>(), kind_name, connection_id);
            app.state<state::broker_state::ContractMetadataState>()
                ->contract_metadata_remove_adapter(kind_name, connection_id);
        });

    if (steps && steps->reconcile_market_data) {
        if (auto asked = steps->reconcile_market_data(app); !asked) {
            lib::logging::log_fields(
                lib::logging::Level::Warn, kAdapterRetirementLog,
                "Market-data reconciliation unavailable during adapter retirement",
                {{"adapter", adapter_type},
                 {"connection_id", connection_id},
                 {"code", asked.error().error_code}});
        }
    }
    if (steps && steps->publish_market_data_providers) steps->publish_market_data_providers(app);

    std::optional<ozmira_shared::error::ApiError> first_error;
    if (app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id)) {
        ozmira_shared::Result<void> closed = ozmira_shared::Ok;
        if (kind == domain::broker_connection_dm::TessaroKind::vkm) {
            if (steps && steps->disconnect_vkm_session) {
                auto closing = steps->disconnect_vkm_session(app, connection_id, listeners);
                closed = co_await std::move(closing);
            }
        } else if (steps && steps->disconnect_broker_runtime) {
            auto closing = steps->disconnect_broker_runtime(app, connection_id);
            closed = co_await std::move(closing);
        }
        if (!closed) first_error = std::move(closed).error();
    }

    auto workers = app.state<infra::adapters::AdapterWorkflowSteps>();
    auto stopping = workers->disconnect_worker_with_ack(app, kind_name, connection_id);
    auto stopped = co_await std::move(stopping);
    if (!stopped && !first_error) first_error = std::move(stopped).error();

    runtime->put_value(connection_id,
                       first_error ? AdapterRuntimePhase::failed : AdapterRuntimePhase::unloaded);
    if (steps && steps->reconcile_market_data) (void)steps->reconcile_market_data(app);
    if (first_error) co_return Err(std::move(*first_error));
    co_return ozmira_shared::Ok;
}

}  // namespace ozmira_halvo::services::config_services
