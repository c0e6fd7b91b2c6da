#include "ozmira_shared/codec/hash.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace ozmira_shared::codec {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest only fails on allocation failure inside OpenSSL; there is no partial result to
    // return then, and an all-zero digest would be a silent collision, so stop loudly.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::string payload_hash(const Value& tree) {
    std::string text;
    text.reserve(128);
    detail::TextWriter w(text, false);
    w.value(tree);
    return sha256_hex(text);
}

}  // namespace ozmira_shared::codec
