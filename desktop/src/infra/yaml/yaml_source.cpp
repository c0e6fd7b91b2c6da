#include "infra/yaml/yaml_source.hpp"

#include <yaml-cpp/yaml.h>

#include <cstddef>

namespace ozmira_halvo::infra::yaml {
namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;

namespace {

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
            case YAML::NodeType::Scalar:
                // A quoted scalar (and a block scalar) carries the non-specific tag "!", an
                // explicit "!!str" the standard one: text whatever it looks like.
                if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str")
                    return codec::Value(node.Scalar());
                return codec::Value::plain(node.Scalar());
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
                    auto value = convert(member.second, depth + 1);
                    if (!value) return value;
                    object.push_member(
                        member.first.IsNull() ? std::string() : member.first.Scalar(),
                        std::move(*value));
                }
                return object;
            }
        }
        return codec::Value::plain({});
    }
};

}  // namespace

ozmira_shared::Result<codec::Value, std::string> parse_yaml_content(std::string_view text) {
    try {
        YAML::Node document = YAML::Load(std::string(text));
        YamlSourceWalk walk{text};
        return walk.convert(document, 0);
    } catch (const YAML::Exception& e) {
        return Err(std::string(e.what()));
    }
}

}  // namespace ozmira_halvo::infra::yaml
