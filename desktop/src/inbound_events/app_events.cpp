/*
 * Decides whether an exit request may go ahead and, if so, winds the back end down step by step on
 * the calling thread. A postponed exit returns before anything is stopped. Otherwise the window
 * state is written, the shutdown signals go out, and the blocking helpers run one after another,
 * each finding its service through the app handle. The helpers report trouble only to the log, so
 * the order of calls in on_run_event is the whole control flow.
 */
#include "inbound_events/app_events.hpp"

#include <variant>

#include "infra/nats_server/nats_server.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::inbound_events {
namespace nats_server = ozmira_halvo::infra::nats_server;
using lib::logging::debug_list;
using lib::logging::Level;
using lib::logging::log_fields;
using platform::shell::AppHandle;
using platform::shell::RunEvent;
using services::application_services::AppLifecycleCoordinator;
using services::application_services::ExitDecision;
using services::application_services::TerminalExitClaim;

namespace {

constexpr std::string_view kAppEventsLog = "ozmira_halvo::inbound_events::app_events";

// Uses the debug form so that a missing text can still be logged as a field value.
std::string optional_text(const std::optional<std::string>& text) {
    std::string out;
    ozmira_shared::utils::text::append_debug_optional(out, text);
    return out;
}

void stop_broker_workers(const AppHandle& app, const ExitDeadlines& deadlines) {
    infra::adapters::WorkerShutdownReport summary;
    // Without a registered supervisor the summary keeps its default state, with nothing unresolved
    // and no error, and the step ends in the info branch.
    if (auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>()) {
        summary = supervisor->shutdown_all(true, deadlines.worker_drain);
    }
    // Either sign is enough for the error entry: a worker left unresolved, or an error of the
    // coordinator itself even when the list is empty.
    if (!summary.unresolved_workers.empty() || summary.coordinator_error) {
        log_fields(Level::Error, kAppEventsLog,
                   "[AppExit] Broker-worker shutdown did not complete before process exit.",
                   {{"stopped_workers", debug_list(summary.stopped_workers)},
                    {"unresolved_workers",
                     debug_list(infra::adapters::describe_unresolved_workers(summary))},
                    {"coordinator_error", optional_text(summary.coordinator_error)}});
    } else {
        log_fields(Level::Info, kAppEventsLog, "[AppExit] All broker workers stopped.",
                   {{"stopped_workers", debug_list(summary.stopped_workers)}});
    }
}

void drain_order_persistence(const AppHandle& app, const ExitDeadlines& deadlines) {
    OZ_LOG_INFO(kAppEventsLog, "[AppExit] Draining order audit persistence...");
    // The three drains run one after another, each with its own limit. With the default deadlines
    // that allows 2000 + 2000 + 1000 ms, so about 5 seconds in total if each keeps to its limit.
    // The journal drain reports nothing back here.
    services::orders_services::drain_operation_journal(app, deadlines.journal_drain);
    const auto drained =
        services::orders_services::drain_order_audit_persistence(app, deadlines.audit_drain);
    // The late count alone picks the level: a count of 1 already gives the warning, 0 gives the
    // info entry. The stopped flag is only reported, in both.
    if (drained.late > 0) {
        log_fields(Level::Warn, kAppEventsLog,
                   "[AppExit] Order audit persistence exceeded its drain deadline; unflushed audit "
                   "events may be lost "
                   "during terminal exit.",
                   {{"stopped", drained.stopped ? "true" : "false"},
                    {"late", std::to_string(drained.late)}});
    } else {
        log_fields(Level::Info, kAppEventsLog, "[AppExit] Order audit persistence stopped.",
                   {{"stopped", drained.stopped ? "true" : "false"}});
    }
    // After the audit trail: the alerts' last snapshot, or a count of what did not make it.
    const std::size_t alerts_left =
        services::orders_services::drain_order_alert_repository(app, deadlines.alert_drain);
    // A count of 0 is passed over silently; there is no success entry for the alerts.
    if (alerts_left > 0)
        log_fields(Level::Warn, kAppEventsLog,
                   "[AppExit] Order alert persistence exceeded its drain deadline; the last alert "
                   "snapshots were not written.",
                   {{"left", std::to_string(alerts_left)}});
}

void stop_nats_server(const AppHandle& app) {
    OZ_LOG_INFO(kAppEventsLog, "[AppExit] Stopping embedded NATS server...");
    auto server = app.try_state<nats_server::EmbeddedNatsServer>();
    // With no embedded server registered there is nothing to stop.
    if (!server) return;
    auto stopped = nats_server::shutdown_embedded_nats_server(*server);
    // The result is a variant: a text is a failed stop, and a termination outcome is logged only
    // when the child has not ended. Any other result, including a child that ended, adds no entry.
    if (auto* error = std::get_if<std::string>(&stopped)) {
        log_fields(Level::Error, kAppEventsLog, "[AppExit] Failed to stop embedded NATS server.",
                   {{"error", *error}});
    } else if (auto* outcome =
                   std::get_if<infra::process::managed_child::ChildTerminationOutcome>(&stopped);
               outcome && !outcome->ended()) {
        log_fields(Level::Error, kAppEventsLog,
                   "[AppExit] Embedded NATS server did not stop cleanly.",
                   {{"outcome", outcome->debug_string()}});
    }
}

void stop_greeks_queue(const AppHandle& app) {
    OZ_LOG_INFO(kAppEventsLog, "[AppExit] Stopping Greeks work queue...");
    auto queue = app.state<services::marketdata_services::GreeksWorkQueueState>();
    // Read before the stop, so the counts are those of the moment the stop is requested; ticks
    // handled after this line are not in them.
    const auto s = queue->greeks_work_queue_stats();
    OZ_LOG_INFO(kAppEventsLog,
                "[AppExit] Greeks queue stats - received: {}, processed: {}, deduplicated: {}, "
                "dropped: {}, errors: {}",
                s.ticks_received, s.ticks_processed, s.ticks_deduplicated, s.ticks_dropped,
                s.processing_errors);
    queue->greeks_work_queue_stop();
    OZ_LOG_INFO(kAppEventsLog, "[AppExit] Greeks work queue stopped.");
}

}  // namespace

