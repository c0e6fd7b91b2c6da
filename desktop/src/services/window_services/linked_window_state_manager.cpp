/*
 * Holds the rules for linked window groups, tells windows about changes and keeps each workspace's
 * groups in a file. The free functions work on a `WorkspaceLinkedState` handed to them and take no
 * lock themselves; the loading and writing functions lock the shared workspaces map. Writes are
 * ordered by a generation number per workspace: a delayed flush runs only if its number is still
 * the latest, and a write that comes after a newer one has landed is dropped. At sign-in the
 * active workspace's file is installed into its record, or the map is cleared when there is no
 * usable file.
 */
#include "services/window_services/linked_window_state_manager.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "platform/shell/shell.hpp"
#include "services/window_services/window_cache_read.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {

namespace asio = boost::asio;
namespace pdtos = infra::persistence::dtos;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::utils::white_space::trim_white_space;
using platform::shell::AppHandle;
using state::general_state::LinkedWindowState;
using state::general_state::LinkedWindowWorkspaces;

namespace {

constexpr std::string_view kCustomGroupPrefix = "group-custom-";
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at the maximum instead of wrapping to 0, so a version or sequence number never goes
// backwards.
std::uint64_t saturating_next(std::uint64_t value) {
    return value == kMax ? kMax : value + 1;
}

// An empty list stands for the built-in groups when read, but a change needs them in the record.
// Adding a custom group to an empty list without this step would make the list non-empty and hide
// the built-in ones.
void fill_default_groups(WorkspaceLinkedState& record) {
    if (record.groups.empty()) record.groups = pdtos::default_link_groups();
}

// A patch member: absent keeps `stored`, null or blank clears, a text is trimmed.
std::optional<std::string> patched_value(const ozmira_shared::codec::Patch<std::string>& member,
                                         const std::optional<std::string>& stored) {
    if (member.is_absent()) return stored;
    if (member.is_clear()) return std::nullopt;
    const auto trimmed = trim_white_space(member.value());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void bump_version(LinkedWindowGroupState& state) {
    state.version = saturating_next(state.version);
}

// The labels of the open windows; none without a shell.
std::set<std::string> open_windows(const AppHandle& app) {
    if (!app.core()->shell) return {};
    auto labels = app.shell().window_labels();
    return {labels.begin(), labels.end()};
}

}  // namespace

// ---- one workspace's record
// ----------------------------------------------------------------------

std::vector<std::string> linked_group_members(const WorkspaceLinkedState& record,
                                              const std::string& group_id) {
    // Looks up without creating an entry and returns a copy, so the labels stay usable after the
    // record changes.
    auto found = record.members.find(group_id);
    if (found == record.members.end()) return {};
    return {found->second.begin(), found->second.end()};
}

std::vector<LinkedWindowGroupMetadata> linked_group_list(const WorkspaceLinkedState& record) {
    return record.groups.empty() ? pdtos::default_link_groups() : record.groups;
}

bool linked_group_exists(const WorkspaceLinkedState& record, std::string_view group_id) {
    const auto groups = linked_group_list(record);
    return std::any_of(groups.begin(), groups.end(),
                       [&](const auto& group) { return group.group_id == group_id; });
}

LinkedWindowStateSnapshotDto linked_group_snapshot(const WorkspaceLinkedState& record,
                                                   const std::string& group_id) {
    auto found = record.group_states.find(group_id);
    // A group without stored state reads as version 0 with nothing selected. The first real change
    // in `apply_linked_window_patch` starts from the same 0 and gives version 1.
    if (found == record.group_states.end())
        return {.group_id = group_id,
                .version = 0,
                .selected_instrument = std::nullopt,
                .selected_account = std::nullopt,
                .updated_by_window_label = std::nullopt};
    return dtos::window_dtos::linked_window_state_snapshot(found->second);
}

std::optional<LinkedWindowStateSnapshotDto> join_linked_group_body(
    WorkspaceLinkedState& record, const std::string& group_id, const std::string& window_label) {
    // Checked first so that a window holding the id of a deleted group leaves no member entry
    // behind; the caller gets none instead. Joining twice changes nothing, as the members are a
    // set.
    if (!linked_group_exists(record, group_id)) return std::nullopt;
    record.members[group_id].insert(window_label);
    return linked_group_snapshot(record, group_id);
}

void leave_linked_group_body(WorkspaceLinkedState& record, const std::string& group_id,
                             const std::string& window_label) {
    auto found = record.members.find(group_id);
    if (found == record.members.end()) return;
    found->second.erase(window_label);
    // The entry goes with its last window; `linked_group_members` answers an empty list for a
    // missing entry just as for an empty one.
    if (found->second.empty()) record.members.erase(found);
}

LinkedWindowGroupMetadata create_custom_linked_group(WorkspaceLinkedState& record,
                                                     std::string label, std::string color) {
    fill_default_groups(record);
    // The list alone is not enough, because a deleted group no longer shows its number there. With
    // groups up to group-custom-4 and a sequence of 7, the new group is group-custom-7 and the
    // sequence becomes 8, so deleting that group does not free 7 for the next one.
    const std::uint64_t n = std::max(record.sequence, next_custom_group_seq(record.groups));
    record.sequence = saturating_next(n);
    record.groups.push_back(
        {std::string(kCustomGroupPrefix) + std::to_string(n), std::move(label), std::move(color)});
    return record.groups.back();
}

std::optional<LinkedWindowGroupMetadata> update_linked_group_metadata(WorkspaceLinkedState& record,
                                                                      const std::string& group_id,
                                                                      std::string label,
                                                                      std::string color) {
    // The loop walks the record's own list, so a built-in group can only be edited once the
    // defaults have been copied into it.
    fill_default_groups(record);
    for (auto& group : record.groups) {
        if (group.group_id != group_id) continue;
        group.label = std::move(label);
        group.color = std::move(color);
        return group;
    }
    return std::nullopt;
}

bool remove_linked_group(WorkspaceLinkedState& record, const std::string& group_id) {
    // Filled first so that removing one built-in group keeps the others. When the last group is
    // removed the list is empty, which `linked_group_list` reads as the built-in groups again.
    fill_default_groups(record);
    auto found = std::find_if(record.groups.begin(), record.groups.end(),
                              [&](const auto& group) { return group.group_id == group_id; });
    if (found == record.groups.end()) return false;
    record.groups.erase(found);
    // State and members go with the group, so a group that later has the same id does not start
    // with the old selection or windows. The rename aliases stay, as they belong to the whole
    // workspace.
    record.group_states.erase(group_id);
    record.members.erase(group_id);
    return true;
}

std::optional<LinkedWindowPatchOutcome> apply_linked_window_patch(
    WorkspaceLinkedState& record, const std::string& group_id, const std::string& window_label,
    const LinkedWindowStatePatchDto& patch) {
    if (!linked_group_exists(record, group_id)) return std::nullopt;
    const auto stored = record.group_states.find(group_id);
    const bool has_state = stored != record.group_states.end();
    const std::optional<std::string> none;

    // An absent member yields the stored value, or none for a group without state, so a patch that
    // only names the account leaves the instrument alone.
    std::optional<std::string> instrument = patched_value(
        patch.selected_instrument, has_state ? stored->second.selected_instrument : none);
    bool rewritten = false;
    // Only a text the window sent is translated. A kept selection is not looked up here; the
    // strategy follow-up moves or clears those when a list arrives.
    if (patch.selected_instrument.is_set() && instrument) {
        // A renamed contract's old key reaches its newest key; a cycle of renames ends where it
        // would repeat itself.
        const std::string sent = *instrument;
        std::string current = sent;
        std::set<std::string> seen;
        // Alias keys are upper-cased, so each step looks up the upper-cased form. With A -> B
        // stored, a sent "a" becomes B and ends there, as B has no alias. With A -> B and B -> A,
        // a sent A goes to B, back to A, and stops because A was already seen.
        for (;;) {
            std::string upper = state::broker_state::ascii_upper_case(current);
            if (!seen.insert(upper).second) break;
            auto renamed = record.strategy_key_aliases.find(upper);
            if (renamed == record.strategy_key_aliases.end()) break;
            current = renamed->second;
        }
        // A strategy key missing from the known list clears the selection rather than storing a
        // contract that is gone. Before a first list has arrived `known_strategy_keys` is unset
        // and the key is kept, since nothing can be said about it yet.
        if (is_strategy_contract_key(current) && record.known_strategy_keys &&
            !record.known_strategy_keys->contains(state::broker_state::ascii_upper_case(current)))
            instrument.reset();
        else
            instrument = std::move(current);
        // A difference in case alone does not count as rewritten; a cleared selection or another
        // key does.
        rewritten =
            !instrument || !state::broker_state::ascii_case_insensitive_equal(*instrument, sent);
    }
    std::optional<std::string> account =
        patched_value(patch.selected_account, has_state ? stored->second.selected_account : none);

    // The entry is created even when the patch changes nothing; it then stays at version 0 with
    // nothing selected, the same as `linked_group_snapshot` gives for a missing one.
    auto& state =
        record.group_states
            .try_emplace(group_id, LinkedWindowGroupState{.group_id = group_id,
                                                          .version = 0,
                                                          .selected_instrument = none,
                                                          .selected_account = none,
                                                          .updated_by_window_label = none})
            .first->second;
    bool changed = false;
    // The version moves only when a stored value differs, so sending the same patch twice raises
    // it once and the second outcome has `changed` false. Its snapshot still carries the stored
    // values, which may differ from the key that was sent.
    if (instrument != state.selected_instrument || account != state.selected_account) {
        bump_version(state);
        state.selected_instrument = std::move(instrument);
        state.selected_account = std::move(account);
        // A rewritten selection has no author, because the stored value is not the one the window
        // sent.
        state.updated_by_window_label = rewritten ? none : std::optional<std::string>(window_label);
        changed = true;
    }
    return LinkedWindowPatchOutcome{dtos::window_dtos::linked_window_state_snapshot(state),
                                    linked_group_members(record, group_id), changed};
}

void install_linked_group_states(WorkspaceLinkedState& record,
                                 std::map<std::string, LinkedWindowGroupState> states) {
    // Replaces the states as a whole. Members and aliases described the earlier states, so they
    // are emptied with them, and windows have to join again to be listed.
    record.group_states = std::move(states);
    record.members.clear();
    record.strategy_key_aliases.clear();
    fill_default_groups(record);
}

void install_linked_group_list(WorkspaceLinkedState& record,
                               std::optional<std::vector<LinkedWindowGroupMetadata>> groups) {
    if (groups && !groups->empty())
        record.groups = std::move(*groups);
    else
        record.groups = pdtos::default_link_groups();
    // The sequence only grows here: a list whose highest custom number is 3 asks for at least 4,
    // but a record already at 9 stays at 9.
    record.sequence = std::max(record.sequence, next_custom_group_seq(record.groups));
}

std::uint64_t next_custom_group_seq(const std::vector<LinkedWindowGroupMetadata>& groups) {
    // Ids group-custom-3, group-custom-+12 and group-custom-x give a highest of 12 and so 13 as
    // the answer. Ids without the prefix or with other text after it are passed over, and with no
    // usable number the first custom number is returned.
    std::optional<std::uint64_t> highest;
    for (const auto& group : groups) {
        std::string_view rest = group.group_id;
        if (!rest.starts_with(kCustomGroupPrefix)) continue;
        rest.remove_prefix(kCustomGroupPrefix.size());
        // `std::from_chars` does not accept a plus sign, so one leading plus is taken off by hand;
        // a second one fails the digit test below.
        if (rest.starts_with('+')) rest.remove_prefix(1);
        if (rest.empty()) continue;
        if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t n = 0;
        const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // A number too large for 64 bits reports an error and is skipped, so it cannot push the
        // sequence to the maximum.
        if (parsed.ec != std::errc{} || parsed.ptr != rest.data() + rest.size()) continue;
        highest = std::max(highest.value_or(0), n);
    }
    return highest ? saturating_next(*highest) : pdtos::kFirstCustomGroupSeq;
}

bool is_strategy_contract_key(std::string_view text) {
    // The full qualification is needed: the bare name would find this function again and recurse
    // without end.
    return ozmira_shared::nats::nats_payload::is_strategy_contract_key(trim_white_space(text));
}

// ---- commands' helpers and events ---------------------------------------------------------------

Result<std::string> window_api_error(std::string_view text, std::string_view message) {
    // Hands back the trimmed text when there is some; the WN0001 error with the caller's message
    // is built only for empty or blank text.
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty())
        return Err(ozmira_shared::error::api_error_from_code("WN0001").with_message(message));
    return std::string(trimmed);
}

