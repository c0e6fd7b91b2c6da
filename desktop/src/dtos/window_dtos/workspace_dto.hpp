// The workspace requests of the front end's workspace commands: `CreateWorkspaceRequest` is the
// `req` of `create_workspace`, `SwitchWorkspaceRequest` that of `switch_workspace`,
// `delete_workspace` and `reset_workspace`, `RenameWorkspaceRequest` that of `rename_workspace`;
// `WorkspaceSummaryDto` is one workspace of the answers (`isActive`: it is the active one).
//
// The single-id requests are read from the already-parsed `req` argument: an object whose
// `workspaceId` must be a string (copied as it is: no trimming, no length limit, the empty text
// accepted; every other member is skipped), or an array of exactly that one string. Anything else
// fails as of the wrong kind, naming the record ("struct SwitchWorkspaceRequest"). The rename
// request reads the same way with its two strings `workspaceId` and `newWorkspaceId`, both
// required.
#pragma once

#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::window_dtos {

struct CreateWorkspaceRequest {
    std::string workspace_id;

    friend bool operator==(const CreateWorkspaceRequest&, const CreateWorkspaceRequest&) = default;
};

struct SwitchWorkspaceRequest {
    std::string workspace_id;

    friend bool operator==(const SwitchWorkspaceRequest&, const SwitchWorkspaceRequest&) = default;
};

struct RenameWorkspaceRequest {
    std::string workspace_id;
    std::string new_workspace_id;

    friend bool operator==(const RenameWorkspaceRequest&, const RenameWorkspaceRequest&) = default;
};

struct WorkspaceSummaryDto {
    std::string workspace_id;
    bool is_active = false;

    friend bool operator==(const WorkspaceSummaryDto&, const WorkspaceSummaryDto&) = default;
};

}  // namespace ozmira_halvo::dtos::window_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::CreateWorkspaceRequest> {
    using T = ozmira_halvo::dtos::window_dtos::CreateWorkspaceRequest;
    static constexpr auto decl = record<T>("CreateWorkspaceRequest")
                                     .declared_in("ozmira_halvo::dtos::window_dtos::workspace_dto")
                                     .members(field("workspaceId", &T::workspace_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::SwitchWorkspaceRequest> {
    using T = ozmira_halvo::dtos::window_dtos::SwitchWorkspaceRequest;
    static constexpr auto decl = record<T>("SwitchWorkspaceRequest")
                                     .declared_in("ozmira_halvo::dtos::window_dtos::workspace_dto")
                                     .members(field("workspaceId", &T::workspace_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::RenameWorkspaceRequest> {
    using T = ozmira_halvo::dtos::window_dtos::RenameWorkspaceRequest;
    static constexpr auto decl = record<T>("RenameWorkspaceRequest")
                                     .declared_in("ozmira_halvo::dtos::window_dtos::workspace_dto")
                                     .members(field("workspaceId", &T::workspace_id),
                                              field("newWorkspaceId", &T::new_workspace_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::WorkspaceSummaryDto> {
    using T = ozmira_halvo::dtos::window_dtos::WorkspaceSummaryDto;
    static constexpr auto decl =
        record<T>("WorkspaceSummaryDto")
            .declared_in("ozmira_halvo::dtos::window_dtos::workspace_dto")
            .members(field("workspaceId", &T::workspace_id), field("isActive", &T::is_active));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::CreateWorkspaceRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::RenameWorkspaceRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::WorkspaceSummaryDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::SwitchWorkspaceRequest);
