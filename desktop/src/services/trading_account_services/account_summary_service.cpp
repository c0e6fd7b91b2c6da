/*
 * Runs a repeating loop that turns the workers' replies into account rows and pushes the resulting
 * table to the windows. Each pass takes a start mark under the gate, spawns one ask per context
 * entry, joins the asks in entry order and hands the merged rows on with that same mark, so the
 * apply step can tell whether anything moved during the wait. Row building does no waiting and
 * serves the live, the disconnected and the failed path alike. The set of failing connections
 * lives in the loop and is replaced as a whole by each pass.
 */
#include "services/trading_account_services/account_summary_service.hpp"

#include <boost/asio/this_coro.hpp>
#include <map>
#include <memory>
#include <tuple>

#include "dtos/events_dtos/trade_events_dto.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"

namespace ozmira_halvo::services::trading_account_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using application_services::AppLifecycleCoordinator;
using application_services::LifecyclePhase;
using application_services::refresh_account_context;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::domain::accounts::AccountDataStatus;
using ozmira_shared::domain::accounts::AccountRecord;
using ozmira_shared::dtos::accounts::AccountRow;
using ozmira_shared::dtos::accounts::AccountSummarySnapshot;
using ozmira_shared::dtos::accounts::AdapterAccountSnapshot;
using state::GateEntry;
using state::trading_account_state::account_row_key;
using state::trading_account_state::AccountRowMap;

namespace {

// The order of the tests decides which reason wins: a connection that is both down and unsupported
// reads disconnected, and failure counts only where a request could have been sent. What remains
// for no_data is a reply that came but did not carry the account.
AccountDataStatus summary_placeholder_status(const AccountContextEntry& target, bool failed) {
    if (!target.connected) return AccountDataStatus::disconnected;
    if (!target.supported) return AccountDataStatus::unsupported;
    return failed ? AccountDataStatus::error : AccountDataStatus::no_data;
}

bool summary_lists_account(const AccountContextEntry& target, const std::string& account_id) {
    for (const auto& id : target.accounts)
        if (id == account_id) return true;
    return false;
}

}  // namespace

AccountSummaryCycleStart begin_account_summary_cycle(AccountSummaryState& state,
                                                     const platform::shell::AppHandle& app) {
    // One hold covers all the reads, so count, context and revision describe the same moment. The
    // pass ends with this function, before any worker is asked.
    auto pass = state.gate().enter(GateEntry::Hold);
    AccountSummaryCycleStart start;
    start.mutation_count = state.gate().mutation_count();
    start.context = refresh_account_context(app);
    start.revision = state.sync_context(start.context).revision;
    return start;
}

// Both parameters are taken by value because the coroutine still needs them after its first
// suspension, when a caller's reference could be gone.
asio::awaitable<std::optional<AdapterAccountSnapshot>> request_adapter_account_snapshot(
    platform::shell::AppHandle app, AccountContextEntry target) {
    auto manager = app.try_state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    if (!manager) co_return std::nullopt;
    auto client = co_await manager->client();
    if (!client) co_return std::nullopt;
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", target.adapter_type,
                                                           target.connection_id);
    if (!scope) co_return std::nullopt;
    auto subject = ozmira_shared::nats::account_snapshot_req_subject(*scope);
    if (!subject) co_return std::nullopt;
    // This wait starts only once the client is there: after 200 ms spent on the client it could
    // run until 700 ms. The timeout in collect_connection_account_rows cuts the sum at 500 ms.
    auto reply =
        co_await client->request(std::move(*subject), std::string(), kAccountSnapshotDeadline);
    // A subject nobody listens on comes back as a reply with a flag, so the flag is tested before
    // the payload is decoded.
    if (!reply || reply->no_responders) co_return std::nullopt;
    // The reader refuses anything but white space after the value.
    auto snapshot = ozmira_shared::codec::read_text<AdapterAccountSnapshot>(reply->payload);
    if (!snapshot) co_return std::nullopt;
    co_return std::move(*snapshot);
}

