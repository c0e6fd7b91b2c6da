// "panels.json": the saved state of every panel of a workspace, by composite panel key
// ("<window label>:<layout key>:<panel id>").
//
// The view state, preferences and rows are the panels' own JSON values, held parsed and written
// back as equal values. An optional part that is absent (or was read as null) is left out when
// written: a `view` of null does not survive a save.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

// The user-interface part of a panel's state: `type` tells the panel how to read `view`.
struct PanelUiState {
    std::string type;
    std::optional<ozmira_shared::codec::Value> view;
    std::optional<ozmira_shared::codec::Value> preferences;

    friend bool operator==(const PanelUiState&, const PanelUiState&) = default;
};

// The data part of a panel's state: its rows, in order.
struct PanelDataState {
    std::optional<std::vector<ozmira_shared::codec::Value>> rows;

    friend bool operator==(const PanelDataState&, const PanelDataState&) = default;
};

// Both parts of one panel's state; written as {} when both are absent.
struct PanelStatePayload {
    std::optional<PanelUiState> ui;
    std::optional<PanelDataState> data;

    friend bool operator==(const PanelStatePayload&, const PanelStatePayload&) = default;
};

// One panel's stored state (an empty `dockviewKey` when the panel has no layout key).
struct PanelSnapshot {
    std::string window_label;
    std::string dockview_key;
    std::string panel_id;
    std::string component_name;
    PanelStatePayload panel_state;

    friend bool operator==(const PanelSnapshot&, const PanelSnapshot&) = default;
};

struct PanelsStateFile {
    std::string workspace_id;
    std::map<std::string, PanelSnapshot> panel_snapshots;  // by composite panel key
    Timestamps timestamps;

    friend bool operator==(const PanelsStateFile&, const PanelsStateFile&) = default;
};

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::PanelUiState> {
    using T = ozmira_halvo::infra::persistence::dtos::PanelUiState;
    static constexpr auto decl =
        record<T>("PanelUiState")
            .members(field("type", &T::type),
                     field("view", &T::view).omit_when_absent().defaulted(),
                     field("preferences", &T::preferences).omit_when_absent().defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::PanelDataState> {
    using T = ozmira_halvo::infra::persistence::dtos::PanelDataState;
    static constexpr auto decl =
        record<T>("PanelDataState").members(field("rows", &T::rows).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::PanelStatePayload> {
    using T = ozmira_halvo::infra::persistence::dtos::PanelStatePayload;
    static constexpr auto decl = record<T>("PanelStatePayload")
                                     .members(field("ui", &T::ui).omit_when_absent(),
                                              field("data", &T::data).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::PanelSnapshot> {
    using T = ozmira_halvo::infra::persistence::dtos::PanelSnapshot;
    static constexpr auto decl =
        record<T>("PanelSnapshot")
            .members(field("windowLabel", &T::window_label), field("dockviewKey", &T::dockview_key),
                     field("panelId", &T::panel_id), field("componentName", &T::component_name),
                     field("panelState", &T::panel_state));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::PanelsStateFile> {
    using T = ozmira_halvo::infra::persistence::dtos::PanelsStateFile;
    static constexpr auto decl = record<T>("PanelsStateFile")
                                     .members(field("workspace_id", &T::workspace_id),
                                              field("panel_snapshots", &T::panel_snapshots),
                                              field("timestamps", &T::timestamps));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::PanelStatePayload);
OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::PanelSnapshot);
OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::PanelsStateFile);
