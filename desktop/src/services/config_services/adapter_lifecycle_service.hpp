// Starting and stopping the work of one adapter instance while the user is signed in: the connect
// and disconnect of a broker connection through "adapter_connections", the load and unload of an
// instance's worker (its request side, which queues it, and its apply side, which the connection
// coordinator runs in the connection's place), the readiness of a freshly started worker, and the
// retirement that takes a connection out of service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/worker_readiness.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "outbound_events/broker_session_listener_set.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::config_services {

// The connect (`connect`) or disconnect of `connection_id`, for the commands
// "connect_broker_connection" and "disconnect_broker_connection"; the connection's record after
// it. In order, each refusal ending it: a session ("US0002"), still current
// ("AM0001.unauthenticated"); a connect takes a snapshot first (making the user's data current)
// and a login place while its session and the connection's adapter revision stay as they were
// ("AM0001.staleEdit", "AM0001.busy"); a place in "adapter_connections" within 120 s
// ("AM0001.busy"); the route fence's step (a new adapter revision; "AM0001.unauthenticated",
// "AM0001.staleEdit"); then the owned wait "connection" for the coordinator's answer, 280 s for a
// connection whose record is a CTP one, 120 s otherwise ("AM0001.outcomeUnknown" past it, for a
// lost answer or one of another kind; the work goes on). The login place travels with the connect
// request and goes back when the coordinator is done with it, or at once when the request never
// reaches the queue.
boost::asio::awaitable<ozmira_shared::Result<domain::broker_connection_dm::BrokerConnectionRecord>>
run_connection_lifecycle_operation(platform::shell::AppHandle app, std::string connection_id,
                                   std::optional<std::string> request_id, bool connect);

// The connect of the sign-in's start-up, after its load: as the connect command's, but made under
// `session_identity` and only while the connection's adapter revision is still the load's
// `adapter_revision` ("AM0001.staleEdit" after the snapshot when it is not, or unknown).
boost::asio::awaitable<ozmira_shared::Result<domain::broker_connection_dm::BrokerConnectionRecord>>
connect_at_adapter_revision(platform::shell::AppHandle app, std::string session_identity,
                            std::string connection_id, std::uint64_t adapter_revision);

// Waits until the worker of (`adapter_kind`, `connection_id`) answers the readiness probe on its
// "sys.ready.req" (the worker supervisor's probe, `timing` its attempts); a subject the connection
// cannot form is that error, a worker that never answers "AM0001.runtimeUnavailable".
boost::asio::awaitable<ozmira_shared::Result<void>> load_adapter_worker(
    platform::shell::AppHandle app, std::string adapter_kind, std::string connection_id,
    infra::adapters::ReadinessTiming timing = {});

// What a retirement runs of the services above this area: the broker side's tear-downs and the
// market-data services. Set by the program's start-up (managed state); a member left empty is
// skipped (the market-data providers' two until their owner fills them).
struct AdapterRetirementSteps {
    // The VKM session's tear-down as a user's disconnect, with the caller's listener entries.
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle app, std::string connection_id,
        outbound_events::AdapterListenerMap& listeners)>
        disconnect_vkm_session;
    // The driver connection's tear-down (CQG, CTP, and any kind without a session).
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle app, std::string connection_id)>
        disconnect_broker_runtime;
    // Asks the price and then the depth coordinator to reconcile; the first refusal.
    std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle& app)>
        reconcile_market_data;
    // Under the route fence: drops the provider choices that point at the connection.
    std::function<void(const platform::shell::AppHandle& app, const std::string& adapter_type,
                       const std::string& connection_id, const std::optional<std::string>& user)>
        retire_market_data_provider;
    // Tells the windows the market-data providers again.
    std::function<void(const platform::shell::AppHandle& app)> publish_market_data_providers;
};

// Takes the connection out of service, every step run even after one failed, in this order:
// under the route fence, the connection's route advanced, the connection marked invalidated, its
// provider choices, live catalogue and contract routes dropped; the market-data coordinators asked
// to reconcile (a refusal logged as a WARN, not an error); the providers published; when a record
// is stored, the broker side closed: the VKM session's tear-down for `adapter_type` vkm (any
// letter case), the driver's for anything else; the worker always stopped with its shared
// disconnect; the phase "unloaded", or "failed" after any error; the coordinators asked again
// (silently). The first error of the tear-downs and the worker stop, in that order.
boost::asio::awaitable<ozmira_shared::Result<void>> retire_adapter(
    platform::shell::AppHandle app, std::string adapter_type, std::string connection_id,
    outbound_events::AdapterListenerMap& listeners);

// The adapter kind an instance's `adapter_type` names, its ASCII letters lower-cased first ("CQG"
// is cqg); "AM0001.invalidConfiguration" for a text that names no kind.
ozmira_shared::Result<domain::broker_connection_dm::TessaroKind> adapter_kind_of_instance(
    std::string_view adapter_type);

