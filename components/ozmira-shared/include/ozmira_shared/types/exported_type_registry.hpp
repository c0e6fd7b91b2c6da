// The exported type registry: the types whose descriptions the front end's generated definitions
// (src/shared/events.generated.ts) are made from.
//
// The desktop program fills the process's registry once at start-up by calling its registration
// function (ozmira_halvo::bootstrap::register_exported_types), which registers its own records,
// those of the options pricing component, the shell's two records a page receives and, last, the
// shared component's (register_shared_exported_types); tools/typegen calls the same function and
// writes the file.
// Registering stores a type's identity and its export entry, the type's `named_description`;
// no description is built until an entry is called. The worker registers nothing, so it never
// creates the registry.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/describe.hpp"

namespace ozmira_shared::types {

// A type's export entry: builds its named description; the collection receives the named
// descriptions of the types it refers to, not the type's own.
using ExportEntry = codec::NamedTypeDescription (*)(codec::TypeCollection&);

class ExportedTypeRegistry {
public:
    // Stores `entry` under `identity`; an identity registered before keeps its key and takes the
    // new entry. Safe from any thread.
    void register_type(const codec::TypeIdentity& identity, ExportEntry entry);

    template <class T>
    void register_type() {
        register_type(codec::type_identity<T>(), &codec::named_description<T>);
    }

    std::size_t size() const;
    std::optional<ExportEntry> find(const codec::TypeIdentity& identity) const;
    // Every entry, in no particular order.
    std::vector<std::pair<codec::TypeIdentity, ExportEntry>> entries() const;

private:
    struct IdentityHash {
        std::size_t operator()(const codec::TypeIdentity& id) const noexcept {
            return static_cast<std::size_t>(id.hash);
        }
    };

    mutable std::mutex mutex_;
    std::unordered_map<codec::TypeIdentity, ExportEntry, IdentityHash> entries_;
};

// The process's registry, created empty by the first call (once, also when threads race) and
// never freed.
ExportedTypeRegistry& exported_type_registry();

}  // namespace ozmira_shared::types
