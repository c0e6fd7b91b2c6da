#include "state/orders_state/order_state.hpp"

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::orders_state {

OrderWithSeq entry_view(const OrderEntry& entry) {
    return OrderWithSeq{entry.seq, entry.order, entry.amendment};
}

OrderWithSeq OrderState::upsert(const std::string& key,
                                ozmira_shared::nats::nats_payload::Order order) {
    std::unique_lock lock(mutex_);
    auto& entry = entries_[key];
    entry.order = std::move(order);
    entry.seq = next_seq_ == UINT64_MAX ? next_seq_ : next_seq_++;
    return entry_view(entry);
}

std::set<std::string> OrderState::apply_operation(
    ozmira_shared::domain::orders::OrderOperation operation,
    const ozmira_shared::domain::orders::AuthDisconnectRequest& target) {
    operation.identity.target = target;
    std::set<std::string> changed;
    if (!operation.amendment) return changed;
    std::unique_lock lock(mutex_);
    for (auto& [key, entry] : entries_) {
        const auto& order = entry.order;
        const bool amended = order.client_order_id &&
                             *order.client_order_id == operation.amendment->original_id &&
                             operation.matches_order(order);
        if (!amended || entry.amendment == operation.amendment) continue;
        entry.amendment = operation.amendment;
        entry.seq = next_seq_ == UINT64_MAX ? next_seq_ : next_seq_++;
        changed.insert(key);
    }
    return changed;
}

void OrderState::reset() {
    std::unique_lock lock(mutex_);
    entries_.clear();
}

std::vector<OrderWithSeq> OrderState::views_for_keys(const std::set<std::string>& keys) const {
    std::shared_lock lock(mutex_);
    std::vector<OrderWithSeq> out;
    for (const auto& key : keys)
        if (auto it = entries_.find(key); it != entries_.end())
            out.push_back(entry_view(it->second));
    return out;
}

std::vector<OrderWithSeq> OrderState::views() const {
    std::shared_lock lock(mutex_);
    std::vector<OrderWithSeq> out;
    for (const auto& [key, entry] : entries_) out.push_back(entry_view(entry));
    return out;
}

std::optional<ozmira_shared::nats::nats_payload::Order> OrderState::find_unique_order_by_order_id(
    std::string_view order_id, std::string_view connection_id,
    std::string_view trader_account) const {
    std::shared_lock lock(mutex_);
    std::optional<ozmira_shared::nats::nats_payload::Order> found;
    for (const auto& [key, entry] : entries_) {
        const auto& order = entry.order;
        if (order.order_id.value_or("") != order_id ||
            order.connection_id.value_or("") != connection_id ||
            order.trader_account.value_or("") != trader_account)
            continue;
        if (found) return std::nullopt;
        found = order;
    }
    return found;
}

std::optional<OrderWithSeq> OrderState::find_unique_order(
    std::string_view client_order_id, const std::optional<std::string>& connection_id,
    const std::optional<std::string>& trader_account) const {
    const auto wanted = ozmira_shared::utils::white_space::trim_white_space(client_order_id);
    if (wanted.empty()) return std::nullopt;
    std::shared_lock lock(mutex_);
    const OrderEntry* found = nullptr;
    for (const auto& [key, entry] : entries_) {
        const auto& order = entry.order;
        if (!order.client_order_id ||
            ozmira_shared::utils::white_space::trim_white_space(*order.client_order_id) != wanted)
            continue;
        if (connection_id && order.connection_id != connection_id) continue;
        if (trader_account && order.trader_account != trader_account) continue;
        if (found) return std::nullopt;
        found = &entry;
    }
    if (!found) return std::nullopt;
    return entry_view(*found);
}

std::vector<OrderWithSeq> order_views_for_keys(const std::set<std::string>& keys,
                                               const std::map<std::string, OrderEntry>& entries) {
    std::vector<OrderWithSeq> views;
    views.reserve(keys.size());
    for (const std::string& key : keys) views.push_back(entry_view(entries.at(key)));
    return views;
}

std::optional<std::string> order_identity_key(const std::optional<std::string>& connection_id,
                                              const std::optional<std::string>& trader_account,
                                              const std::optional<std::string>& trade_date,
                                              const std::optional<std::string>& exchange_name,
                                              const std::optional<std::string>& broker_order_id,
                                              const std::optional<std::string>& original_order_id) {
    const std::optional<std::string>* parts[] = {&connection_id,   &trader_account,
                                                 &trade_date,      &exchange_name,
                                                 &broker_order_id, &original_order_id};
    std::string key;
    key.reserve(128);
    key += '[';
    for (const auto* part : parts) {
        if (!*part || (*part)->empty()) return std::nullopt;
        if (key.size() > 1) key += ',';
        // The codec's own string writer: the one escaping rule of every JSON text we write.
        if (!ozmira_shared::codec::write_text(key, **part)) return std::nullopt;
    }
    key += ']';
    return key;
}

std::optional<std::string> order_identity_key(const ozmira_shared::nats::nats_payload::Order& o) {
    return order_identity_key(o.connection_id, o.trader_account, o.trade_date, o.exchange_name,
                              o.broker_order_id, o.original_order_id);
}

std::optional<std::string> order_identity_key(
    const ozmira_shared::nats::nats_payload::TradeFill& f) {
    return order_identity_key(f.connection_id, f.trader_account, f.trade_date, f.exchange_name,
                              f.broker_order_id, f.original_order_id);
}

std::optional<std::string> order_entry_key(const ozmira_shared::nats::nats_payload::Order& o) {
    using ozmira_shared::utils::white_space::trim_white_space;
    const auto client_order_id = trim_white_space(o.client_order_id.value_or(""));
    if (client_order_id.empty()) return std::nullopt;
    const std::string identity = "client_order_id:" + std::string(client_order_id);
    if (!o.connection_id) return identity;
    if (trim_white_space(o.trader_account.value_or("")).empty()) return std::nullopt;
    if (o.connection_id->empty()) return identity;
    return ozmira_shared::domain::orders::compose_key(o.connection_id, o.trader_account, identity);
}

}  // namespace ozmira_halvo::state::orders_state
