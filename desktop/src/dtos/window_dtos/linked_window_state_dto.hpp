// The linked window groups as the front end receives them: one group's shared state, one group's
// identity and colour, and the list of all groups. Only written (command replies and the
// "frontend:linked-window-state" events), members in declaration order, the absent values as null.
// The workspace's linked-window file keeps the same values in records of its own
// (`LinkedWindowGroupState`, `LinkedWindowGroupMetadata`); these are never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::window_dtos {

struct LinkedWindowStateSnapshotDto {
    std::string group_id;
    std::uint64_t version = 0;
    std::optional<std::string> selected_instrument;
    std::optional<std::string> selected_account;
    std::optional<std::string> updated_by_window_label;

    friend bool operator==(const LinkedWindowStateSnapshotDto&,
                           const LinkedWindowStateSnapshotDto&) = default;
};

struct LinkedWindowGroupMetadataDto {
    std::string group_id;
    std::string label;
    std::string color;

    friend bool operator==(const LinkedWindowGroupMetadataDto&,
                           const LinkedWindowGroupMetadataDto&) = default;
};

// In the order the caller gives.
struct LinkedWindowGroupMetadataListDto {
    std::vector<LinkedWindowGroupMetadataDto> groups;

    friend bool operator==(const LinkedWindowGroupMetadataListDto&,
                           const LinkedWindowGroupMetadataListDto&) = default;
};

LinkedWindowStateSnapshotDto linked_window_state_snapshot(
    const infra::persistence::dtos::LinkedWindowGroupState& state);

}  // namespace ozmira_halvo::dtos::window_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::window_dtos::LinkedWindowStateSnapshotDto> {
    using T = ozmira_halvo::dtos::window_dtos::LinkedWindowStateSnapshotDto;
    static constexpr auto decl =
        record<T>("LinkedWindowStateSnapshotDto")
            .doc(" Latest backend-owned state for one linked window group.")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groupId", &T::group_id),
                     // Shown as a plain number, although it is held and written in 64 bits.
                     field("version", &T::version).described_as(PrimitiveKind::u32),
                     field("selectedInstrument", &T::selected_instrument),
                     field("selectedAccount", &T::selected_account),
                     field("updatedByWindowLabel", &T::updated_by_window_label));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataDto> {
    using T = ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataDto;
    static constexpr auto decl =
        record<T>("LinkedWindowGroupMetadataDto")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groupId", &T::group_id), field("label", &T::label),
                     field("color", &T::color));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataListDto> {
    using T = ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataListDto;
    static constexpr auto decl =
        record<T>("LinkedWindowGroupMetadataListDto")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groups", &T::groups));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowStateSnapshotDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataListDto);
