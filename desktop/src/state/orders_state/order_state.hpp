// The desktop program's orders: one entry per order (the order as last reported, the amendment
// that applies to it, the entry's sequence number), the views it publishes, and the identity key
// that ties an incoming order update or fill to its entry.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/orders_dtos/order_dto.hpp"
#include "ozmira_shared/domain/orders/amendment.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_halvo::state::orders_state {

using dtos::orders_dtos::OrderWithSeq;

struct OrderEntry {
    ozmira_shared::nats::nats_payload::Order order;
    std::optional<ozmira_shared::domain::orders::Amendment> amendment;
    std::uint64_t seq = 0;

    friend bool operator==(const OrderEntry&, const OrderEntry&) = default;
};

OrderWithSeq entry_view(const OrderEntry& entry);

// The order cache: entries by key, numbered from 1. What the journal needs of it for now: it starts
// over when a user's operations are opened, and an amendment's parent operation hands its record
// to the entry of the order it amends.
class OrderState {
public:
    // Adds or replaces the entry of `key` with the next sequence number; returns its view.
    OrderWithSeq upsert(const std::string& key, ozmira_shared::nats::nats_payload::Order order);
    // Copies the operation, takes `target` as its route and attaches its amendment to the entries
    // of the orders it concerns. The keys of the entries that changed.
    std::set<std::string> apply_operation(
        ozmira_shared::domain::orders::OrderOperation operation,
        const ozmira_shared::domain::orders::AuthDisconnectRequest& target);
    void reset();
    std::vector<OrderWithSeq> views() const;
    // The views of these entries, in ascending key order (keys without an entry are skipped).
    std::vector<OrderWithSeq> views_for_keys(const std::set<std::string>& keys) const;
    // The one cached order whose order id, connection and trader account are these texts; none
    // when there is no such order or more than one.
    std::optional<ozmira_shared::nats::nats_payload::Order> find_unique_order_by_order_id(
        std::string_view order_id, std::string_view connection_id,
        std::string_view trader_account) const;
    // The one cached entry whose client order id, trimmed, is `client_order_id` trimmed, on the
    // given connection and trader account when those are given (both present on the order); none
    // for a blank id, no match or more than one.
    std::optional<OrderWithSeq> find_unique_order(
        std::string_view client_order_id, const std::optional<std::string>& connection_id,
        const std::optional<std::string>& trader_account) const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, OrderEntry> entries_;
    std::uint64_t next_seq_ = 1;
};

// The views of the entries an operation event touched, in ascending key order. Every key names
// an entry of `entries`: the caller collected the set from that same map within the same change.
std::vector<OrderWithSeq> order_views_for_keys(const std::set<std::string>& keys,
                                               const std::map<std::string, OrderEntry>& entries);

// The order identity key: the compact JSON array of connection, trading account, trade date,
// exchange, broker order id and original order id, each an escaped JSON string. None when one of
// them is absent or empty. An order and a fill with the same six values give the same key.
std::optional<std::string> order_identity_key(const std::optional<std::string>& connection_id,
                                              const std::optional<std::string>& trader_account,
                                              const std::optional<std::string>& trade_date,
                                              const std::optional<std::string>& exchange_name,
                                              const std::optional<std::string>& broker_order_id,
                                              const std::optional<std::string>& original_order_id);
std::optional<std::string> order_identity_key(
    const ozmira_shared::nats::nats_payload::Order& order);
std::optional<std::string> order_identity_key(
    const ozmira_shared::nats::nats_payload::TradeFill& fill);

// The order book's entry key: "client_order_id:" and the client order id trimmed; for an order
// that names a connection, the compact JSON array [connection, account, that text]. None when the
// identity is incomplete: no client order id, or an order naming a connection without an account
// (each blank after trimming). The six-part key above only matches fills to orders; a VKM order
// carries no broker order id, so it could never key an order.
std::optional<std::string> order_entry_key(const ozmira_shared::nats::nats_payload::Order& order);

}  // namespace ozmira_halvo::state::orders_state