void emit_linked_window_state(const AppHandle& app, const LinkedWindowStateSnapshotDto& snapshot,
                              const std::vector<std::string>& window_labels) {
    if (window_labels.empty()) return;
    const dtos::events_dtos::FrontendEvent event{
        dtos::events_dtos::LinkedWindowStateUpdatedEvent{snapshot}};
    // The open windows are read once for the whole round. A label whose window has closed is
    // skipped, and `sent` keeps a label listed twice from getting the event twice. A failed send
    // is logged and the remaining windows still get theirs.
    const auto open = open_windows(app);
    std::set<std::string> sent;
    for (const auto& label : window_labels) {
        if (!open.contains(label) || !sent.insert(label).second) continue;
        auto emitted = outbound_events::emit_frontend_event_to(
            app, label, dtos::events_dtos::FrontendTopic::linked_window_state, event);
        if (!emitted)
            log_fields(Level::Warn, kLinkedWindowStateManagerLog,
                       "failed to emit linked-window state update",
                       {{"error", emitted.error().error_msg},
                        {"window_label", label},
                        {"group_id", snapshot.group_id}});
    }
}

void emit_linked_window_group_deleted(const AppHandle& app, const std::string& group_id) {
    const dtos::events_dtos::FrontendEvent event{
        dtos::events_dtos::LinkedWindowGroupDeletedEvent{group_id}};
    // Goes to the open windows and not just to the group's members: `remove_linked_group` erases
    // the member entry, so afterwards there is no list left to go by.
    for (const auto& label : open_windows(app)) {
        auto emitted = outbound_events::emit_frontend_event_to(
            app, label, dtos::events_dtos::FrontendTopic::linked_window_state, event);
        if (!emitted)
            log_fields(Level::Warn, kLinkedWindowStateManagerLog,
                       "failed to emit linked-window group deletion",
                       {{"error", emitted.error().error_msg},
                        {"window_label", label},
                        {"group_id", group_id}});
    }
}

