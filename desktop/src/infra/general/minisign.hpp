// Release signatures: minisign signature and public key texts, the file a signature names, and the
// streaming check of a downloaded file against them. Only the pre-hashed mode is accepted: the
// file's BLAKE2b-512 is signed, so a file of any size is read back in 64 KiB blocks, never held
// whole.
//
//     auto check = prepare_release_signature_check(pubkey, signature, "P_0.3.1_x64_en-US.msi");
//     if (!check) return fail(check.error());
//     auto verified = verify_release_file(*check, fd);    // or verify_downloaded_release_file
//
// A signature text is the Base64 of the four-line signature file (untrusted comment, signature,
// trusted comment, global signature); the trusted comment's tab-separated item "file:<name>"
// names the signed file, and the global signature covers that comment.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "infra/runtime/blocking_executor.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::general {

inline constexpr std::size_t kReleaseVerifyBlockBytes = 65'536;

struct MinisignSignature {
    // "ED": the signature covers the file's BLAKE2b-512; "Ed" (legacy): the file itself.
    bool prehashed = true;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string untrusted_comment;
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// White space around the text trimmed, Base64 decoded, UTF-8 checked, then read as a signature
// file. Errors carry the failing step's text.
ozmira_shared::Result<MinisignSignature, std::string> decode_release_signature(
    std::string_view text);

// The first trusted-comment item of at least 5 characters that begins "file:" decides.
bool signature_names_file(const MinisignSignature& signature, std::string_view name);
// The same on a signature text; one that does not decode names nothing.
bool signature_text_names_file(std::string_view text, std::string_view name);

// The Base64 text of a public key file (comment line, key line).
ozmira_shared::Result<MinisignPublicKey, std::string> decode_release_public_key(
    std::string_view text);

struct ReleaseSignatureCheck {
    MinisignSignature signature;
    MinisignPublicKey public_key;
};

// "release signature filename does not match" when the signature names another file.
ozmira_shared::Result<ReleaseSignatureCheck, std::string> prepare_release_signature_check(
    std::string_view public_key_text, std::string_view signature_text, std::string_view name);

// Reads `fd` from its current position to the end in blocks of at most 64 KiB and checks the
// signature over it, then the global signature over signature and trusted comment. Blocking.
ozmira_shared::Result<void, std::string> verify_release_file(const ReleaseSignatureCheck& check,
                                                             int fd);

// Opens `temporary` anew for reading and verifies it on the blocking pool (`executor`, else the
// calling task's runtime's); a file that fails is deleted.
boost::asio::awaitable<ozmira_shared::Result<void, std::string>> verify_downloaded_release_file(
    ReleaseSignatureCheck check, std::filesystem::path temporary,
    std::shared_ptr<runtime::BlockingExecutor> executor = {});

}  // namespace ozmira_halvo::infra::general
