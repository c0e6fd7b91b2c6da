#include "ozmira_runtime_safety/error.hpp"

namespace ozmira_runtime_safety::error {

std::string_view to_string(RuntimeSafetyErrorCode code) {
    switch (code) {
        case RuntimeSafetyErrorCode::RTS0001:
            return "RTS0001";
        case RuntimeSafetyErrorCode::RTS0002:
            return "RTS0002";
        case RuntimeSafetyErrorCode::RTS0003:
            return "RTS0003";
        case RuntimeSafetyErrorCode::RTS0004:
            return "RTS0004";
    }
    // Only reachable through a cast of an out-of-range number; say so rather than invent a code.
    return "RTS????";
}

std::string to_string(const RuntimeSafetyError& error) {
    const std::string_view code = to_string(error.code);
    std::string text;
    text.reserve(code.size() + 2 + error.message.size());
    text.append(code).append(": ").append(error.message);
    return text;
}

}  // namespace ozmira_runtime_safety::error
