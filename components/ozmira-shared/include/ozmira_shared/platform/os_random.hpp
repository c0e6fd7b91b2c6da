// Bytes from the operating system's random source (getrandom), for identifiers and secrets. There
// is no fallback: a caller whose bytes must be unpredictable fails rather than use weaker ones.
#pragma once

#include <span>
#include <string>

#include "ozmira_shared/result.hpp"

namespace ozmira_shared::platform::os_random {

// Fills `out` completely, or fails with the system's text ("... (os error N)").
Result<void, std::string> fill(std::span<unsigned char> out);

}  // namespace ozmira_shared::platform::os_random
