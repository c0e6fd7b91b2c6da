/*
 * Runs the linked group commands over a map of records, one per workspace, behind a read/write
 * lock. A command that changes a record checks its texts, takes the write lock and lets a window
 * service edit the record. Where events or a delayed write follow, the values they need are
 * carried out of the locked block first. The lock order is the workspace change gate, then the
 * map; the delete locks the shell cache only after both are released.
 */
#include "api/window_api/linked_window_state_api.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/window_shell_manager.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::api::window_api {

namespace asio = boost::asio;
namespace ws = services::window_services;
using dtos::window_dtos::LinkedWindowGroupMetadataDto;
using dtos::window_dtos::LinkedWindowGroupMetadataListDto;
using dtos::window_dtos::LinkedWindowStateSnapshotDto;
using infra::persistence::dtos::LinkedWindowGroupMetadata;
using ozmira_shared::Err;
using ozmira_shared::Result;
using platform::shell::AppHandle;
using state::general_state::LinkedWindowState;
using state::general_state::WorkspaceLinkedState;

namespace {

constexpr std::string_view kDefaultGroupColor = "#38bdf8";
constexpr std::string_view kGroupIdRequired = "Linked group id is required";
constexpr std::string_view kGroupLabelRequired = "Linked group label is required";
constexpr std::string_view kWindowLabelRequired = "Window label is required";

ozmira_shared::error::ApiError group_not_found() {
    return ozmira_shared::error::api_error_from_code("WN0002").with_message(
        "Linked group was not found");
}

// A copy, so the id a command works with stays the same when the active workspace changes while it
// waits for a lock.
std::string active_id_of(const AppHandle& app) {
    return app.state<state::workspace_state::WorkspaceState>()->active().id;
}

auto& linked_workspaces(const AppHandle& app) {
    return app.state<LinkedWindowState>()->workspaces();
}

// No coroutine itself: app is read before the awaitable is returned, and the gate is held for as
// long as the caller keeps the awaited Shared value.
asio::awaitable<state::workspace_state::WorkspaceChangeGate::Shared> hold_gate(
    const AppHandle& app) {
    return app.state<state::workspace_state::WorkspaceChangeGate>()->hold_shared();
}

LinkedWindowGroupMetadataDto group_dto(const LinkedWindowGroupMetadata& group) {
    return {group.group_id, group.label, group.color};
}

LinkedWindowGroupMetadataListDto list_dto(const std::vector<LinkedWindowGroupMetadata>& groups) {
    LinkedWindowGroupMetadataListDto list;
    list.groups.reserve(groups.size());
    for (const auto& group : groups) list.groups.push_back(group_dto(group));
    return list;
}

// The list changed: written 150 ms after the burst, and every window told.
void announce_groups(const AppHandle& app, const std::string& workspace,
                     const std::vector<LinkedWindowGroupMetadata>& groups) {
    app.state<ws::LinkedWindowStateManager>()->bump_persist_generation(app, workspace);
    ws::emit_linked_window_groups(app, groups);
}

}  // namespace

// Only white space is looked at: "  #fff " gives "#fff", "   " gives the default, and other text
// passes unchanged.
std::string normalize_group_color(const std::optional<std::string>& color) {
    if (!color) return std::string(kDefaultGroupColor);
    const auto trimmed = ozmira_shared::utils::white_space::trim_white_space(*color);
    return trimmed.empty() ? std::string(kDefaultGroupColor) : std::string(trimmed);
}

// A null record means the map has no entry for the workspace. The fallback is the same built-in
// list that the list command answers in that case, so a group a window was just shown is also
// found here.
bool linked_group_exists_or_default(const WorkspaceLinkedState* record, std::string_view group_id) {
    if (record) return ws::linked_group_exists(*record, group_id);
    const auto builtins = infra::persistence::dtos::default_link_groups();
    return std::any_of(builtins.begin(), builtins.end(),
                       [&](const auto& group) { return group.group_id == group_id; });
}

// No gate is held, so the record may be gone once the read lock is granted; the built-in groups
// are then the answer.
asio::awaitable<LinkedWindowGroupMetadataListDto> list_linked_window_groups(AppHandle app) {
    const std::string workspace = active_id_of(app);
    auto workspaces = co_await linked_workspaces(app).read();
    auto found = workspaces->find(workspace);
    co_return list_dto(found == workspaces->end() ? infra::persistence::dtos::default_link_groups()
                                                  : ws::linked_group_list(found->second));
}

