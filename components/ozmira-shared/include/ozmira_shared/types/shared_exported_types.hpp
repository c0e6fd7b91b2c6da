// The shared component's exported types: the records and enumerations the front end mirrors.
#pragma once

#include "ozmira_shared/types/exported_type_registry.hpp"

namespace ozmira_shared::types {

// Registers the shared component's exported types in `registry`, in a fixed order. The desktop
// program's registration calls it last, after its own records' and the options pricing
// component's; nothing else should.
void register_shared_exported_types(ExportedTypeRegistry& registry);

}  // namespace ozmira_shared::types
