// The records of moving a docked panel from one window to another: the panel as it travels
// (`TransferredPanelDto`), the ticket the source window puts into the drag data
// (`PanelTransferTicket`), the one argument of the command `dockview_transfer`
// (`PanelTransferCommand`, read only), its reply (`PanelTransferResult`, written only) and the
// request the back end sends the source window on "dockview:panel-transfer"
// (`PanelTransferRequest`, written only).
//
// Keys are camelCase and matched exactly. The command is tagged by "action" wherever it stands
// (keys no variant reads are skipped; the array form puts the action first, then the variant's
// members in order); the result by "status", written first. A panel's `definition` and `state`
// are any JSON value, null included, but both keys must be there; `children` may be missing and
// is always written, `{}` when empty. The panel's JSON objects come back with their keys in byte
// order (they are held as value trees); arrays and nulls are carried unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::dtos::window_dtos {

struct TransferredPanelDto {
    // The dock's serialized panel: an object with at least "id" and perhaps "params".
    ozmira_shared::codec::Value definition;
    // The panel's state payload, or null; never interpreted here.
    ozmira_shared::codec::Value state;
    // The snapshots of the panel's child panels by the suffix that follows the panel's id in
    // theirs.
    std::map<std::string, ozmira_shared::codec::Value> children;

    friend bool operator==(const TransferredPanelDto&, const TransferredPanelDto&) = default;
};

struct PanelTransferTicket {
    // The source window's registration token.
    std::string token;
    std::string window_label;
    std::string workspace_id;
    std::string panel_id;
    // Milliseconds since 1970 by the source window's clock; any JSON number.
    double issued_at = 0;
    std::uint32_t ui_generation = 0;

    friend bool operator==(const PanelTransferTicket&, const PanelTransferTicket&) = default;
};

struct PanelTransferRegister {
    std::string workspace_id;
    std::string layout_key;
    friend bool operator==(const PanelTransferRegister&, const PanelTransferRegister&) = default;
};
struct PanelTransferDispose {
    std::string token;
    friend bool operator==(const PanelTransferDispose&, const PanelTransferDispose&) = default;
};
struct PanelTransferPrepare {
    PanelTransferTicket ticket;
    // The receiving dock view of the calling window; may be left out by a window that holds one.
    std::optional<std::string> layout_key;
    friend bool operator==(const PanelTransferPrepare&, const PanelTransferPrepare&) = default;
};
struct PanelTransferCommit {
    std::string transfer_id;
    friend bool operator==(const PanelTransferCommit&, const PanelTransferCommit&) = default;
};
struct PanelTransferCancel {
    std::string transfer_id;
    friend bool operator==(const PanelTransferCancel&, const PanelTransferCancel&) = default;
};
struct PanelTransferClaim {
    std::string request_id;
    friend bool operator==(const PanelTransferClaim&, const PanelTransferClaim&) = default;
};
struct PanelTransferReply {
    std::string request_id;
    bool ok = false;
    bool uncertain = false;
    // Missing and null both read as none.
    std::optional<TransferredPanelDto> panel;
    friend bool operator==(const PanelTransferReply&, const PanelTransferReply&) = default;
};

struct PanelTransferCommand
    : std::variant<PanelTransferRegister, PanelTransferDispose, PanelTransferPrepare,
                   PanelTransferCommit, PanelTransferCancel, PanelTransferClaim,
                   PanelTransferReply> {
    using variant::variant;
};

struct PanelTransferRegistered {
    std::string token;
    friend bool operator==(const PanelTransferRegistered&,
                           const PanelTransferRegistered&) = default;
};
struct PanelTransferPrepared {
    std::string transfer_id;
    // The id the panel takes in the receiving window.
    std::string panel_id;
    std::string write_revision;
    TransferredPanelDto panel;
    friend bool operator==(const PanelTransferPrepared&, const PanelTransferPrepared&) = default;
};
struct PanelTransferCompleted {
    friend bool operator==(const PanelTransferCompleted&, const PanelTransferCompleted&) = default;
};
struct PanelTransferAccepted {
    friend bool operator==(const PanelTransferAccepted&, const PanelTransferAccepted&) = default;
};
struct PanelTransferCommitted {
    friend bool operator==(const PanelTransferCommitted&, const PanelTransferCommitted&) = default;
};
// `uncertain`: the back end cannot tell whether the source window has already removed its copy.
struct PanelTransferFailed {
    bool uncertain = false;
    friend bool operator==(const PanelTransferFailed&, const PanelTransferFailed&) = default;
};

struct PanelTransferResult
    : std::variant<PanelTransferRegistered, PanelTransferPrepared, PanelTransferCompleted,
                   PanelTransferAccepted, PanelTransferCommitted, PanelTransferFailed> {
    using variant::variant;
};

struct PanelTransferRequest {
    // The `uiGeneration` of the ticket that started the transfer.
    std::uint32_t ui_generation = 0;
    // What the receiving window claims and replies to.
    std::string request_id;
    // The source window's registration token, as the ticket carried it.
    std::string token;
    std::string panel_id;
    // None asks the window to export the panel; a panel asks it to remove exactly that panel.
    std::optional<TransferredPanelDto> panel;

    friend bool operator==(const PanelTransferRequest&, const PanelTransferRequest&) = default;
};

}  // namespace ozmira_halvo::dtos::window_dtos

