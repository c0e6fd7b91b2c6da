/*
 * Keeps monitoring in step with the signed-in session from one long-lived task, whose loop wakes
 * for the shutdown signal, a periodic tick or a queued mutation. A tick flushes fired alerts,
 * binds and hydrates a new session, synchronises strategies, applies retention, points the
 * market-data source at the monitored contracts and emits the snapshot. A mutation enters through
 * the bounded queue, is checked against the session, goes to the files before the state, and is
 * answered over its own reply channel. A failed write turns file work off for the rest of the run.
 * After the loop, pending alerts are drained and the end of the task raises the drained flag.
 */
#include "services/monitor_services/monitor_service.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>
#include <variant>

#include "domain/monitoring/monitor.hpp"
#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/monitor_services/monitor_repository.hpp"
#include "state/auth_state/session_monitoring.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::monitor_services {
namespace async = ozmira_shared::async;
namespace dm = domain::monitoring;
using dtos::monitoring::MonitorMutation;
using ozmira_shared::Err;
using state::auth_state::SessionState;
using state::monitoring::MonitorState;
using state::monitoring::SessionIdentity;

// Only raises the flag and returns. The central task sees it at its next wake or check, and
// wait_history_drained is how a caller learns that the task has ended.
void MonitorService::request_shutdown() {
    shutdown_.send(true);
}

bool MonitorService::shutdown_requested() const {
    return *shutdown_.borrow();
}

void MonitorService::mark_history_drained() {
    history_drained_.send(true);
}

bool MonitorService::history_drained() const {
    return *history_drained_.borrow();
}

// Tests the flag before the first wait, so one raised before the call ends it at once. It also
// returns when changed() fails, so a plain return does not by itself prove that the flag was
// raised.
boost::asio::awaitable<void> MonitorService::wait_history_drained() {
    auto drained = history_drained_.subscribe();
    while (!*drained.borrow_and_update()) {
        auto changed = co_await drained.changed();
        if (!changed) co_return;
    }
}

// Does not wait for a place: when the running reads hold all permits the answer is MN0004 at once.
// The permit leaves by move, and the read job that receives it holds it until the read returns.
ozmira_shared::Result<async::SemaphorePermit> MonitorService::try_history_read_permit() {
    auto permit = history_reads_.try_acquire();
    if (!permit) return Err(ozmira_shared::error::api_error_from_code("MN0004"));
    return std::move(*permit);
}

namespace {

using QueuedMutation = infra::runtime::QueuedRequest<MonitorMutationRequest, MonitorMutationReply>;

ozmira_shared::error::ApiError code_only(std::string_view code) {
    return ozmira_shared::error::api_error_from_code(code);
}

// A failure of the task's own, with the code of the error that caused it.
void log_task_failure(std::string_view message, std::string_view stage, std::string_view code) {
    lib::logging::log_fields(lib::logging::Level::Warn, kMonitorServiceLog, message,
                             {{"stage", std::string(stage)},
                              {"source", std::string(kMonitorCentralSource)},
                              {"code", std::string(code)}});
}

constexpr MonitorWaitWarning kRulesIoTimedOut{"Monitor IO timed out; mutations require restart",
                                              "monitor_repository"};
// The least time between two prunes of the history files while the retention setting stays the
// same; a changed setting prunes at the next tick.
constexpr std::uint64_t kPruneIntervalMs = 60'000;

// Save and delete rewrite the rules file and need the revision check of edit_rules. The remaining
// kinds go to acknowledge, which works on the history files.
bool is_rule_edit(const MonitorMutation& mutation) {
    return std::holds_alternative<dtos::monitoring::MonitorSaveMutation>(mutation) ||
           std::holds_alternative<dtos::monitoring::MonitorDeleteMutation>(mutation);
}

// Takes the rules back out of the snapshot in row order, so that edit_rules can write the state's
// own list to the file again.
std::vector<dm::MonitorRule> rules_of(const dtos::monitoring::MonitorSnapshot& snapshot) {
    std::vector<dm::MonitorRule> rules;
    rules.reserve(snapshot.rows.size());
    for (const auto& row : snapshot.rows) rules.push_back(row.rule);
    return rules;
}

// The broker's leg-mode labels ("<mode>" to its label); empty without enum mappings.
dm::MonitorLegModeLabels leg_mode_labels(const platform::shell::AppHandle& app) {
    const auto metadata = app.try_state<state::broker_state::BrokerMetadataState>();
    if (!metadata) return {};
    auto mappings = metadata->broker_metadata_enum_mappings();
    return mappings ? std::move(mappings->strategy_leg_contract_mode) : dm::MonitorLegModeLabels{};
}

// The one task that binds the monitoring state to the session, writes its files and applies its
// changes; everything below runs on the task's strand, one step at a time, so rule edits,
// acknowledgements, hydration, history writes and the source never run at once.
class CentralTask {
public:
    // The service and the core arrive as weak pointers and the queue's receiving end by move, so
    // this task is the one reader of the mutations.
    CentralTask(std::weak_ptr<MonitorService> service, std::weak_ptr<platform::shell::AppCore> core,
                async::WatchReceiver<bool> shutdown, async::Receiver<QueuedMutation> requests)
        : service_(std::move(service)),
          core_(std::move(core)),
          shutdown_(std::move(shutdown)),
          requests_(std::move(requests)) {}

