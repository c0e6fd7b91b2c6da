#include "state/broker_state/broker_metadata_state.hpp"

#include <limits>
#include <mutex>
#include <utility>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::broker_state {

std::string broker_metadata_product_key(const Product& product) {
    using ozmira_shared::utils::white_space::trim_white_space;
    std::string key(trim_white_space(product.exchange_name));
    key += '\\';
    key += trim_white_space(product.product_name);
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

void BrokerMetadataState::broker_metadata_merge_products(std::vector<Product> products) {
    if (products.empty()) return;
    std::unique_lock lock(metadata_mutex_);
    if (!metadata_) metadata_.emplace();
    bool inserted = false;
    for (auto& product : products) {
        auto key = broker_metadata_product_key(product);
        if (key.find_first_not_of('\\') == std::string::npos) continue;
        metadata_->product_index.insert_or_assign(std::move(key), std::move(product));
        inserted = true;
    }
    if (!inserted) return;
    metadata_->products.clear();
    metadata_->products.reserve(metadata_->product_index.size());
    for (const auto& [key, product] : metadata_->product_index)
        metadata_->products.push_back(product);
    if (metadata_->revision != std::numeric_limits<std::uint64_t>::max()) ++metadata_->revision;
}

BrokerMetadataLive BrokerMetadataState::broker_metadata_live_snapshot() const {
    std::shared_lock lock(metadata_mutex_);
    if (!metadata_) return {};
    return {metadata_->products, metadata_->revision, metadata_->loading_complete};
}

std::optional<Product> BrokerMetadataState::broker_metadata_lookup_by_key(
    std::string_view key) const {
    std::shared_lock lock(metadata_mutex_);
    if (!metadata_) return std::nullopt;
    const auto product = metadata_->product_index.find(std::string(key));
    if (product == metadata_->product_index.end()) return std::nullopt;
    return product->second;
}

void broker_metadata_replace_products(BrokerMetadataState& state, std::string_view adapter_kind,
                                      std::string_view connection_id) {
    if (state.broker_metadata_owner_matches(
            RouteIdentity{std::string(connection_id), std::string(adapter_kind)}))
        state.broker_metadata_reset();
}

}  // namespace ozmira_halvo::state::broker_state
