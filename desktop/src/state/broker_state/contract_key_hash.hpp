// Hash maps keyed by contract id that a tick looks up with the id it carries, without building a
// key string for each look-up.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ozmira_halvo::state::broker_state {

struct ContractKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept {
        return std::hash<std::string_view>{}(id);
    }
};

template <class V>
using ContractMap = std::unordered_map<std::string, V, ContractKeyHash, std::equal_to<>>;

}  // namespace ozmira_halvo::state::broker_state
