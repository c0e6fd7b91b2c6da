// The account summary of the signed-in user: one row per account and currency of every connection
// that lists accounts in the trading account registry, with a revision the windows order them by.
// The collection task rebuilds it from the workers' replies; the rows always belong to the context
// stored with them (the session, the registry revision and the connections they were asked for).
//
// The summary shares the transition gate with the session, the connections and the registry, but
// never advances its mutation count: it only reads it, to tell whether any of them changed while
// the workers were asked. Lock order: the gate, then the summary's own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state::trading_account_state {

// One connection the summary asks for its accounts.
struct AccountContextEntry {
    std::string adapter_type;  // "vkm", "cqg", "ctp" or "tt"
    std::string connection_id;
    std::string connection_name;
    std::vector<std::string> accounts;   // ascending
    std::uint64_t adapter_revision = 0;  // 0: the connection has none
    bool connected = false;              // enabled and connected
    bool supported = false;              // not tt
    friend bool operator==(const AccountContextEntry&, const AccountContextEntry&) = default;
};

// What a summary is valid for: the session's token, the connections in id order, the registry
// revision they were read at. Empty while nobody is signed in or a logout or exit runs.
struct AccountContext {
    std::string token;  // the session's token; empty in the empty context
    std::vector<AccountContextEntry> entries;
    std::uint64_t registry_revision = 0;
    friend bool operator==(const AccountContext&, const AccountContext&) = default;
};

// Rows order by adapter type, connection id, account id, then currency (none first), byte-wise.
using AccountRowKey = std::tuple<std::string, std::string, std::string, std::optional<std::string>>;
using AccountRowMap = std::map<AccountRowKey, ozmira_shared::dtos::accounts::AccountRow>;

AccountRowKey account_row_key(const ozmira_shared::dtos::accounts::AccountRow& row);

class AccountSummaryState {
public:
    static constexpr std::uint32_t kMaxRevision = 0xFFFF'FFFFU;

    explicit AccountSummaryState(std::shared_ptr<TransitionGate> gate);

    TransitionGate& gate() const { return *gate_; }

    // Brings the stored rows to `context`: nothing changes when it is the stored one; a new
    // session drops every row; otherwise only the rows of connections whose entry is unchanged
    // stay. A change moves the revision and leaves it to be delivered. Answers the rows in key
    // order with the revision after the sync.
    ozmira_shared::dtos::accounts::AccountSummarySnapshot sync_context(
        const AccountContext& context);

    // A cycle's rows, collected for `context` from the revision `cycle_revision`: stored when the
    // context and the revision are still those, and either the rows changed or the last revision
    // was never delivered. Answers the snapshot to push (its revision moved), else none.
    std::optional<ozmira_shared::dtos::accounts::AccountSummarySnapshot> apply_cycle(
        const AccountContext& context, std::uint32_t cycle_revision, AccountRowMap rows);

    // The windows have `revision`: nothing is left to deliver unless a later one came meanwhile.
    void mark_delivered(std::uint32_t revision);

    // The stored rows and revision, without a sync.
    ozmira_shared::dtos::accounts::AccountSummarySnapshot snapshot() const;
    bool emit_pending() const;

    // For tests of the revision's top: the next step stays there.
    void set_revision_for_test(std::uint32_t revision);

private:
    ozmira_shared::dtos::accounts::AccountSummarySnapshot snapshot_locked() const;
    void advance_locked();

    std::shared_ptr<TransitionGate> gate_;
    mutable std::mutex mutex_;
    AccountContext context_;
    AccountRowMap rows_;
    std::uint32_t revision_ = 0;
    bool emit_pending_ = false;
};

}  // namespace ozmira_halvo::state::trading_account_state
