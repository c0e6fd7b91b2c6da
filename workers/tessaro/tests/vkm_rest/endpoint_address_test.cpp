// Every VKM address derived from the configured trade endpoint.
#include "adapters/vkm/infra/rest/endpoint_address.hpp"

#include <gtest/gtest.h>

namespace {
using namespace tessaro::adapters::vkm::infra::rest;

TEST(VkmEndpointAddress, BaseJoinedAndWebsocketUrls) {
    struct Row {
        NetworkEndpoint endpoint;
        const char* base;
        const char* login;
        const char* ws;
    };
    const Row rows[] = {
        {{" 10.1.2.3/ ", 8443},
         "https://10.1.2.3:8443",
         "https://10.1.2.3:8443/user/login",
         "wss://10.1.2.3:8443/ws"},
        {{"10.1.2.3", 0}, "https://10.1.2.3", "https://10.1.2.3/user/login", "wss://10.1.2.3/ws"},
        {{"http://10.1.2.3:9000//", 8443},
         "http://10.1.2.3:9000",
         "http://10.1.2.3:9000/user/login",
         "ws://10.1.2.3:9000/ws"},
        {{"[FE80::1]", 8443},
         "https://[FE80::1]:8443",
         "https://[FE80::1]:8443/user/login",
         "wss://[FE80::1]:8443/ws"},
        // An upper-case scheme is not recognised: it becomes part of a host and fails closed.
        {{"HTTP://10.1.2.3", 1},
         "https://HTTP://10.1.2.3:1",
         "https://HTTP://10.1.2.3:1/user/login",
         "wss://HTTP://10.1.2.3:1/ws"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.endpoint.ip);
        EXPECT_EQ(vkm_base_url(row.endpoint), row.base);
        EXPECT_EQ(join_vkm_url(row.endpoint, "/user/login"), row.login);
        EXPECT_EQ(join_vkm_url(row.endpoint, "//user/login"), row.login);
        EXPECT_EQ(vkm_ws_url(row.endpoint, "/ws"), row.ws);
    }
}

TEST(VkmEndpointAddress, HostOfTheEndpoint) {
    struct Row {
        const char* ip;
        std::optional<std::string> host;
    };
    const Row rows[] = {
        {"[fe80::1]:8443", "fe80::1"},
        {"https://10.0.0.5:8443/api/", "10.0.0.5"},
        {"10.0.0.5:99999", "10.0.0.5:99999"},
        {"10.0.0.5:+443", "10.0.0.5"},
        {" / // ", std::nullopt},
        {"", std::nullopt},
        {"[]:80", std::nullopt},
        {"vkm.example.com:443", "vkm.example.com"},
        {"fe80::1", "fe80:"},  // unbracketed: the all-digit last group reads as a port
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ip);
        EXPECT_EQ(endpoint_host_from_url(row.ip), row.host);
    }
}

TEST(VkmEndpointAddress, PlainHttpOnlyToLoopback) {
    struct Row {
        const char* ip;
        bool refused;
    };
    const Row rows[] = {
        {"http://127.0.0.1:9000", false}, {"http://[::1]:9000", false},
        {"http://localhost:9000", false}, {"http://127.8.9.10", false},
        {"http://10.0.0.5:9000", true},   {"http://vkm.example.com", true},
        {"http://[::2]:9000", true},      {"10.0.0.5", false},
        {"https://10.0.0.5", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ip);
        EXPECT_EQ(plain_http_refused(NetworkEndpoint{row.ip, 8443}), row.refused);
    }
}

TEST(VkmEndpointAddress, ErrorChain) {
    EXPECT_EQ(format_error_chain({"A", {"B", "C"}}), "A: B: C");
    EXPECT_EQ(format_error_chain({"A", {}}), "A");
}

}  // namespace
