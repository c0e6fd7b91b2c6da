/*
 * Merges CQG account summaries into whole account records and writes copies of them to the account
 * store. A reset builds one placeholder record and one name per CQG account id and remembers the
 * subscription id and the store generation, so a batch is of use only after it. A batch takes up
 * what belongs to that subscription, merges it into the feed's own records first and then writes
 * under the remembered generation. An override from the subscription's state goes onto the copies,
 * not onto the feed's records, which is how the accounts' own statuses come back once it is
 * lifted.
 */
#include "state/accounts/cqg_account_feed.hpp"

#include <algorithm>
#include <cmath>

#include "infra/time/unix_time.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::state::accounts::cqg_account_feed {
namespace {

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t number) {
    return std::find(list.begin(), list.end(), number) != list.end();
}

// Limits what may enter the failed set. A failed number the merge has no figure for would
// otherwise hold the account at error until CQG listed it as cleared, since no value could lift
// it.
bool is_tracked(std::uint32_t number) {
    static constexpr std::uint32_t kTracked[] = {
        field::currency,         field::total_margin, field::position_margin,
        field::purchasing_power, field::ote,          field::cash_excess,
        field::current_balance,  field::profit_loss,  field::unrealized_profit_loss};
    return std::find(std::begin(kTracked), std::end(kTracked), number) != std::end(kTracked);
}

AccountRecord blank_record(const std::string& name, AccountDataStatus status, bool removed) {
    AccountRecord record;
    record.account_id = name;
    record.status = status;
    record.removed = removed;
    return record;
}

// An empty result lifts the override. Code 99 still gives disconnected, while 100 gives error.
std::optional<AccountDataStatus> override_of(std::uint32_t status_code) {
    if (status_code == 0) return std::nullopt;
    if (status_code < 100) return AccountDataStatus::disconnected;
    return AccountDataStatus::error;
}

}  // namespace

void merge_cqg_account_summary(AccountRecord& record, std::set<std::uint32_t>& failed,
                               const CqgAccountSummary& summary) {
    const auto cleared_or_failed = [&summary](std::uint32_t number) {
        return contains(summary.cleared_fields, number) || contains(summary.failed_fields, number);
    };
    // Cleared numbers leave the set before failed ones enter it, so a number in both lists ends as
    // failed.
    for (const std::uint32_t number : summary.cleared_fields) failed.erase(number);
    for (const std::uint32_t number : summary.failed_fields) {
        if (is_tracked(number)) failed.insert(number);
    }

    if (summary.currency) {
        if (!cleared_or_failed(field::currency)) failed.erase(field::currency);
        // Figures are amounts in the record's currency, so a change drops them all before this
        // summary's own are read. When EUR follows USD, a balance sent along is stored and a
        // margin that is not sent again becomes empty.
        if (!record.currency || *record.currency != *summary.currency) record.values = {};
        // Trimming serves the blank test alone; the text is stored and compared as it was sent.
        if (ozmira_shared::utils::white_space::trim_white_space(*summary.currency).empty()) {
            record.currency.reset();
        } else {
            record.currency = summary.currency;
        }
    }

    // Ties a field number to the summary member it is read from and the record member it is
    // written to, so one loop treats all figures alike. The two names can differ, as with ote and
    // futures_ote.
    struct Figure {
        std::uint32_t number;
        const std::optional<double> CqgAccountSummary::*source;
        std::optional<double> ozmira_shared::domain::accounts::AccountValues::*target;
    };
    using Values = ozmira_shared::domain::accounts::AccountValues;
    static constexpr Figure kFigures[] = {
        {field::total_margin, &CqgAccountSummary::total_margin, &Values::total_margin},
        {field::position_margin, &CqgAccountSummary::position_margin, &Values::position_margin},
        {field::purchasing_power, &CqgAccountSummary::purchasing_power, &Values::purchasing_power},
        {field::ote, &CqgAccountSummary::ote, &Values::futures_ote},
        {field::cash_excess, &CqgAccountSummary::cash_excess, &Values::cash_excess},
        {field::current_balance, &CqgAccountSummary::current_balance, &Values::balance},
        {field::profit_loss, &CqgAccountSummary::profit_loss, &Values::realized_pl},
        {field::unrealized_profit_loss, &CqgAccountSummary::unrealized_profit_loss,
         &Values::options_unrealized_pl},
    };
    for (const Figure& figure : kFigures) {
        std::optional<double>& member = record.values.*(figure.target);
        // The lists win over a value in the same summary. A figure that is neither listed nor sent
        // keeps what an earlier summary gave it.
        if (cleared_or_failed(figure.number)) {
            member.reset();
        } else if (const auto& value = summary.*(figure.source)) {
            // A value that arrives ends an earlier failure of its field; NaN and infinity are
            // stored as no value.
            failed.erase(figure.number);
            member = std::isfinite(*value) ? value : std::nullopt;
        }
    }

    // Stands after the loop so that losing the currency also discards figures this same summary
    // has just stored.
    if (cleared_or_failed(field::currency)) {
        record.currency.reset();
        record.values = {};
    }
    // With 6 and 15 in the set, a new balance removes 15 and the account stays at error; the next
    // total margin removes 6 and makes it ready.
    record.status = failed.empty() ? AccountDataStatus::ready : AccountDataStatus::error;
    record.received_at_ms = static_cast<double>(infra::time::now_unix_ms());
}