void request_monitor_shutdown(services::monitor_services::MonitorService& monitor) {
    monitor.request_shutdown();
}

bool drain_monitor_history_on_exit(const AppHandle& app,
                                   services::monitor_services::MonitorService& monitor,
                                   std::chrono::milliseconds limit) {
    // On the exit path on_run_event has already sent this signal, so the request has to tolerate
    // being repeated. Sending it here as well lets the function be called on its own without
    // waiting for a drain nobody started.
    monitor.request_shutdown();
    // Avoids blocking at all when the history drained while earlier steps were running.
    if (monitor.history_drained()) return true;
    (void)app.runtime().block_on(
        ozmira_shared::async::timeout(limit, monitor.wait_history_drained()));
    // The service's own flag decides, not the result of the timeout, so a drain that completes
    // just as the limit passes still counts as drained.
    return monitor.history_drained();
}

void on_run_event(const AppHandle& app, RunEvent& event, const ExitDeadlines& deadlines) {
    // The code below dereferences event.exit, so other kinds of event must not get past this
    // check.
    if (event.kind != RunEvent::Kind::ExitRequested) return;

    auto lifecycle = app.state<AppLifecycleCoordinator>();
    if (event.from_signal) {
        // The operating system wants the program gone: that is a terminal exit. During a
        // hand-over it is remembered, and the hand-over's finish ends the program through this
        // sequence; at any other time the sequence runs now.
        if (lifecycle->claim_terminal_exit() == TerminalExitClaim::Deferred) {
            // The generation is logged as 0 when no logout token is held.
            log_fields(Level::Info, kAppEventsLog,
                       "[AppExit] Termination signal during the logout hand-over; the program "
                       "exits once Main has been handed over to Login.",
                       {{"generation", std::to_string(lifecycle->logout_token().value_or(0))}});
            // Returning alone would not keep the program alive: the shell has to be told to drop
            // this exit, or it would end the process in the middle of the hand-over.
            event.exit->prevent_exit();
            return;
        }
    } else if (const ExitDecision decision = lifecycle->request_exit();
               decision.kind == ExitDecision::Kind::Defer) {
        // An ordinary request that is deferred carries the hand-over's token in the decision
        // itself; any other decision falls through to the clean-up.
        log_fields(Level::Info, kAppEventsLog,
                   "[AppExit] Preventing the shell's last-window exit while the logout hands Main "
                   "over to Login.",
                   {{"generation", std::to_string(decision.token)}});
        event.exit->prevent_exit();
        return;
    }

    // The window state first, while the windows are still there to be read: an exit without the
    // hand-off (a signal, the last window closing) would otherwise lose it.
    auto persists = app.try_state<services::window_services::WindowStatePersists>();
    // Both lookups may come back empty, and then the write is skipped rather than failing the
    // exit.
    auto session = app.try_state<state::auth_state::SessionState>();
    if (persists && !persists->written_by_handoff() && session && session->is_logged_in()) {
        services::window_services::persist_window_state_on_exit(app, deadlines.window_state);
        // Marks the state as written, so a second exit request skips this write although it runs
        // the other steps again.
        persists->mark_written_by_handoff();
    }

    // Signals first: the coordinators' tasks stop taking new work while the rest winds down.
    auto monitor = app.state<services::monitor_services::MonitorService>();
    // These three requests do not wait for anything. The monitor can therefore drain its history
    // while the broker workers are being stopped, and the later wait for it may be short or not
    // needed.
    request_monitor_shutdown(*monitor);
    app.state<services::marketdata_services::MarketDataServiceCoordinator>()->request_shutdown();
    app.state<services::marketdata_services::MarketDataDomServiceCoordinator>()->request_shutdown();
    OZ_LOG_INFO(kAppEventsLog, "[AppExit] Exit requested. Stopping all broker workers...");

    stop_broker_workers(app, deadlines);
    // A missed deadline only costs a warning; the order data is still drained afterwards.
    if (!drain_monitor_history_on_exit(app, *monitor, deadlines.monitor_history)) {
        OZ_LOG_WARN(kAppEventsLog,
                    "[AppExit] Monitor history drain exceeded its deadline; unpublished alerts may "
                    "be lost");
    }
    drain_order_persistence(app, deadlines);
    // The server and the Greeks queue go last, once the steps that wait for pending data have
    // finished or run out of time.
    stop_nats_server(app);
    stop_greeks_queue(app);
}

}  // namespace ozmira_halvo::inbound_events
