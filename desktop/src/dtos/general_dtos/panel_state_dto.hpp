// What a docked panel keeps beside its layout, as it crosses between the front end and the back
// end: a UI part (a kind, a view state, preferences) and a data part (rows), each optional.
//
// The page writes one part at a time (`PanelStateUiUpdateDto`, `PanelStateDataUpdateDto`, read
// only) and reads a window's panels back as a map of snapshots by composite panel key
// (`PanelSnapshotMapDto`, written only), from its bootstrap context or by command. View states,
// preferences and rows are held as parsed JSON and never checked. An optional member reads missing
// and null alike and is left out when absent; the clear flags are false when missing and refuse
// null; `rows` that are no array refuse the data part. In the array form an update may end after
// its panel id. The workspace's "panels.json" keeps the same parts in records of its own
// (infra/persistence/dtos/panels_state_file).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/persistence/dtos/panels_state_file.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::dtos::general_dtos {

struct PanelUiStateDto {
    // How the panel reads `view`; the page's generic persistence writes "panel".
    std::string type;
    std::optional<ozmira_shared::codec::Value> view;
    std::optional<ozmira_shared::codec::Value> preferences;

    friend bool operator==(const PanelUiStateDto&, const PanelUiStateDto&) = default;
};

// Written as {} without rows. Also read from an array of exactly one element, the rows.
struct PanelDataStateDto {
    std::optional<std::vector<ozmira_shared::codec::Value>> rows;

    friend bool operator==(const PanelDataStateDto&, const PanelDataStateDto&) = default;
};

struct PanelStatePayloadDto {
    std::optional<PanelUiStateDto> ui;
    std::optional<PanelDataStateDto> data;

    friend bool operator==(const PanelStatePayloadDto&, const PanelStatePayloadDto&) = default;
};

struct PanelSnapshotDto {
    // The revision a panel transfer recorded for the panel; never in a bootstrap context.
    std::optional<std::string> write_revision;
    // None when the panel was stored without a layout key.
    std::optional<std::string> dockview_key;
    std::string panel_id;
    std::string component_name;
    // None when the panel has neither part.
    std::optional<PanelStatePayloadDto> panel_state;

    friend bool operator==(const PanelSnapshotDto&, const PanelSnapshotDto&) = default;
};

// By composite panel key.
struct PanelSnapshotMapDto : std::map<std::string, PanelSnapshotDto> {
    using map::map;
};

struct PanelStateUiUpdateDto {
    std::optional<std::string> write_revision;
    // The writing window.
    std::string label;
    // The workspace that owned the page when the write was emitted.
    std::string workspace_id;
    std::optional<std::string> dockview_key;
    std::string panel_id;
    // None: a stored panel keeps its name, a new one takes its panel id.
    std::optional<std::string> component_name;
    // Replaces the stored part whole; not used when `clear_ui` is set.
    std::optional<PanelUiStateDto> ui_state;
    bool clear_ui = false;

    friend bool operator==(const PanelStateUiUpdateDto&, const PanelStateUiUpdateDto&) = default;
};

struct PanelStateDataUpdateDto {
    std::optional<std::string> write_revision;
    std::string label;
    std::string workspace_id;
    std::optional<std::string> dockview_key;
    std::string panel_id;
    std::optional<std::string> component_name;
    std::optional<PanelDataStateDto> data_state;
    bool clear_data = false;

    friend bool operator==(const PanelStateDataUpdateDto&,
                           const PanelStateDataUpdateDto&) = default;
};

// The key of one panel's stored state: "<window>:<layout key>:<panel id>", or "<window>::<panel
// id>" without a layout key or with an empty one. The page builds the same keys
// (src/panels/composite-panel-key.ts).
std::string composite_panel_key(std::string_view window_label,
                                const std::optional<std::string>& dockview_key,
                                std::string_view panel_id);

// A stored panel as the page reads it back: an empty layout key as none, a panel with neither part
// without `panelState`, and the transfer's revision when one is given.
PanelSnapshotDto panel_snapshot_dto(const infra::persistence::dtos::PanelSnapshot& stored,
                                    std::optional<std::string> write_revision);

}  // namespace ozmira_halvo::dtos::general_dtos

