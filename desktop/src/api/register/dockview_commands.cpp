// The entries of the dock layout rows.
#include "api/general_api/dockview_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

// The qualified name defines an entry that an included header has already declared, so a misspelt
// name does not compile. A row is served only once it names its entry as well.
const CommandEntry entries::begin_dockview_layout_save =
    async_entry<&general_api::begin_dockview_layout_save>;
const CommandEntry entries::get_window_dockview_layout_for_key =
    async_entry<&general_api::get_window_dockview_layout_for_key>;
const CommandEntry entries::update_dockview_layout =
    async_entry<&general_api::update_dockview_layout>;

}  // namespace ozmira_halvo::api::register_
