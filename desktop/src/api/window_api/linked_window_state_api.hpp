// The linked window commands, each over the active workspace's record, the id read once at the
// start. The groups: "list_linked_window_groups", "create_linked_window_group",
// "update_linked_window_group", "delete_linked_window_group"; a group's shared selection:
// "get_linked_window_state", "join_linked_window_state_group", "leave_linked_window_state_group",
// "update_linked_window_state". Texts are checked in the order of their fields, trimmed, and the
// trimmed value used; group ids are then compared exactly.
//
// The commands that change the record (create, update, delete, join, update-state) hold the
// workspace change gate shared from reading the id until their change is in, so a switch never
// drops the record under them. Events go out and the delayed write is scheduled after every lock
// is released.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "dtos/window_dtos/linked_window_state_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/general_state/linked_window_state.hpp"

namespace ozmira_halvo::api::window_api {

// A group's colour trimmed; "#38bdf8" for none, null or a blank one.
std::string normalize_group_color(const std::optional<std::string>& color);
// Whether the record lists the group; without a record, whether the built-in groups hold it.
bool linked_group_exists_or_default(const state::general_state::WorkspaceLinkedState* record,
                                    std::string_view group_id);

// The record's groups, or the built-in ones; creates no record.
boost::asio::awaitable<dtos::window_dtos::LinkedWindowGroupMetadataListDto>
list_linked_window_groups(platform::shell::AppHandle app);

// Appends "group-custom-<n>" with the trimmed label; every window hears the new list.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::LinkedWindowGroupMetadataDto>>
create_linked_window_group(platform::shell::AppHandle app,
                           dtos::window_dtos::CreateLinkedWindowGroupReq req);

// Relabels and recolours a group in place; WN0002 for a group not listed.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::LinkedWindowGroupMetadataDto>>
update_linked_window_group(platform::shell::AppHandle app,
                           dtos::window_dtos::UpdateLinkedWindowGroupReq req);

// Removes a group with its selection and members and unlinks the cached shells that followed it
// (their file written again when any did). WN0003 while fewer than two groups are listed, before
// the id is looked for; WN0002 for a group not listed. Every window hears of the deletion, then
// the new list, also when the shells' file cannot be written: the group is gone either way, and
// the command then answers that write's error.
boost::asio::awaitable<ozmira_shared::Result<void>> delete_linked_window_group(
    platform::shell::AppHandle app, dtos::window_dtos::DeleteLinkedWindowGroupReq req);

// The group's selection, version 0 and no values for one never written; creates no record.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::LinkedWindowStateSnapshotDto>>
get_linked_window_state(platform::shell::AppHandle app,
                        dtos::window_dtos::GetLinkedWindowStateReq req);

// Adds the window to the group's members and answers the group's selection; no event, no write.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::LinkedWindowStateSnapshotDto>>
join_linked_window_state_group(platform::shell::AppHandle app,
                               dtos::window_dtos::LinkedWindowStateGroupReq req);

// Takes the window out of the group's members; a group, window or record that is not there
// succeeds the same.
boost::asio::awaitable<ozmira_shared::Result<void>> leave_linked_window_state_group(
    platform::shell::AppHandle app, dtos::window_dtos::LinkedWindowStateGroupReq req);

// Applies the patch; when the selection changed, the group's open members hear the new snapshot
// and the workspace's file is written 150 ms after the burst. Answers the snapshot either way.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::LinkedWindowStateSnapshotDto>>
update_linked_window_state(platform::shell::AppHandle app,
                           dtos::window_dtos::UpdateLinkedWindowStateReq req);

}  // namespace ozmira_halvo::api::window_api
