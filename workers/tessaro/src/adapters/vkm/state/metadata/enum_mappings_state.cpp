#include "adapters/vkm/state/metadata/enum_mappings_state.hpp"

#include <mutex>

namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state {

void EnumMappingsCache::store_vkm_enum_mappings(std::optional<EnumMappings> mappings) {
    SharedEnumMappings stored =
        std::make_shared<const std::optional<EnumMappings>>(std::move(mappings));
    {
        std::unique_lock lock(mutex_);
        stored.swap(mappings_);
    }
    // The replaced table is freed here, outside the lock, unless a reader still holds it.
}

SharedEnumMappings EnumMappingsCache::read_vkm_enum_mappings() const {
    std::shared_lock lock(mutex_);
    return mappings_;
}

}  // namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state
