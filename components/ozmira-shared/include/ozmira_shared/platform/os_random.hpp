// Bytes from the operating system's random source (getrandom), for identifiers and secrets. There
// is no fallback: a caller whose bytes must be unpredictable fails rather than use weaker ones.
#pragma once

#include <array>
#include <span>
#include <string>

#include "ozmira_shared/result.hpp"

namespace ozmira_shared::platform::os_random {

// Fills `out` completely, or fails with the system's text ("... (os error N)").
Result<void, std::string> fill(std::span<unsigned char> out);

// A version 4 UUID (RFC 4122 variant) from 16 bytes of the system's random source: 36 lower-case
// characters in groups of 8-4-4-4-12. Fails as `fill` does.
Result<std::string, std::string> uuid_v4();

// The same text from 16 random bytes the caller drew (its version and variant bits overwritten),
// for ids made where no system call may run.
std::string uuid_v4_text(std::array<unsigned char, 16> bytes);

}  // namespace ozmira_shared::platform::os_random
