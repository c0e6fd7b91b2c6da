// The linked window groups as the front end receives them: one group's shared state, one group's
// identity and colour, and the list of all groups. Only written (command replies and the
// "frontend:linked-window-state" events), members in declaration order, the absent values as null.
// The workspace's linked-window file keeps the same values in records of its own
// (`LinkedWindowGroupState`, `LinkedWindowGroupMetadata`); these are never stored.
//
// And the requests of the group and group-state commands (each the command's `req`), read only:
// keys matched exactly, unknown ones skipped, the array form accepted with every member present
// (an optional colour as null). Texts are taken as sent: the commands check them, not the reader.
// `UpdateLinkedWindowStateReq` carries a `LinkedWindowStatePatchDto`, whose two members each
// leave, clear or set one value of the group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/patch.hpp"

namespace ozmira_halvo::dtos::window_dtos {

// An aggregate that `linked_window_state_snapshot` fills by position: moving or inserting a member
// means changing that function's list too. The order of the JSON keys is set separately, in the
// `Describe` below.
struct LinkedWindowStateSnapshotDto {
    std::string group_id;
    std::uint64_t version = 0;
    // None is written as null, so the key is present even when the group has no instrument. An
    // empty text is a different value from none, both in JSON and in the comparison.
    std::optional<std::string> selected_instrument;
    std::optional<std::string> selected_account;
    std::optional<std::string> updated_by_window_label;

    // Compares the version and the window label as well as the selections: two snapshots with the
    // same instrument and account but versions 4 and 5 are unequal.
    friend bool operator==(const LinkedWindowStateSnapshotDto&,
                           const LinkedWindowStateSnapshotDto&) = default;
};

// The colour is a plain text here, while the create and update requests carry it as optional: a
// group sent to the front end has to have a colour filled in by then.
struct LinkedWindowGroupMetadataDto {
    std::string group_id;
    std::string label;
    std::string color;

    friend bool operator==(const LinkedWindowGroupMetadataDto&,
                           const LinkedWindowGroupMetadataDto&) = default;
};

// In the order the caller gives.
struct LinkedWindowGroupMetadataListDto {
    // Order counts in the comparison: the same two groups listed the other way round make an
    // unequal list. No groups gives an empty array under the `groups` key.
    std::vector<LinkedWindowGroupMetadataDto> groups;

    friend bool operator==(const LinkedWindowGroupMetadataListDto&,
                           const LinkedWindowGroupMetadataListDto&) = default;
};

// The members are `Patch` and not `std::optional` because an optional reads a missing key and a
// null alike, and "leave" could then not be told from "clear". For example `{"selectedInstrument":
// null}` clears the instrument and leaves the account as it is.
struct LinkedWindowStatePatchDto {
    ozmira_shared::codec::Patch<std::string> selected_instrument;
    ozmira_shared::codec::Patch<std::string> selected_account;

    friend bool operator==(const LinkedWindowStatePatchDto&,
                           const LinkedWindowStatePatchDto&) = default;
};

struct GetLinkedWindowStateReq {
    std::string group_id;

    friend bool operator==(const GetLinkedWindowStateReq&,
                           const GetLinkedWindowStateReq&) = default;
};

// Joining and leaving a group.
struct LinkedWindowStateGroupReq {
    // Both members are plain texts, so the reader cannot notice a swap in the array form: `["g1",
    // "w1"]` is group g1 and window w1, in the order given in the `Describe`.
    std::string group_id;
    std::string window_label;

    friend bool operator==(const LinkedWindowStateGroupReq&,
                           const LinkedWindowStateGroupReq&) = default;
};

// Has no member for a group id: a `groupId` key sent along is skipped like any unknown key, so a
// caller cannot choose the id through this request.
struct CreateLinkedWindowGroupReq {
    std::string label;
    // Missing or null: the command picks the colour.
    std::optional<std::string> color;

    friend bool operator==(const CreateLinkedWindowGroupReq&,
                           const CreateLinkedWindowGroupReq&) = default;
};

struct UpdateLinkedWindowGroupReq {
    std::string group_id;
    // Required even when only the colour is to change; the caller then sends the present label
    // again. An empty text passes the reader and is left to the command.
    std::string label;
    // Missing and null both arrive as none, unlike the members of `LinkedWindowStatePatchDto`, so
    // the command cannot tell the two apart.
    std::optional<std::string> color;

    friend bool operator==(const UpdateLinkedWindowGroupReq&,
                           const UpdateLinkedWindowGroupReq&) = default;
};

// The same shape as `GetLinkedWindowStateReq` but a type of its own, so one cannot be passed where
// the other is expected.
struct DeleteLinkedWindowGroupReq {
    std::string group_id;