    // Runs until the shutdown signal is seen or a tick reports that the core is gone. A mutation
    // is handled to its end before the next wake, so a tick that comes due meanwhile runs late and
    // does not interleave with it.
    boost::asio::awaitable<void> run() {
        auto& clock = async::clock_of(co_await boost::asio::this_coro::executor);
        auto next_tick = clock.now();  // the first tick at once
        bool queue_open = true;
        while (!stop_raised()) {
            std::optional<QueuedMutation> queued;
            bool ticked = false;
            if (queue_open) {
                auto woke = co_await async::select(monitor_shutdown_raised(shutdown_),
                                                   clock.wait_until(next_tick), requests_.recv());
                if (woke.index() == 0) break;
                ticked = woke.index() == 1;
                if (woke.index() == 2) {
                    queued = std::move(std::get<2>(woke));
                    // An empty receive means the queue is closed. Asking it again would complete
                    // at once each time and spin the loop, so from here on only the signal and the
                    // tick are waited for.
                    if (!queued) queue_open = false;
                }
            } else {
                auto woke = co_await async::select(monitor_shutdown_raised(shutdown_),
                                                   clock.wait_until(next_tick));
                if (woke.index() == 0) break;
                ticked = true;
            }
            // Due at t and woken at t plus 2.5 periods, next_tick moves to t plus 3 periods: one
            // tick stands for the three that came due, and the rhythm keeps its original grid.
            if (ticked) {
                // Missed ticks are skipped: the next is the first still ahead.
                const auto now = clock.now();
                while (next_tick <= now) next_tick += kMonitorTickPeriod;
                if (!co_await tick()) break;
            } else if (queued) {
                auto answer = co_await handle(std::move(queued->request));
                // A caller that gave up gets nothing; the change stands.
                (void)queued->reply.send(std::move(answer));
            }
        }
        co_await shut_down();
    }

private:
    bool stop_raised() const { return *shutdown_.borrow(); }
    // Locks the core for one step. None means the core is gone, and tick, handle and shut_down
    // each give up there.
    std::optional<platform::shell::AppHandle> app() const {
        auto live = core_.lock();
        if (!live) return std::nullopt;
        return platform::shell::AppHandle(std::move(live));
    }
    static std::uint64_t now_ms(const platform::shell::AppHandle& app) {
        return app.runtime().wall_clock().now_unix_ms();
    }
    // Read anew at each call, so a changed setting takes effect without a restart. Without a
    // settings state the default applies and retention still has a bound.
    static std::uint16_t retention_days(const platform::shell::AppHandle& app) {
        const auto settings = app.try_state<state::settings_state::SettingsState>();
        return settings ? settings->monitor_history_retention_days()
                        : dm::kMonitorRetentionDefaultDays;
    }
    // A file step failed: no file is touched again in this run, and edits are refused.
    void storage_off(MonitorState& monitor) {
        // Nothing in the task sets this back to true, so file work stays off across later sign-ins
        // until a new task is made.
        storage_available_ = false;
        monitor.mark_storage_unavailable(monitor_storage_error());
    }

