/*
 * Reserves a loopback TCP port by binding a socket to it without ever listening, so a connection
 * to that port is refused while the object lives.
 */
#include "ozmira_shared/testing/refusing_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ozmira_shared::testing {

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "refusing port: socket");
    // No SO_REUSEADDR: no other socket may bind the port while this one holds it.
    sockaddr_in address{};
    // The port stays zero from the initializer, which asks the kernel to pick a free one;
    // getsockname then reads back which.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because close may overwrite errno. The destructor does not run when a
        // constructor throws, so the socket is closed here.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "refusing port: bind");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

}  // namespace ozmira_shared::testing