    friend bool operator==(const DeleteLinkedWindowGroupReq&,
                           const DeleteLinkedWindowGroupReq&) = default;
};

// `patch` is required and must be a record: an empty one changes nothing, null is refused.
struct UpdateLinkedWindowStateReq {
    std::string group_id;
    // Stands beside the patch, not in it: the label names a window and is no value that the patch
    // can clear or leave.
    std::string window_label;
    LinkedWindowStatePatchDto patch;

    friend bool operator==(const UpdateLinkedWindowStateReq&,
                           const UpdateLinkedWindowStateReq&) = default;
};

// Returns a record with its own texts, so it stays as it was when the persisted state changes
// later; a newer state needs a new call.
LinkedWindowStateSnapshotDto linked_window_state_snapshot(
    const infra::persistence::dtos::LinkedWindowGroupState& state);

}  // namespace ozmira_halvo::dtos::window_dtos

// The quoted keys are what the front end sees; a C++ member can be renamed without touching them.
// None of the optional members is marked `omit_when_absent()`, which is why absent values go out
// as null instead of losing their key.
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

// The elements are written through the `Describe` of `LinkedWindowGroupMetadataDto`, so a key
// added there also appears in each entry of this list.
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataListDto> {
    using T = ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataListDto;
    static constexpr auto decl =
        record<T>("LinkedWindowGroupMetadataListDto")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groups", &T::groups));
};

// The fields carry no marks for missing keys: the three states come from the `Patch` type of the
// members. Changing a member to another type would lose them although this declaration would look
// the same.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::LinkedWindowStatePatchDto> {
    using T = ozmira_halvo::dtos::window_dtos::LinkedWindowStatePatchDto;
    static constexpr auto decl =
        record<T>("LinkedWindowStatePatchDto")
            .doc(
                " Partial update for linked state.\n\n"
                " Each field has three states: missing = field omitted, leave unchanged;\n"
                " null = clear the value; a string = set the value.")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("selectedInstrument", &T::selected_instrument),
                     field("selectedAccount", &T::selected_account));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::GetLinkedWindowStateReq> {
    using T = ozmira_halvo::dtos::window_dtos::GetLinkedWindowStateReq;
    // The key has no default, so a request without `groupId` is refused by the reader and does not
    // reach the command with an empty id.
    static constexpr auto decl =
        record<T>("GetLinkedWindowStateReq")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groupId", &T::group_id));
};

// One description serves two commands, so a key added or renamed here changes the request for
// joining and for leaving alike.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::LinkedWindowStateGroupReq> {
    using T = ozmira_halvo::dtos::window_dtos::LinkedWindowStateGroupReq;
    static constexpr auto decl =
        record<T>("LinkedWindowStateGroupReq")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groupId", &T::group_id), field("windowLabel", &T::window_label));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::CreateLinkedWindowGroupReq> {
    using T = ozmira_halvo::dtos::window_dtos::CreateLinkedWindowGroupReq;
    // `color` needs no mark to be left out, since its type is optional, while `label` must be
    // there. In the array form the colour has to be given: `["Main", null]`.
    static constexpr auto decl =
        record<T>("CreateLinkedWindowGroupReq")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("label", &T::label), field("color", &T::color));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowGroupReq> {
    using T = ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowGroupReq;
    // The order of the fields is also the order of the array form: `["g1", "Main", null]` is
    // group, label, no colour. Reordering them would change the meaning of such requests without
    // an error, as the texts look alike.
    static constexpr auto decl =
        record<T>("UpdateLinkedWindowGroupReq")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groupId", &T::group_id), field("label", &T::label),
                     field("color", &T::color));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::DeleteLinkedWindowGroupReq> {
    using T = ozmira_halvo::dtos::window_dtos::DeleteLinkedWindowGroupReq;
    static constexpr auto decl =
        record<T>("DeleteLinkedWindowGroupReq")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groupId", &T::group_id));
};

// `patch` is read by the `Describe` of `LinkedWindowStatePatchDto`. It is not marked
// `defaulted()`, so a request that lacks the key fails, while `"patch": {}` is read as a patch
// that leaves both values.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowStateReq> {
    using T = ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowStateReq;
    static constexpr auto decl =
        record<T>("UpdateLinkedWindowStateReq")
            .declared_in("ozmira_halvo::dtos::window_dtos::linked_window_state_dto")
            .members(field("groupId", &T::group_id), field("windowLabel", &T::window_label),
                     field("patch", &T::patch));
};

// These names match the `OZMIRA_CODEC_INSTANTIATE` lines of the .cpp one for one. A new record
// needs its `Describe` above this point, a line here and a line there.
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowStateSnapshotDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataListDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowStatePatchDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::GetLinkedWindowStateReq);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::LinkedWindowStateGroupReq);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::CreateLinkedWindowGroupReq);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowGroupReq);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::DeleteLinkedWindowGroupReq);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowStateReq);