std::vector<AccountRow> build_connection_account_rows(
    const AccountContextEntry& target, const std::optional<AdapterAccountSnapshot>& reply,
    bool failed) {
    // An absent currency sorts before every present one, so the records of one account lie side by
    // side with the one without currency first. The lookup below relies on that order.
    std::map<std::pair<std::string, std::optional<std::string>>, AccountRecord> records;
    if (reply) {
        for (const auto& record : reply->records) {
            if (!summary_lists_account(target, record.account_id)) continue;
            records.insert_or_assign({record.account_id, record.currency}, record);
        }
    }
    // With A1 and A2 listed and a reply of A1/USD, A1/EUR and X9/USD, X9 was dropped above, the
    // lookup for A1 lands on A1/EUR and adds nothing, and A2 gets a placeholder without currency.
    // Three rows result, in key order.
    for (const auto& id : target.accounts) {
        // Any record of the account, a removal included, stands in for the placeholder.
        auto carried = records.lower_bound({id, std::nullopt});
        if (carried != records.end() && carried->first.first == id) continue;
        AccountRecord placeholder;
        placeholder.account_id = id;
        placeholder.status = summary_placeholder_status(target, failed);
        records.emplace(std::pair{id, std::optional<std::string>()}, std::move(placeholder));
    }
    std::vector<AccountRow> rows;
    rows.reserve(records.size());
    for (auto& [key, record] : records) {
        // Removals are dropped only here: left out earlier, the account would look missing and
        // come back as a placeholder.
        if (record.removed) continue;
        rows.push_back(AccountRow{target.adapter_type, target.connection_id, target.connection_name,
                                  std::move(record)});
    }
    return rows;
}

asio::awaitable<ConnectionAccountRows> collect_connection_account_rows(
    platform::shell::AppHandle app, AccountContextEntry target) {
    // Not asking is no failure: failed stays false, so a connection that goes down ends its
    // failure streak without a warning.
    if (!target.connected || !target.supported)
        co_return ConnectionAccountRows{build_connection_account_rows(target, std::nullopt, false),
                                        false};
    auto request = request_adapter_account_snapshot(app, target);
    // Two layers come back: no outer value when the time ran out, an empty inner one when the
    // request gave nothing. Both leave reply empty and count as failed.
    auto bounded = co_await async::timeout(kAccountSnapshotDeadline, std::move(request));
    std::optional<AdapterAccountSnapshot> reply;
    if (bounded) reply = std::move(*bounded);
    const bool failed = !reply;
    ConnectionAccountRows result;
    result.rows = build_connection_account_rows(target, reply, failed);
    result.failed = failed;
    co_return result;
}

bool emit_account_summary(AccountSummaryState& state, std::uint64_t mutation_count,
                          const AccountContext& context, std::uint32_t revision,
                          std::vector<AccountRow> rows, const platform::shell::AppHandle& app) {
    std::optional<AccountSummarySnapshot> snapshot;
    {
        auto pass = state.gate().enter(GateEntry::Hold);
        if (state.gate().mutation_count() != mutation_count) return false;
        // The whole context is compared as well, so a difference in it drops the rows even where
        // the count stood still.
        if (refresh_account_context(app) != context) return false;
        AccountRowMap map;
        for (auto& row : rows) {
            // The key is built in a statement of its own because the next one moves the row away.
            // Of two rows with equal keys the later stays.
            auto key = account_row_key(row);
            map.insert_or_assign(std::move(key), std::move(row));
        }
        snapshot = state.apply_cycle(context, revision, std::move(map));
    }
    // Pushed with the gate released: a sign-in, a connect or a registry change never waits for the
    // windows, and the revision fixed above orders this push against any other.
    if (!snapshot) return false;
    // Copied out first, since the snapshot is moved into the event on the next line.
    const std::uint32_t pushed = snapshot->revision;
    dtos::events_dtos::AccountSummaryUpdateEvent event{std::move(*snapshot)};
    if (!outbound_events::emit_ws_event(app, dtos::events_dtos::WsTopic::accounts,
                                        std::move(event)))
        return false;
    // Reached only after a successful push. A failed one leaves the revision unmarked, which lets
    // a later cycle push the table even if its rows are the same.
    state.mark_delivered(pushed);
    return true;
}

