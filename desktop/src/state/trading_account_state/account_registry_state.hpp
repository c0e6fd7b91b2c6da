// The registry of trading accounts: which account ids every logged-in broker connection serves,
// under which broker user name, and where the list came from. Identifiers only, nothing on disk.
//
// Mutations pass the shared transition gate (advancing its mutation count), then take the
// registry's write lock and advance the registry's revision, also when nothing matched. Readers
// take only the read lock and never wait for the gate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/trading_account_dtos/trading_account_dto.hpp"
#include "state/saturating_u64.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state::broker_connection_state {
class BrokerConnectionState;
}

namespace ozmira_halvo::state::trading_account_state {

using domain::broker_connection_dm::TessaroKind;

// Who owns a list of accounts: a broker login session (VKM) or a driver connect (CQG, CTP). The
// connection id is compared exactly here.
struct AccountOwnerKey {
    enum class Source : std::uint8_t { session, connection };
    Source source = Source::session;
    TessaroKind adapter_kind = TessaroKind::vkm;
    std::string connection_id;
    std::string username;

    friend auto operator<=>(const AccountOwnerKey&, const AccountOwnerKey&) = default;
};

// One connection that serves an account.
struct AccountRoute {
    std::string connection_id;
    TessaroKind adapter_kind = TessaroKind::vkm;

    friend bool operator==(const AccountRoute&, const AccountRoute&) = default;
};

class TradingAccountState {
public:
    explicit TradingAccountState(std::shared_ptr<TransitionGate> gate);

    // Stores the list (trimmed, blanks and repeats dropped, first appearance kept) under the key;
    // an empty list is stored too.
    void trading_account_replace_all(const AccountOwnerKey& key,
                                     const std::vector<std::string>& accounts);
    // Removes that one owner's accounts (other owners of its connection stay).
    void trading_account_remove(const AccountOwnerKey& key);
    // Removes every key of the connection (exact id), of either source.
    void trading_account_remove_connection(const std::string& connection_id);
    // Removes the session keys of the user.
    void trading_account_clear(const std::string& username);
    // Removes every key.
    void trading_account_clear_b();

    // Every account once in byte order; per connection and user name, the union of the lists of
    // that connection's owners of that name (owners in key order, each account once).
    dtos::trading_account_dtos::TradingAccountSnapshotDto trading_account_read_snapshot() const;
    // The registry revision: one step per mutation, saturating; reads never step it.
    std::uint64_t trading_account_get() const;
    // The connections that list the trimmed account (exact, case-sensitive), sorted by the adapter
    // kind's wire name and then the ASCII-lower-cased connection id; one route per kind and
    // case-insensitive connection id (the first in key order). Empty for a blank id.
    std::vector<AccountRoute> trading_account_find_for_order(std::string_view account_id) const;

private:
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using RoutesByAccount = std::unordered_map<std::string, std::vector<AccountRoute>,
                                               TransparentHash, std::equal_to<>>;

    template <class F>
    void mutate(F&& change);
    void rebuild_routes();

    std::shared_ptr<TransitionGate> gate_;
    mutable std::shared_mutex mutex_;
    std::map<AccountOwnerKey, std::vector<std::string>> accounts_;
    // The answers of the order look-up, rebuilt by every mutation: orders look far more often than
    // connections log in or out.
    RoutesByAccount routes_by_account_;
    SaturatingU64 revision_;
};

// Removes the registry's entries of every connection that has a connection record, one gated
// removal per connection.
void clear_connection_accounts(TradingAccountState& accounts,
                               const broker_connection_state::BrokerConnectionState& connections);

}  // namespace ozmira_halvo::state::trading_account_state
