// The readers of the window records on arbitrary bytes: the open-window request and the bootstrap
// context, the window label and shell requests, the dock layout save and read, the panel state
// writes, the linked window requests with their patch, the workspace requests and the panel
// transfer command. No crash, leak or undefined behaviour; whatever reads writes and reads back to
// the same record. A request that reads becomes the window's options and its context: the context,
// when the conversion takes it, carries the request's label, parent and the workspace given, and
// writes and reads back to itself; a refused conversion says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/general_dtos/dockview_dto.hpp"
#include "dtos/general_dtos/panel_state_dto.hpp"
#include "dtos/window_dtos/linked_window_state_dto.hpp"
#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "dtos/window_dtos/window_dto.hpp"
#include "dtos/window_dtos/window_shell_dto.hpp"
#include "dtos/window_dtos/workspace_dto.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace codec = ozmira_shared::codec;
    namespace wd = ozmira_halvo::dtos::window_dtos;
    namespace gd = ozmira_halvo::dtos::general_dtos;
    using ozmira_halvo::domain::workspace_dm::WindowContext;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::round_trip<wd::OpenWindowRequest>(text);
    fuzz::round_trip<WindowContext>(text);
    fuzz::round_trip<wd::WindowLabelRequest>(text);
    fuzz::round_trip<wd::UpdateWindowShellStateReq>(text);
    fuzz::round_trip<gd::DockviewLayoutDto>(text);
    fuzz::round_trip<gd::DockviewLayoutStateRequest>(text);
    fuzz::round_trip<gd::PanelStateUiUpdateDto>(text);
    fuzz::round_trip<gd::PanelStateDataUpdateDto>(text);
    fuzz::round_trip<wd::UpdateLinkedWindowStateReq>(text);
    fuzz::round_trip<wd::LinkedWindowStateGroupReq>(text);
    fuzz::round_trip<wd::CreateLinkedWindowGroupReq>(text);
    fuzz::round_trip<wd::UpdateLinkedWindowGroupReq>(text);
    fuzz::round_trip<wd::RenameWorkspaceRequest>(text);
    fuzz::round_trip<wd::SwitchWorkspaceRequest>(text);
    fuzz::round_trip<wd::PanelTransferCommand>(text);

    auto request = codec::read_text<wd::OpenWindowRequest>(text);
    if (!request) return 0;
    const auto options = wd::window_file_from_request(*request);
    if (options.label != request->label || options.z_index != 0 || options.always_on_top ||
        options.persist_workspace != request->persist_workspace) {
        std::abort();
    }
    auto context = wd::window_context_from_request(*request, "ws-fuzz");
    if (!context) {
        if (context.error().message.empty()) std::abort();
        return 0;
    }
    if (context->label != request->label || context->workspace_id != "ws-fuzz" ||
        context->parent_window != request->parent_window) {
        std::abort();
    }
    auto written = codec::write_text(*context);
    if (!written) std::abort();
    auto again = codec::read_text<WindowContext>(*written);
    if (!again || !(*again == *context)) std::abort();
    return 0;
}