void emit_linked_window_groups(const AppHandle& app,
                               const std::vector<LinkedWindowGroupMetadata>& groups) {
    // The event carries the complete list, so a window can replace what it holds without having
    // seen earlier changes.
    dtos::window_dtos::LinkedWindowGroupMetadataListDto list;
    for (const auto& group : groups)
        list.groups.push_back({group.group_id, group.label, group.color});
    const dtos::events_dtos::FrontendEvent event{
        dtos::events_dtos::LinkedWindowGroupsChangedEvent{std::move(list)}};
    for (const auto& label : open_windows(app)) {
        auto emitted = outbound_events::emit_frontend_event_to(
            app, label, dtos::events_dtos::FrontendTopic::linked_window_state, event);
        if (!emitted)
            log_fields(Level::Warn, kLinkedWindowStateManagerLog,
                       "failed to emit linked-window groups change",
                       {{"error", emitted.error().error_msg}, {"window_label", label}});
    }
}

// ---- the workspace's file ----------------------------------------------------------------------

LinkedWindowStateManager::LinkedWindowStateManager(
    std::shared_ptr<infra::persistence::general_repo::LinkedWindowStateRepository> repository)
    : repository_(std::move(repository)) {}

void LinkedWindowStateManager::bump_persist_generation(const AppHandle& app,
                                                       const std::string& workspace_id) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(generations_mutex_);
        // The number is taken now, not after the delay, so a burst of changes ends in one write.
        // If three calls take 5, 6 and 7 within the delay, the tasks holding 5 and 6 find 7 as the
        // latest and stop, and the last one writes the state as it is by then.
        generation = ++generations_[workspace_id];
    }
    // The manager is looked up again when the delay is over: the task keeps no pointer into a
    // state the program may have dropped meanwhile.
    (void)app.runtime().spawn(
        ozmira_shared::async::co_invoke([app, workspace_id, generation]() -> asio::awaitable<void> {
            co_await ozmira_shared::async::sleep_for(kLinkedWindowFlushDelay);
            auto manager = app.try_state<LinkedWindowStateManager>();
            // This check only spares needless work. A newer number may still be taken while the
            // write below is under way; the comparison under the lock in
            // `write_linked_window_file` settles that case.
            if (!manager || !manager->is_current_persist_generation(workspace_id, generation))
                co_return;
            auto written = co_await manager->write_workspace(app, workspace_id, generation);
            if (!written)
                log_fields(Level::Warn, kLinkedWindowStateManagerLog,
                           "failed to persist linked-window state",
                           {{"workspace_id", workspace_id}, {"error", written.error().error_msg}});
        }));
}

