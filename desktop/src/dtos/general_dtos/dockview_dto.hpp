// A panel definition of a dock view as the front end sends it when it opens a window: the
// panel's id within its dock view, its tab title, the panel component that renders it and that
// component's parameters.
//
// Read as a command argument (members the front end's own panel objects carry beyond these four,
// such as its tab component, are dropped) and written into a new window's bootstrap context,
// `params` left out when absent. Layouts and parameters are held as parsed JSON, never checked.
//
// Beside it the records of a window's layout saves and reads: `DockviewSingleLayoutDto`, layouts
// by layout key (a plain object; a layout stored as null stays null); `DockviewLayoutStateRequest`,
// the read of one window's layout under one key; `DockviewLayoutDto`, one window's save, read
// only. An optional member reads missing and null alike; an empty map is a present one. Size
// bounds, save tokens and stale workspaces are the layout commands' concern, not the records'.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::dtos::general_dtos {

struct DockviewPanelDto {
    std::string id;
    std::string title;
    std::string component;
    // Null reads as absent.
    std::optional<ozmira_shared::codec::Value> params;

    friend bool operator==(const DockviewPanelDto&, const DockviewPanelDto&) = default;
};

struct DockviewSingleLayoutDto : std::map<std::string, ozmira_shared::codec::Value> {
    using map::map;
};

struct DockviewLayoutStateRequest {
    std::string window_label;
    std::string layout_key;

    friend bool operator==(const DockviewLayoutStateRequest&,
                           const DockviewLayoutStateRequest&) = default;
};

struct DockviewLayoutDto {
    std::string label;
    std::string workspace_id;
    std::optional<DockviewSingleLayoutDto> dockview_layouts;

    friend bool operator==(const DockviewLayoutDto&, const DockviewLayoutDto&) = default;
};

}  // namespace ozmira_halvo::dtos::general_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::DockviewPanelDto> {
    using T = ozmira_halvo::dtos::general_dtos::DockviewPanelDto;
    static constexpr auto decl = record<T>("DockviewPanelDto")
                                     .declared_in("ozmira_halvo::dtos::general_dtos::dockview_dto")
                                     .members(field("id", &T::id), field("title", &T::title),
                                              field("component", &T::component),
                                              field("params", &T::params).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::DockviewSingleLayoutDto> {
    static constexpr auto decl =
        named_map<ozmira_halvo::dtos::general_dtos::DockviewSingleLayoutDto>(
            "DockviewSingleLayoutDto")
            .declared_in("ozmira_halvo::dtos::general_dtos::dockview_dto");
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::general_dtos::DockviewLayoutStateRequest> {
    using T = ozmira_halvo::dtos::general_dtos::DockviewLayoutStateRequest;
    static constexpr auto decl =
        record<T>("DockviewLayoutStateRequest")
            .doc(" Request payload for reading a specific dockview layout by window + layout key.")
            .declared_in("ozmira_halvo::dtos::general_dtos::dockview_dto")
            .members(field("windowLabel", &T::window_label).debug_name("window_label"),
                     field("layoutKey", &T::layout_key).debug_name("layout_key"));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::DockviewLayoutDto> {
    using T = ozmira_halvo::dtos::general_dtos::DockviewLayoutDto;
    static constexpr auto decl =
        record<T>("DockviewLayoutDto")
            .doc(
                " 🧩 Data Transfer Object for Dockview layouts per window.\n"
                " Supports multiple dockview layouts (e.g., dashboard, market-depth, etc.).")
            .declared_in("ozmira_halvo::dtos::general_dtos::dockview_dto")
            .members(field("label", &T::label).doc(" Label of the window (\"main\", \"popup-1\")"),
                     field("workspaceId", &T::workspace_id)
                         .debug_name("workspace_id")
                         .doc(" Workspace id that owned the page when this layout snapshot was "
                              "emitted.\n"
                              " Late async saves from a previous workspace must not overwrite the\n"
                              " newly selected workspace's in-memory cache after a switch."),
                     field("dockviewLayouts", &T::dockview_layouts)
                         .omit_when_absent()
                         .debug_name("dockview_layouts")
                         .doc(" Map of layout keys to layout JSON blobs.\n"
                              " Example: { \"dashboard\": { ... }, \"market-depth\": { ... } }"));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::DockviewPanelDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::DockviewSingleLayoutDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::DockviewLayoutStateRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::DockviewLayoutDto);