    // ---- The tick; false when the shutdown signal was seen.

    boost::asio::awaitable<bool> tick() {
        const auto handle = app();
        if (!handle) co_return false;
        const auto& app = *handle;
        const auto monitor = app.state<MonitorState>();
        // What fired since the last tick, into its owners' files.
        if (storage_available_) {
            // Runs before the session is looked at, because each alert carries its owner's folder
            // with it and needs no binding. A flush takes at most 32 alerts: 70 pending ones are
            // written as 32, 32 and 6 over three ticks if no more fire.
            if (auto flushed = co_await flush_pending_alerts(app); !flushed) {
                log_task_failure("Monitor history unavailable; monitoring requires restart",
                                 "monitor_history_write", flushed.error().error_code);
                storage_off(*monitor);
            }
        }
        const auto identity = app.state<SessionState>()->identity();
        if (!identity) {
            // A signed-out user's rules and alerts do not stay in memory, ready or not.
            if (monitor->is_bound()) monitor->reset();
            // Repeated on each signed-out tick, while the reset runs only for a state that is
            // still bound. The emit repeats too, but drops a snapshot whose revision has already
            // gone out.
            release_source(app);
            emit(app, *monitor);
            co_return true;
        }
        if (!monitor->is_bound_to(*identity)) {
            // The old session's source goes before the state is bound anew, so that its contracts
            // are not carried into the new binding.
            release_source(app);
            generation_ = monitor->bind_session(*identity);
            // Stays false when the hydration below fails. The other branch requires it, so a rules
            // file that could not be loaded is tried once per binding and not at each tick.
            hydrated_ = false;
            if (storage_available_) co_await hydrate(app, *monitor, *identity);
        } else if (hydrated_ && storage_available_ && !monitor->current_snapshot().ready &&
                   monitor->pending_alert_count() == 0) {
            // Made not ready by more pending alerts than it holds: ready again once they are
            // written, without a new sign-in.
            co_await hydrate(app, *monitor, *identity);
        }
        // Hydration also returns when the shutdown signal wins, so the signal is looked at again
        // before the remaining steps start; false takes run() on to shut_down.
        if (stop_raised()) co_return false;
        if (storage_available_) co_await synchronise_strategies(app, *monitor, *identity);
        const auto steps = app.try_state<MonitoringMarketDataSteps>();
        // Hydration and the strategy save may have awaited across a sign-out, so route_key runs
        // through the session helper with the identity this tick began with.
        if (steps && steps->route_key)
            (void)state::auth_state::with_session_market_data_refresh(
                app, *identity, [&] { return steps->route_key(app); }, now_ms(app));
        co_await apply_retention(app, *monitor, identity->first);
        reconcile_source(app, monitor->monitored_contract_ids());
        // After the source: a contract a window already holds gets no new tick from it.
        if (steps && steps->held_prices) steps->held_prices(app, *identity, now_ms(app));
        // The task's one emit for a signed-in session, after the steps above, so their changes go
        // out together. A mutation does not emit by itself: its caller has the snapshot in the
        // reply, and the windows get it at the next tick.
        emit(app, *monitor);
        co_return true;
    }