std::uint64_t LinkedWindowStateManager::take_immediate_generation(const std::string& workspace_id) {
    std::lock_guard lock(generations_mutex_);
    // Taking a number also makes a flush that is still waiting out its delay stale, so the
    // immediate write takes its place.
    return ++generations_[workspace_id];
}

bool LinkedWindowStateManager::is_current_persist_generation(const std::string& workspace_id,
                                                             std::uint64_t generation) const {
    std::lock_guard lock(generations_mutex_);
    // Looks up without adding an entry; a workspace that never took a number has no current
    // generation.
    auto found = generations_.find(workspace_id);
    return found != generations_.end() && found->second == generation;
}

asio::awaitable<Result<void>> LinkedWindowStateManager::persist(AppHandle app) {
    // The id is fixed at this point, so switching the workspace while the write is under way does
    // not send the data to another workspace's file.
    std::string id = app.state<state::workspace_state::WorkspaceState>()->active().id;
    co_return co_await persist_workspace(app, std::move(id));
}

namespace {

using GroupStates = std::map<std::string, LinkedWindowGroupState>;
using GroupList = std::pair<std::vector<LinkedWindowGroupMetadata>, std::uint64_t>;

// The file's group states: the record's; none without a record.
std::optional<GroupStates> group_states_of(const LinkedWindowWorkspaces& all,
                                           const std::string& id) {
    auto found = all.find(id);
    if (found == all.end()) return std::nullopt;
    // Returns a copy, so the caller can let go of the lock before the slow file work begins.
    return found->second.group_states;
}

// The file's group list and sequence; none without a record.
std::optional<GroupList> groups_of(const LinkedWindowWorkspaces& all, const std::string& id) {
    auto found = all.find(id);
    if (found == all.end()) return std::nullopt;
    auto groups = linked_group_list(found->second);
    // The number the next create would take: a record that never created one holds 0.
    const std::uint64_t next = std::max(found->second.sequence, next_custom_group_seq(groups));
    return GroupList{std::move(groups), next};
}

void log_not_held(const std::string& id) {
    OZ_LOG_DEBUG(kLinkedWindowStateManagerLog,
                 "[LinkedWindowState] No linked window state held for workspace '{}'; its file "
                 "is left as it is.",
                 id);
}

pdtos::LinkedWindowStateFile linked_window_file(const std::string& id, GroupStates states,
                                                GroupList groups) {
    // Group list, next number and selections are what gets stored. Window membership, rename
    // aliases and the known strategy keys are not put in the file.
    pdtos::LinkedWindowStateFile file;
    file.schema_version = 1;
    file.workspace_id = id;
    file.link_groups = std::move(groups.first);
    file.next_custom_group_seq = groups.second;
    file.groups = std::move(states);
    file.timestamps = pdtos::Timestamps::now();
    return file;
}

// Blocking. The file of the record's `generation`, unless a write of a later one landed first
// (then nothing, and success: the file holds newer state).
template <class Written>
Result<void> write_linked_window_file(
    const infra::persistence::AppPaths& paths,
    infra::persistence::general_repo::LinkedWindowStateRepository& repository, Written& written,
    std::uint64_t generation, const pdtos::LinkedWindowStateFile& file) {
    // Held across both the comparison and the file write. If it were released in between, an older
    // write could pass the check, lose the race and then overwrite the newer file.
    std::lock_guard lock(written.mutex);
    auto landed = written.by_workspace.find(file.workspace_id);
    // With 9 already landed, a write numbered 8 is dropped and one numbered 10 goes through.
    if (landed != written.by_workspace.end() && landed->second > generation) {
        OZ_LOG_DEBUG(kLinkedWindowStateManagerLog,
                     "[LinkedWindowState] A newer write of workspace '{}' landed first; this "
                     "older one is dropped.",
                     file.workspace_id);
        return {};
    }
    auto path = paths.linked_window_state_path(file.workspace_id);
    if (!path) return Err(std::move(path).error());
    auto stored = repository.persist_linked_window_state(*path, file);
    // Recorded only after success: if write 9 fails, a slower write 8 may still land, which leaves
    // the file with more recent data than before.
    if (stored) written.by_workspace.insert_or_assign(file.workspace_id, generation);
    return stored;
}

}  // namespace

