// The state of a window's shell (the sidebar with its menu, and the linked window group the
// window follows) as it crosses between the front end and the back end: in command replies and
// arguments, and as the `windowShellLayout` of a new window's bootstrap context.
//
// Texts are taken exactly as sent (no trimming); a missing text and null both mean none, and
// both texts are always written, null when none. `UpdateWindowShellStateReq` is the `req` of the
// command that stores one window's snapshot, read only; its snapshot is required and never null.
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::window_dtos {

struct WindowShellSnapshotDto {
    // The key of the sidebar menu's active entry; never interpreted here.
    std::optional<std::string> active_menu;
    bool collapsed = false;
    bool show_sidebar = false;
    // The linked window group the window follows; none: in no group.
    std::optional<std::string> linked_group_id;

    friend bool operator==(const WindowShellSnapshotDto&, const WindowShellSnapshotDto&) = default;
};

struct UpdateWindowShellStateReq {
    std::string window_label;
    // The workspace the sending window believes active; compared byte for byte.
    std::string workspace_id;
    WindowShellSnapshotDto snapshot;

    friend bool operator==(const UpdateWindowShellStateReq&,
                           const UpdateWindowShellStateReq&) = default;
};

}  // namespace ozmira_halvo::dtos::window_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::WindowShellSnapshotDto> {
    using T = ozmira_halvo::dtos::window_dtos::WindowShellSnapshotDto;
    static constexpr auto decl =
        record<T>("WindowShellSnapshotDto")
            .doc(" Snapshot of the window shell layout (sidebar/menu state).")
            .declared_in("ozmira_halvo::dtos::window_dtos::window_shell_dto")
            .members(field("activeMenu", &T::active_menu).debug_name("active_menu"),
                     field("collapsed", &T::collapsed),
                     field("showSidebar", &T::show_sidebar).debug_name("show_sidebar"),
                     // The sender may leave it out; it is always written.
                     field("linkedGroupId", &T::linked_group_id)
                         .defaulted()
                         .described_optional_member()
                         .debug_name("linked_group_id"));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::UpdateWindowShellStateReq> {
    using T = ozmira_halvo::dtos::window_dtos::UpdateWindowShellStateReq;
    static constexpr auto decl =
        record<T>("UpdateWindowShellStateReq")
            .doc(" Request payload to update the window shell snapshot for a given window label.")
            .declared_in("ozmira_halvo::dtos::window_dtos::window_shell_dto")
            .members(field("windowLabel", &T::window_label).debug_name("window_label"),
                     field("workspaceId", &T::workspace_id).debug_name("workspace_id"),
                     field("snapshot", &T::snapshot));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::WindowShellSnapshotDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::UpdateWindowShellStateReq);