    // Loads the user's files in one pool job and hands the result to the state with generation_,
    // which names the binding it was read for. It serves a new binding as well as one that stopped
    // being ready because too many alerts were pending.
    boost::asio::awaitable<void> hydrate(const platform::shell::AppHandle& app,
                                         MonitorState& monitor, const SessionIdentity& identity) {
        const auto days = retention_days(app);
        auto rules_file = monitor_rules_path(app, identity.first);
        auto folder = monitor_history_folder(app, identity.first);
        if (!rules_file || !folder) {
            storage_off(monitor);
            co_return;
        }
        // Uses the same days value that load_history gets below, so files and memory are judged by
        // one setting even if it changes during the wait. At day 100 with 30 days kept, files from
        // before day 70 have expired.
        const auto cutoff = monitor_retention_cutoff(now_ms(app), days);
        // Named before it is awaited: g++ 12 can destroy a co_await operand's temporaries twice.
        auto job = [rules_file = std::move(*rules_file), folder = std::move(*folder), cutoff] {
            // The job owns its paths. It can outlive the wait and this coroutine's frame, so
            // references to the locals would dangle.
            return monitor_hydration_blocking_task(rules_file, folder, cutoff);
        };
        auto waiting = await_monitor_job_or_shutdown(shutdown_, std::move(job), kRulesIoTimedOut);
        auto loaded = co_await std::move(waiting);
        if (!loaded) {
            // No outcome at all: the signal won, the time ran out or the job threw. The job may
            // still be at work in the folder, so no further file step is started.
            storage_off(monitor);
            co_return;
        }
        if (!*loaded) {
            // Not ready for the whole session: no save can write over a file it could not read.
            log_task_failure("Monitor rules unavailable; preserving file", "monitor_hydration",
                             loaded->error().error_code);
            // Unlike storage_off, this leaves storage_available_ set: fired alerts can still be
            // flushed, and another session can load its own files.
            monitor.mark_storage_unavailable(monitor_hydration_notice(loaded->error()));
            co_return;
        }
        // The user may have signed out or changed during the wait. What was loaded belongs to the
        // old identity, so it is dropped, and the next tick deals with the session it finds.
        if (app.state<SessionState>()->identity() != identity) co_return;
        (void)monitor.hydrate_rules(generation_, std::move((*loaded)->rules));
        (void)monitor.load_history(generation_, std::move((*loaded)->first_page.alerts), days);
        hydrated_ = true;
        // The hydration job has pruned the folder already, so the interval of apply_retention
        // starts here with the setting that prune used.
        last_prune_ms_ = now_ms(app);
        pruned_days_ = days;
    }

    // Saves `rules` as `user`'s rules file under the rules wait; none when the wait failed (the
    // job's own error comes back as it is).
    boost::asio::awaitable<std::optional<ozmira_shared::Result<void>>> save_rules(
        const platform::shell::AppHandle& app, std::string_view user,
        std::vector<dm::MonitorRule> rules) {
        const auto service = service_.lock();
        auto path = monitor_rules_path(app, user);
        if (!service || !path || stop_raised()) co_return std::nullopt;
        // Taken on the strand before the job starts, so tickets follow the order of the changes.
        // Taken inside the job, they would follow the order in which the pool's threads happened
        // to run.
        const auto ticket = service->rules_save_order().take_ticket();
        // Named before it is awaited, as above.
        auto job = [service, ticket, path = std::move(*path), rules = std::move(rules)] {
            // The job shares ownership of the service, because the save order it locks lives
            // there, and it owns the path and the rules. After a timeout it goes on running with
            // nobody waiting for it.
            return monitor_rules_save_blocking_task(service->rules_save_order(), ticket, path,
                                                    rules);
        };
        auto waiting = await_monitor_job_or_shutdown(shutdown_, std::move(job), kRulesIoTimedOut);
        co_return co_await std::move(waiting);
    }

