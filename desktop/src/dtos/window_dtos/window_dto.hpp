// The records of the command that opens a window: its argument `OpenWindowRequest` (read only)
// and its reply `OpenWindowResponse` {label}; and how a request becomes the window's stored
// options and its bootstrap context. `WindowLabelRequest` {windowLabel} is the `req` of the
// commands that name one window (the label taken exactly as sent).
//
// Reading follows the command arguments' rules: keys matched exactly, unknown ones ignored, the
// array form accepted; every optional member reads a missing key and null as none, except
// `persistWorkspace`, which is true when missing and refuses null. A number is any JSON number,
// integer or fraction; a number written as text is of the wrong type. Panel definitions are read
// as `DockviewPanelDto`, so the members of the front end's own panel objects beyond it are dropped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/general_dtos/dockview_dto.hpp"
#include "dtos/window_dtos/window_shell_dto.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::dtos::window_dtos {

struct OpenWindowRequest {
    std::string label;
    std::optional<std::string> title;
    // A page of the front end, path and query ("/popup?layoutKey=dashboard").
    std::optional<std::string> url;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<bool> is_maximized;
    std::optional<bool> is_minimized;
    // Carried into the bootstrap context only.
    std::optional<std::string> parent_window;
    std::optional<std::map<std::string, ozmira_shared::codec::Value>> dockview_layouts;
    std::optional<std::map<std::string, std::vector<general_dtos::DockviewPanelDto>>>
        dockview_panels;
    std::optional<ozmira_shared::codec::Value> panel_state_map;
    std::optional<WindowShellSnapshotDto> window_shell_layout;
    bool persist_workspace = true;

    friend bool operator==(const OpenWindowRequest&, const OpenWindowRequest&) = default;
};

struct OpenWindowResponse {
    std::string label;

    friend bool operator==(const OpenWindowResponse&, const OpenWindowResponse&) = default;
};

struct WindowLabelRequest {
    std::string window_label;

    friend bool operator==(const WindowLabelRequest&, const WindowLabelRequest&) = default;
};

// The window's options as the factory reads them: the request's label, title (else the label),
// route (else "/main"), size (else 1200 x 800; the factory still checks it), position, maximized
// and minimized only when the request says true, never always on top, `z_index` 0 (so that the
// window goes on top of the order), and whether it belongs in the workspace.
infra::persistence::dtos::WindowFile window_file_from_request(const OpenWindowRequest& request);

// The new window's bootstrap context: the request's label, the given workspace, its layouts,
// panel definitions (each in its written form), panel state, shell snapshot (written form) and
// parent, assembled as a JSON object (the map keys in ascending byte order) and read back through
// the context's own reader; its error when that refuses it.
ozmira_shared::Result<domain::workspace_dm::WindowContext, ozmira_shared::codec::Error>
window_context_from_request(const OpenWindowRequest& request, std::string workspace_id);

}  // namespace ozmira_halvo::dtos::window_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::OpenWindowRequest> {
    using T = ozmira_halvo::dtos::window_dtos::OpenWindowRequest;
    static constexpr auto decl =
        record<T>("OpenWindowRequest")
            .declared_in("ozmira_halvo::dtos::window_dtos::window_dto")
            .members(
                field("label", &T::label), field("title", &T::title).described_optional_member(),
                field("url", &T::url).described_optional_member(),
                field("width", &T::width).described_optional_member(),
                field("height", &T::height).described_optional_member(),
                field("x", &T::x).described_optional_member(),
                field("y", &T::y).described_optional_member(),
                field("isMaximized", &T::is_maximized).described_optional_member(),
                field("isMinimized", &T::is_minimized).described_optional_member(),
                field("parentWindow", &T::parent_window).described_optional_member(),
                field("dockviewLayouts", &T::dockview_layouts)
                    .described_optional_member()
                    .doc(" All dockview layouts for this window (multiple keys)"),
                field("dockviewPanels", &T::dockview_panels)
                    .described_optional_member()
                    .doc(" Dockview panels grouped by key (e.g., \"dashboard\", \"market-depth\")"),
                field("panelStateMap", &T::panel_state_map).described_optional_member(),
                field("windowShellLayout", &T::window_shell_layout).described_optional_member(),
                field("persistWorkspace", &T::persist_workspace)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Whether this window belongs in the persisted workspace snapshot.\n"
                         " Omitted requests preserve the existing persistent-window behavior."));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::OpenWindowResponse> {
    using T = ozmira_halvo::dtos::window_dtos::OpenWindowResponse;
    static constexpr auto decl = record<T>("OpenWindowResponse")
                                     .declared_in("ozmira_halvo::dtos::window_dtos::window_dto")
                                     .members(field("label", &T::label));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::WindowLabelRequest> {
    using T = ozmira_halvo::dtos::window_dtos::WindowLabelRequest;
    static constexpr auto decl =
        record<T>("WindowLabelRequest")
            .doc(" Generic request payload for operations targeting a single window by label.")
            .declared_in("ozmira_halvo::dtos::window_dtos::window_dto")
            .members(field("windowLabel", &T::window_label).debug_name("window_label"));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::OpenWindowRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::WindowLabelRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::OpenWindowResponse);
