/*
 * Converts between adapter kinds and their text, with the enumeration's codec description as the
 * one table of names. Exact lookup serves the wire form, and the text codec built on it refuses
 * anything else. The looser readers share one comparison that lower-cases ASCII letters, and one
 * of them trims white space first. No state is kept.
 */
#include "domain/broker_connection_dm/broker_connection_dm.hpp"

#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/utils/white_space.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord);

namespace ozmira_halvo::domain::broker_connection_dm {

namespace {
// The name loops below take their kinds from here, so a kind added to the description needs no
// change in them.
constexpr const auto& kinds() {
    return ozmira_shared::codec::Describe<TessaroKind>::decl.values;
}
}  // namespace

std::string_view tessaro_kind_name(TessaroKind kind) {
    for (const auto& v : kinds())
        if (v.value == kind) return v.name;
    // Reached only for a value that is not in the table, such as a cast integer.
    return {};
}

std::string_view connection_lost_key(TessaroKind kind) {
    switch (kind) {
        case TessaroKind::vkm:
            return "VKM0002";
        case TessaroKind::ctp:
            return "CT0001.connectionLost";
        case TessaroKind::cqg:
        case TessaroKind::tt:
            break;
    }
    return "IN0001.runtimeAdapterUnavailable";
}

std::optional<TessaroKind> tessaro_kind_from_name(std::string_view name) noexcept {
    for (const auto& v : kinds())
        if (v.name == name) return v.value;
    return std::nullopt;
}

namespace {
namespace codec = ozmira_shared::codec;

// The kind reader's refusal of `text`, as its own codec words it.
std::string kind_refusal(const std::string& text) {
    // Runs the enumeration's own reader just to borrow its message. The empty result is for
    // accepted text, which the callers have already ruled out.
    auto read = codec::read_value<TessaroKind>(codec::Value(text));
    return read ? std::string() : read.error().message;
}
}  // namespace

std::string ExactTessaroKindText::expecting() {
    return codec::Codec<TessaroKind>::expecting();
}

bool ExactTessaroKindText::read(codec::detail::TextReader& r, std::string& out) {
    // Input that is not a string fails here with the string codec's own error. After a refusal
    // further down, `out` already holds the refused text, so only the return value tells success.
    if (!codec::Codec<std::string>::read(r, out)) return false;
    if (tessaro_kind_from_name(out)) return true;
    return r.fail(codec::ErrorKind::unknown_variant, kind_refusal(out));
}

bool ExactTessaroKindText::read(codec::detail::TreeReader& t, const codec::Value& v,
                                std::string& out) {
    if (!codec::Codec<std::string>::read(t, v, out)) return false;
    if (tessaro_kind_from_name(out)) return true;
    return t.fail(codec::ErrorKind::unknown_variant, kind_refusal(out));
}

void ExactTessaroKindText::write(codec::detail::TextWriter& w, const std::string& v) {
    codec::Codec<std::string>::write(w, v);
}

codec::Value ExactTessaroKindText::to_value(codec::detail::TreeWriter& w, const std::string& v) {
    return codec::Codec<std::string>::to_value(w, v);
}

bool names_tessaro_kind(std::string_view text, TessaroKind kind) noexcept {
    const auto name = tessaro_kind_name(kind);
    // Equal lengths keep the index into `name` below in range and refuse prefixes such as "vk".
    if (name.size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only the text is lowered, as the names are lower case already: "CqG" becomes "cqg" and
        // matches.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

std::optional<TessaroKind> adapter_type_kind(std::string_view adapter_type) noexcept {
    for (const auto& v : kinds())
        if (names_tessaro_kind(adapter_type, v.value)) return v.value;
    return std::nullopt;
}

std::optional<TessaroKind> read_tessaro_kind(std::string_view text) noexcept {
    const auto trimmed = ozmira_shared::utils::white_space::trim_white_space(text);
    for (const auto& v : kinds())
        if (names_tessaro_kind(trimmed, v.value)) return v.value;
    return std::nullopt;
}

bool is_loadable_adapter_type(std::string_view adapter_type) {
    for (const auto kind : loadable_adapter_kinds)
        if (names_tessaro_kind(adapter_type, kind)) return true;
    return false;
}

}  // namespace ozmira_halvo::domain::broker_connection_dm