    // Brings the rules in line with the strategy list and the leg-mode labels in three steps:
    // prepare, save the file if the result needs it, commit. The save gives up the strand, so the
    // inputs are recorded before it and compared again inside the commit.
    boost::asio::awaitable<void> synchronise_strategies(const platform::shell::AppHandle& app,
                                                        MonitorState& monitor,
                                                        const SessionIdentity& identity) {
        const auto strategy = app.try_state<state::broker_state::StrategyContractState>();
        if (!strategy) co_return;
        auto labels = leg_mode_labels(app);
        const auto cached = strategy->strategy_contract_state_cached_list();
        // Without a list the preparation itself tells whether the last synchronisation was
        // already made without one, so a user whose strategies are not loaded is not
        // synchronised again every tick.
        if (cached && !monitor.strategy_sync_needed(cached->list.revision, labels)) co_return;
        // Kept for the comparison in the commit, because equal revisions from two adapters need
        // not mean the same list.
        const auto owner = strategy->strategy_contract_state_adapter();
        std::optional<ozmira_shared::nats::nats_payload::StrategyContractList> list;
        if (cached) list = cached->list;
        auto prepared = state::auth_state::with_session_strategy_refresh(
            app, identity, list ? std::optional(list->revision) : std::nullopt, labels);
        // Having nothing to do is no failure here, so it ends quietly and storage stays on.
        if (!prepared || !*prepared) co_return;
        auto resolved = state::monitoring::resolve_strategy_sync(std::move(**prepared), list);
        if (resolved.write) {
            // The file first: it never lags a committed rename.
            auto saved = co_await save_rules(app, identity.first, resolved.rules);
            if (!saved || !*saved) {
                log_task_failure("Strategy monitoring unavailable; inspect rules after restart",
                                 "monitor_strategy_sync",
                                 saved ? saved->error().error_code : std::string("MN0003"));
                monitor.fail_strategy_sync(std::move(resolved));
                storage_off(monitor);
                co_return;
            }
        }
        const auto metadata = app.try_state<state::broker_state::BrokerMetadataState>();
        (void)state::auth_state::with_session_load_commit(
            app, identity, std::move(resolved),
            [&](const state::monitoring::StrategySyncRequest& request) {
                // Read afresh, since the copy taken at the start may be out of date after the
                // save.
                const auto now = strategy->strategy_contract_state_cached_list();
                // Two absent lists count as the same, and one absent list does not. With both
                // present the revisions decide: prepared against 7 with 8 cached now, the commit
                // is refused.
                const bool same_list = now.has_value() == cached.has_value() &&
                                       (!now || now->list.revision == cached->list.revision);
                // Without broker metadata leg_mode_labels gives an empty table, so only a request
                // prepared with empty labels still matches.
                const bool same_modes =
                    metadata
                        ? metadata->broker_metadata_leg_mode_table_matches(request.leg_mode_labels)
                        : request.leg_mode_labels.empty();
                return same_list && strategy->strategy_contract_state_adapter() == owner &&
                       same_modes;
            });
    }

    boost::asio::awaitable<void> apply_retention(const platform::shell::AppHandle& app,
                                                 MonitorState& monitor, const std::string& user) {
        const auto days = retention_days(app);
        const auto now = now_ms(app);
        // Memory is pruned at each call, also while storage is off, because it needs no file. The
        // files below follow only after a changed setting or a full interval.
        monitor.prune_history(now, days);
        if (!storage_available_) co_return;
        // A clock that went back counts as no time at all.
        const std::uint64_t since = now >= last_prune_ms_ ? now - last_prune_ms_ : 0;
        // After a prune at 100,000 ms with the setting unchanged, a tick at 159,999 ms stops here
        // and one at 160,000 ms prunes again.
        if (days == pruned_days_ && since < kPruneIntervalMs) co_return;
        auto folder = monitor_history_folder(app, user);
        // Starts as a failure, so a folder path that cannot be had takes the same way through the
        // log and storage_off as a prune that failed.
        ozmira_shared::Result<void> pruned = Err(monitor_storage_error());
        if (folder) {
            // Named before it is awaited, as above.
            auto job = [folder = std::move(*folder), cutoff = monitor_retention_cutoff(now, days)] {
                return monitor_history_prune_blocking_task(folder, cutoff);
            };
            auto pruning = run_monitor_history_op(std::move(job));
            pruned = co_await std::move(pruning);
        }
        if (!pruned) {
            log_task_failure("Monitor retention cleanup failed", "monitor_history_prune",
                             pruned.error().error_code);
            storage_off(monitor);
        }
        // The time is read again after the wait, so the interval runs from the end of the prune
        // and not from its start.
        last_prune_ms_ = now_ms(app);
        pruned_days_ = days;
    }

