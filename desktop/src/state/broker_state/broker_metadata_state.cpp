#include "state/broker_state/broker_metadata_state.hpp"

#include <mutex>
#include <utility>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::broker_state {

namespace {

bool broker_metadata_key_is_blank(const std::string& key) {
    return key.find_first_not_of('\\') == std::string::npos;
}

// Inserts the products into `index`; whether any was inserted.
template <class Products, class Take>
bool broker_metadata_index_products(BrokerMetadataProductIndex& index, Products& products,
                                    Take take) {
    bool inserted = false;
    for (auto& product : products) {
        auto key = broker_metadata_product_key(product);
        if (broker_metadata_key_is_blank(key)) continue;
        index.insert_or_assign(std::move(key), take(product));
        inserted = true;
    }
    return inserted;
}

void broker_metadata_rebuild_products(BrokerMetadata& metadata) {
    metadata.products.clear();
    metadata.products.reserve(metadata.product_index.size());
    for (const auto& [key, product] : metadata.product_index) metadata.products.push_back(product);
}

}  // namespace

std::string broker_metadata_product_key(const Product& product) {
    using ozmira_shared::utils::white_space::trim_white_space;
    std::string key(trim_white_space(product.exchange_name));
    key += '\\';
    key += trim_white_space(product.product_name);
    return key;
}

std::string broker_metadata_catalogue_key(std::string_view adapter_kind,
                                          std::string_view connection_id) {
    std::string key(adapter_kind);
    key.push_back('\0');
    key += connection_id;
    return key;
}

void BrokerMetadataState::broker_metadata_set_owner(RouteIdentity owner) {
    std::unique_lock lock(owner_mutex_);
    owner_ = std::move(owner);
}

bool BrokerMetadataState::broker_metadata_owner_matches(const RouteIdentity& identity) const {
    std::shared_lock lock(owner_mutex_);
    return owner_ && *owner_ == identity;
}

void BrokerMetadataState::broker_metadata_reset() {
    std::unique_lock owner(owner_mutex_);
    {
        std::unique_lock metadata(metadata_mutex_);
        metadata_.reset();
    }
    owner_.reset();
}

void BrokerMetadataState::broker_metadata_clear() {
    {
        std::unique_lock lock(selected_mutex_);
        selected_identity_.reset();
    }
    std::map<std::string, MetadataSnapshot> dropped;
    {
        std::unique_lock lock(catalogues_mutex_);
        dropped.swap(catalogues_);
    }
    broker_metadata_reset();
}

void BrokerMetadataState::broker_metadata_set_selected_identity(
    std::optional<RouteIdentity> identity) {
    std::unique_lock lock(selected_mutex_);
    selected_identity_ = std::move(identity);
}

std::optional<RouteIdentity> BrokerMetadataState::broker_metadata_selected_identity() const {
    std::shared_lock lock(selected_mutex_);
    return selected_identity_;
}

void BrokerMetadataState::broker_metadata_merge_products(std::vector<Product> products) {
    if (products.empty()) return;
    std::unique_lock lock(metadata_mutex_);
    if (!metadata_) metadata_.emplace();
    if (!broker_metadata_index_products(metadata_->product_index, products,
                                        [](Product& product) { return std::move(product); }))
        return;
    broker_metadata_rebuild_products(*metadata_);
    metadata_->revision.advance();
}

void BrokerMetadataState::broker_metadata_replace_catalogue(
    TessaroKind kind, const std::vector<Product>& products,
    std::optional<EnumMappings> enum_mappings) {
    // Everything but the swap happens before the lock, so readers wait only for the swap.
    BrokerMetadata fresh;
    broker_metadata_index_products(fresh.product_index, products,
                                   [](const Product& product) { return product; });
    broker_metadata_rebuild_products(fresh);
    fresh.enum_mappings = std::move(enum_mappings);
    fresh.loading_complete = true;
    fresh.adapter_kind = kind;
    std::unique_lock lock(metadata_mutex_);
    if (!metadata_) {
        fresh.revision = SaturatingU64(1);
        metadata_.emplace(std::move(fresh));
        return;
    }
    fresh.revision = metadata_->revision;
    fresh.revision.advance();
    // `fresh` takes the old catalogue, destroyed once the lock is released.
    std::swap(*metadata_, fresh);
    lock.unlock();
}