asio::awaitable<Result<LinkedWindowGroupMetadataDto>> create_linked_window_group(
    AppHandle app, dtos::window_dtos::CreateLinkedWindowGroupReq req) {
    // Declared outside the block so that the answer and the broadcast can use them after the gate
    // and the write lock are released at its closing brace.
    std::string workspace;
    LinkedWindowGroupMetadata created;
    std::vector<LinkedWindowGroupMetadata> groups;
    {
        // The gate comes before the id: with the id read first, a workspace switch could come
        // between the two and the change would land in a record no longer in use.
        auto gate = co_await hold_gate(app);
        workspace = active_id_of(app);
        auto label = ws::window_api_error(req.label, kGroupLabelRequired);
        if (!label) co_return Err(std::move(label).error());
        std::string color = normalize_group_color(req.color);
        auto workspaces = co_await linked_workspaces(app).write();
        // operator[] adds a default record when the workspace has none. The reference may be used
        // only while the write lock is held.
        auto& record = (*workspaces)[workspace];
        created = ws::create_custom_linked_group(record, std::move(*label), std::move(color));
        // Taken under the same lock as the change, so the announced list is the one this command
        // produced and not one a later command altered.
        groups = ws::linked_group_list(record);
    }
    announce_groups(app, workspace, groups);
    co_return group_dto(created);
}

asio::awaitable<Result<LinkedWindowGroupMetadataDto>> update_linked_window_group(
    AppHandle app, dtos::window_dtos::UpdateLinkedWindowGroupReq req) {
    std::string workspace;
    std::optional<LinkedWindowGroupMetadata> updated;
    std::vector<LinkedWindowGroupMetadata> groups;
    {
        auto gate = co_await hold_gate(app);
        workspace = active_id_of(app);
        auto group_id = ws::window_api_error(req.group_id, kGroupIdRequired);
        if (!group_id) co_return Err(std::move(group_id).error());
        auto label = ws::window_api_error(req.label, kGroupLabelRequired);
        if (!label) co_return Err(std::move(label).error());
        std::string color = normalize_group_color(req.color);
        auto workspaces = co_await linked_workspaces(app).write();
        auto& record = (*workspaces)[workspace];
        // Comes back empty when the group is not listed; the error is answered after the block,
        // and nothing is announced or scheduled for writing.
        updated = ws::update_linked_group_metadata(record, *group_id, std::move(*label),
                                                   std::move(color));
        groups = ws::linked_group_list(record);
    }
    if (!updated) co_return Err(group_not_found());
    announce_groups(app, workspace, groups);
    co_return group_dto(*updated);
}

asio::awaitable<Result<void>> delete_linked_window_group(
    AppHandle app, dtos::window_dtos::DeleteLinkedWindowGroupReq req) {
    std::string workspace;
    std::string group_id;
    bool removed = false;
    std::vector<LinkedWindowGroupMetadata> groups;
    {
        auto gate = co_await hold_gate(app);
        workspace = active_id_of(app);
        auto checked = ws::window_api_error(req.group_id, kGroupIdRequired);
        if (!checked) co_return Err(std::move(checked).error());
        group_id = std::move(*checked);
        auto workspaces = co_await linked_workspaces(app).write();
        auto& record = (*workspaces)[workspace];
        // Counted under the write lock that also covers the removal, so two deletes cannot both
        // pass on the same count. With two groups listed, the first leaves one, and the second
        // finds 1 < 2 and is refused.
        if (ws::linked_group_list(record).size() < 2)
            co_return Err(ozmira_shared::error::api_error_from_code("WN0003").with_message(
                "At least one linked group is required"));
        removed = ws::remove_linked_group(record, group_id);
        groups = ws::linked_group_list(record);
    }
    if (!removed) co_return Err(group_not_found());
    // The write is scheduled before the shells are touched, so a failure to persist them below
    // does not hold back the write of the shortened group list.
    app.state<ws::LinkedWindowStateManager>()->bump_persist_generation(app, workspace);

    // The shells that followed the group, in the workspace the command read.
    bool unlinked = false;
    {
        auto cache = co_await app.state<state::general_state::WindowShellState>()->cache().write();
        if (auto found = cache->find(workspace); found != cache->end()) {
            for (auto& [label, snapshot] : found->second) {
                // A shell without a group holds an empty optional, which compares unequal to the
                // id, so it is skipped too.
                if (snapshot.linked_group_id != group_id) continue;
                snapshot.linked_group_id.reset();
                unlinked = true;
            }
        }
    }
    // A default Result<void> is a success, so the command succeeds without writing the shells'
    // file when no shell followed the group.
    Result<void> written;
    if (unlinked) written = co_await ws::WindowShellManager::persist_workspace(app, workspace);

    // Told even when the shells' file failed: the group is gone in memory and, 150 ms later, on
    // disk, and a window still showing it could not join it again.
    ws::emit_linked_window_group_deleted(app, group_id);
    ws::emit_linked_window_groups(app, groups);
    co_return written;
}