    void reconcile_source(const platform::shell::AppHandle& app, std::vector<std::string> wanted) {
        // With a source held, an unchanged list ends the call. With none held, only nothing wanted
        // after nothing reconciled does, so wanted contracts are asked for again even if the list
        // is the same. Vectors compare in order: A, B against B, A counts as a change.
        if (held_source_ ? wanted == reconciled_ : wanted.empty() && reconciled_.empty()) return;
        const auto steps = app.try_state<MonitoringMarketDataSteps>();
        if (!steps || !steps->sync_source) return;
        if (auto synced = steps->sync_source(app, held_source_, source_revision_, wanted);
            !synced) {
            // The old list stays, so the next tick tries again.
            log_task_failure("Monitor source reconciliation failed", "monitor_subscription",
                             synced.error().error_code);
            return;
        }
        reconciled_ = std::move(wanted);
    }

    // Syncs the source to an empty list and forgets the last one, so the next reconcile does not
    // compare against contracts of an earlier session.
    void release_source(const platform::shell::AppHandle& app) {
        const auto steps = app.try_state<MonitoringMarketDataSteps>();
        if (steps && steps->sync_source)
            (void)steps->sync_source(app, held_source_, source_revision_, {});
        reconciled_.clear();
    }

    void emit(const platform::shell::AppHandle& app, const MonitorState& monitor) {
        if (!app.try_state<outbound_events::AppEventBus>()) return;  // no window to tell
        auto snapshot = monitor.current_snapshot();
        // A tick that changed nothing sends nothing. The last emitted revision starts at 0, so a
        // snapshot at revision 0 counts as sent already.
        if (snapshot.revision == last_emitted_revision_) return;
        // Read before the snapshot is moved into the event, and recorded only when the emit
        // succeeded.
        const auto revision = snapshot.revision;
        // A failed emit is reported by the bus; the next tick tries again.
        if (outbound_events::emit_frontend_event(
                app, dtos::events_dtos::FrontendTopic::monitoring,
                dtos::events_dtos::MonitorUpdatedEvent{std::move(snapshot)}))
            last_emitted_revision_ = revision;
    }

    // ---- One change.

    boost::asio::awaitable<MonitorMutationReply> handle(MonitorMutationRequest request) {
        const auto handle = app();
        if (!handle) co_return Err(code_only("MN0003"));
        const auto& app = *handle;
        const auto monitor = app.state<MonitorState>();
        const auto identity = app.state<SessionState>()->identity();
        // The session as it is now, the session the request was made in and the state's binding
        // must all agree. A request queued before a sign-out, or ahead of the tick that binds a
        // new session, gets MN0002 and changes nothing.
        if (!identity || *identity != request.identity || !monitor->is_bound_to(request.identity))
            co_return Err(code_only("MN0002"));
        if (is_rule_edit(request.mutation))
            co_return co_await edit_rules(app, *monitor, std::move(request));
        co_return co_await acknowledge(app, *monitor, std::move(request));
    }

    // Prepares a candidate list without committing it, writes it to the file, and commits it only
    // afterwards. The file may run ahead of the state for a moment, but a committed edit is
    // already on disk.
    boost::asio::awaitable<MonitorMutationReply> edit_rules(const platform::shell::AppHandle& app,
                                                            MonitorState& monitor,
                                                            MonitorMutationRequest request) {
        if (!storage_available_) co_return Err(code_only("MN0003"));
        auto prepared =
            monitor.prepare_rule_mutation(request.expected_revision, std::move(request.mutation));
        if (!prepared) co_return Err(std::move(prepared).error());
        auto saved = co_await save_rules(app, request.identity.first, prepared->rules);
        if (!saved || !*saved) {
            // After a failed wait the job may still be running and the file's content is not
            // known, so no later edit is built on it.
            storage_off(monitor);
            co_return Err(saved ? std::move(*saved).error() : code_only("MN0003"));
        }
        // The strand was given up during the save, so the session is compared again. commit_rules
        // then gets the generation and the expected revision, and refuses when the state has moved
        // on.
        const bool same_session = app.state<SessionState>()->identity() == request.identity;
        if (same_session && monitor.commit_rules(prepared->generation, request.expected_revision,
                                                 std::move(prepared->rules)))
            co_return monitor.current_snapshot();
        if (same_session) {
            // The rules moved under the candidate: the file takes the state's own rules back, so
            // it never holds rules the windows were told were not saved.
            auto restored = co_await save_rules(app, request.identity.first,
                                                rules_of(monitor.current_snapshot()));
            if (!restored || !*restored) storage_off(monitor);
        }
        co_return Err(code_only("MN0002"));
    }

