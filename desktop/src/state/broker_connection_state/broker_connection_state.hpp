// The current record of every broker connection of the signed-in user, and the background tasks
// (listeners) started for each connection.
//
// Record writes pass the shared transition gate (so they never overlap lifecycle transitions or the
// account registry's writes, and each advances the gate's count) and then take the records' own
// write lock; the pass leaves the gate however the change ends. Reads take only the read lock, and
// so does `set_rtt_ms`: a ping statistic is not a transition and must never wait behind one. The
// listener handles have a mutex of their own, taken alone. No lock is held across a wait: reads
// copy the records out, writes take ownership of what they store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/async/fwd.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state::broker_connection_state {

using domain::broker_connection_dm::BrokerConnectionRecord;
using ListenerTask = ozmira_shared::async::TaskHandle<void>;

struct BrokerConnectionSnapshot;

class BrokerConnectionState {
public:
    explicit BrokerConnectionState(std::shared_ptr<TransitionGate> gate);
    ~BrokerConnectionState();
    BrokerConnectionState(const BrokerConnectionState&) = delete;
    BrokerConnectionState& operator=(const BrokerConnectionState&) = delete;

    std::optional<BrokerConnectionRecord> get(const std::string& connection_id) const;
    // Every record, in no particular order.
    std::vector<BrokerConnectionRecord> list() const;
    // Advanced (saturating) by every gated change, under the lock the change holds; a round-trip
    // time update leaves it as it is.
    std::uint64_t revision() const;

    // Inserts the record under its connection id, replacing one of the same id whole. Gated.
    void upsert(BrokerConnectionRecord record);
    // Holds exactly these records from now on (a later record replaces an earlier one of the same
    // id). Gated.
    void replace_records(std::vector<BrokerConnectionRecord> records);
    // Removes every record; passes the gate also when there are none. Gated.
    void clear_records();
    // Removes the connection's record and returns it, or none when there was none. Gated.
    std::optional<BrokerConnectionRecord> remove(const std::string& connection_id);
    // Sets the round-trip time of an enabled, connected connection (true); any other connection
    // is left as it is (false). Not gated.
    bool set_rtt_ms(const std::string& connection_id, std::uint64_t rtt_ms);

    // Adds a task started for the connection; tasks registered earlier keep running.
    void register_listeners(const std::string& connection_id, ListenerTask task);
    // Whether the connection has tasks registered.
    bool holds_listeners(const std::string& connection_id);
    // Takes the connection's tasks out (none when it has none), for the caller to stop.
    std::vector<ListenerTask> take_listeners(const std::string& connection_id);

private:
    friend BrokerConnectionSnapshot broker_connection_snapshot(const BrokerConnectionState& state);

    // One gated change under the write lock; advances the revision.
    template <class F>
    decltype(auto) gated_write(F&& change);

    std::shared_ptr<TransitionGate> gate_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, BrokerConnectionRecord> records_;
    std::uint64_t revision_ = 0;
    std::mutex listeners_mutex_;
    std::unordered_map<std::string, std::vector<ListenerTask>> listeners_;
};

// The records as a reader compares them over time: the state's revision and every record, read
// together, sorted by display name, then connection id (bytes, ascending).
struct BrokerConnectionSnapshot {
    std::uint64_t revision = 0;
    std::vector<BrokerConnectionRecord> records;
};

BrokerConnectionSnapshot broker_connection_snapshot(const BrokerConnectionState& state);
// The records alone, in the snapshot's order.
std::vector<BrokerConnectionRecord> list_broker_connection_records(
    const BrokerConnectionState& state);

}  // namespace ozmira_halvo::state::broker_connection_state