asio::awaitable<Result<LinkedWindowStateSnapshotDto>> get_linked_window_state(
    AppHandle app, dtos::window_dtos::GetLinkedWindowStateReq req) {
    const std::string workspace = active_id_of(app);
    auto group_id = ws::window_api_error(req.group_id, kGroupIdRequired);
    if (!group_id) co_return Err(std::move(group_id).error());
    auto workspaces = co_await linked_workspaces(app).read();
    auto found = workspaces->find(workspace);
    // Points into the map, so it is valid only while the read lock lives; the answer is built from
    // it before the lock goes.
    const WorkspaceLinkedState* record = found == workspaces->end() ? nullptr : &found->second;
    if (!linked_group_exists_or_default(record, *group_id)) co_return Err(group_not_found());
    // Reached for a built-in group in a workspace without a record: the group exists, but no
    // selection is stored for it, hence version 0 and empty values.
    if (!record)
        co_return LinkedWindowStateSnapshotDto{.group_id = *group_id,
                                               .version = 0,
                                               .selected_instrument = std::nullopt,
                                               .selected_account = std::nullopt,
                                               .updated_by_window_label = std::nullopt};
    co_return ws::linked_group_snapshot(*record, *group_id);
}

asio::awaitable<Result<LinkedWindowStateSnapshotDto>> join_linked_window_state_group(
    AppHandle app, dtos::window_dtos::LinkedWindowStateGroupReq req) {
    // Held to the end, since this command has neither an event nor a delayed write to start after
    // the locks.
    auto gate = co_await hold_gate(app);
    const std::string workspace = active_id_of(app);
    auto group_id = ws::window_api_error(req.group_id, kGroupIdRequired);
    if (!group_id) co_return Err(std::move(group_id).error());
    auto window_label = ws::window_api_error(req.window_label, kWindowLabelRequired);
    if (!window_label) co_return Err(std::move(window_label).error());
    auto workspaces = co_await linked_workspaces(app).write();
    auto joined = ws::join_linked_group_body((*workspaces)[workspace], *group_id, *window_label);
    if (!joined) co_return Err(group_not_found());
    co_return std::move(*joined);
}

// Takes no gate and looks the record up with find: if the workspace's record was dropped
// meanwhile, there is no member left to remove, and operator[] would bring back a record for it.
asio::awaitable<Result<void>> leave_linked_window_state_group(
    AppHandle app, dtos::window_dtos::LinkedWindowStateGroupReq req) {
    const std::string workspace = active_id_of(app);
    auto group_id = ws::window_api_error(req.group_id, kGroupIdRequired);
    if (!group_id) co_return Err(std::move(group_id).error());
    auto window_label = ws::window_api_error(req.window_label, kWindowLabelRequired);
    if (!window_label) co_return Err(std::move(window_label).error());
    auto workspaces = co_await linked_workspaces(app).write();
    if (auto found = workspaces->find(workspace); found != workspaces->end())
        ws::leave_linked_group_body(found->second, *group_id, *window_label);
    co_return Result<void>{};
}

asio::awaitable<Result<LinkedWindowStateSnapshotDto>> update_linked_window_state(
    AppHandle app, dtos::window_dtos::UpdateLinkedWindowStateReq req) {
    std::string workspace;
    std::optional<ws::LinkedWindowPatchOutcome> outcome;
    {
        auto gate = co_await hold_gate(app);
        workspace = active_id_of(app);
        auto group_id = ws::window_api_error(req.group_id, kGroupIdRequired);
        if (!group_id) co_return Err(std::move(group_id).error());
        auto window_label = ws::window_api_error(req.window_label, kWindowLabelRequired);
        if (!window_label) co_return Err(std::move(window_label).error());
        auto workspaces = co_await linked_workspaces(app).write();
        outcome = ws::apply_linked_window_patch((*workspaces)[workspace], *group_id, *window_label,
                                                req.patch);
    }
    // An empty outcome is an unknown group. A patch that changes nothing still has an outcome,
    // with changed false, so it sends no event and schedules no write.
    if (!outcome) co_return Err(group_not_found());
    if (outcome->changed) {
        ws::emit_linked_window_state(app, outcome->snapshot, outcome->members);
        app.state<ws::LinkedWindowStateManager>()->bump_persist_generation(app, workspace);
    }
    // Moved last, because the event above still reads the snapshot.
    co_return std::move(outcome->snapshot);
}

}  // namespace ozmira_halvo::api::window_api