    boost::asio::awaitable<MonitorMutationReply> acknowledge(const platform::shell::AppHandle& app,
                                                             MonitorState& monitor,
                                                             MonitorMutationRequest request) {
        // Checked before a file is touched or an alarm silenced, so a refused contract id changes
        // nothing. Without a contract id the stop covers all contracts and there is nothing to
        // check.
        if (const auto* stop =
                std::get_if<dtos::monitoring::MonitorStopAlertsMutation>(&request.mutation);
            stop && stop->contract_id) {
            if (auto checked =
                    dm::validate_history_contract_filter(std::nullopt, stop->contract_id);
                !checked)
                co_return Err(std::move(checked).error());
        }
        if (stop_raised()) co_return Err(code_only("MN0003"));
        // Each flush inside the drain has its own wait, so several batches could hold the task for
        // many seconds. The outer limit gives the drain and the acknowledgement 2 seconds
        // together.
        auto raced = co_await async::select(
            monitor_shutdown_raised(shutdown_),
            async::timeout(kMonitorIoWait,
                           acknowledge_alert_history(app, request.mutation, storage_available_)));
        // Starts as MN0003 and stays so when the signal wins or the time runs out, since only a
        // finished attempt replaces it.
        ozmira_shared::Result<void> persisted = Err(code_only("MN0003"));
        if (raced.index() == 1) {
            auto& timed = std::get<1>(raced);
            if (timed)
                persisted = std::move(*timed);
            else
                log_monitor_warning({"Monitor acknowledgement timed out; mutations require restart",
                                     "monitor_acknowledgement"});
        }
        if (!persisted && storage_available_) storage_off(monitor);
        // The alarm is silenced in memory even when the files could not be changed.
        auto applied = state::auth_state::with_session_acknowledgement(app, request.identity,
                                                                       request.mutation);
        // A lost session is reported first, then a refusal by the state, and the file failure
        // last. An error from the last of these therefore reaches the caller although the
        // acknowledgement already stands in memory.
        if (!applied) co_return Err(code_only("MN0002"));
        if (!*applied) co_return Err(std::move(*applied).error());
        if (!persisted) co_return Err(std::move(persisted).error());
        co_return monitor.current_snapshot();
    }

    // ---- Shut-down.

    boost::asio::awaitable<void> shut_down() {
        const auto handle = app();
        if (!handle) co_return;
        const auto monitor = handle->try_state<MonitorState>();
        if (!monitor) co_return;
        monitor->mark_not_ready();
        // Skipped once storage is off. The limit covers the drain as a whole: 500 pending alerts
        // make 16 batches, and these share the 2 seconds.
        if (storage_available_) {
            // Whatever fired and is not yet written gets one last chance, inside the exit's wait.
            auto drained = co_await async::timeout(kMonitorIoWait, drain_pending_alerts(*handle));
            if (!drained || !*drained)
                log_monitor_warning({"Pending unpublished alerts could not be drained before exit",
                                     "monitor_history_shutdown"});
        }
        // Also reached after a drain that failed or ran out of time, so alert files do not decide
        // whether the source is released.
        release_source(*handle);
    }