asio::awaitable<Result<void>> LinkedWindowStateManager::persist_workspace(
    AppHandle app, std::string workspace_id) {
    // The number is taken before the state is read, which also retires a delayed flush still
    // waiting for this workspace.
    const std::uint64_t generation = take_immediate_generation(workspace_id);
    co_return co_await write_workspace(std::move(app), std::move(workspace_id), generation);
}

asio::awaitable<Result<void>> LinkedWindowStateManager::write_workspace(AppHandle app,
                                                                        std::string workspace_id,
                                                                        std::uint64_t generation) {
    auto& state = app.state<LinkedWindowState>()->workspaces();
    // Two reads one after the other: no change waits for both copies.
    std::optional<GroupStates> states;
    {
        auto workspaces = co_await state.read();
        states = group_states_of(*workspaces, workspace_id);
    }
    std::optional<GroupList> groups;
    // The second read is skipped when the first found no record.
    if (states) {
        auto workspaces = co_await state.read();
        groups = groups_of(*workspaces, workspace_id);
    }
    // No record means nothing was loaded or changed for this workspace. That counts as success and
    // the file is not touched, as writing here would replace stored groups with an empty state.
    if (!states || !groups) {
        log_not_held(workspace_id);
        co_return Result<void>{};
    }
    // Named before the co_await: g++ 12 copies a lambda temporary of a co_await expression byte
    // by byte, and the record it holds would be freed twice.
    auto write = [paths = app.state<infra::persistence::AppPaths>(), repository = repository_,
                  written = written_, generation,
                  file = linked_window_file(workspace_id, std::move(*states), std::move(*groups))] {
        // The closure has its own copies of what it uses and does not capture `this`, so the
        // blocking thread does not reach into the manager.
        return write_linked_window_file(*paths, *repository, *written, generation, file);
    };
    auto written = co_await ozmira_shared::async::spawn_blocking(std::move(write));
    // Two results are nested here: the outer one fails when the blocking task itself did not
    // complete and becomes PV0003, while the inner one is the outcome of the write and is passed
    // on unchanged.
    if (!written)
        co_return Err(
            ozmira_shared::error::api_error_with_detail("PV0003", written.error().detail));
    co_return std::move(*written);
}

