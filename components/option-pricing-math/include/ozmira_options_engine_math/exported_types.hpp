// The options pricing component's exported types: the pricing records and enumerations the front
// end mirrors.
#pragma once

#include "ozmira_shared/types/exported_type_registry.hpp"

namespace ozmira_options_engine_math {

// Registers the thirteen pricing types in `registry`. Called by the desktop program's
// registration (ozmira_halvo::bootstrap::register_exported_types), before the shared component's.
void register_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry);

}  // namespace ozmira_options_engine_math
