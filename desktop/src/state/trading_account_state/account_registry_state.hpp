// The registry of trading accounts: which account ids every logged-in broker connection serves,
// under which broker user name, and where the list came from. Identifiers only, nothing on disk.
//
// Mutations pass the shared transition gate (advancing its mutation count), then take the
// registry's write lock and advance the registry's revision, also when nothing matched. Readers
// take only the read lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state::broker_connection_state {
class BrokerConnectionState;
}

namespace ozmira_halvo::state::trading_account_state {

using domain::broker_connection_dm::TessaroKind;

// Who owns a list of accounts: a broker login session (VKM) or a driver connect (CQG, CTP).
struct AccountOwnerKey {
    enum class Source : std::uint8_t { session, connection };
    Source source = Source::session;
    TessaroKind adapter_kind = TessaroKind::vkm;
    std::string connection_id;
    std::string username;

    friend auto operator<=>(const AccountOwnerKey&, const AccountOwnerKey&) = default;
};

// The registry as the account summary reads it.
struct TradingAccountSnapshot {
    std::vector<std::string> account_ids;  // every account id once, ascending
    std::uint64_t revision = 0;
    std::map<std::string, std::vector<std::string>> accounts_by_connection;  // ids ascending
};

class TradingAccountState {
public:
    explicit TradingAccountState(std::shared_ptr<TransitionGate> gate);

    // Stores the list (trimmed, blanks and repeats dropped, first appearance kept) under the key.
    void trading_account_replace_all(const AccountOwnerKey& key,
                                     const std::vector<std::string>& accounts);
    // Removes that one owner's accounts (other owners of its connection stay).
    void trading_account_remove_owner(const AccountOwnerKey& key);
    // Removes every key of the connection, of either source.
    void trading_account_remove_connection(const std::string& connection_id);
    // Removes the session keys of the user.
    void trading_account_clear(const std::string& username);
    // Removes every key.
    void trading_account_clear_b();

    TradingAccountSnapshot trading_account_snapshot() const;
    std::uint64_t revision() const;

private:
    template <class F>
    void mutate(F&& change);

    std::shared_ptr<TransitionGate> gate_;
    mutable std::shared_mutex mutex_;
    std::map<AccountOwnerKey, std::vector<std::string>> accounts_;
    std::uint64_t revision_ = 0;
};

// Removes the registry's entries of every connection that has a connection record, one gated
// removal per connection.
void clear_connection_accounts(TradingAccountState& accounts,
                               const broker_connection_state::BrokerConnectionState& connections);

}  // namespace ozmira_halvo::state::trading_account_state
