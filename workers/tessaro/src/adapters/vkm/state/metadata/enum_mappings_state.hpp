// The current VKM session's enum table, one per worker (owned by the worker's VKM context). Only
// the login state stores into it, so that a table fetched for an older login never replaces a
// newer one. A stored table is never changed, only replaced: readers share it (an order's command
// and each order update read it, and a copy of its 17 tables cost more than their look-ups) and
// never work under the lock.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>

#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"

namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state {

using ozmira_shared::nats::nats_payload::EnumMappings;

// The table as it was stored, or none; never a null handle.
using SharedEnumMappings = std::shared_ptr<const std::optional<EnumMappings>>;

class EnumMappingsCache {
public:
    // Replaces the table; none empties the cache.
    void store_vkm_enum_mappings(std::optional<EnumMappings> mappings);
    // The cached table, or none before the first store and after an empty one.
    SharedEnumMappings read_vkm_enum_mappings() const;

private:
    mutable std::shared_mutex mutex_;
    SharedEnumMappings mappings_ = std::make_shared<const std::optional<EnumMappings>>();
};

}  // namespace tessaro::adapters::vkm::state::metadata::enum_mappings_state
