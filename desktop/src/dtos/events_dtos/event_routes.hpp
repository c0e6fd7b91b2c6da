// What the kind-to-topic tables beside the event declarations share: the check that a table has
// one row per kind of its event, in the declaration's order, so a kind added to the event and not
// to its table (or the other way round) stops the build.
#pragma once

#include <cstddef>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::events_dtos::detail {

template <class Event, class Routes>
constexpr bool rows_follow_kinds(const Routes& routes) {
    constexpr const auto& kinds = ozmira_shared::codec::Describe<Event>::decl.variants;
    if (routes.size() != kinds.size()) return false;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (routes[i].kind != kinds[i]) return false;
    return true;
}

}  // namespace ozmira_halvo::dtos::events_dtos::detail
