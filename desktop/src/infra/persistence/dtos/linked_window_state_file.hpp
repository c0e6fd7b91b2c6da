// "linked_window_state.json": a workspace's linked window groups and the shared selection of each.
//
// All member names are camelCase. `linkGroups` may be missing (the three default groups) and so may
// `nextCustomGroupSeq` (4); the other members are required. `schemaVersion` is written as 1 and
// never checked on reading. The states in `groups` come out in ascending group id order; readers
// depend on no order, and a group id given twice keeps its later state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

// One link group: its id, label and colour (a reference to a style variable of the front end).
struct LinkedWindowGroupMetadata {
    std::string group_id;
    std::string label;
    std::string color;

    friend bool operator==(const LinkedWindowGroupMetadata&,
                           const LinkedWindowGroupMetadata&) = default;
};

// The shared selection of one group. `version` rises by one with every change applied.
struct LinkedWindowGroupState {
    std::string group_id;
    std::uint64_t version = 0;
    std::optional<std::string> selected_instrument;
    std::optional<std::string> selected_account;
    std::optional<std::string> updated_by_window_label;

    friend bool operator==(const LinkedWindowGroupState&, const LinkedWindowGroupState&) = default;
};

// "group-a", "group-b" and "group-c": the groups of a workspace that has none of its own.
std::vector<LinkedWindowGroupMetadata> default_link_groups();

// The number of the first custom group ("group-custom-4") when a workspace has none yet.
inline constexpr std::uint64_t kFirstCustomGroupSeq = 4;

struct LinkedWindowStateFile {
    std::uint32_t schema_version = 1;
    std::string workspace_id;
    std::vector<LinkedWindowGroupMetadata> link_groups = default_link_groups();
    std::uint64_t next_custom_group_seq = kFirstCustomGroupSeq;
    std::map<std::string, LinkedWindowGroupState> groups;  // by group id
    Timestamps timestamps;

    friend bool operator==(const LinkedWindowStateFile&, const LinkedWindowStateFile&) = default;
};

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::infra::persistence::dtos::LinkedWindowGroupMetadata> {
    using T = ozmira_halvo::infra::persistence::dtos::LinkedWindowGroupMetadata;
    static constexpr auto decl = record<T>("LinkedWindowGroupMetadata")
                                     .members(field("groupId", &T::group_id),
                                              field("label", &T::label), field("color", &T::color));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::infra::persistence::dtos::LinkedWindowGroupState> {
    using T = ozmira_halvo::infra::persistence::dtos::LinkedWindowGroupState;
    static constexpr auto decl =
        record<T>("LinkedWindowGroupState")
            .declared_in("ozmira_halvo::infra::persistence::dtos::linked_window_state_file")
            .members(field("groupId", &T::group_id), field("version", &T::version),
                     field("selectedInstrument", &T::selected_instrument),
                     field("selectedAccount", &T::selected_account),
                     field("updatedByWindowLabel", &T::updated_by_window_label));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::infra::persistence::dtos::LinkedWindowStateFile> {
    using T = ozmira_halvo::infra::persistence::dtos::LinkedWindowStateFile;
    static constexpr auto decl =
        record<T>("LinkedWindowStateFile")
            .members(field("schemaVersion", &T::schema_version),
                     field("workspaceId", &T::workspace_id),
                     field("linkGroups", &T::link_groups).defaulted(),
                     field("nextCustomGroupSeq", &T::next_custom_group_seq).defaulted(),
                     field("groups", &T::groups), field("timestamps", &T::timestamps));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::LinkedWindowStateFile);
