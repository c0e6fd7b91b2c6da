// Hash for maps keyed by text that are looked up with string views, so that a lookup does not
// allocate a std::string for every check on a hot path (lease checks run before every fenced
// piece of work).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ozmira_runtime_safety::detail {

struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

template <class Value>
using TextKeyMap = std::unordered_map<std::string, Value, TextKeyHash, std::equal_to<>>;

}  // namespace ozmira_runtime_safety::detail
