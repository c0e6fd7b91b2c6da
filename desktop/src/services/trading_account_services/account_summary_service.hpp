// The account summary's collection: twice a second every connected worker is asked for its
// accounts, all at once and each within 500 ms, and the summary table is pushed to the windows
// ("account-summary-update" on "trade:accounts") when it changed; `read_account_summary` answers
// `get_account_summary`.
//
// A cycle reads its context under the transition gate, asks the workers with the gate released,
// then applies its rows under the gate only if nothing the context was built from moved meanwhile
// (the gate's mutation count, the context itself, the summary's revision); otherwise the cycle is
// dropped and the next one collects afresh. The push runs after the gate is left: a sign-in or a
// connect never waits for the windows. Pushes carry a revision that only grows and windows keep
// the newest, so two pushes that overtake each other still end with the newer table.
//
// A worker that is silent, refuses or answers with something unreadable gives its accounts
// placeholder rows with status "error" for that cycle and is warned about once per failure streak.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/trading_account_state/account_summary_state.hpp"

namespace ozmira_halvo::services::trading_account_services {

using state::trading_account_state::AccountContext;
using state::trading_account_state::AccountContextEntry;
using state::trading_account_state::AccountSummaryState;

// The period of the collection and the bound of one worker's answer.
inline constexpr std::chrono::milliseconds kAccountSummaryInterval{500};
inline constexpr std::chrono::milliseconds kAccountSnapshotDeadline{500};

inline constexpr std::string_view kAccountSummaryLogTarget =
    "ozmira_halvo::services::trading_account_services::account_summary_service";

struct AccountSummaryCycleStart {
    AccountContext context;
    std::uint32_t revision = 0;
    std::uint64_t mutation_count = 0;
};

// Under the gate: the gate's mutation count, the current context and the summary synced to it.
AccountSummaryCycleStart begin_account_summary_cycle(AccountSummaryState& state,
                                                     const platform::shell::AppHandle& app);

struct ConnectionAccountRows {
    std::vector<ozmira_shared::dtos::accounts::AccountRow> rows;
    bool failed = false;
};

// One connection's rows: asked of its worker (within kAccountSnapshotDeadline, everything from
// obtaining the NATS client to decoding included) only when it is connected and its adapter has
// account snapshots.
boost::asio::awaitable<ConnectionAccountRows> collect_connection_account_rows(
    platform::shell::AppHandle app, AccountContextEntry target);

// The worker's account snapshot: an empty request on its "account.snapshot.req", the reply the
// bare snapshot with at most white space after it. None for no client, a refused subject, a
// failed request (no responders included) or an unreadable reply. No deadline of its own.
boost::asio::awaitable<std::optional<ozmira_shared::dtos::accounts::AdapterAccountSnapshot>>
request_adapter_account_snapshot(platform::shell::AppHandle app, AccountContextEntry target);

// The target's rows from the reply: its own accounts only, one row per account and currency (the
// later record wins), removed accounts left out, and a placeholder for every listed account the
// reply does not carry, whose status says why.
std::vector<ozmira_shared::dtos::accounts::AccountRow> build_connection_account_rows(
    const AccountContextEntry& target,
    const std::optional<ozmira_shared::dtos::accounts::AdapterAccountSnapshot>& reply, bool failed);

// Applies a cycle's rows under the gate and pushes the table outside it when it changed, or when
// the last push failed. Answers whether a push succeeded.
bool emit_account_summary(AccountSummaryState& state, std::uint64_t mutation_count,
                          const AccountContext& context, std::uint32_t revision,
                          std::vector<ozmira_shared::dtos::accounts::AccountRow> rows,
                          const platform::shell::AppHandle& app);

// The connections whose collection failed in the previous cycle, by adapter type and id.
using FailingAccountConnections = std::set<std::pair<std::string, std::string>>;

// One cycle: start, every target asked at once, the rows joined in target order, the failures
// warned about once per streak, the apply and push.
boost::asio::awaitable<void> run_account_summary_cycle(platform::shell::AppHandle app,
                                                       FailingAccountConnections& failing);

// The collection task: a cycle at every tick of kAccountSummaryInterval from its start (a tick
// that falls due while a cycle runs is skipped), until the lifecycle is terminal.
boost::asio::awaitable<void> account_summary_collect_task(platform::shell::AppHandle app);

// Starts the task on the application's runtime, detached.
void spawn_account_summary_collect_task(const platform::shell::AppHandle& app);

// The summary synced to the current context, under the gate; pushes nothing.
ozmira_shared::dtos::accounts::AccountSummarySnapshot read_account_summary(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::trading_account_services
