// The workspace files of a user: the workspace list "workspaces/meta.json" (`WorkspaceMetaFile`)
// and each workspace's windows "workspaces/<id>/workspace.json" (`WorkspaceFile` of `WindowFile`).
//
// Every member is written, an absent optional one as null; floats in their shortest form with a
// fraction (1280.0), a non-finite one as null. Read from an object (any member order, unknown
// members skipped, a member given twice refused) or from an array of the members in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

// A serializable snapshot of a live window: what gets written into "workspace.json".
struct WindowFile {
    std::string label;
    std::optional<std::string> title;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> width;
    std::optional<double> height;
    bool is_maximized = false;
    bool always_on_top = false;
    std::uint32_t z_index = 0;
    bool is_minimized = false;
    bool persist_workspace = true;
    std::optional<std::string> url;

    friend bool operator==(const WindowFile&, const WindowFile&) = default;
};

// One workspace: its id (also the name of its folder), its name, its windows.
struct WorkspaceFile {
    std::string workspace_id;
    std::string name;
    std::vector<WindowFile> windows;
    Timestamps timestamps;

    friend bool operator==(const WorkspaceFile&, const WorkspaceFile&) = default;
};

// The user's workspaces and the one that was active last.
struct WorkspaceMetaFile {
    std::optional<std::string> last_active;
    std::vector<std::string> available;

    friend bool operator==(const WorkspaceMetaFile&, const WorkspaceMetaFile&) = default;
};

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::WindowFile> {
    using T = ozmira_halvo::infra::persistence::dtos::WindowFile;
    static constexpr auto decl =
        record<T>("WindowFile")
            .doc(
                " Serializable snapshot of a live window.\n"
                " This is what gets written into `workspace.json` during persistence.")
            .declared_at({"ozmira_halvo::infra::persistence::dtos::window_file",
                          "infra/persistence/dtos/window_file.hpp", 21, 1})
            .members(
                field("label", &T::label)
                    .doc(" Unique label identifying the window (e.g. `main`, `chart_1`)."),
                field("title", &T::title).doc(" Window title shown in the title bar."),
                field("x", &T::x).doc(" Window X coordinate (screen space)"),
                field("y", &T::y).doc(" Window Y coordinate (screen space)"),
                field("width", &T::width).doc(" Window width in pixels"),
                field("height", &T::height).doc(" Window height in pixels"),
                field("is_maximized", &T::is_maximized)
                    .doc(" Whether the window is currently maximized"),
                field("always_on_top", &T::always_on_top)
                    .doc(" Whether the window should always stay on top"),
                field("z_index", &T::z_index)
                    .doc(" The stacking order of this window (higher = frontmost)"),
                field("is_minimized", &T::is_minimized).doc(" Whether the window is minimized"),
                field("persist_workspace", &T::persist_workspace)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Whether this window may be restored with its workspace.\n"
                         " Missing values from existing workspace files remain persistent."),
                field("url", &T::url).doc(" The active app route (e.g. `/main`, `/orders`, etc.)"));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::WorkspaceFile> {
    using T = ozmira_halvo::infra::persistence::dtos::WorkspaceFile;
    static constexpr auto decl =
        record<T>("WorkspaceFile")
            .members(field("workspace_id", &T::workspace_id), field("name", &T::name),
                     field("windows", &T::windows), field("timestamps", &T::timestamps));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile> {
    using T = ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile;
    static constexpr auto decl =
        record<T>("WorkspaceMetaFile")
            .members(field("last_active", &T::last_active), field("available", &T::available));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::WindowFile);
OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::WorkspaceFile);
OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile);
