#include "ozmira_shared/codec/hash.hpp"

#include <openssl/evp.h>

namespace ozmira_shared::codec {

namespace {

// SHA-256 fetched from its provider once for the process: OpenSSL 3 looks the algorithm up again
// on every digest of EVP_sha256(), a cost every order's admission would pay. Never freed: the
// digest may be used until the process ends. Null when the fetch failed: EVP_sha256() then.
const EVP_MD* process_sha256() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

Result<std::string, Error> sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest fails only when OpenSSL cannot allocate or load SHA-256; never return a digest
    // that was not computed.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, process_sha256(), nullptr) != 1 ||
        length != 32)
        return Err(Error{ErrorKind::custom, "SHA-256 digest unavailable", 0, 0});
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

Result<std::string, Error> payload_hash(const Value& tree) {
    std::string text;
    detail::TextWriter w(text, false);
    w.value(tree);
    w.finish();
    return sha256_hex(text);
}

}  // namespace ozmira_shared::codec
