#include "state/broker_connection_state/broker_connection_state.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "ozmira_shared/async/runtime.hpp"

namespace ozmira_halvo::state::broker_connection_state {

using domain::broker_connection_dm::BrokerConnectionStatus;

BrokerConnectionState::BrokerConnectionState(std::shared_ptr<TransitionGate> gate)
    : gate_(std::move(gate)) {}

BrokerConnectionState::~BrokerConnectionState() = default;

template <class F>
decltype(auto) BrokerConnectionState::gated_write(F&& change) {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(mutex_);
    if (revision_ != std::numeric_limits<std::uint64_t>::max()) ++revision_;
    return std::forward<F>(change)();
}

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

std::uint64_t BrokerConnectionState::revision() const {
    std::shared_lock lock(mutex_);
    return revision_;
}

void BrokerConnectionState::upsert(BrokerConnectionRecord record) {
    gated_write([&] {
        auto id = record.connection_id;
        records_.insert_or_assign(std::move(id), std::move(record));
    });
}

void BrokerConnectionState::replace_records(std::vector<BrokerConnectionRecord> records) {
    gated_write([&] {
        records_.clear();
        for (auto& record : records) {
            auto id = record.connection_id;
            records_.insert_or_assign(std::move(id), std::move(record));
        }
    });
}

void BrokerConnectionState::clear_records() {
    gated_write([&] { records_.clear(); });
}

std::optional<BrokerConnectionRecord> BrokerConnectionState::remove(
    const std::string& connection_id) {
    return gated_write([&]() -> std::optional<BrokerConnectionRecord> {
        auto node = records_.extract(connection_id);
        if (!node) return std::nullopt;
        return std::move(node.mapped());
    });
}

bool BrokerConnectionState::set_rtt_ms(const std::string& connection_id, std::uint64_t rtt_ms) {
    std::unique_lock lock(mutex_);
    auto it = records_.find(connection_id);
    if (it == records_.end() || !it->second.enabled ||
        it->second.status != BrokerConnectionStatus::connected)
        return false;
    it->second.rtt_ms = rtt_ms;
    return true;
}

void BrokerConnectionState::register_listeners(const std::string& connection_id,
                                               ListenerTask task) {
    std::lock_guard lock(listeners_mutex_);
    listeners_[connection_id].push_back(std::move(task));
}

bool BrokerConnectionState::holds_listeners(const std::string& connection_id) {
    std::lock_guard lock(listeners_mutex_);
    const auto found = listeners_.find(connection_id);
    return found != listeners_.end() && !found->second.empty();
}

std::vector<ListenerTask> BrokerConnectionState::take_listeners(const std::string& connection_id) {
    std::lock_guard lock(listeners_mutex_);
    auto node = listeners_.extract(connection_id);
    if (!node) return {};
    return std::move(node.mapped());
}

BrokerConnectionSnapshot broker_connection_snapshot(const BrokerConnectionState& state) {
    BrokerConnectionSnapshot snapshot;
    {
        std::shared_lock lock(state.mutex_);
        snapshot.revision = state.revision_;
        snapshot.records.reserve(state.records_.size());
        for (const auto& [id, record] : state.records_) snapshot.records.push_back(record);
    }
    // Sorted after the lock is released. Connection ids are unique, so the order is total.
    std::sort(snapshot.records.begin(), snapshot.records.end(), [](const auto& a, const auto& b) {
        if (a.display_name != b.display_name) return a.display_name < b.display_name;
        return a.connection_id < b.connection_id;
    });
    return snapshot;
}

std::vector<BrokerConnectionRecord> list_broker_connection_records(
    const BrokerConnectionState& state) {
    return broker_connection_snapshot(state).records;
}

}  // namespace ozmira_halvo::state::broker_connection_state
