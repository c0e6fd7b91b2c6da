// The entries of the window and workspace rows.
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "api/window_api/panel_transfer_api.hpp"
#include "api/window_api/window_manage_api.hpp"
#include "api/window_api/workspace_api.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/workspace_manager.hpp"

namespace ozmira_halvo::api::register_ {
namespace {

// The label comes from the calling window that the shell supplies, not from the arguments, so a
// page can confirm the close for its own window alone. The service decides what the label means,
// and its answer is returned unchanged.
bool confirm_close_of_calling_main(const platform::shell::AppHandle& app, CallingWindow window) {
    return services::window_services::confirm_main_window_close(app, window.label);
}

}  // namespace

const CommandEntry entries::dockview_transfer = async_entry<&window_api::dockview_transfer>;
const CommandEntry entries::open_window = async_entry<&window_api::open_window>;
// Binds the wrapper: the service takes a label, and bound directly that label would become a value
// the page chooses.
const CommandEntry entries::confirm_main_window_close = sync_entry<&confirm_close_of_calling_main>;
const CommandEntry entries::show_window_by_label =
    sync_entry<&services::window_services::show_window_by_label>;
// The list, create, rename and delete rows go straight to the workspace manager and run on the
// loop thread, so calls to them follow one another and do not overlap.
const CommandEntry entries::list_workspaces =
    sync_entry<&services::window_services::list_workspaces>;
const CommandEntry entries::create_workspace =
    sync_entry<&services::window_services::create_workspace>;
const CommandEntry entries::rename_workspace =
    sync_entry<&services::window_services::rename_workspace>;
const CommandEntry entries::delete_workspace =
    sync_entry<&services::window_services::delete_workspace>;
// Switching and resetting run as tasks through window_api, so they may overlap the sync workspace
// rows above.
const CommandEntry entries::switch_workspace = async_entry<&window_api::switch_workspace>;
const CommandEntry entries::reset_workspace = async_entry<&window_api::reset_workspace>;
const CommandEntry entries::reset_all_workspaces = async_entry<&window_api::reset_all_workspaces>;

}  // namespace ozmira_halvo::api::register_
