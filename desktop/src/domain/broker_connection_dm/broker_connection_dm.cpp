#include "domain/broker_connection_dm/broker_connection_dm.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {

namespace {
constexpr const auto& kinds() { return ozmira_shared::codec::Describe<TessaroKind>::decl.values; }
}  // namespace

std::string_view tessaro_kind_name(TessaroKind kind) {
    for (const auto& v : kinds())
        if (v.value == kind) return v.name;
    return {};
}

std::optional<TessaroKind> tessaro_kind_from_name(std::string_view name) noexcept {
    for (const auto& v : kinds())
        if (v.name == name) return v.value;
    return std::nullopt;
}

}  // namespace ozmira_halvo::domain::broker_connection_dm