    // Weak, because the detached task lives as long as its loop: strong pointers would keep the
    // service and the core alive through it. They are locked for a step at a time, and a failed
    // lock ends that step.
    std::weak_ptr<MonitorService> service_;
    std::weak_ptr<platform::shell::AppCore> core_;
    async::WatchReceiver<bool> shutdown_;
    async::Receiver<QueuedMutation> requests_;
    bool storage_available_ = true;
    std::uint64_t generation_ = 0;  // of the binding the task made
    bool hydrated_ = false;         // that binding was hydrated once
    // Handed to sync_source together with source_revision_ and not assigned elsewhere in this
    // class, which reads it only to tell whether a source is held.
    std::optional<std::uint64_t> held_source_;
    std::uint64_t source_revision_ = 0;
    // The contract list of the last sync that succeeded; a failed one leaves it alone, so the
    // difference remains for the next tick to see.
    std::vector<std::string> reconciled_;
    std::uint64_t last_emitted_revision_ = 0;
    // This and pruned_days_ start at 0, so when the first hydration fails on an unreadable rules
    // file, the retention step still finds a prune due.
    std::uint64_t last_prune_ms_ = 0;
    std::uint16_t pruned_days_ = 0;
};

// Raises the drained flag as the central task ends, also when it ends by an exception or an
// abort (its frame is destroyed then too).
struct DrainedOnEnd {
    explicit DrainedOnEnd(std::weak_ptr<MonitorService> owner) : service(std::move(owner)) {}
    // Not copyable, since the destructor of a copy would raise the flag while the task is still
    // running.
    DrainedOnEnd(const DrainedOnEnd&) = delete;
    DrainedOnEnd& operator=(const DrainedOnEnd&) = delete;
    ~DrainedOnEnd() {
        // The flag says that the task is over, not that every alert was written: it is raised
        // after a failed or skipped drain too.
        if (auto live = service.lock()) live->mark_history_drained();
    }
    std::weak_ptr<MonitorService> service;
};

// The frame owns the task object, because run() uses its members across each wait and the spawning
// function returns at once.
boost::asio::awaitable<void> monitoring_central_task_poll(std::shared_ptr<CentralTask> task,
                                                          std::weak_ptr<MonitorService> service) {
    const DrainedOnEnd drained(std::move(service));
    co_await task->run();
}

}  // namespace

// Runs on the caller's side and reaches the task only through the queue. MN0003 means that the
// task is stopping, absent or dropped the request; MN0004 means that the queue took no request or
// the reply came too late. Other errors are the task's own answer.
boost::asio::awaitable<MonitorMutationReply> await_monitor_mutation_reply(
    MonitorMutationRequest request, const MonitorService& service) {
    const auto& queue = service.central_queue();
    if (service.shutdown_requested() || !queue) co_return Err(code_only("MN0003"));
    // Copied out before the request is moved into the queue, because the timeout log still needs
    // it.
    const auto expected_revision = request.expected_revision;
    // No wait for a place: a busy task is not waited for twice.
    auto receiver = co_await queue->submit_request(std::move(request), std::chrono::seconds(0));
    if (!receiver) co_return Err(code_only("MN0004"));
    auto answer = co_await async::timeout(kMonitorMutationReplyWait, receiver->recv());
    if (!answer) {
        lib::logging::log_fields(lib::logging::Level::Warn, kMonitorServiceLog,
                                 "Monitor mutation reply timed out; inspect the current snapshot",
                                 {{"stage", "monitor_reply"},
                                  {"source", std::string(kMonitorCentralSource)},
                                  {"expected_revision", std::to_string(expected_revision)}});
        // Giving up does not withdraw the request: the task may still apply it, and the reply then
        // goes nowhere. The current snapshot shows whether the change was made.
        co_return Err(code_only("MN0004"));
    }
    if (!*answer) co_return Err(code_only("MN0003"));  // the task dropped it
    co_return std::move(**answer);
}

std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app) {
    auto service = std::make_shared<MonitorService>();
    auto [queue, requests] =
        infra::runtime::bounded_request_queue<MonitorMutationRequest, MonitorMutationReply>(
            "task:monitoring:central", kMonitorCommandQueueCapacity);
    // Set before the task starts and the service is returned, so a caller that holds the service
    // finds the queue in place.
    service->set_central_queue(std::move(queue));
    auto task = std::make_shared<CentralTask>(service, app.core(), service->watch_shutdown(),
                                              std::move(requests));
    // Detached, so nobody awaits the task itself; its end shows in the drained flag, which
    // DrainedOnEnd raises through the service.
    app.runtime().spawn(monitoring_central_task_poll(std::move(task), service)).detach();
    return service;
}

}  // namespace ozmira_halvo::services::monitor_services
