/*
 * Reads the settlement session of one CTP connection in the background and hands failed reads on
 * so that its live positions can be retired. The start captures session, worker and adapter
 * revision in one `SettlementRoute`, which the loop never changes, so a new worker needs a new
 * watch. Each tick checks the route, takes a fence token, reads, and on failure passes route and
 * token to `route_settlement_observation`.
 */
#include "services/trading_account_services/settlement_watch.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "adapters/worker_supervisor.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/trading_account_services/settlement_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::services::trading_account_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;

void start_settlement_watch(const platform::shell::AppHandle& app, const std::string& connection_id,
                            const std::string& session_key, std::uint64_t adapter_revision) {
    auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    const auto record = records->get(connection_id);
    if (!record || record->adapter_kind != domain::broker_connection_dm::TessaroKind::ctp) return;
    const auto worker =
        app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker("ctp", connection_id);
    if (!worker) return;
    SettlementRoute route{session_key, worker->adapter_type, worker->connection_id,
                          worker->worker_generation, adapter_revision};
    auto task =
        async::spawn(app.runtime().executor(), settlement_watch_task(app, std::move(route)));
    records->register_listeners(connection_id, std::move(task));
}

asio::awaitable<void> settlement_watch_task(platform::shell::AppHandle app, SettlementRoute route) {
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const ozmira_shared::nats::nats_payload::AuthDisconnectRequest target{
        route.adapter_type, route.connection_id, route.worker_generation};
    const auto period =
        std::chrono::duration_cast<async::Clock::duration>(kSettlementWatchInterval);
    auto next = clock.now();
    for (;;) {
        co_await clock.sleep_until(next);
        // The check comes after the sleep and before the read, so a watch whose route went stale
        // while it slept sends nothing.
        if (!infra::adapters::worker_for_connection(app, route.connection_id, route.session_key,
                                                    route.adapter_revision, target))
            co_return;
        // Taken before the read: a snapshot admitted by another reader meanwhile makes this token
        // old, and the failed read then retires nothing.
        const auto token = with_route_for_settlement_watch(app, route);
        auto reading = request_settlement_session(app, route.connection_id, std::nullopt);
        auto read = co_await std::move(reading);
        if (!read && adapter_route_key(route.adapter_type, route.connection_id)) {
            const auto& key = read.error().error_key;
            (void)route_settlement_observation(
                app, route, token, key ? std::optional<std::string_view>(*key) : std::nullopt);
        }
        // A read that outlasted its period skips the ticks it missed: the next tick is the first
        // one on the grid that is not past.
        next += period;
        const auto now = clock.now();
        // With a period of 1 s, a tick at 10.0 whose read ends at 12.3 first gets next = 11.0; the
        // remainder 0.3 leaves 0.7 to add, so the next tick is at 13.0.
        if (now > next) next = now + (period - (now - next) % period);
    }
}

}  // namespace ozmira_halvo::services::trading_account_services
