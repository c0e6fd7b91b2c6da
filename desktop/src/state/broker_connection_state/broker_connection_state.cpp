#include "state/broker_connection_state/broker_connection_state.hpp"

#include <mutex>
#include <utility>

namespace ozmira_halvo::state::broker_connection_state {

BrokerConnectionState::BrokerConnectionState(std::shared_ptr<TransitionGate> gate)
    : gate_(std::move(gate)) {}

std::optional<BrokerConnectionRecord> BrokerConnectionState::get(
    const std::string& connection_id) const {
    std::shared_lock lock(mutex_);
    auto it = records_.find(connection_id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

std::vector<BrokerConnectionRecord> BrokerConnectionState::list() const {
    std::shared_lock lock(mutex_);
    std::vector<BrokerConnectionRecord> out;
    out.reserve(records_.size());
    for (const auto& [id, record] : records_) out.push_back(record);
    return out;
}

void BrokerConnectionState::upsert(BrokerConnectionRecord record) {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(mutex_);
    auto id = record.connection_id;
    records_.insert_or_assign(std::move(id), std::move(record));
}

void BrokerConnectionState::replace_records(std::vector<BrokerConnectionRecord> records) {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(mutex_);
    records_.clear();
    for (auto& record : records) {
        auto id = record.connection_id;
        records_.insert_or_assign(std::move(id), std::move(record));
    }
}

void BrokerConnectionState::retain_records(
    const std::function<bool(const BrokerConnectionRecord&)>& keep) {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(mutex_);
    std::erase_if(records_, [&](const auto& entry) { return !keep(entry.second); });
}

}  // namespace ozmira_halvo::state::broker_connection_state
