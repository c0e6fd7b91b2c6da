/*
 * Holds the account rows of the current context, with a revision that moves on when they change
 * and a flag for a version not yet delivered. sync_context sets the context and prunes rows,
 * apply_cycle takes a full new set of rows for that context, and mark_delivered clears the flag.
 * One mutex guards all of this state.
 */
#include "state/trading_account_state/account_summary_state.hpp"

#include <algorithm>
#include <utility>

namespace ozmira_halvo::state::trading_account_state {

using ozmira_shared::dtos::accounts::AccountRow;
using ozmira_shared::dtos::accounts::AccountSummarySnapshot;

// Currency is part of the key, so one account in two currencies has two rows. sync_context reads
// the first two parts by position, so their order matters.
AccountRowKey account_row_key(const AccountRow& row) {
    return {row.adapter_type, row.connection_id, row.account.account_id, row.account.currency};
}

AccountSummaryState::AccountSummaryState(std::shared_ptr<TransitionGate> gate)
    : gate_(std::move(gate)) {}

AccountSummarySnapshot AccountSummaryState::sync_context(const AccountContext& context) {
    std::lock_guard lock(mutex_);
    if (context_ == context) return snapshot_locked();
    if (context_.token != context.token) {
        rows_.clear();
    } else {
        // Rows survive only for a connection asked for exactly as before: a changed entry (new
        // accounts, another adapter revision, gone offline) may no longer own what it showed.
        std::erase_if(rows_, [&](const auto& item) {
            const std::string& adapter_type = std::get<0>(item.first);
            const std::string& connection_id = std::get<1>(item.first);
            auto kept = std::find_if(
                context.entries.begin(), context.entries.end(), [&](const AccountContextEntry& e) {
                    return e.adapter_type == adapter_type && e.connection_id == connection_id;
                });
            if (kept == context.entries.end()) return true;
            return std::find(context_.entries.begin(), context_.entries.end(), *kept) ==
                   context_.entries.end();
        });
    }
    // Replaced only now, because the filter above still compares with the old entries.
    context_ = context;
    emit_pending_ = true;
    advance_locked();
    return snapshot_locked();
}

std::optional<AccountSummarySnapshot> AccountSummaryState::apply_cycle(
    const AccountContext& context, std::uint32_t cycle_revision, AccountRowMap rows) {
    std::lock_guard lock(mutex_);
    // A context change or another accepted cycle moves the revision on, so a result begun before
    // it is dropped.
    if (context_ != context || revision_ != cycle_revision) return std::nullopt;
    // Equal rows still go out again, under a new revision, while an earlier version is
    // undelivered.
    if (rows == rows_ && !emit_pending_) return std::nullopt;
    emit_pending_ = true;
    advance_locked();
    rows_ = std::move(rows);
    return snapshot_locked();
}

void AccountSummaryState::mark_delivered(std::uint32_t revision) {
    std::lock_guard lock(mutex_);
    // If revision 8 arrives while 7 is being delivered, the report for 7 leaves the flag set for
    // 8.
    if (revision_ == revision) emit_pending_ = false;
}

AccountSummarySnapshot AccountSummaryState::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_locked();
}

bool AccountSummaryState::emit_pending() const {
    std::lock_guard lock(mutex_);
    return emit_pending_;
}

void AccountSummaryState::set_revision_for_test(std::uint32_t revision) {
    std::lock_guard lock(mutex_);
    revision_ = revision;
}

AccountSummarySnapshot AccountSummaryState::snapshot_locked() const {
    AccountSummarySnapshot snapshot;
    snapshot.revision = revision_;
    snapshot.rows.reserve(rows_.size());
    for (const auto& [key, row] : rows_) snapshot.rows.push_back(row);
    return snapshot;
}

void AccountSummaryState::advance_locked() {
    // Stays at the maximum once there, so advancing never lowers the number.
    if (revision_ != kMaxRevision) ++revision_;
}

}  // namespace ozmira_halvo::state::trading_account_state
