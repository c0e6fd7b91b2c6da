/*
 * Turns one open request into two separate things: the options the window is created and stored
 * with, and the bootstrap context its page starts from. The first conversion cannot be refused,
 * because it fills every gap with a default. The second can fail, since it writes the request's
 * parts as codec values and has the context's reader accept the whole.
 */
#include "dtos/window_dtos/window_dto.hpp"

#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::OpenWindowRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::OpenWindowResponse);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::WindowLabelRequest);

namespace ozmira_halvo::dtos::window_dtos {
namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;

namespace {

inline constexpr double kRequestedDefaultWidth = 1200;
inline constexpr double kRequestedDefaultHeight = 800;

// The written form of a value, or null when there is none.
template <class T>
ozmira_shared::Result<codec::Value, codec::Error> value_or_null(const std::optional<T>& value) {
    // No value is a success holding null, so callers see an error only when a present value cannot
    // be written.
    if (!value) return codec::Value();
    return codec::to_value(*value);
}

}  // namespace

infra::persistence::dtos::WindowFile window_file_from_request(const OpenWindowRequest& request) {
    infra::persistence::dtos::WindowFile file;
    file.label = request.label;
    // Only an absent title falls back to the label; a title sent as empty text is kept empty.
    file.title = request.title.value_or(request.label);
    file.url = request.url.value_or("/main");
    // Width and height fall back independently: a request with width 900 and no height gives 900 x
    // 800.
    file.width = request.width.value_or(kRequestedDefaultWidth);
    file.height = request.height.value_or(kRequestedDefaultHeight);
    file.x = request.x;
    file.y = request.y;
    file.is_maximized = request.is_maximized.value_or(false);
    file.is_minimized = request.is_minimized.value_or(false);
    file.always_on_top = false;
    file.z_index = 0;
    file.persist_workspace = request.persist_workspace;
    return file;
}

ozmira_shared::Result<domain::workspace_dm::WindowContext, codec::Error>
window_context_from_request(const OpenWindowRequest& request, std::string workspace_id) {
    auto layouts = value_or_null(request.dockview_layouts);
    // The first part that fails ends the conversion, so its error is returned and later parts are
    // not written.
    if (!layouts) return Err(std::move(layouts).error());
    auto panels = value_or_null(request.dockview_panels);
    if (!panels) return Err(std::move(panels).error());
    auto shell = value_or_null(request.window_shell_layout);
    if (!shell) return Err(std::move(shell).error());

    codec::Value context = codec::Value::object();
    context.set("label", codec::Value(request.label));
    context.set("workspaceId", codec::Value(std::move(workspace_id)));
    context.set("dockviewLayouts", std::move(*layouts));
    context.set("dockviewPanels", std::move(*panels));
    // Already a codec value, so it needs no writing step that could fail.
    context.set("panelStateMap", request.panel_state_map.value_or(codec::Value()));
    context.set("windowShellLayout", std::move(*shell));
    context.set("parentWindow",
                request.parent_window ? codec::Value(*request.parent_window) : codec::Value());
    return codec::read_value<domain::workspace_dm::WindowContext>(context);
}

}  // namespace ozmira_halvo::dtos::window_dtos
