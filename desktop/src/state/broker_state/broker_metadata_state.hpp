// The live product catalogue: the products of the one broker connection that currently supplies
// product metadata, and that connection (the owner). A batch of another connection's products
// replaces the catalogue rather than mixing with it: its caller resets the catalogue first unless
// the batch's connection already owns it, merges the batch, then makes that connection the owner.
//
// One instance for the program. Every operation is short and synchronous, often run while its
// caller holds the route fence's lock (taken before any lock here, never after); the route fence
// and its callers decide whether a result may be applied, this state only applies it. Within it
// the only nested order is `owner` before `metadata`. Reads copy out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::state::broker_state {

using ozmira_shared::nats::nats_payload::Product;

// A product's key: its exchange name and its product name, each trimmed of white space, joined by
// one backslash. A key of backslashes only (both names blank) indexes nothing.
std::string broker_metadata_product_key(const Product& product);

// The live catalogue as readers see it: products in key order, the revision (raised by one on
// every change), and whether no load is in progress. Without a live catalogue: no products,
// revision 0, not loading.
struct BrokerMetadataLive {
    std::vector<Product> products;
    std::uint64_t revision = 0;
    bool loading_complete = true;
};

// The live catalogue as the state holds it: the products by key, and the same values in key order.
struct BrokerMetadataCatalogue {
    std::map<std::string, Product> product_index;
    std::vector<Product> products;
    std::uint64_t revision = 0;
    bool loading_complete = true;
};

class BrokerMetadataState {
public:
    void broker_metadata_set_owner(RouteIdentity owner);
    // True when there is an owner and it is `identity`, byte for byte.
    bool broker_metadata_owner_matches(const RouteIdentity& identity) const;
    // Makes the live catalogue absent and clears the owner.
    void broker_metadata_reset();
    // Adds the batch to the live catalogue (created when absent), a product replacing one of the
    // same key, the later of one key in the batch winning; unindexable products are dropped. The
    // revision rises once when anything was added; an empty batch changes nothing.
    void broker_metadata_merge_products(std::vector<Product> products);
    BrokerMetadataLive broker_metadata_live_snapshot() const;
    // The live catalogue's product under that key ("<exchange>\<product>"), if any.
    std::optional<Product> broker_metadata_lookup_by_key(std::string_view key) const;

private:
    mutable std::shared_mutex owner_mutex_;
    std::optional<RouteIdentity> owner_;
    mutable std::shared_mutex metadata_mutex_;
    std::optional<BrokerMetadataCatalogue> metadata_;
};

// Drops the live catalogue when the connection (`adapter_kind` its kind's name) owns it; another
// connection's catalogue stays.
void broker_metadata_replace_products(BrokerMetadataState& state, std::string_view adapter_kind,
                                      std::string_view connection_id);

}  // namespace ozmira_halvo::state::broker_state
