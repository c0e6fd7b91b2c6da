/*
 * Serves the monitor's snapshot, its changes and its stored history for the signed-in user. A
 * change carries the user's identity and the revision the page expects to the monitor service and
 * awaits the reply. A history read passes its checks in order, runs as a separate job, and is
 * answered if the identity is still the same afterwards.
 */
#include "api/monitor_api/monitor_api.hpp"

#include "domain/monitoring/monitor.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/monitor_services/monitor_repository.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "state/auth_state/session_monitoring.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::api::monitor_api {

namespace ms = services::monitor_services;
using dtos::monitoring::MonitorHistoryPage;
using dtos::monitoring::MonitorSnapshot;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;

boost::asio::awaitable<Result<MonitorSnapshot>> monitor_snapshot(platform::shell::AppHandle app) {
    co_return state::auth_state::require_monitor_session(app);
}

boost::asio::awaitable<Result<MonitorSnapshot>> mutate_monitor(
    platform::shell::AppHandle app, std::uint64_t expected_revision,
    dtos::monitoring::MonitorMutation mutation) {
    auto identity = app.state<state::auth_state::SessionState>()->identity();
    // Without an identity the change is not sent to the service at all.
    if (!identity) co_return Err(api_error_from_code("MN0003"));
    const auto service = app.state<ms::MonitorService>();
    co_return co_await ms::await_monitor_mutation_reply(
        {std::move(mutation), std::move(*identity), expected_revision}, *service);
}

boost::asio::awaitable<Result<MonitorHistoryPage>> monitor_history(
    platform::shell::AppHandle app, dtos::monitoring::MonitorHistoryQuery query) {
    // Checked before a permit is taken, so a bad cursor or contract filter does not use one up.
    if (auto checked =
            domain::monitoring::validate_history_contract_filter(query.before, query.contract_id);
        !checked)
        co_return Err(std::move(checked).error());
    // A refused permit is answered at once, without waiting for another. A granted one is moved
    // into the job below, so it is held for the read itself.
    auto permit = app.state<ms::MonitorService>()->try_history_read_permit();
    if (!permit) co_return Err(std::move(permit).error());
    const auto session = app.state<state::auth_state::SessionState>();
    // Kept until the read is over, to be compared with the identity in force then.
    const auto identity = session->identity();
    if (!identity) co_return Err(api_error_from_code("MN0003"));  // the permit goes with it
    // The first part of the identity selects the folder, so the page comes from the history of the
    // user who asked.
    auto folder = ms::monitor_history_folder(app, identity->first);
    if (!folder) co_return Err(std::move(folder).error());
    // The cursor is only ever compared with file names, never joined to the folder.
    // Named before it is awaited: g++ 12 can destroy a co_await operand's temporaries twice.
    auto job = [folder = std::move(*folder), query = std::move(query),
                cutoff = ms::monitor_retention_cutoff(app), permit = std::move(*permit)]() mutable {
        // The job can run once: this call moves the permit out of it, which is why the lambda is
        // mutable.
        return ms::monitor_history_read_blocking_task(folder, query, cutoff, std::move(permit));
    };
    auto reading = ms::run_monitor_history_op(std::move(job));
    auto page = co_await std::move(reading);
    if (!page) co_return Err(std::move(page).error());
    // The session may have changed during the await. If A asked and B is signed in now, the
    // finished page is dropped and MN0002 answered, so A's history does not appear in B's session.
    // The whole identity is compared, not just the part that chose the folder.
    if (session->identity() != identity) co_return Err(api_error_from_code("MN0002"));
    co_return std::move(*page);
}

}  // namespace ozmira_halvo::api::monitor_api
