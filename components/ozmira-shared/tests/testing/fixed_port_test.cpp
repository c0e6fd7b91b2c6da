// The wait for a fixed loopback port: it ends as soon as the port is let go, and when it never is,
// it names who holds it.
#include "ozmira_shared/testing/fixed_port.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ozmira_shared/testing/refusing_port.hpp"

namespace ozmira_shared::testing {
namespace {

using namespace std::chrono_literals;

// A server socket of this process listening on a free loopback port.
struct Listener {
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST(FixedPort, AHeldPortIsWaitedForAndItsHolderNamed) {
    Listener server;
    EXPECT_FALSE(loopback_port_free(server.port));
    const std::string me = "pid " + std::to_string(::getpid()) + " (";
    EXPECT_EQ(loopback_port_holder(server.port).rfind(me, 0), 0u)
        << loopback_port_holder(server.port);
    const auto said = wait_for_loopback_port(server.port, 1s);
    EXPECT_EQ(
        said.rfind("port " + std::to_string(server.port) + " is still held after 1 s by " + me, 0),
        0u)
        << said;

    // Bound by a socket that does not listen: held, by nobody a listener table names.
    RefusingPort bound;
    EXPECT_FALSE(loopback_port_free(bound.port()));
    EXPECT_EQ(loopback_port_holder(bound.port()), "");
    EXPECT_NE(wait_for_loopback_port(bound.port(), 200ms).find("a socket that does not listen"),
              std::string::npos);
}

TEST(FixedPort, TheWaitEndsOnceTheHolderLetsGo) {
    Listener server;
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        server.close();
    });
    EXPECT_EQ(wait_for_loopback_port(server.port, 60s), "");
    release.join();
    EXPECT_EQ(loopback_port_holder(server.port), "");
}

}  // namespace
}  // namespace ozmira_shared::testing