Result<void> LinkedWindowStateManager::persist_blocking(const AppHandle& app) {
    const std::string id = app.state<state::workspace_state::WorkspaceState>()->active().id;
    // Same numbering as the asynchronous paths, so a delayed flush that wakes up later finds its
    // number outdated and does not write again.
    const std::uint64_t generation = take_immediate_generation(id);
    auto& state = app.state<LinkedWindowState>()->workspaces();
    auto states =
        read_cache_blocking(state, [&](const auto& all) { return group_states_of(all, id); });
    auto groups = read_cache_blocking(state, [&](const auto& all) { return groups_of(all, id); });
    // Two layers again: an empty outer value means the lock could not be had, which is an error
    // because changes may go unsaved. An empty inner value means there is no record, which is a
    // success below.
    if (!states || !groups)
        return Err(ozmira_shared::error::api_error_with_detail(
            "PV0003", "the linked window state stayed locked"));
    if (!*states || !*groups) {
        log_not_held(id);
        return {};
    }
    // Runs on the calling thread and returns once the file is written or has failed, so it may
    // block on both the disk and another write in progress.
    return write_linked_window_file(
        *app.state<infra::persistence::AppPaths>(), *repository_, *written_, generation,
        linked_window_file(id, std::move(**states), std::move(**groups)));
}

