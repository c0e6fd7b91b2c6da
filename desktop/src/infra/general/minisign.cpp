/*
 * Turns the Base64 texts of a minisign signature and public key into fixed-size records and checks
 * a file, read from a descriptor, against them. Both decoders peel an outer Base64 layer, split
 * the text inside into lines and decode the packet line a second time. Preparing a check pairs a
 * signature that names the expected file with a key; verifying hashes the file, then proves first
 * its digest and after that the trusted comment. Preparation proves nothing cryptographically, so
 * the name it compared counts only once verification has succeeded.
 */
#include "infra/general/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"

namespace ozmira_halvo::infra::general {

using ozmira_shared::Err;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    // Idempotent and safe from any thread; it fails only without a random source.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim_white_space(std::string_view text) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

ozmira_shared::Result<std::string, std::string> decode_base64_text(std::string_view text) {
    // Three bytes for each full group of four characters, plus three so that the buffer is never
    // empty. The 100 characters of a 74-byte signature packet get 78 bytes.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports the place where it stopped instead of failing on
    // leftover characters, so success alone is not enough: the end must also be the end of the
    // text. No characters are ignored, hence a line break inside the Base64 is an error too.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return Err(std::string("Invalid encoding in minisign data"));
    }
    return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

// Trimmed, Base64, UTF-8: the outer layer shared by signature and key texts.
ozmira_shared::Result<std::string, std::string> decode_outer_text(std::string_view text) {
    if (!sodium_ready()) return Err(std::string("the signature library could not start"));
    auto decoded = decode_base64_text(trim_white_space(text));
    if (!decoded) return decoded;
    if (!ozmira_shared::utils::text::is_valid_utf8(
            reinterpret_cast<const unsigned char*>(decoded->data()), decoded->size())) {
        return Err(std::string("invalid utf-8 sequence"));
    }
    return decoded;
}

// The file's lines, without their line ends ("\r\n" or "\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. A final line end adds no
    // empty line, while one in the middle does: "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Copies only when the length is exactly N; otherwise the target is left as it was and the caller
// gets false.
template <std::size_t N>
bool copy_exact(std::string_view bytes, std::array<unsigned char, N>& out) {
    if (bytes.size() != N) return false;
    std::memcpy(out.data(), bytes.data(), N);
    return true;
}

std::string os_text(int os_errno) {
    return std::error_code(os_errno, std::generic_category()).message();
}

}  // namespace

ozmira_shared::Result<MinisignSignature, std::string> decode_release_signature(
    std::string_view text) {
    auto file = decode_outer_text(text);
    if (!file) return Err(std::move(file).error());
    const auto lines = lines_of(*file);
    // Lines after the fourth are ignored.
    if (lines.size() < 4) return Err(std::string("Incomplete signature file"));
    if (!lines[0].starts_with(kUntrustedPrefix)) {
        return Err(std::string("Untrusted comment must start with \"untrusted comment: \""));
    }
    if (!lines[2].starts_with(kTrustedPrefix)) {
        return Err(std::string("Trusted comment must start with \"trusted comment: \""));
    }
    auto packet = decode_base64_text(lines[1]);
    if (!packet) return Err(std::move(packet).error());
    // The packet is 74 bytes: the algorithm at 0 to 1, the key id at 2 to 9, the signature at 10
    // to 73. The fixed offsets below rely on this check.
    if (packet->size() != 2 + 8 + 64) return Err(std::string("Invalid signature length"));
    MinisignSignature signature;
    const std::string_view algorithm = std::string_view(*packet).substr(0, 2);
    if (algorithm == "ED") {
        signature.prehashed = true;
    } else if (algorithm == "Ed") {
        signature.prehashed = false;
    } else {
        return Err(std::string("Unsupported signature algorithm"));
    }
    // The results can be dropped here, since the length check above guarantees slices of exactly 8
    // and 64 bytes.
    copy_exact(std::string_view(*packet).substr(2, 8), signature.key_id);
    copy_exact(std::string_view(*packet).substr(10, 64), signature.signature);
    auto global = decode_base64_text(lines[3]);
    if (!global) return Err(std::move(global).error());
    if (!copy_exact(*global, signature.global_signature)) {
        return Err(std::string("Invalid global signature length"));
    }
    signature.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return signature;
}

// Walks the tab-separated items and lets the first "file:" item decide, even when a later one
// would match. With "timestamp:1\tfile:a.msi" the first item is passed over and the second is
// compared with the name in full, case included. A comment without such an item names no file.
bool signature_names_file(const MinisignSignature& signature, std::string_view name) {
    std::string_view rest = signature.trusted_comment;
    for (;;) {
        const auto tab = rest.find('\t');
        const auto item = rest.substr(0, tab);
        if (item.size() >= 5 && item.starts_with("file:")) return item.substr(5) == name;
        if (tab == std::string_view::npos) return false;
        rest.remove_prefix(tab + 1);
    }
}

bool signature_text_names_file(std::string_view text, std::string_view name) {
    const auto signature = decode_release_signature(text);
    return signature && signature_names_file(*signature, name);
}

