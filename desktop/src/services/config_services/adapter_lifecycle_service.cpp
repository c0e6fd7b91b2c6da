#include "services/config_services/adapter_lifecycle_service.hpp"

#include <functional>
#include <utility>
#include <variant>

#include "adapters/worker_supervisor.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "dtos/broker_connection_dtos/adapter_connection_dto.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::config_dm::adapter_management_error;
using dtos::broker_connection_dtos::AdapterConnectionReply;
using dtos::broker_connection_dtos::AdapterConnectionRequest;
using ozmira_shared::Err;
using RecordResult = ozmira_shared::Result<BrokerConnectionRecord>;

namespace {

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

}  // namespace ozmira_halvo::services::config_services
