// A loopback TCP port that refuses every connection for as long as this object lives: a socket
// bound to it that never listens, so a connect gets a reset at once. A port bound and closed
// again is not enough: any test running beside may be given it next and then accept what was to
// be refused.
#pragma once

#include <cstdint>

namespace ozmira_shared::testing {

class RefusingPort {
public:
    // Binds a free port of 127.0.0.1; throws std::system_error when no socket can be had.
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace ozmira_shared::testing
