#include "infra/yaml/yaml_value.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>

namespace ozmira_halvo::infra::yaml {
namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

codec::Value plain_scalar(const std::string& text) {
    const std::string lowered = lower(text);
    if (text.empty() || text == "~" || lowered == "null") return codec::Value();
    if (lowered == "true") return codec::Value(true);
    if (lowered == "false") return codec::Value(false);
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // Hexadecimal and octal integers: "0x1F", "0o17".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
        std::uint64_t value = 0;
        auto [at, ec] = std::from_chars(begin + 2, end, value, text[1] == 'x' ? 16 : 8);
        if (ec == std::errc() && at == end)
            return codec::Value(static_cast<unsigned long long>(value));
    }
    if (text.front() == '-') {
        std::int64_t value = 0;
        auto [at, ec] = std::from_chars(begin, end, value);
        if (ec == std::errc() && at == end) return codec::Value(static_cast<long long>(value));
    } else {
        const char* digits = text.front() == '+' ? begin + 1 : begin;
        std::uint64_t value = 0;
        auto [at, ec] = std::from_chars(digits, end, value);
        if (ec == std::errc() && at == end && digits != end)
            return codec::Value(static_cast<unsigned long long>(value));
    }
    double number = 0;
    const char* digits = text.front() == '+' ? begin + 1 : begin;
    auto [at, ec] = std::from_chars(digits, end, number);
    if (ec == std::errc() && at == end && digits != end && std::isfinite(number) &&
        text.find_first_of("0123456789") != std::string::npos) {
        return codec::Value(number);
    }
    return codec::Value(text);
}

ozmira_shared::Result<codec::Value, std::string> convert(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null:
            return codec::Value();
        case YAML::NodeType::Scalar:
            // A quoted scalar carries the non-specific tag "!": it is text whatever it looks like.
            if (node.Tag() == "!") return codec::Value(node.Scalar());
            return plain_scalar(node.Scalar());
        case YAML::NodeType::Sequence: {
            codec::Value array = codec::Value::array();
            for (const auto& element : node) {
                auto value = convert(element);
                if (!value) return value;
                array.push_back(std::move(*value));
            }
            return array;
        }
        case YAML::NodeType::Map: {
            codec::Value object = codec::Value::object();
            for (const auto& member : node) {
                if (!member.first.IsScalar())
                    return Err(std::string("a mapping key must be a scalar"));
                const std::string key = member.first.Scalar();
                if (object.find(key)) return Err("duplicate key `" + key + "`");
                auto value = convert(member.second);
                if (!value) return value;
                object.set(key, std::move(*value));
            }
            return object;
        }
    }
    return codec::Value();
}

}  // namespace

ozmira_shared::Result<codec::Value, std::string> parse_yaml(std::string_view text) {
    try {
        YAML::Node document = YAML::Load(std::string(text));
        return convert(document);
    } catch (const YAML::Exception& e) {
        return Err(std::string(e.what()));
    }
}

}  // namespace ozmira_halvo::infra::yaml
