#include "bootstrap/exported_types.hpp"

#include "dtos/api_result.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_options_engine_math/exported_types.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/types/shared_exported_types.hpp"

namespace ozmira_halvo::bootstrap {

void register_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry) {
    // The program's own records (each area adds its exported records here as it declares them).
    registry.register_type<dtos::ApiResult<ozmira_shared::codec::Unit>>();
    registry.register_type<infra::persistence::dtos::WindowFile>();
    ozmira_options_engine_math::register_exported_types(registry);
    ozmira_shared::types::register_shared_exported_types(registry);
}

}  // namespace ozmira_halvo::bootstrap
