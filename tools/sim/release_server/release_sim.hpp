// A release server on 127.0.0.1 for the updater's tests: HTTPS with a certificate for the release
// host signed by a test authority made at start (a client trusts that authority and connects to
// the loopback address in place of the host), serving the files a test puts at paths: feeds,
// release histories, installers. Any status, a redirect, a body shorter than its announced
// length, a body without a length, a slow body. Every request's path is logged.
//
// `sign_release_file` makes signature texts as the release process does, with the test signer's
// key (desktop/tests/common/release_signer/) or another, in the pre-hashed or the legacy mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozmira_sim {

struct ReleaseSimReply {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Announce the whole length but send this many bytes fewer, then close.
    std::size_t cut_short_by = 0;
    // Send no Content-Length: the body ends when the connection closes.
    bool without_length = false;
    // The body sent this many times over, one copy after the other: a body far larger than the
    // test holds (its announced length is the whole).
    std::uint64_t repeat = 1;
    // A pause before the head, and between pieces of `piece_bytes`.
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds piece_delay{0};
    std::size_t piece_bytes = 65'536;
};

class ReleaseSim {
public:
    explicit ReleaseSim(std::string host = "releases.test");
    ~ReleaseSim();
    ReleaseSim(const ReleaseSim&) = delete;
    ReleaseSim& operator=(const ReleaseSim&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:<port>".
    std::string connect_address() const;
    // The test authority's certificate, PEM.
    const std::string& authority_pem() const;
    // Writes it to `path` (for a client's extra authority file).
    void write_authority(const std::filesystem::path& path) const;

    // Answers GET `path` (the request target as sent, query included) with `reply`; others 404.
    void serve(std::string path, ReleaseSimReply reply);
    // 302 with the Location.
    void redirect(std::string path, std::string location);
    // The targets asked for, in order.
    std::vector<std::string> requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

struct SignOptions {
    // The trusted comment; empty: "timestamp:1767052800\tfile:<name>\thashed".
    std::string trusted_comment;
    bool legacy = false;     // sign the file itself ("Ed"), not its hash
    bool other_key = false;  // a key pair made for this call, not the test signer's
};

// The Base64 text of the four-line signature file of `bytes` published as `name`.
std::string sign_release_file(std::string_view name, std::string_view bytes,
                              const SignOptions& options = {});

// Base64 (the standard alphabet, padded), as the release files use it.
std::string release_base64(std::string_view bytes);

// The test signer's public key text (Base64 of the key file), as the test build's key.
std::string test_signer_public_key();

}  // namespace ozmira_sim
