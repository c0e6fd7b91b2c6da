// The bootstrap context of one window: what its page is given before its own scripts run, as
// `window.__WINDOW_BOOTSTRAP__` (services/window_services/window_manager writes the script).
//
// `workspaceId` names the workspace that was active when the window was opened: the page's saves
// of layouts, panel state and shell state carry it, so that a late save from an earlier workspace
// is recognised. The four generic values are held as parsed JSON and checked by nothing here:
// dock layouts by layout key, panel definitions by layout key, the panel snapshot map, and the
// shell snapshot. Written with every member in this order, the generic ones as null when absent
// and `parentWindow` left out when there is none; read from an object or an array of all seven.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::domain::workspace_dm {

struct WindowContext {
    std::string label;
    std::string workspace_id;
    std::optional<ozmira_shared::codec::Value> dockview_layouts;
    std::optional<ozmira_shared::codec::Value> dockview_panels;
    std::optional<ozmira_shared::codec::Value> panel_state_map;
    std::optional<ozmira_shared::codec::Value> window_shell_layout;
    // The label of the window that opened this one.
    std::optional<std::string> parent_window;

    friend bool operator==(const WindowContext&, const WindowContext&) = default;
};

// The key system windows, part of the application's lifecycle. Described for the registry only:
// no command, event or file carries it (windows are told apart by their labels), and the page's
// generated definitions leave it out.
enum class CoreWindow : std::uint8_t { Main, Login, Settings, About, NetworkDialog };

}  // namespace ozmira_halvo::domain::workspace_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::workspace_dm::WindowContext> {
    using T = ozmira_halvo::domain::workspace_dm::WindowContext;
    static constexpr auto decl =
        record<T>("WindowContext")
            .doc(" Wire context injected into each frontend window before initialization.")
            .declared_in("ozmira_halvo::domain::workspace_dm::window_dm")
            .members(field("label", &T::label), field("workspaceId", &T::workspace_id),
                     field("dockviewLayouts", &T::dockview_layouts),
                     field("dockviewPanels", &T::dockview_panels),
                     field("panelStateMap", &T::panel_state_map),
                     field("windowShellLayout", &T::window_shell_layout),
                     field("parentWindow", &T::parent_window).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::workspace_dm::CoreWindow> {
    using E = ozmira_halvo::domain::workspace_dm::CoreWindow;
    static constexpr auto decl =
        enumeration<E>("CoreWindow", {{E::Main, "Main"},
                                      {E::Login, "Login"},
                                      {E::Settings, "Settings"},
                                      {E::About, "About"},
                                      {E::NetworkDialog, "NetworkDialog"}})
            .doc(
                " Key system windows that are part of the application lifecycle.\n"
                " All automatically generated windows (dynamic charts, depth panes) are\n"
                " implicitly restorable and need no registration here.")
            .declared_in("ozmira_halvo::domain::workspace_dm::window_dm");
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::workspace_dm::WindowContext);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::workspace_dm::CoreWindow);