Result<std::optional<pdtos::LinkedWindowStateFile>> load_workspace_linked_window_file(
    const AppHandle& app) {
    auto path = app.state<infra::persistence::AppPaths>()->linked_window_state_path(
        app.state<state::workspace_state::WorkspaceState>()->active().id);
    if (!path) return Err(std::move(path).error());
    return infra::persistence::load_json_or_backup<pdtos::LinkedWindowStateFile>(*path);
}

asio::awaitable<Result<void>> load_workspace_linked_window_state(
    AppHandle app, std::string opened_id, pdtos::LinkedWindowStateFile file) {
    if (file.workspace_id != opened_id) {
        // The folder decides, as for the workspace's window list.
        OZ_LOG_WARN(kLinkedWindowStateManagerLog,
                    "[LinkedWindowState] Linked window file of '{}' names workspace '{}'; "
                    "installing it as '{}'.",
                    opened_id, file.workspace_id, opened_id);
    }
    // The write lock is held until the function returns, so no reader sees the new states next to
    // the old group list or sequence.
    auto workspaces = co_await app.state<LinkedWindowState>()->workspaces().write();
    auto& record = (*workspaces)[opened_id];
    const std::uint64_t before = record.sequence;
    // States go first: this call may fill in the built-in groups, and the next one replaces them
    // with the file's list, or keeps to the built-in ones when the file has none.
    install_linked_group_states(record, std::move(file.groups));
    install_linked_group_list(record, std::move(file.link_groups));
    // Never below a number this process may have given out already.
    record.sequence =
        std::max({before, file.next_custom_group_seq, next_custom_group_seq(record.groups)});
    co_return ozmira_shared::Ok;
}

asio::awaitable<Result<bool>> install_workspace_linked_windows(AppHandle app) {
    const std::string id = app.state<state::workspace_state::WorkspaceState>()->active().id;
    auto load = [app] { return load_workspace_linked_window_file(app); };
    auto loaded = co_await ozmira_shared::async::spawn_blocking(std::move(load));
    if (!loaded)
        co_return Err(ozmira_shared::error::api_error_with_detail("PV0005", loaded.error().detail));
    // Three layers are opened in turn: the blocking task (PV0005 when it failed), the reading of
    // the file, whose error is passed on, and the optional file itself. A missing file answers
    // false and leaves the records alone.
    if (!*loaded) co_return Err(std::move(*loaded).error());
    if (!**loaded) co_return false;
    auto installed = co_await load_workspace_linked_window_state(app, id, std::move(***loaded));
    if (!installed) co_return Err(std::move(installed).error());
    co_return true;
}

asio::awaitable<void> reset_linked_window_state(AppHandle app) {
    auto workspaces = co_await app.state<LinkedWindowState>()->workspaces().write();
    // Clears the records of all workspaces, sequences and aliases included. A record created
    // afterwards starts empty and shows the built-in groups.
    workspaces->clear();
}

asio::awaitable<void> open_linked_windows_at_sign_in(AppHandle app) {
    auto installed = co_await install_workspace_linked_windows(app);
    // Returns before the reset, which would otherwise wipe the record just installed.
    if (installed && *installed) co_return;
    if (!installed)
        OZ_LOG_WARN(kLinkedWindowStateManagerLog,
                    "[LinkedWindowState] Linked window file cannot be read; it is left as it is "
                    "and the built-in groups stand in: {}",
                    installed.error().error_msg);
    // Reached for a missing file as well as an unreadable one, so groups from an earlier session
    // do not linger. The reset does not touch the file, and while no new record exists
    // `write_workspace` leaves it alone too.
    co_await reset_linked_window_state(app);
}

}  // namespace ozmira_halvo::services::window_services