namespace ozmira_halvo::dtos::window_dtos::panel_transfer_decl {
inline constexpr std::string_view kModule = "ozmira_halvo::dtos::window_dtos::panel_transfer_dto";
}

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::TransferredPanelDto> {
    using T = ozmira_halvo::dtos::window_dtos::TransferredPanelDto;
    static constexpr auto decl =
        record<T>("TransferredPanelDto")
            .declared_in(ozmira_halvo::dtos::window_dtos::panel_transfer_decl::kModule)
            .members(field("definition", &T::definition), field("state", &T::state),
                     field("children", &T::children).defaulted().described_optional_member());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferTicket> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferTicket;
    static constexpr auto decl =
        record<T>("PanelTransferTicket")
            .declared_in(ozmira_halvo::dtos::window_dtos::panel_transfer_decl::kModule)
            .members(field("token", &T::token),
                     field("windowLabel", &T::window_label).debug_name("window_label"),
                     field("workspaceId", &T::workspace_id).debug_name("workspace_id"),
                     field("panelId", &T::panel_id).debug_name("panel_id"),
                     field("issuedAt", &T::issued_at).debug_name("issued_at"),
                     field("uiGeneration", &T::ui_generation).debug_name("ui_generation"));
};

// The variants' names in type errors are "struct variant PanelTransferCommand::<Variant>".
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferRegister> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferRegister;
    static constexpr auto decl =
        record<T>("PanelTransferRegister")
            .serialized_name("variant PanelTransferCommand::Register")
            .members(field("workspaceId", &T::workspace_id).debug_name("workspace_id"),
                     field("layoutKey", &T::layout_key).debug_name("layout_key"));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferDispose> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferDispose;
    static constexpr auto decl = record<T>("PanelTransferDispose")
                                     .serialized_name("variant PanelTransferCommand::Dispose")
                                     .members(field("token", &T::token));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferPrepare> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferPrepare;
    static constexpr auto decl =
        record<T>("PanelTransferPrepare")
            .serialized_name("variant PanelTransferCommand::Prepare")
            .members(
                field("ticket", &T::ticket),
                field("layoutKey", &T::layout_key).debug_name("layout_key").omit_when_absent());
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferCommit> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferCommit;
    static constexpr auto decl =
        record<T>("PanelTransferCommit")
            .serialized_name("variant PanelTransferCommand::Commit")
            .members(field("transferId", &T::transfer_id).debug_name("transfer_id"));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferCancel> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferCancel;
    static constexpr auto decl =
        record<T>("PanelTransferCancel")
            .serialized_name("variant PanelTransferCommand::Cancel")
            .members(field("transferId", &T::transfer_id).debug_name("transfer_id"));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferClaim> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferClaim;
    static constexpr auto decl =
        record<T>("PanelTransferClaim")
            .serialized_name("variant PanelTransferCommand::Claim")
            .members(field("requestId", &T::request_id).debug_name("request_id"));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferReply> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferReply;
    static constexpr auto decl =
        record<T>("PanelTransferReply")
            .serialized_name("variant PanelTransferCommand::Reply")
            .members(field("requestId", &T::request_id).debug_name("request_id"),
                     field("ok", &T::ok), field("uncertain", &T::uncertain),
                     field("panel", &T::panel));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferCommand> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferCommand;
    static constexpr auto decl =
        internally_tagged<T>(
            "PanelTransferCommand", "action",
            {"register", "dispose", "prepare", "commit", "cancel", "claim", "reply"})
            .declared_in(ozmira_halvo::dtos::window_dtos::panel_transfer_decl::kModule)
            .debug_names({"Register", "Dispose", "Prepare", "Commit", "Cancel", "Claim", "Reply"});
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferRegistered> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferRegistered;
    static constexpr auto decl =
        record<T>("PanelTransferRegistered").members(field("token", &T::token));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferPrepared> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferPrepared;
    static constexpr auto decl =
        record<T>("PanelTransferPrepared")
            .members(field("transferId", &T::transfer_id).debug_name("transfer_id"),
                     field("panelId", &T::panel_id).debug_name("panel_id"),
                     field("writeRevision", &T::write_revision).debug_name("write_revision"),
                     field("panel", &T::panel));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferCompleted> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferCompleted;
    static constexpr auto decl = record<T>("PanelTransferCompleted").members();
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferAccepted> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferAccepted;
    static constexpr auto decl = record<T>("PanelTransferAccepted").members();
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferCommitted> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferCommitted;
    static constexpr auto decl = record<T>("PanelTransferCommitted").members();
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferFailed> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferFailed;
    static constexpr auto decl =
        record<T>("PanelTransferFailed").members(field("uncertain", &T::uncertain));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferResult> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferResult;
    static constexpr auto decl =
        internally_tagged<T>(
            "PanelTransferResult", "status",
            {"registered", "prepared", "completed", "accepted", "committed", "failed"})
            .declared_in(ozmira_halvo::dtos::window_dtos::panel_transfer_decl::kModule)
            .debug_names(
                {"Registered", "Prepared", "Completed", "Accepted", "Committed", "Failed"});
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::window_dtos::PanelTransferRequest> {
    using T = ozmira_halvo::dtos::window_dtos::PanelTransferRequest;
    static constexpr auto decl =
        record<T>("PanelTransferRequest")
            .declared_in(ozmira_halvo::dtos::window_dtos::panel_transfer_decl::kModule)
            .members(field("uiGeneration", &T::ui_generation).debug_name("ui_generation"),
                     field("requestId", &T::request_id).debug_name("request_id"),
                     field("token", &T::token),
                     field("panelId", &T::panel_id).debug_name("panel_id"),
                     field("panel", &T::panel));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::TransferredPanelDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::PanelTransferTicket);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::PanelTransferCommand);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::PanelTransferResult);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::window_dtos::PanelTransferRequest);
