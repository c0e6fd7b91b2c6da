// A test program that runs the desktop program's back end, its workers and the simulators on the
// README's connection ids and ports, run where no other program on the machine can reach into it:
// in a pid namespace with a /proc of its own, so that a broker worker another Ozmira Halvo runs for
// the same connection id (vkm1, cqg1, ctp1) is out of its sight as it would be on another machine,
// and in a network namespace with a loopback of its own, so that the simulators' fixed ports
// (18443, 18444) are its own whatever else listens on the machine. The product's rule is left as
// it is: one worker per connection among the processes it sees, another program's left alone.
#pragma once

namespace ozmira_desktop_test {

// Called first thing in `main`, while the process has one thread. Where the machine lets it make
// the namespaces (as root, or in a user namespace of its own that maps the user to itself), the
// tests run in a fresh copy of this program started inside them and this process ends as that
// copy ended: it does not return. Where it cannot, it says why on standard error and returns, and
// the tests run here, beside the machine's other programs. The copy knows itself by
// OZMIRA_TEST_OWN_NAMESPACES=1, which also runs the tests in place when set by hand (under a
// debugger, say).
void run_in_own_namespaces(char** argv);

}  // namespace ozmira_desktop_test