void BrokerMetadataState::broker_metadata_set_loading_complete(bool complete) {
    std::unique_lock lock(metadata_mutex_);
    if (!metadata_) {
        metadata_.emplace();
        metadata_->revision = SaturatingU64(1);
        metadata_->loading_complete = complete;
        return;
    }
    if (metadata_->loading_complete == complete) return;
    metadata_->loading_complete = complete;
    if (!complete) metadata_->adapter_kind.reset();
    metadata_->revision.advance();
}

std::optional<Product> BrokerMetadataState::broker_metadata_lookup_by_key(
    std::string_view key) const {
    std::shared_lock lock(metadata_mutex_);
    if (!metadata_) return std::nullopt;
    const auto product = metadata_->product_index.find(std::string(key));
    if (product == metadata_->product_index.end()) return std::nullopt;
    return product->second;
}

BrokerMetadataLive BrokerMetadataState::broker_metadata_live_snapshot() const {
    std::shared_lock lock(metadata_mutex_);
    if (!metadata_) return {};
    return {metadata_->products, metadata_->revision.value(), metadata_->enum_mappings,
            metadata_->loading_complete};
}

std::optional<EnumMappings> BrokerMetadataState::broker_metadata_enum_mappings() const {
    std::shared_lock lock(metadata_mutex_);
    if (!metadata_) return std::nullopt;
    return metadata_->enum_mappings;
}

bool BrokerMetadataState::broker_metadata_kind_is(TessaroKind kind) const {
    std::shared_lock lock(metadata_mutex_);
    return metadata_ && metadata_->loading_complete && metadata_->adapter_kind == kind;
}

bool BrokerMetadataState::broker_metadata_leg_mode_table_matches(
    const EnumMappings::Table& table) const {
    std::shared_lock lock(metadata_mutex_);
    if (!metadata_ || !metadata_->enum_mappings) return table.empty();
    return metadata_->enum_mappings->strategy_leg_contract_mode == table;
}

bool BrokerMetadataState::broker_metadata_store_catalogue(MetadataSnapshot snapshot) {
    if (!snapshot.loading_complete || !snapshot.adapter_type || !snapshot.connection_id)
        return false;
    auto key = broker_metadata_catalogue_key(*snapshot.adapter_type, *snapshot.connection_id);
    std::unique_lock lock(catalogues_mutex_);
    auto& slot = catalogues_[std::move(key)];
    std::swap(slot, snapshot);
    lock.unlock();
    return true;
}

std::optional<MetadataSnapshot> BrokerMetadataState::broker_metadata_catalogue_for(
    const RouteIdentity& identity) const {
    const auto key = broker_metadata_catalogue_key(identity.adapter_kind, identity.connection_id);
    std::shared_lock lock(catalogues_mutex_);
    const auto found = catalogues_.find(key);
    if (found == catalogues_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> BrokerMetadataState::broker_metadata_catalogue_connections() const {
    std::vector<std::string> connections;
    std::shared_lock lock(catalogues_mutex_);
    connections.reserve(catalogues_.size());
    for (const auto& [key, snapshot] : catalogues_)
        connections.push_back(snapshot.connection_id.value_or(std::string()));
    return connections;
}

void BrokerMetadataState::broker_metadata_remove_catalogue(std::string_view adapter_kind,
                                                           std::string_view connection_id) {
    std::optional<MetadataSnapshot> removed;
    {
        const auto key = broker_metadata_catalogue_key(adapter_kind, connection_id);
        std::unique_lock lock(catalogues_mutex_);
        if (auto node = catalogues_.extract(key)) removed = std::move(node.mapped());
    }
    std::optional<BrokerMetadata> dropped;
    std::unique_lock owner(owner_mutex_);
    if (!owner_ || owner_->adapter_kind != adapter_kind || owner_->connection_id != connection_id)
        return;
    {
        std::unique_lock metadata(metadata_mutex_);
        dropped.swap(metadata_);
    }
    owner_.reset();
}

}  // namespace ozmira_halvo::state::broker_state
