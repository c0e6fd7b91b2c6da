// What every broker connection decides from the peer's host alone: whether it is this machine
// (plain ws:// and http:// carry passwords and tokens in clear, so only a loopback peer may be
// spoken to without TLS), and how a TLS session names the peer it must verify.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

namespace tessaro::infra::transport {

// Whether `host` is a loopback host: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// Before the handshake: SNI for a host name (never for an IP address) and, when `check_name`,
// the name or address the server certificate must carry.
void name_tls_peer(SSL* session, const std::string& host, bool check_name);

}  // namespace tessaro::infra::transport
