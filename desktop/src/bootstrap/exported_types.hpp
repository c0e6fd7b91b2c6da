// The desktop program's exported types: every type the front end's generated definitions
// (src/shared/events.generated.ts) are made from.
#pragma once

#include "ozmira_shared/types/exported_type_registry.hpp"

namespace ozmira_halvo::bootstrap {

// Registers the desktop program's own exported records, then the options pricing component's,
// the shell's two records a page receives and the shared component's, in the process's registry
// unless another is given. The program calls it once, first thing at start-up; tools/typegen
// calls it to write the generated file. Registering builds no description and cannot fail short
// of memory running out, which ends the process.
void register_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry =
                                 ozmira_shared::types::exported_type_registry());

}  // namespace ozmira_halvo::bootstrap
