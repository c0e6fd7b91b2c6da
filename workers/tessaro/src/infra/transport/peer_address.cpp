/*
 * Judges a peer by its host text alone, without any name lookup, and loads the matching SNI and
 * certificate expectation into a TLS session.
 */
#include "infra/transport/peer_address.hpp"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace tessaro::infra::transport {

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    const std::string text(host);
    unsigned char v4[4];
    if (::inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, text.c_str(), v6) == 1) {
        for (int i = 0; i < 15; ++i)
            if (v6[i] != 0) return false;
        return v6[15] == 1;
    }
    return false;
}

void name_tls_peer(SSL* session, const std::string& host, bool check_name) {
    boost::system::error_code ip_error;
    const auto address = boost::asio::ip::make_address(host, ip_error);
    if (ip_error) SSL_set_tlsext_host_name(session, host.c_str());  // SNI only for names
    if (!check_name) return;
    X509_VERIFY_PARAM* param = SSL_get0_param(session);
    // A set ip_error means the host is a name; names and addresses match different certificate
    // entries.
    if (ip_error)
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    else
        X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str());
}

}  // namespace tessaro::infra::transport
