// The current record of every broker connection of the signed-in user.
//
// Writes pass the shared transition gate (so they never overlap lifecycle transitions or the
// account registry's writes) and then take the records' own write lock; reads take only the read
// lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state::broker_connection_state {

using domain::broker_connection_dm::BrokerConnectionRecord;

class BrokerConnectionState {
public:
    explicit BrokerConnectionState(std::shared_ptr<TransitionGate> gate);

    std::optional<BrokerConnectionRecord> get(const std::string& connection_id) const;
    std::vector<BrokerConnectionRecord> list() const;

    // Inserts the record under its connection id, replacing one of the same id. Gated.
    void upsert(BrokerConnectionRecord record);
    // Holds exactly these records from now on (a later record replaces an earlier one of the same
    // id). Gated.
    void replace_records(std::vector<BrokerConnectionRecord> records);
    // Keeps only the records `keep` accepts; the logout clean-up runs it with a predicate that
    // keeps none. Gated.
    void retain_records(const std::function<bool(const BrokerConnectionRecord&)>& keep);

private:
    std::shared_ptr<TransitionGate> gate_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, BrokerConnectionRecord> records_;
};

}  // namespace ozmira_halvo::state::broker_connection_state