namespace ozmira_halvo::dtos::general_dtos::panel_state_decl {
inline constexpr std::string_view kModule = "ozmira_halvo::dtos::general_dtos::panel_state_dto";
}

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::PanelUiStateDto> {
    using T = ozmira_halvo::dtos::general_dtos::PanelUiStateDto;
    static constexpr auto decl =
        record<T>("PanelUiStateDto")
            .declared_in(ozmira_halvo::dtos::general_dtos::panel_state_decl::kModule)
            .members(field("type", &T::type), field("view", &T::view).omit_when_absent(),
                     field("preferences", &T::preferences).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::PanelDataStateDto> {
    using T = ozmira_halvo::dtos::general_dtos::PanelDataStateDto;
    static constexpr auto decl =
        record<T>("PanelDataStateDto")
            .declared_in(ozmira_halvo::dtos::general_dtos::panel_state_decl::kModule)
            .members(field("rows", &T::rows).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::PanelStatePayloadDto> {
    using T = ozmira_halvo::dtos::general_dtos::PanelStatePayloadDto;
    static constexpr auto decl =
        record<T>("PanelStatePayloadDto")
            .declared_in(ozmira_halvo::dtos::general_dtos::panel_state_decl::kModule)
            .members(field("ui", &T::ui).omit_when_absent(),
                     field("data", &T::data).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::PanelSnapshotDto> {
    using T = ozmira_halvo::dtos::general_dtos::PanelSnapshotDto;
    static constexpr auto decl =
        record<T>("PanelSnapshotDto")
            .declared_in(ozmira_halvo::dtos::general_dtos::panel_state_decl::kModule)
            .members(field("writeRevision", &T::write_revision).omit_when_absent(),
                     field("dockviewKey", &T::dockview_key).omit_when_absent(),
                     field("panelId", &T::panel_id), field("componentName", &T::component_name),
                     field("panelState", &T::panel_state).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::PanelSnapshotMapDto> {
    static constexpr auto decl =
        named_map<ozmira_halvo::dtos::general_dtos::PanelSnapshotMapDto>("PanelSnapshotMapDto")
            .declared_in(ozmira_halvo::dtos::general_dtos::panel_state_decl::kModule);
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::PanelStateUiUpdateDto> {
    using T = ozmira_halvo::dtos::general_dtos::PanelStateUiUpdateDto;
    static constexpr auto decl =
        record<T>("PanelStateUiUpdateDto")
            .declared_in(ozmira_halvo::dtos::general_dtos::panel_state_decl::kModule)
            .members(field("writeRevision", &T::write_revision).omit_when_absent(),
                     field("label", &T::label), field("workspaceId", &T::workspace_id),
                     field("dockviewKey", &T::dockview_key).omit_when_absent(),
                     field("panelId", &T::panel_id),
                     field("componentName", &T::component_name).omit_when_absent().defaulted(),
                     field("uiState", &T::ui_state).omit_when_absent().defaulted(),
                     field("clearUi", &T::clear_ui).defaulted().described_optional_member());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::PanelStateDataUpdateDto> {
    using T = ozmira_halvo::dtos::general_dtos::PanelStateDataUpdateDto;
    static constexpr auto decl =
        record<T>("PanelStateDataUpdateDto")
            .declared_in(ozmira_halvo::dtos::general_dtos::panel_state_decl::kModule)
            .members(field("writeRevision", &T::write_revision).omit_when_absent(),
                     field("label", &T::label), field("workspaceId", &T::workspace_id),
                     field("dockviewKey", &T::dockview_key).omit_when_absent(),
                     field("panelId", &T::panel_id),
                     field("componentName", &T::component_name).omit_when_absent().defaulted(),
                     field("dataState", &T::data_state).omit_when_absent().defaulted(),
                     field("clearData", &T::clear_data).defaulted().described_optional_member());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PanelUiStateDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PanelDataStateDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PanelStatePayloadDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PanelSnapshotDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PanelSnapshotMapDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PanelStateUiUpdateDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PanelStateDataUpdateDto);