std::uint64_t CqgAccountFeed::reset_cqg_account_feed(
    AccountStateStore& store, std::int32_t trade_subscription_id,
    const std::vector<CqgAccountListEntry>& accounts) {
    std::map<std::int32_t, AccountRecord> records;
    std::map<std::int32_t, std::string> names;
    for (const CqgAccountListEntry& entry : accounts) {
        // When the list repeats an account id, the last entry wins in both maps.
        records.insert_or_assign(entry.account_id,
                                 blank_record(entry.name,
                                              entry.has_summary ? AccountDataStatus::waiting
                                                                : AccountDataStatus::unsupported,
                                              false));
        names.insert_or_assign(entry.account_id, entry.name);
    }

    std::lock_guard feed_lock(mutex_);
    std::uint64_t generation = 0;
    {
        // The store lock ends with this scope, but the feed lock is held on, so no batch can run
        // between the store's reset and the feed taking over the new generation.
        auto guard = store.lock_account_state();
        std::vector<AccountRecord> copies;
        copies.reserve(records.size());
        for (const auto& [id, record] : records) copies.push_back(record);
        generation = guard.reset_account_store(std::move(copies));
    }
    names_ = std::move(names);
    records_ = std::move(records);
    failed_.clear();
    generation_ = generation;
    trade_subscription_id_ = trade_subscription_id;
    override_.reset();
    return generation;
}

void CqgAccountFeed::apply_account_batch(AccountStateStore& store,
                                         const CqgAccountMessage& message) {
    // Messages that carry nothing for the feed return before either lock is taken.
    if (message.trade_subscription_statuses.empty() && message.account_summary_statuses.empty() &&
        message.trade_snapshot_completions.empty()) {
        return;
    }
    std::lock_guard feed_lock(mutex_);
    auto guard = store.lock_account_state();

    bool subscription_reported = false;
    // Read before the summaries, so that a new override already applies to those in the same
    // message. The first entry for this subscription decides.
    for (const CqgTradeSubscriptionStatus& status : message.trade_subscription_statuses) {
        if (status.id != trade_subscription_id_) continue;
        override_ = override_of(status.status_code);
        subscription_reported = true;
        break;
    }

    for (const CqgAccountSummary& summary : message.account_summary_statuses) {
        if (std::find(summary.subscription_ids.begin(), summary.subscription_ids.end(),
                      trade_subscription_id_) == summary.subscription_ids.end()) {
            continue;
        }
        if (!summary.account_id) continue;
        // Accounts that were not in the list at the last reset have no name here and are passed
        // over.
        const auto name = names_.find(*summary.account_id);
        if (name == names_.end()) continue;

        if (summary.deleted) {
            // The tombstone stays in the feed's records, and the failed set goes, so a later
            // summary for the account starts from empty figures and sets removed back to false.
            AccountRecord tombstone = blank_record(name->second, AccountDataStatus::no_data, true);
            records_.insert_or_assign(*summary.account_id, tombstone);
            failed_.erase(*summary.account_id);
            guard.replace_account_entries(generation_, std::move(tombstone));
            continue;
        }
        std::set<std::uint32_t>& failed = failed_[*summary.account_id];
        auto [entry, created] = records_.try_emplace(
            *summary.account_id, blank_record(name->second, AccountDataStatus::waiting, false));
        AccountRecord& record = entry->second;
        record.removed = false;
        merge_cqg_account_summary(record, failed, summary);
        AccountRecord copy = record;
        // Set on the copy, so the record keeps the status the merge worked out.
        if (override_) copy.status = *override_;
        guard.replace_account_entries(generation_, std::move(copy));
    }

    // After the initial snapshot, accounts that never reported have no data; a subscription state
    // applies to everything written.
    const bool completed = std::any_of(
        message.trade_snapshot_completions.begin(), message.trade_snapshot_completions.end(),
        [this](const CqgTradeSnapshotCompletion& completion) {
            // A completion for other scopes of the same subscription must not settle accounts that
            // are still waiting for their summaries.
            return completion.subscription_id == trade_subscription_id_ &&
                   std::find(completion.subscription_scopes.begin(),
                             completion.subscription_scopes.end(),
                             kAccountSummaryScope) != completion.subscription_scopes.end();
        });
    if (completed) {
        // Runs after the summaries, so an account reported in this same message is no longer
        // waiting and keeps its merged status.
        for (auto& [id, record] : records_) {
            if (record.status == AccountDataStatus::waiting)
                record.status = AccountDataStatus::no_data;
        }
    }
    // Both events concern all accounts, so all records are written again. After code 50 they show
    // disconnected, except the unsupported ones; after code 0 their own statuses return.
    if (completed || subscription_reported) {
        for (const auto& [id, record] : records_) {
            AccountRecord copy = record;
            if (override_ && record.status != AccountDataStatus::unsupported)
                copy.status = *override_;
            guard.upsert_account_entry(generation_, std::move(copy));
        }
    }
}

CqgAccountFeed& process_cqg_account_feed() {
    static CqgAccountFeed feed;
    return feed;
}

}  // namespace tessaro::state::accounts::cqg_account_feed
