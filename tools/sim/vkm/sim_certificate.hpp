// Self-signed server certificates for the VKM simulator: the one it serves (IP SANs 127.0.0.1
// and ::1) and the variants a test asks for (another IP, DNS names only, no SAN, the SAN
// extension twice).
#pragma once

#include <string>
#include <vector>

namespace ozmira_sim::vkm {

struct SimCertificateOptions {
    std::vector<std::string> ip_sans = {"127.0.0.1", "::1"};
    std::vector<std::string> dns_sans;
    bool without_san = false;  // no Subject Alternative Name extension at all
    bool san_twice = false;    // the extension added a second time (an invalid certificate)
    std::string common_name = "ozmira-vkm-sim";
};

struct SimCertificate {
    std::string der;      // the certificate, DER
    std::string pem;      // the certificate, PEM
    std::string key_pem;  // its private key, PEM
};

// Throws std::runtime_error when OpenSSL fails (a test or simulator start-up fault).
SimCertificate make_sim_certificate(const SimCertificateOptions& options = {});

}  // namespace ozmira_sim::vkm
