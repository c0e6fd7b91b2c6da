// The worker's one account store: the account figures the adapter has learned, by account and
// currency, read by the account snapshot reply.
//
// Two guards make late data harmless. A reset opens a new account session with a new `session_id`
// (sent with every snapshot, so the desktop program tells a new session from the old one) and a
// new generation. Every writer presents the generation it got from the reset it belongs to; a
// change with another generation is dropped without a word, and marking the store disconnected
// moves the generation on, so nothing computed for the ended session lands afterwards.
//
// Every operation runs under the store's one lock (`lock`), so a composite step (a lookup and an
// overwrite, a removal and an append, the snapshot with its initial-wait expiry) is never seen half
// done. Holders never wait on I/O while they hold it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"

namespace tessaro::state::accounts::account_state {

using ozmira_shared::domain::accounts::AccountDataStatus;
using ozmira_shared::domain::accounts::AccountRecord;
using ozmira_shared::dtos::accounts::AdapterAccountSnapshot;

class AccountStateStore;

// The store while its lock is held.
class AccountStateGuard {
public:
    // Starts a new account session holding `records` (applied in order with upsert, so a later
    // duplicate wins); returns its generation.
    std::uint64_t reset_account_store(std::vector<AccountRecord> records);
    // Overwrites the entry of (account, currency) or appends one; a record with a currency first
    // removes the account's currency-less placeholder.
    void upsert_account_entry(std::uint64_t generation, AccountRecord record);
    // Makes the record the account's only entry (in place when the account has exactly one entry
    // of the same currency, else appended after removing the others).
    void replace_account_entries(std::uint64_t generation, AccountRecord record);
    void remove_account_entries(std::uint64_t generation, std::string_view account_id);
    // Ends the session's right to write and marks every entry disconnected.
    void mark_accounts_disconnected(std::uint64_t generation);
    std::optional<std::size_t> find_account_entry(std::string_view account_id,
                                                  const std::optional<std::string>& currency) const;
    // Removes one entry; the last entry moves into its place.
    void swap_remove_account_entry(std::size_t position);
    AdapterAccountSnapshot snapshot_account_store() const;
    // Entries still `waiting` at least `limit` (whole seconds) after the last reset become `error`.
    // Answers whether any entry changed.
    bool expire_initial_wait(std::chrono::seconds limit);

    std::uint64_t generation() const;
    const std::string& session_id() const;

private:
    friend class AccountStateStore;
    explicit AccountStateGuard(AccountStateStore& store);
    std::unique_lock<std::mutex> lock_;
    AccountStateStore* store_;
};

class AccountStateStore {
public:
    // The reset instant and the initial-wait expiry read `clock`, which must outlive the store.
    explicit AccountStateStore(const ozmira_shared::async::Clock& clock);
    AccountStateStore(const AccountStateStore&) = delete;
    AccountStateStore& operator=(const AccountStateStore&) = delete;

    AccountStateGuard lock_account_state();

private:
    friend class AccountStateGuard;
    std::mutex mutex_;
    const ozmira_shared::async::Clock* clock_;
    std::vector<AccountRecord> entries_;
    std::unordered_multimap<std::string, std::size_t> index_;  // account_id -> position
    std::string session_id_;
    std::optional<ozmira_shared::async::Clock::time_point> reset_at_;
    std::uint64_t generation_ = 0;
};

// The process's store, created empty on first use, on the steady clock.
AccountStateStore& process_account_store();

}  // namespace tessaro::state::accounts::account_state
