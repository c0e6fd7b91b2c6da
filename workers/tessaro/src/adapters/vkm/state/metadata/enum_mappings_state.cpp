#include "adapters/vkm/state/metadata/enum_mappings_state.hpp"

#include <mutex>

namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state {

void EnumMappingsCache::store_vkm_enum_mappings(std::optional<EnumMappings> mappings) {
    std::optional<EnumMappings> old;
    {
        std::unique_lock lock(mutex_);
        old.swap(mappings_);
        mappings_ = std::move(mappings);
    }
    // `old` is freed here, outside the lock.
}

std::optional<EnumMappings> EnumMappingsCache::read_vkm_enum_mappings() const {
    std::shared_lock lock(mutex_);
    return mappings_;
}

}  // namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state
