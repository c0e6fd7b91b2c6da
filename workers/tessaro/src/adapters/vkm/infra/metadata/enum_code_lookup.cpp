#include "adapters/vkm/infra/metadata/enum_code_lookup.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::infra::metadata::enum_code_lookup::VkmStrategyControlPayload);

namespace tessaro::adapters::vkm::infra::metadata::enum_code_lookup {

namespace {

bool code_key_upper(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}
bool code_key_lower(char c) noexcept {
    return c >= 'a' && c <= 'z';
}
bool code_key_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
char code_key_lowered(char c) noexcept {
    return static_cast<char>(c - 'A' + 'a');
}

// The outgoing tables. A kind outside them has no table, even when the mappings hold one of that
// name: the inbound status table is never searched for an outgoing code.
const payload::EnumMappings::Table* outgoing_code_table(const payload::EnumMappings& mappings,
                                                        std::string_view kind) noexcept {
    if (kind == "order_type") return &mappings.order_type;
    if (kind == "order_side") return &mappings.order_side;
    if (kind == "open_close") return &mappings.open_close;
    if (kind == "hedge_flag") return &mappings.hedge_flag;
    if (kind == "strategy_control_action") return &mappings.strategy_control_action;
    return nullptr;
}

// Hands the key of `label` to `put` one character at a time, and stops (false) at the first
// `put` that answers false. Byte by byte: every byte of a multi-byte character is "another
// character", and since a run of those gives one "_" and none of them is a letter or digit, the
// result is the one the label's characters give. A separator waits until a letter or digit
// follows it, so none is put at the end.
template <class Put>
bool walk_code_key(std::string_view label, Put put) {
    bool separator = false;
    const auto put_key_char = [&separator, &put](char c) {
        if (std::exchange(separator, false) && !put('_')) return false;
        return put(c);
    };
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (code_key_lower(c) || code_key_digit(c)) {
            if (!put_key_char(c)) return false;
        } else if (code_key_upper(c)) {
            if (i > 0 && !separator) {
                const char p = label[i - 1];
                const bool next_lower = i + 1 < label.size() && code_key_lower(label[i + 1]);
                separator =
                    code_key_lower(p) || code_key_digit(p) || (code_key_upper(p) && next_lower);
            }
            if (!put_key_char(code_key_lowered(c))) return false;
        } else {
            separator = true;
        }
    }
    return true;
}

// Whether `label`'s key is `key`, byte for byte, without building it: the table search compares
// every label of a table for each code an order needs.
bool code_key_is(std::string_view label, std::string_view key) noexcept {
    std::size_t matched = 0;
    const bool prefix = walk_code_key(label, [key, &matched](char c) {
        if (matched == key.size() || key[matched] != c) return false;
        ++matched;
        return true;
    });
    return prefix && matched == key.size();
}

}  // namespace

std::string parse_vkm_code_key(std::string_view label) {
    std::string out;
    out.reserve(label.size() + 4);
    walk_code_key(label, [&out](char c) {
        out.push_back(c);
        return true;
    });
    return out;
}

std::optional<std::int32_t> parse_vkm_code(std::string_view code_key) noexcept {
    bool negative = false;
    if (!code_key.empty() && (code_key.front() == '+' || code_key.front() == '-')) {
        negative = code_key.front() == '-';
        code_key.remove_prefix(1);
    }
    if (code_key.empty()) return std::nullopt;
    for (const char c : code_key)
        if (!code_key_digit(c)) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] =
        std::from_chars(code_key.data(), code_key.data() + code_key.size(), magnitude);
    if (ec != std::errc() || end != code_key.data() + code_key.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

std::optional<std::int32_t> map_canonical_to_vkm_code(
    const std::optional<payload::EnumMappings>& mappings, std::string_view kind,
    std::string_view canonical) {
    if (!mappings) return std::nullopt;
    const payload::EnumMappings::Table* table = outgoing_code_table(*mappings, kind);
    if (table == nullptr) return std::nullopt;
    std::optional<std::int32_t> found;
    for (const auto& [code_key, label] : *table) {
        if (!code_key_is(label, canonical)) continue;
        const auto code = parse_vkm_code(code_key);
        if (code && (!found || *code < *found)) found = code;
    }
    return found;
}

std::optional<VkmStrategyControlPayload> map_strategy_control_action(
    const std::optional<payload::EnumMappings>& mappings,
    const payload::ControlStrategyOrder& control) {
    if (const auto code = map_canonical_to_vkm_code(mappings, "strategy_control_action",
                                                    payload::wire_name(control.action))) {
        return VkmStrategyControlPayload{*code, control.order_id};
    }
    const auto position = static_cast<std::int32_t>(control.action);
    if (mappings) {
        for (const auto& [code_key, label] : mappings->strategy_control_action)
            if (parse_vkm_code(code_key) == position) return std::nullopt;
    }
    return VkmStrategyControlPayload{position, control.order_id};
}

}  // namespace tessaro::adapters::vkm::infra::metadata::enum_code_lookup
