// The linked window groups of the active workspace and their shared selection (instrument and
// account): the operations on one workspace's record (the caller holds the state's lock), the
// three events on "frontend:linked-window-state", sent window by window, and the writes of the
// workspace's "linked_window_state.json": 150 ms after the last change of a burst, or at once
// (`LinkedWindowStateManager::persist`, at shut-down).
//
// Group ids are compared exactly. The built-in groups stand in for an empty list; custom groups
// are "group-custom-<n>", n never given out twice in a workspace. Members and strategy key aliases
// live in memory only; installing a file forgets them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/window_dtos/linked_window_state_dto.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/general_state/linked_window_state.hpp"

namespace ozmira_halvo::services::window_services {

inline constexpr std::string_view kLinkedWindowStateManagerLog =
    "ozmira_halvo::services::window_services::linked_window_state_manager";

using dtos::window_dtos::LinkedWindowStatePatchDto;
using dtos::window_dtos::LinkedWindowStateSnapshotDto;
using infra::persistence::dtos::LinkedWindowGroupMetadata;
using infra::persistence::dtos::LinkedWindowGroupState;
using state::general_state::WorkspaceLinkedState;

// The delay of a write after the last change of a burst.
inline constexpr std::chrono::milliseconds kLinkedWindowFlushDelay{150};

// ---- one workspace's record (the caller holds the lock) ----------------------------------------

// The labels of the windows that joined the group, in their set's order.
std::vector<std::string> linked_group_members(const WorkspaceLinkedState& record,
                                              const std::string& group_id);
// The record's groups: its list, or the built-in groups when the list is empty.
std::vector<LinkedWindowGroupMetadata> linked_group_list(const WorkspaceLinkedState& record);
bool linked_group_exists(const WorkspaceLinkedState& record, std::string_view group_id);
// The group's state; version 0 and no values for a group without one.
LinkedWindowStateSnapshotDto linked_group_snapshot(const WorkspaceLinkedState& record,
                                                   const std::string& group_id);
// The group's snapshot after adding the window to its members; none for a group not listed.
std::optional<LinkedWindowStateSnapshotDto> join_linked_group_body(WorkspaceLinkedState& record,
                                                                   const std::string& group_id,
                                                                   const std::string& window_label);
// Takes the window out of the group's members (the set goes with its last member); a group or
// window that is not there is ignored.
void leave_linked_group_body(WorkspaceLinkedState& record, const std::string& group_id,
                             const std::string& window_label);
// Appends "group-custom-<n>", n the larger of the sequence and the list's next number; the
// sequence moves past n.
LinkedWindowGroupMetadata create_custom_linked_group(WorkspaceLinkedState& record,
                                                     std::string label, std::string color);
std::optional<LinkedWindowGroupMetadata> update_linked_group_metadata(WorkspaceLinkedState& record,
                                                                      const std::string& group_id,
                                                                      std::string label,
                                                                      std::string color);
// Removes the group with its state and members; false (nothing changed) when it is not listed.
bool remove_linked_group(WorkspaceLinkedState& record, const std::string& group_id);

struct LinkedWindowPatchOutcome {
    LinkedWindowStateSnapshotDto snapshot;
    std::vector<std::string> members;  // the group's windows, each once
    bool changed = false;              // the state was written (its version raised by one)
};
// None for a group not listed. An instrument is trimmed, follows the strategy key aliases, and is
// dropped when it is a strategy contract key that no longer exists; the window is named as the
// state's author unless the instrument was so rewritten.
std::optional<LinkedWindowPatchOutcome> apply_linked_window_patch(
    WorkspaceLinkedState& record, const std::string& group_id, const std::string& window_label,
    const LinkedWindowStatePatchDto& patch);

// Replaces every group state; forgets members and strategy key aliases; an empty list becomes the
// built-in groups.
void install_linked_group_states(WorkspaceLinkedState& record,
                                 std::map<std::string, LinkedWindowGroupState> states);
// A non-empty list replaces the record's, none or an empty one installs the built-in groups; the
// sequence rises to the list's next number.
void install_linked_group_list(WorkspaceLinkedState& record,
                               std::optional<std::vector<LinkedWindowGroupMetadata>> groups);
// One above the highest number of a "group-custom-<n>" id (n decimal digits, one leading "+"
// allowed, within 64 bits; the largest number stays the largest); 4 when no id has one.
std::uint64_t next_custom_group_seq(const std::vector<LinkedWindowGroupMetadata>& groups);

// True when the trimmed, upper-cased text starts with "STRATEGY\".
bool is_strategy_contract_key(std::string_view text);

// ---- commands' helpers and events ---------------------------------------------------------------

// The trimmed text; "WN0001" with `message` (no key, no fields) when nothing remains.
ozmira_shared::Result<std::string> window_api_error(std::string_view text,
                                                    std::string_view message);

// "linked-window-state-updated" to each listed window that is open, once; windows that are not
// open are skipped silently, a failed send is logged and the others still get it.
void emit_linked_window_state(const platform::shell::AppHandle& app,
                              const LinkedWindowStateSnapshotDto& snapshot,
                              const std::vector<std::string>& window_labels);
// "linked-window-group-deleted" to every open window.
void emit_linked_window_group_deleted(const platform::shell::AppHandle& app,
                                      const std::string& group_id);
// "linked-window-groups-changed" with the list, in its order, to every open window.
void emit_linked_window_groups(const platform::shell::AppHandle& app,
                               const std::vector<LinkedWindowGroupMetadata>& groups);

// ---- the workspace's file ----------------------------------------------------------------------

// Managed state: the one writer of the file and the per-workspace write generations (behind a
// mutex of their own, never held with the state's lock).
class LinkedWindowStateManager {
public:
    explicit LinkedWindowStateManager(
        std::shared_ptr<infra::persistence::general_repo::LinkedWindowStateRepository> repository);

