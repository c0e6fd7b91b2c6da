#include "infra/yaml/yaml_source.hpp"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <optional>
#include <string>

namespace ozmira_halvo::infra::yaml {
namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;

namespace {

// Where the text stops being what a YAML stream may hold: the first byte that starts no
// well-formed UTF-8 character (overlong forms, surrogates and code points past U+10FFFF included),
// or that starts a character YAML does not allow (controls other than tab, line feed and carriage
// return; DEL; the C1 controls but NEL; U+FFFE and U+FFFF). Every text the source yields must stay
// writable as JSON and read back the same.
struct TextFault {
    std::size_t at = 0;
    bool malformed = false;
};

// The length of the well-formed UTF-8 character that starts at `i` (1 for ASCII), or 0.
std::size_t utf8_char_length(const unsigned char* p, std::size_t n, std::size_t i) {
    const unsigned char c = p[i];
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > n || p[i + 1] < lo || p[i + 1] > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (p[i + k] < 0x80 || p[i + k] > 0xBF) return 0;
    return len;
}

std::optional<TextFault> first_text_fault(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
                return TextFault{i, false};
            ++i;
            continue;
        }
        const std::size_t len = utf8_char_length(p, n, i);
        if (len == 0) return TextFault{i, true};
        const bool c1_control = c == 0xC2 && p[i + 1] < 0xA0 && p[i + 1] != 0x85;
        const bool non_character = c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE;
        if (c1_control || non_character) return TextFault{i, false};
        i += len;
    }
    return std::nullopt;
}

// A scalar as UTF-8. The source is well-formed, but yaml-cpp writes the escapes "\_" (U+00A0) and
// "\N" (U+0085) as the single bytes A0 and 85, which no UTF-8 text holds alone: they become the
// characters they name. Anything else malformed (an escaped surrogate, "\ud800") is refused, so
// that every text the source yields stays writable as JSON and reads back the same.
ozmira_shared::Result<std::string, std::string> utf8_scalar(const std::string& raw) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t n = raw.size();
    std::string text;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t len = utf8_char_length(p, n, i);
        if (len > 0) {
            text.append(raw, i, len);
            i += len;
        } else if (p[i] == 0xA0 || p[i] == 0x85) {
            text.push_back(static_cast<char>(0xC2));
            text.push_back(raw[i]);
            ++i;
        } else {
            return Err("a scalar's escape names no character at byte " + std::to_string(i));
        }
    }
    return text;
}

constexpr int kYamlSourceMaxDepth = 128;
constexpr std::size_t kYamlSourceMaxNodes = 1'000'000;

// yaml-cpp turns "~", "null", "Null" and "NULL" into null nodes without their text; a text member
// keeps a scalar as written, so the spelling is taken back from the source where the node stands.
std::string null_spelling(std::string_view source, const YAML::Mark& mark) {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source.size()) return {};
    const std::string_view rest = source.substr(static_cast<std::size_t>(mark.pos));
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
        if (rest.substr(0, word.size()) != word) continue;
        if (rest.size() == word.size()) return std::string(word);
        const char next = rest[word.size()];
        if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == ',' ||
            next == ']' || next == '}' || next == '#')
            return std::string(word);
    }
    return {};
}

struct YamlSourceWalk {
    std::string_view source;
    std::size_t nodes = 0;

    ozmira_shared::Result<codec::Value, std::string> convert(const YAML::Node& node, int depth) {
        if (++nodes > kYamlSourceMaxNodes)
            return Err(std::string("document too large once its aliases are followed"));
        switch (node.Type()) {
            case YAML::NodeType::Undefined:
            case YAML::NodeType::Null:
                return codec::Value::plain(null_spelling(source, node.Mark()));
            case YAML::NodeType::Scalar: {
                auto text = utf8_scalar(node.Scalar());
                if (!text) return Err(std::move(text).error());
                // A quoted scalar (and a block scalar) carries the non-specific tag "!", an
                // explicit "!!str" the standard one: text whatever it looks like.
                if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str")
                    return codec::Value(std::move(*text));
                return codec::Value::plain(std::move(*text));
            }
            case YAML::NodeType::Sequence: {
                if (depth >= kYamlSourceMaxDepth)
                    return Err(std::string("recursion limit exceeded"));
                codec::Value array = codec::Value::array();
                for (const auto& element : node) {
                    auto value = convert(element, depth + 1);
                    if (!value) return value;
                    array.push_back(std::move(*value));
                }
                return array;
            }
            case YAML::NodeType::Map: {
                if (depth >= kYamlSourceMaxDepth)
                    return Err(std::string("recursion limit exceeded"));
                codec::Value object = codec::Value::object();
                // In document order, every pair: the node's own lookup finds only the first of a
                // repeated key.
                for (const auto& member : node) {
                    if (!member.first.IsScalar() && !member.first.IsNull())
                        return Err(std::string("a mapping key must be a scalar"));
                    auto key = member.first.IsNull()
                                   ? ozmira_shared::Result<std::string, std::string>(std::string())
                                   : utf8_scalar(member.first.Scalar());
                    if (!key) return Err(std::move(key).error());
                    auto value = convert(member.second, depth + 1);
                    if (!value) return value;
                    object.push_member(std::move(*key), std::move(*value));
                }
                return object;
            }
        }
        return codec::Value::plain({});
    }
};

}  // namespace

ozmira_shared::Result<codec::Value, std::string> parse_yaml_content(std::string_view text) {
    if (const auto fault = first_text_fault(text)) {
        return Err(
            (fault->malformed ? "invalid UTF-8 at byte " : "character not allowed at byte ") +
            std::to_string(fault->at));
    }
    try {
        YAML::Node document = YAML::Load(std::string(text));
        YamlSourceWalk walk{text};
        return walk.convert(document, 0);
    } catch (const YAML::Exception& e) {
        return Err(std::string(e.what()));
    }
}

}  // namespace ozmira_halvo::infra::yaml