ozmira_shared::Result<MinisignPublicKey, std::string> decode_release_public_key(
    std::string_view text) {
    auto file = decode_outer_text(text);
    if (!file) return Err(std::move(file).error());
    const auto lines = lines_of(*file);
    if (lines.size() < 2) return Err(std::string("Incomplete public key file"));
    if (!lines[0].starts_with(kUntrustedPrefix)) {
        return Err(std::string("Untrusted comment must start with \"untrusted comment: \""));
    }
    auto packet = decode_base64_text(lines[1]);
    if (!packet) return Err(std::move(packet).error());
    // The key packet is 42 bytes: two for the algorithm, eight for the key id, 32 for the key. A
    // key is marked "Ed" even when it checks pre-hashed "ED" signatures, so the two markers must
    // not be compared with each other.
    if (packet->size() != 2 + 8 + 32 || std::string_view(*packet).substr(0, 2) != "Ed") {
        return Err(std::string("Invalid public key"));
    }
    MinisignPublicKey key;
    copy_exact(std::string_view(*packet).substr(2, 8), key.key_id);
    copy_exact(std::string_view(*packet).substr(10, 32), key.key);
    return key;
}

ozmira_shared::Result<ReleaseSignatureCheck, std::string> prepare_release_signature_check(
    std::string_view public_key_text, std::string_view signature_text, std::string_view name) {
    auto signature = decode_release_signature(signature_text);
    if (!signature) return Err(std::move(signature).error());
    // The name is compared before the key is decoded, so a signature for another file is reported
    // as such even if the key text is bad as well.
    if (!signature_names_file(*signature, name)) {
        return Err(std::string("release signature filename does not match"));
    }
    auto key = decode_release_public_key(public_key_text);
    if (!key) return Err(std::move(key).error());
    return ReleaseSignatureCheck{std::move(*signature), *key};
}

ozmira_shared::Result<void, std::string> verify_release_file(const ReleaseSignatureCheck& check,
                                                             int fd) {
    if (!sodium_ready()) return Err(std::string("the signature library could not start"));
    const auto& signature = check.signature;
    // A legacy signature covers the file's bytes themselves, which would have to be in memory as a
    // whole; the block-wise hash below cannot serve it.
    if (!signature.prehashed) {
        return Err(std::string("StreamVerifier only supports non-legacy mode signatures"));
    }
    // The key id is a mere label and proves nothing. Comparing it first gives a wrong key its own
    // message instead of a general verification failure.
    if (signature.key_id != check.public_key.key_id) {
        return Err(
            std::string("The signature was created with a different key than the one provided"));
    }
    // Unkeyed BLAKE2b with a 64-byte digest. The digest length given here must equal the one given
    // to the final call, and both must match what the signer used.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> block(kReleaseVerifyBlockBytes);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err("failed to read the release file: " + os_text(errno));
        }
        // Zero marks the end of the file. An empty file is no special case: the digest of no bytes
        // is checked like any other.
        if (n == 0) break;
        crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    // The 64 digest bytes are the signed message, not the file's contents.
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    check.public_key.key.data()) != 0) {
        return Err(std::string("The signature verification failed"));
    }
    // The trusted comment (which names the file) is signed together with the signature.
    std::string covered(reinterpret_cast<const char*>(signature.signature.data()),
                        signature.signature.size());
    covered += signature.trusted_comment;
    // The message is the 64 raw signature bytes followed directly by the comment without its
    // prefix. An altered comment, and with it an altered file name, fails here although the file's
    // own signature was good.
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(covered.data()),
                                    covered.size(), check.public_key.key.data()) != 0) {
        return Err(std::string("The trusted comment signature verification failed"));
    }
    return {};
}

// The job owns its check and its path, so it does not depend on this coroutine's parameters while
// it runs. On success the file stays where it is for the caller.
boost::asio::awaitable<ozmira_shared::Result<void, std::string>> verify_downloaded_release_file(
    ReleaseSignatureCheck check, fs::path temporary,
    std::shared_ptr<runtime::BlockingExecutor> executor) {
    auto job = [check = std::move(check), temporary]() -> ozmira_shared::Result<void, std::string> {
        ozmira_shared::platform::process::UniqueFd fd(
            ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
        ozmira_shared::Result<void, std::string> verified =
            fd.get() < 0 ? Err("failed to open the release file: " + os_text(errno))
                         : verify_release_file(check, fd.get());
        // Deleting inside the job keeps the file system work on the pool and covers a file that
        // could not be opened or read as well as one with a bad signature. An error while deleting
        // is dropped, so that the verification failure is what the caller sees.
        if (!verified) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
        return verified;
    };
    auto done = co_await runtime::run_blocking(executor, std::move(job));
    if (!done) {
        // The job gave no verdict, so the file counts as unverified and is removed here. If it is
        // already gone, the removal simply does nothing.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        co_return Err("release file verification task failed: " + done.error().detail);
    }
    co_return std::move(*done);
}

}  // namespace ozmira_halvo::infra::general