    // Raises the workspace's generation and starts the delayed write: 150 ms later on the
    // runtime's clock, the workspace's file is written from its record of that moment, unless a
    // later bump or an immediate write came meanwhile. A failed write is logged.
    void bump_persist_generation(const platform::shell::AppHandle& app,
                                 const std::string& workspace_id);
    bool is_current_persist_generation(const std::string& workspace_id,
                                       std::uint64_t generation) const;

    // Writes the active workspace's file now; the writer's error. An immediate write (this one,
    // `persist_blocking`, `persist_workspace`) raises the workspace's generation before it reads
    // the record, so it supersedes the delayed write still pending; and of two writes of a
    // workspace the one that read its record earlier never lands after the other (it is dropped
    // instead), so a delayed write already under way cannot put older state back over a switch's or
    // a shut-down's.
    boost::asio::awaitable<ozmira_shared::Result<void>> persist(platform::shell::AppHandle app);
    // The same on the calling thread, for the shut-down's blocking cache writes; PV0003 when the
    // state stays locked for two seconds.
    ozmira_shared::Result<void> persist_blocking(const platform::shell::AppHandle& app);

    // Writes one workspace's file from its record as it is now. A workspace without a record is
    // not written (logged at DEBUG): its file was never loaded, could not be read, or a switch
    // dropped its state, and the built-in groups must not replace what the file holds.
    boost::asio::awaitable<ozmira_shared::Result<void>> persist_workspace(
        platform::shell::AppHandle app, std::string workspace_id);

private:
    // Which generation of each workspace's record its file last took, shared with the write jobs.
    struct WrittenGenerations {
        std::mutex mutex;  // held across a write, so two writes of the files never cross
        std::map<std::string, std::uint64_t> by_workspace;  // guarded by mutex
    };

    // The workspace's generation raised for an immediate write: the write's own.
    std::uint64_t take_immediate_generation(const std::string& workspace_id);
    // Writes the workspace's file from its record as it is now, unless a write of a later
    // generation landed first.
    boost::asio::awaitable<ozmira_shared::Result<void>> write_workspace(
        platform::shell::AppHandle app, std::string workspace_id, std::uint64_t generation);

    std::shared_ptr<infra::persistence::general_repo::LinkedWindowStateRepository> repository_;
    mutable std::mutex generations_mutex_;
    std::map<std::string, std::uint64_t> generations_;  // guarded by generations_mutex_
    std::shared_ptr<WrittenGenerations> written_ = std::make_shared<WrittenGenerations>();
};

// The active workspace's "linked_window_state.json" (or its newest sound backup); none when it
// has none.
ozmira_shared::Result<std::optional<infra::persistence::dtos::LinkedWindowStateFile>>
load_workspace_linked_window_file(const platform::shell::AppHandle& app);

// Installs a loaded file into the record of `opened_id` (created when missing), the workspace
// whose folder it came from: a file naming another workspace (a copied folder) is installed
// there, with a warning, so its next write stays in its own folder. Its callers (the sign-in's
// start-up, a switch) fail with an install's error, should one ever have any.
boost::asio::awaitable<ozmira_shared::Result<void>> load_workspace_linked_window_state(
    platform::shell::AppHandle app, std::string opened_id,
    infra::persistence::dtos::LinkedWindowStateFile file);

// The load and the install together for the workspace just opened (the active one): whether it
// had a file (nothing installed when not); the load's error otherwise (the state unchanged).
boost::asio::awaitable<ozmira_shared::Result<bool>> install_workspace_linked_windows(
    platform::shell::AppHandle app);

// Forgets every workspace's record (a switch or a sign-in into a workspace without a file).
boost::asio::awaitable<void> reset_linked_window_state(platform::shell::AppHandle app);

// The sign-in's step: the opened workspace's file installed, or, when it has none or it cannot be
// read (logged), every record forgotten. An unreadable file is then left as it is: no record, no
// write.
boost::asio::awaitable<void> open_linked_windows_at_sign_in(platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::window_services
