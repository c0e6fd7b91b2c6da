#include "domain/broker_connection_dm/broker_connection_dm.hpp"

#include <string>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {

namespace {
constexpr const auto& kinds() {
    return ozmira_shared::codec::Describe<TessaroKind>::decl.values;
}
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

bool names_tessaro_kind(std::string_view text, TessaroKind kind) noexcept {
    const auto name = tessaro_kind_name(kind);
    if (name.size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

std::optional<TessaroKind> read_tessaro_kind(std::string_view text) noexcept {
    const auto trimmed = ozmira_shared::utils::white_space::trim_white_space(text);
    for (const auto& v : kinds())
        if (names_tessaro_kind(trimmed, v.value)) return v.value;
    return std::nullopt;
}

bool is_loadable_adapter_type(std::string_view adapter_type) {
    std::string lower(adapter_type);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto kind = tessaro_kind_from_name(lower);
    return kind && *kind != TessaroKind::tt;
}

}  // namespace ozmira_halvo::domain::broker_connection_dm
