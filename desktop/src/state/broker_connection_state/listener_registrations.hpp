// Which listeners of each kind run for which connection, so that a kind of listener is started at
// most once per connection: the starter inserts the connection's key and starts the listener only
// when the key was new; the tear-down forgets the connection in every set. A key is the adapter
// kind's name, two colons and the connection id ("cqg::c1").
//
// One object holds the six sets, each under a mutex of its own, taken alone and never across a
// wait.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"

namespace ozmira_halvo::state::broker_connection_state {

using domain::broker_connection_dm::TessaroKind;

enum class ListenerKind : std::uint8_t {
    ping_statistics,
    market_data_price,
    market_data_depth,
    product_batches,
    orders,
    trade_fills,
};
inline constexpr std::size_t kListenerKinds = 6;

// "<kind>::<connection id>".
std::string listener_registration_key(TessaroKind kind, std::string_view connection_id);

class ListenerRegistrations {
public:
    // Adds the key to the kind's set: true when it was not there (the caller then starts the
    // listener), false when it was.
    bool insert(ListenerKind kind, const std::string& key);
    // Removes the key from the kind's set; true when it was there.
    bool remove(ListenerKind kind, const std::string& key);
    bool contains(ListenerKind kind, const std::string& key) const;
    // Removes the connection's key of every adapter kind from every set, holding each set's mutex
    // in turn. Whether or not the connection still has a record: a tear-down that left a key
    // behind would keep every later connect from starting that listener.
    void forget_connection(std::string_view connection_id);

private:
    struct Set {
        mutable std::mutex mutex;
        std::set<std::string, std::less<>> keys;
    };
    Set& set_of(ListenerKind kind) { return sets_[static_cast<std::size_t>(kind)]; }
    const Set& set_of(ListenerKind kind) const { return sets_[static_cast<std::size_t>(kind)]; }

    std::array<Set, kListenerKinds> sets_;
};

}  // namespace ozmira_halvo::state::broker_connection_state
