// A process whose operating-system random source fails, as on a kernel that refuses getrandom:
// the real failure, caused with a seccomp filter, for the code that must then fail rather than
// fall back on weaker bytes. The filter cannot be lifted, so it goes into a forked child.
#pragma once

#include <functional>

#include "ozmira_shared/testing/sanitizers.hpp"

namespace ozmira_shared::testing {

// ThreadSanitizer ends a child forked from a process with threads as soon as the child starts a
// thread of its own: such tests skip under it (`kThreadSanitizer`).

// Runs `body` in a forked child and returns its exit code (-1 when it ended otherwise). The
// child ends without running the parent's exit handlers.
int run_in_forked_child(const std::function<int()>& body);

// From now on every getrandom of this process fails with ENOSYS. False when the filter could not
// be installed.
bool refuse_os_random();

}  // namespace ozmira_shared::testing
