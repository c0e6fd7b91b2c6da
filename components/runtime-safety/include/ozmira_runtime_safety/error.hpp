// RuntimeSafetyError: the failure value of the runtime-safety component and of the subscription
// engine built on it.
//
// It is deliberately not an ApiError: the component is also built for the front end and must not
// depend on the shared error catalogue. A caller that has to report one of these to a user makes
// an ApiError of its own area and, where the cause matters, puts `to_string(error)` (for example
// "RTS0003: subscription scope must not be empty") into that error's message or detail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ozmira_runtime_safety::error {

enum class RuntimeSafetyErrorCode : std::uint8_t {
    RTS0001,
    RTS0002,
    RTS0003,
    RTS0004,
};

// A plain value that owns nothing: `message` always refers to one of the constant texts below (or
// another text with static lifetime chosen where the failure is detected), never to formatted
// data, so the value can be copied freely and compared.
struct RuntimeSafetyError {
    std::string_view message;
    RuntimeSafetyErrorCode code;

    friend bool operator==(const RuntimeSafetyError&, const RuntimeSafetyError&) = default;
};

// The failures this system reports with these codes. RTS0001 is reserved and reported by nobody.
inline constexpr RuntimeSafetyError kEmptyOwner{"subscription owner must not be empty",
                                                RuntimeSafetyErrorCode::RTS0002};
inline constexpr RuntimeSafetyError kEmptyScope{"subscription scope must not be empty",
                                                RuntimeSafetyErrorCode::RTS0003};
inline constexpr RuntimeSafetyError kCounterExhausted{"subscription counter exhausted",
                                                      RuntimeSafetyErrorCode::RTS0004};

// The code's text: "RTS0001" .. "RTS0004".
std::string_view to_string(RuntimeSafetyErrorCode code);

// The text form: the code's text, ": ", and the message.
std::string to_string(const RuntimeSafetyError& error);

}  // namespace ozmira_runtime_safety::error

namespace ozmira_runtime_safety {
using error::RuntimeSafetyError;
using error::RuntimeSafetyErrorCode;
}  // namespace ozmira_runtime_safety
