// The current VKM session's enum table, one per worker (owned by the worker's VKM context). Only
// the login state stores into it, so that a table fetched for an older login never replaces a
// newer one; readers get their own copy of the whole table and never work under the lock.
#pragma once

#include <optional>
#include <shared_mutex>

#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"

namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state {

using ozmira_shared::nats::nats_payload::EnumMappings;

class EnumMappingsCache {
public:
    // Replaces the table; none empties the cache.
    void store_vkm_enum_mappings(std::optional<EnumMappings> mappings);
    // A copy of the cached table, or none before the first store and after an empty one.
    std::optional<EnumMappings> read_vkm_enum_mappings() const;

private:
    mutable std::shared_mutex mutex_;
    std::optional<EnumMappings> mappings_;
};

}  // namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state
