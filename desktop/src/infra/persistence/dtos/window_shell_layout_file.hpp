// "window_shell.json": the sidebar and menu state of every window's shell in a workspace.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

// The shell state of one window. `activeMenu` and `linkedGroupId` are always written (null when
// none); an array may stop before `linkedGroupId`.
struct LayoutShellSnapshot {
    std::optional<std::string> active_menu;
    bool collapsed = false;
    bool show_sidebar = false;
    std::optional<std::string> linked_group_id;  // the linked window group the window follows

    friend bool operator==(const LayoutShellSnapshot&, const LayoutShellSnapshot&) = default;
};

struct WindowShellLayout {
    std::string label;
    LayoutShellSnapshot snapshot;

    friend bool operator==(const WindowShellLayout&, const WindowShellLayout&) = default;
};

struct AllWindowsWindowShellLayoutFile {
    std::string workspace_id;
    std::map<std::string, WindowShellLayout> window_shell_layouts;  // by window label
    Timestamps timestamps;

    friend bool operator==(const AllWindowsWindowShellLayoutFile&,
                           const AllWindowsWindowShellLayoutFile&) = default;
};

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::LayoutShellSnapshot> {
    using T = ozmira_halvo::infra::persistence::dtos::LayoutShellSnapshot;
    static constexpr auto decl =
        record<T>("LayoutShellSnapshot")
            .members(field("activeMenu", &T::active_menu), field("collapsed", &T::collapsed),
                     field("showSidebar", &T::show_sidebar),
                     field("linkedGroupId", &T::linked_group_id).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::WindowShellLayout> {
    using T = ozmira_halvo::infra::persistence::dtos::WindowShellLayout;
    static constexpr auto decl =
        record<T>("WindowShellLayout")
            .members(field("label", &T::label), field("snapshot", &T::snapshot));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::infra::persistence::dtos::AllWindowsWindowShellLayoutFile> {
    using T = ozmira_halvo::infra::persistence::dtos::AllWindowsWindowShellLayoutFile;
    static constexpr auto decl =
        record<T>("AllWindowsWindowShellLayoutFile")
            .members(field("workspace_id", &T::workspace_id),
                     field("window_shell_layouts", &T::window_shell_layouts),
                     field("timestamps", &T::timestamps));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::AllWindowsWindowShellLayoutFile);
// A window's own snapshot also travels alone, in its bootstrap context.
OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::LayoutShellSnapshot);