asio::awaitable<void> run_account_summary_cycle(platform::shell::AppHandle app,
                                                FailingAccountConnections& failing) {
    auto state = app.state<AccountSummaryState>();
    auto start = begin_account_summary_cycle(*state, app);
    auto ex = co_await asio::this_coro::executor;
    // All asks run before the first join, so a pass waits about as long as its slowest worker, not
    // the sum. Index i of asks and of the context entries must stay the same connection.
    std::vector<async::TaskHandle<ConnectionAccountRows>> asks;
    asks.reserve(start.context.entries.size());
    for (const auto& target : start.context.entries)
        asks.push_back(async::spawn(ex, collect_connection_account_rows(app, target)));

    FailingAccountConnections now_failing;
    std::vector<AccountRow> rows;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        const auto& target = start.context.entries[i];
        auto joined = co_await asks[i].join();
        ConnectionAccountRows result;
        if (joined) {
            result = std::move(*joined);
        } else {
            // A task that ended without a value is treated like a silent worker, so its accounts
            // keep their rows.
            result.rows = build_connection_account_rows(target, std::nullopt, true);
            result.failed = true;
        }
        if (result.failed) {
            auto pair = std::pair{target.adapter_type, target.connection_id};
            if (!failing.contains(pair))
                log_fields(Level::Warn, kAccountSummaryLogTarget,
                           "Account snapshot unavailable or timed out; retrying on the next "
                           "collection cycle",
                           {{"stage", "local_account_snapshot"},
                            {"adapter", target.adapter_type},
                            {"connection_id", target.connection_id}});
            now_failing.insert(std::move(pair));
        }
        for (auto& row : result.rows) rows.push_back(std::move(row));
    }
    // Replaced, not merged: a connection that answered or left the context drops out, and its next
    // failure is warned about again.
    failing = std::move(now_failing);
    (void)emit_account_summary(*state, start.mutation_count, start.context, start.revision,
                               std::move(rows), app);
}

asio::awaitable<void> account_summary_collect_task(platform::shell::AppHandle app) {
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    auto lifecycle = app.state<AppLifecycleCoordinator>();
    FailingAccountConnections failing;
    // The first tick is due at once, so the first cycle does not wait an interval.
    auto next = clock.now();
    for (;;) {
        co_await clock.sleep_until(next);
        // Looked at after each sleep and before a cycle; a cycle already under way runs to its
        // end.
        if (lifecycle->snapshot().phase == LifecyclePhase::Terminal) co_return;
        co_await run_account_summary_cycle(app, failing);
        // Ticks that fell due during a slow cycle are skipped, not made up: the next one is the
        // first on the grid of the first tick that is not past.
        next += kAccountSummaryInterval;
        // With a tick at 1000 ms and the cycle done at 2100 ms, next is 1500, 600 ms late; 600 %
        // 500 is 100, so the next tick is 2100 + 400 = 2500 ms, still on the grid.
        const auto now = clock.now();
        if (now > next)
            next = now + (kAccountSummaryInterval - (now - next) % kAccountSummaryInterval);
    }
}

void spawn_account_summary_collect_task(const platform::shell::AppHandle& app) {
    async::spawn(app.runtime().executor(), account_summary_collect_task(app)).detach();
}

AccountSummarySnapshot read_account_summary(const platform::shell::AppHandle& app) {
    auto state = app.state<AccountSummaryState>();
    auto pass = state->gate().enter(GateEntry::Hold);
    // Asks no worker: the answer is what the summary holds after the same sync that starts a
    // cycle.
    return state->sync_context(refresh_account_context(app));
}

}  // namespace ozmira_halvo::services::trading_account_services
