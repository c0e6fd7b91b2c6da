// Stops the program at a point it cannot go on from (a programming error: a state object looked
// up before it was registered, a lock the program cannot trust). The message goes straight to
// standard error, not through logging, so it is seen even when the log writer is behind.
#pragma once

#include <string_view>

namespace ozmira_halvo::platform::shell {

// Writes the message and a line break to standard error and ends the process with exit code 101.
// Child processes end with it (they die with the program).
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace ozmira_halvo::platform::shell
