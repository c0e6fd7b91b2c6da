#include "sim_certificate.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace ozmira_sim {

namespace {

[[noreturn]] void sim_cert_fail(const char* what) {
    throw std::runtime_error(std::string("simulator certificate: ") + what);
}

std::string sim_bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

GENERAL_NAME* sim_ip_name(const std::string& text) {
    unsigned char bytes[16];
    int size = 0;
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1)
        size = 4;
    else if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        size = 16;
    else
        sim_cert_fail("bad IP SAN");
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(octets, bytes, size);
    GENERAL_NAME_set0_value(name, GEN_IPADD, octets);
    return name;
}

GENERAL_NAME* sim_dns_name(const std::string& text) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
    ASN1_STRING_set(ia5, text.data(), static_cast<int>(text.size()));
    GENERAL_NAME_set0_value(name, GEN_DNS, ia5);
    return name;
}

void sim_add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) sim_cert_fail("extension");
    X509_EXTENSION_free(ext);
}

using SimX509 = std::unique_ptr<X509, decltype(&X509_free)>;
using SimKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

SimX509 sim_read_cert(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    SimX509 cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) sim_cert_fail("issuer certificate");
    return cert;
}

SimKey sim_read_key(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    SimKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) sim_cert_fail("issuer key");
    return key;
}

// The certificate's DER and PEM forms and its key's PEM.
SimCertificate sim_certificate_of(X509* cert, EVP_PKEY* key) {
    SimCertificate out;
    unsigned char* der = nullptr;
    const int der_size = i2d_X509(cert, &der);
    if (der_size <= 0) sim_cert_fail("DER");
    out.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_size));
    OPENSSL_free(der);
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(cert_bio.get(), cert);
    out.pem = sim_bio_text(cert_bio.get());
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = sim_bio_text(key_bio.get());
    return out;
}

}  // namespace

SimCertificate make_sim_certificate(const SimCertificateOptions& options) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) sim_cert_fail("key generation");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    static std::atomic<long> serial{1};  // simulators start on several test threads
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(options.common_name.c_str()),
                               -1, -1, 0);
    SimX509 issuer_cert(nullptr, X509_free);
    SimKey issuer_key(nullptr, EVP_PKEY_free);
    if (options.issuer != nullptr) {
        issuer_cert = sim_read_cert(options.issuer->pem);
        issuer_key = sim_read_key(options.issuer->key_pem);
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert.get()));
    } else {
        X509_set_issuer_name(cert.get(), name);
    }
    X509* const signer_cert = issuer_cert ? issuer_cert.get() : cert.get();
    if (options.certificate_authority) {
        sim_add_extension(cert.get(), signer_cert, NID_basic_constraints, "critical,CA:TRUE");
        sim_add_extension(cert.get(), signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        sim_add_extension(cert.get(), signer_cert, NID_subject_key_identifier, "hash");
    } else if (options.issuer != nullptr) {
        sim_add_extension(cert.get(), signer_cert, NID_basic_constraints, "CA:FALSE");
        sim_add_extension(cert.get(), signer_cert, NID_ext_key_usage, "serverAuth");
        sim_add_extension(cert.get(), signer_cert, NID_authority_key_identifier, "keyid");
    }
    if (!options.without_san) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const auto& dns : options.dns_sans) sk_GENERAL_NAME_push(names, sim_dns_name(dns));
        for (const auto& ip : options.ip_sans) sk_GENERAL_NAME_push(names, sim_ip_name(ip));
        const int times = options.san_twice ? 2 : 1;
        for (int i = 0; i < times; ++i) {
            X509_EXTENSION* ext = X509V3_EXT_i2d(NID_subject_alt_name, 0, names);
            if (ext == nullptr || X509_add_ext(cert.get(), ext, -1) != 1) sim_cert_fail("SAN");
            X509_EXTENSION_free(ext);
        }
        GENERAL_NAMES_free(names);
    }
    EVP_PKEY* const signer_key = issuer_key ? issuer_key.get() : key.get();
    if (X509_sign(cert.get(), signer_key, EVP_sha256()) == 0) sim_cert_fail("signing");

    return sim_certificate_of(cert.get(), key.get());
}

SimCertificate sim_certificate_from_pem(const std::string& text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    SimX509 cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) sim_cert_fail("no certificate in the kept text");
    SimKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) sim_cert_fail("no private key after the kept certificate");
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        sim_cert_fail("the kept key is not the certificate's");
    return sim_certificate_of(cert.get(), key.get());
}

SimAuthority make_sim_authority() {
    SimCertificateOptions authority;
    authority.ip_sans = {};
    authority.without_san = true;
    authority.common_name = "ozmira test authority";
    authority.certificate_authority = true;
    SimAuthority out;
    out.authority = make_sim_certificate(authority);
    SimCertificateOptions server;
    server.dns_sans = {"localhost"};
    server.common_name = "localhost";
    server.issuer = &out.authority;
    out.server = make_sim_certificate(server);
    return out;
}

}  // namespace ozmira_sim
