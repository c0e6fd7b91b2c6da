// A test that must listen on a fixed loopback port (a README's simulator port, which the trader
// types in) shares that port with every other program on the machine: a developer's simulator,
// another checkout's run of the same test. Such a test waits for the port, and when the wait ends
// without it, says who holds it rather than failing with a bare "address in use".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ozmira_shared::testing {

// Whether a socket could bind 127.0.0.1:`port` now, as a listening server would (SO_REUSEADDR,
// so a closed connection's TIME_WAIT does not count as held).
bool loopback_port_free(std::uint16_t port);

// Who listens on TCP `port` of any local address, from /proc: "pid <n> (<command line>)" for
// each process that holds such a socket; "an unknown process" when the socket is there but its
// owner cannot be read (another user's); empty when nothing listens there.
std::string loopback_port_holder(std::uint16_t port);

// Waits until `port` is free or `limit` passed: empty once free, else "port <port> is still held
// after <n> s by <holder>".
std::string wait_for_loopback_port(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace ozmira_shared::testing
