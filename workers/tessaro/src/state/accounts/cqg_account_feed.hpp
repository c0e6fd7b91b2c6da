// CQG account summaries into the worker's account store.
//
// CQG reports account figures as AccountSummaryStatus entries of a trade subscription: partial
// updates with lists of cleared and failed fields. The feed keeps, per CQG account, the last merged
// record and the set of figures CQG reports as failed, turns each summary into a complete record
// and writes it into the store under the generation the store gave at the feed's last reset. The
// subscription's own state can override the status of everything written (disconnected, error).
//
// The feed lock is always taken before the store lock, and both are held for the whole of one
// server message, so a snapshot never sees half of a message applied.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "state/accounts/account_state.hpp"

namespace tessaro::state::accounts::cqg_account_feed {

using account_state::AccountDataStatus;
using account_state::AccountRecord;
using account_state::AccountStateStore;

// CQG field numbers of AccountSummaryStatus that the feed tracks.
namespace field {
inline constexpr std::uint32_t currency = 4;
inline constexpr std::uint32_t total_margin = 6;
inline constexpr std::uint32_t position_margin = 7;
inline constexpr std::uint32_t purchasing_power = 8;
inline constexpr std::uint32_t ote = 9;
inline constexpr std::uint32_t cash_excess = 13;
inline constexpr std::uint32_t current_balance = 15;
inline constexpr std::uint32_t profit_loss = 16;
inline constexpr std::uint32_t unrealized_profit_loss = 17;
}  // namespace field

// The members of one AccountSummaryStatus that the feed reads.
struct CqgAccountSummary {
    std::optional<std::int32_t> account_id;
    std::vector<std::int32_t> subscription_ids;
    bool deleted = false;
    std::optional<std::string> currency;
    std::vector<std::uint32_t> cleared_fields;
    std::vector<std::uint32_t> failed_fields;
    std::optional<double> total_margin;
    std::optional<double> position_margin;
    std::optional<double> purchasing_power;
    std::optional<double> ote;
    std::optional<double> cash_excess;
    std::optional<double> current_balance;
    std::optional<double> profit_loss;
    std::optional<double> unrealized_profit_loss;
};

struct CqgTradeSubscriptionStatus {
    std::int32_t id = 0;
    std::uint32_t status_code = 0;  // 0 success, 1-99 disconnected, 100 and above failures
};

struct CqgTradeSnapshotCompletion {
    std::int32_t subscription_id = 0;
    std::vector<std::uint32_t> subscription_scopes;  // 4: account summaries
};

// The parts of one server message (ServerMsg) the feed reads.
struct CqgAccountMessage {
    std::vector<CqgTradeSubscriptionStatus> trade_subscription_statuses;
    std::vector<CqgAccountSummary> account_summary_statuses;
    std::vector<CqgTradeSnapshotCompletion> trade_snapshot_completions;
};

// One account of the session's account list.
struct CqgAccountListEntry {
    std::string name;  // the account id under which the store lists it
    std::int32_t account_id = 0;
    bool has_summary = false;  // whether CQG supplies summaries for it
};

inline constexpr std::uint32_t kAccountSummaryScope = 4;

class CqgAccountFeed {
public:
    // Starts a new session: placeholder records (`waiting`, or `unsupported` without summaries)
    // reset the store; returns the store's new generation.
    std::uint64_t reset_cqg_account_feed(AccountStateStore& store,
                                         std::int32_t trade_subscription_id,
                                         const std::vector<CqgAccountListEntry>& accounts);
    // Applies one server message.
    void apply_account_batch(AccountStateStore& store, const CqgAccountMessage& message);

private:
    std::mutex mutex_;
    std::map<std::int32_t, std::string> names_;
    std::map<std::int32_t, AccountRecord> records_;
    std::map<std::int32_t, std::set<std::uint32_t>> failed_;
    std::uint64_t generation_ = 0;
    std::int32_t trade_subscription_id_ = 0;
    std::optional<AccountDataStatus> override_;
};

// Merges one summary into the account's record and failed set.
void merge_cqg_account_summary(AccountRecord& record, std::set<std::uint32_t>& failed,
                               const CqgAccountSummary& summary);

// The process's feed.
CqgAccountFeed& process_cqg_account_feed();

}  // namespace tessaro::state::accounts::cqg_account_feed
