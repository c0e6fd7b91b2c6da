// A panel definition of a dock view as the front end sends it when it opens a window: the
// panel's id within its dock view, its tab title, the panel component that renders it and that
// component's parameters.
//
// Read as a command argument (members the front end's own panel objects carry beyond these four,
// such as its tab component, are dropped) and written into a new window's bootstrap context,
// `params` left out when absent. Layouts and parameters are held as parsed JSON, never checked.
#pragma once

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

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::DockviewPanelDto);
