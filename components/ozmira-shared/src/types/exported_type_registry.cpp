/*
 * Keeps a table from type identity to export entry behind one mutex. Lookups and listings hand out
 * copies, so callers hold nothing that a later registration could change.
 */
#include "ozmira_shared/types/exported_type_registry.hpp"

namespace ozmira_shared::types {

void ExportedTypeRegistry::register_type(const codec::TypeIdentity& identity, ExportEntry entry) {
    const std::lock_guard lock(mutex_);
    // Registering an identity again replaces its entry, so the last registration wins and the size
    // stays the same.
    entries_.insert_or_assign(identity, entry);
}

std::size_t ExportedTypeRegistry::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<ExportEntry> ExportedTypeRegistry::find(const codec::TypeIdentity& identity) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(identity);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<codec::TypeIdentity, ExportEntry>> ExportedTypeRegistry::entries() const {
    const std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, which gives a consistent snapshot.
    return {entries_.begin(), entries_.end()};
}

// The first call creates the registry, and the language makes that initialization happen once even
// when threads race.
ExportedTypeRegistry& exported_type_registry() {
    // Never destroyed: nothing may find it gone while the process ends.
    static ExportedTypeRegistry* const registry = new ExportedTypeRegistry;
    return *registry;
}

}  // namespace ozmira_shared::types
