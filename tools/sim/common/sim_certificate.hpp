// Server certificates for the simulators: the VKM simulator's self-signed one (IP SANs 127.0.0.1
// and ::1) and the variants a test asks for (another IP, DNS names only, no SAN, the SAN
// extension twice); and a test certificate authority with a server certificate it signed, which
// is what the CQG simulator presents (a client trusts the authority, as it trusts a real one).
#pragma once

#include <string>
#include <vector>

namespace ozmira_sim {

struct SimCertificateOptions {
    std::vector<std::string> ip_sans = {"127.0.0.1", "::1"};
    std::vector<std::string> dns_sans;
    bool without_san = false;  // no Subject Alternative Name extension at all
    bool san_twice = false;    // the extension added a second time (an invalid certificate)
    std::string common_name = "ozmira-vkm-sim";
    bool certificate_authority = false;  // may sign others (basic constraints CA, key cert sign)
    const struct SimCertificate* issuer = nullptr;  // signed by it; null: self-signed
};

struct SimCertificate {
    std::string der;      // the certificate, DER
    std::string pem;      // the certificate, PEM
    std::string key_pem;  // its private key, PEM
};

// A test certificate authority and a server certificate it signed for "localhost", 127.0.0.1
// and ::1.
struct SimAuthority {
    SimCertificate authority;
    SimCertificate server;
};
SimAuthority make_sim_authority();

// Throws std::runtime_error when OpenSSL fails (a test or simulator start-up fault).
SimCertificate make_sim_certificate(const SimCertificateOptions& options = {});

// A certificate kept as PEM text: the certificate followed by its private key (what `pem` and
// `key_pem` of one `SimCertificate` hold, one after the other). Throws std::runtime_error when the
// text holds no certificate, no key, or a key that is not the certificate's.
SimCertificate sim_certificate_from_pem(const std::string& text);

}  // namespace ozmira_sim