// A load or unload checked against the user's saved record: the record's revision must be
// `expected_revision` and an instance must have exactly the request's connection id and adapter
// type ("AM0001.staleEdit"); an unload then passes; a load only for the types "vkm", "cqg" and
// "ctp" (exactly), a CTP one only while `ctp_loadable` ("AM0001.runtimeUnavailable"). The saved
// instance.
ozmira_shared::Result<domain::config_dm::AdapterInstanceConfig> check_adapter_edit_revision(
    const domain::config_dm::AdapterManagementFile& record,
    const dtos::broker_connection_dtos::AdapterLifecycleRequest& request, bool ctp_loadable);

// The same check on the blocking pool, against `user`'s saved file (read with the configuration
// in use, loaded when none is) and the CTP bundle's verification: the file's or configuration's
// error as it is; "AM0001.outcomeUnknown" for a task that ended without a result. The unit form
// serves the request side, the instance form the apply side.
boost::asio::awaitable<ozmira_shared::Result<void>> check_adapter_edit_revision_blocking(
    platform::shell::AppHandle app, dtos::broker_connection_dtos::AdapterLifecycleRequest request,
    std::string user);
boost::asio::awaitable<ozmira_shared::Result<domain::config_dm::AdapterInstanceConfig>>
checked_adapter_instance_blocking(platform::shell::AppHandle app,
                                  dtos::broker_connection_dtos::AdapterLifecycleRequest request,
                                  std::string user);

// A load's readiness wait and the watch that ends it once the request went stale. The readiness
// probe is asked as often as fits in `readiness`.
struct AdapterLoadTimings {
    std::chrono::milliseconds readiness{90'000};
    std::chrono::milliseconds watch{50};
    infra::adapters::ReadinessTiming probe{120, std::chrono::milliseconds(500),
                                           std::chrono::milliseconds(250)};
};

// What a load or unload answers: the snapshot after it and the adapter revision it ran under
// (a connect that follows a load checks that it is still the connection's).
struct AdapterLifecycleOutcome {
    dtos::broker_connection_dtos::AdapterManagementSnapshot snapshot;
    std::uint64_t adapter_revision = 0;
};

// The request side of "set_adapter_loaded" and of the sign-in's start-up, in order, each refusal
// ending it: the session current ("AM0001.unauthenticated"); a snapshot (so the request waits
// behind the edits queued before it); under the fence a signed-in user; the check against the
// saved file; the session again; a place in "adapter_connections" within 120 s ("AM0001.busy");
// `advance_route_for_lifecycle`; then the owned wait "lifecycle" (120 s) for the coordinator's
// snapshot ("AM0001.outcomeUnknown" past it, for a lost reply or one of another kind; the work
// goes on).
boost::asio::awaitable<ozmira_shared::Result<AdapterLifecycleOutcome>> request_adapter_lifecycle(
    platform::shell::AppHandle app, dtos::broker_connection_dtos::AdapterLifecycleRequest request,
    std::string session_identity);

// The apply side, run by the connection coordinator in the connection's place:
// 1. a signed-in user under the fence; the check against the saved file. A refused check while
//    the request is current and the connection marked invalidated (this request reserved it)
//    retires the connection and announces it (the retirement's error wins); else it is the answer.
// 2. stale (session or adapter revision): "AM0001.staleEdit".
// 3. under the fence, the route advanced and, unless it is a load of a loaded, valid connection,
//    the phase "loading" or "unloading" while current; announced.
// 4. an unload retires the connection; a load (unless already loaded) retires it first, sets
//    "loading" again under the fence, starts or reuses the worker on the blocking pool, then waits
//    for its readiness for at most `timings.readiness` ("AM0001.runtimeUnavailable") while a watch
//    checks every `timings.watch` that the request is current ("AM0001.staleEdit"); a failed or
//    stale load is retired again (the retirement's error wins).
// 5. the commit under the fence, while current: a failure "failed" (a load stays invalidated), a
//    load "loaded" and valid, an unload "unloaded".
// 6. a success: announced, then the snapshot, while still current (else retired again,
//    "AM0001.staleEdit"); a success that went stale: retired, "AM0001.staleEdit"; a failure:
//    announced, the WARN "Adapter lifecycle failed", the error.
boost::asio::awaitable<
    ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot>>
apply_adapter_lifecycle(platform::shell::AppHandle app,
                        dtos::broker_connection_dtos::AdapterLifecycleRequest request,
                        std::string session_identity,
                        outbound_events::AdapterListenerMap& listeners,
                        std::uint64_t adapter_revision, AdapterLoadTimings timings = {});

}  // namespace ozmira_halvo::services::config_services
