// The readers of a workspace's files and of the workspace commands' requests on arbitrary bytes:
// the workspace list, the window list, the dock layouts, the window shells, the panel state, the
// linked window groups, and the create, switch and rename requests. No crash, leak or undefined
// behaviour; whatever reads writes and reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dtos/window_dtos/workspace_dto.hpp"
#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pd = ozmira_halvo::infra::persistence::dtos;
    namespace wd = ozmira_halvo::dtos::window_dtos;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::round_trip<pd::WorkspaceMetaFile>(text);
    fuzz::round_trip<pd::WorkspaceFile>(text);
    fuzz::round_trip<pd::AllWindowsDockviewLayoutFile>(text);
    fuzz::round_trip<pd::AllWindowsWindowShellLayoutFile>(text);
    fuzz::round_trip<pd::PanelsStateFile>(text);
    fuzz::round_trip<pd::LinkedWindowStateFile>(text);
    fuzz::round_trip<wd::CreateWorkspaceRequest>(text);
    fuzz::round_trip<wd::SwitchWorkspaceRequest>(text);
    fuzz::round_trip<wd::RenameWorkspaceRequest>(text);
    return 0;
}
