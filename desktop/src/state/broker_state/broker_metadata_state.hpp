// The program's broker product metadata, four things kept apart:
// - the live catalogue: the products, enum mappings and adapter kind of the one broker connection
//   that currently supplies product metadata to the rest of the program;
// - its owner: the route of that connection;
// - the stored catalogues: one complete snapshot per adapter kind and connection, so that later
//   requests are answered without asking the worker again;
// - the selected identity: the route the sign-in chose as the preferred metadata source.
//
// A batch of another connection's products replaces the live catalogue rather than mixing with
// it: its caller resets the catalogue first unless the batch's connection already owns it, merges
// the batch, then makes that connection the owner. A driver load claims the catalogue (reset
// unless owner, owner set, loading mark false); a loaded catalogue is published by replacing the
// catalogue, then setting the owner.
//
// One instance for the program. Every operation is short and synchronous, often run while its
// caller holds the route fence's lock (taken before any lock here, never after); the route fence
// and its callers decide whether a result may be applied, this state only applies it. Each of the
// four parts has its own lock; the only nested order is `owner` before `metadata`, the others are
// never held together with another. Reads copy out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/metadata_dm/metadata_snapshot_dm.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/saturating_u64.hpp"

namespace ozmira_halvo::state::broker_state {

using domain::broker_connection_dm::TessaroKind;
using domain::metadata_dm::MetadataSnapshot;
using ozmira_shared::nats::nats_payload::EnumMappings;
using ozmira_shared::nats::nats_payload::Product;

// A product's key: its exchange name and its product name, each trimmed of white space, joined by
// one backslash. A key of backslashes only (both names blank) indexes nothing.
std::string broker_metadata_product_key(const Product& product);

// A stored catalogue's key: the adapter kind's name (a snapshot's `adapter_type`), one NUL byte,
// the connection id, as given.
std::string broker_metadata_catalogue_key(std::string_view adapter_kind,
                                          std::string_view connection_id);

// Products by key, later products of one key replacing earlier ones, unindexable ones dropped.
using BrokerMetadataProductIndex = std::map<std::string, Product>;

// The live catalogue as readers see it: products in key order, the revision (raised by one on
// every change), the enum mappings, and whether no load is in progress. Without a live catalogue:
// no products, revision 0, no mappings, not loading.
struct BrokerMetadataLive {
    std::vector<Product> products;
    std::uint64_t revision = 0;
    std::optional<EnumMappings> enum_mappings;
    bool loading_complete = true;
};

// The live catalogue as the state holds it. `products` is always the index's values in key order,
// rebuilt once per change.
struct BrokerMetadata {
    BrokerMetadataProductIndex product_index;
    std::vector<Product> products;
    SaturatingU64 revision;
    std::optional<EnumMappings> enum_mappings;
    bool loading_complete = true;
    std::optional<TessaroKind> adapter_kind;  // of the last complete catalogue; none while loading
};

class BrokerMetadataState {
public:
    void broker_metadata_set_owner(RouteIdentity owner);
    // True when there is an owner and it is `identity`, byte for byte.
    bool broker_metadata_owner_matches(const RouteIdentity& identity) const;
    // Makes the live catalogue absent and clears the owner.
    void broker_metadata_reset();
    // The logout's clear: no selected identity, no stored catalogue, then as reset.
    void broker_metadata_clear();
    void broker_metadata_set_selected_identity(std::optional<RouteIdentity> identity);
    std::optional<RouteIdentity> broker_metadata_selected_identity() const;

    // Adds the batch to the live catalogue (created when absent, revision 0), a product replacing
    // one of the same key, the later of one key in the batch winning; unindexable products are
    // dropped. The revision rises once when anything was added; an empty batch changes nothing.
    void broker_metadata_merge_products(std::vector<Product> products);
    // A complete catalogue of `kind` becomes the live one: its index (built before the lock is
    // taken), the given mappings (none drops the old ones), loading done. The revision rises by
    // one (a new live catalogue starts at 1).
    void broker_metadata_replace_catalogue(TessaroKind kind, const std::vector<Product>& products,
                                           std::optional<EnumMappings> enum_mappings);
    // Marks a load begun (false: the adapter kind is cleared too) or finished; the revision rises
    // only when the mark changes. Without a live catalogue an empty one is made, revision 1.
    void broker_metadata_set_loading_complete(bool complete);

    // The live catalogue's product under that key ("<exchange>\<product>"), if any.
    std::optional<Product> broker_metadata_lookup_by_key(std::string_view key) const;
    BrokerMetadataLive broker_metadata_live_snapshot() const;
    std::optional<EnumMappings> broker_metadata_enum_mappings() const;
    // A live catalogue, no load in progress, and its kind is `kind`.
    bool broker_metadata_kind_is(TessaroKind kind) const;
    // With live enum mappings: whether their leg-mode table is `table`; otherwise whether `table`
    // is empty.
    bool broker_metadata_leg_mode_table_matches(const EnumMappings::Table& table) const;

    // Stores a complete snapshot that names its adapter type and connection under their key,
    // replacing an older one, and answers true; any other snapshot is dropped (false).
    bool broker_metadata_store_catalogue(MetadataSnapshot snapshot);
    std::optional<MetadataSnapshot> broker_metadata_catalogue_for(
        const RouteIdentity& identity) const;
    // The connection id of every stored catalogue, in key order.
    std::vector<std::string> broker_metadata_catalogue_connections() const;
    // An instance's retirement: its stored catalogue goes, and the live catalogue with the owner
    // when it was the owner (byte for byte).
    void broker_metadata_remove_catalogue(std::string_view adapter_kind,
                                          std::string_view connection_id);

private:
    mutable std::shared_mutex owner_mutex_;
    std::optional<RouteIdentity> owner_;
    mutable std::shared_mutex metadata_mutex_;
    std::optional<BrokerMetadata> metadata_;
    mutable std::shared_mutex selected_mutex_;
    std::optional<RouteIdentity> selected_identity_;
    mutable std::shared_mutex catalogues_mutex_;
    std::map<std::string, MetadataSnapshot> catalogues_;
};

}  // namespace ozmira_halvo::state::broker_state
