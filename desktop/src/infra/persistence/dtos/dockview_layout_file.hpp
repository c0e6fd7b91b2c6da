// "dockview.json": the dock layouts of every window of a workspace.
//
// A layout is the front end's own serialized dock layout, held as a parsed JSON value and written
// back as an equal value (object members sorted by name, numbers as read). The maps come out in
// ascending key order; readers depend on no order.
#pragma once

#include <map>
#include <string>

#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

// The dock layouts of one window, by the layout key the front end gives each dock area.
struct DockviewLayout {
    std::string label;
    std::map<std::string, ozmira_shared::codec::Value> layouts;

    friend bool operator==(const DockviewLayout&, const DockviewLayout&) = default;
};

struct AllWindowsDockviewLayoutFile {
    std::string workspace_id;
    std::map<std::string, DockviewLayout> dockview_layouts;  // by window label
    Timestamps timestamps;

    friend bool operator==(const AllWindowsDockviewLayoutFile&,
                           const AllWindowsDockviewLayoutFile&) = default;
};

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::DockviewLayout> {
    using T = ozmira_halvo::infra::persistence::dtos::DockviewLayout;
    static constexpr auto decl =
        record<T>("DockviewLayout")
            .members(field("label", &T::label), field("layouts", &T::layouts));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile> {
    using T = ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile;
    static constexpr auto decl = record<T>("AllWindowsDockviewLayoutFile")
                                     .members(field("workspace_id", &T::workspace_id),
                                              field("dockview_layouts", &T::dockview_layouts),
                                              field("timestamps", &T::timestamps));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile);
