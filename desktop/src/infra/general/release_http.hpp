// The updater's one HTTPS client: release manifests, the update feed and installers come through
// it. Server certificates are verified against the system's store (and the host name against the
// certificate); redirects are never followed, so a release address can only ever be answered by
// the host the trust rules accepted; one total deadline bounds the exchange, body included, and a
// body held in memory is bounded in size as well.
//
//     auto client = ReleaseHttpClient::create({.total_timeout = 15s}, options);
//     auto response = co_await client->get(url);   // status, reason, body
//
// The options are for tests and the headless shell only: a further authority to trust (a test
// server's own) and an address to connect to in place of the host's (a loopback server standing
// in for the release host; the host name is still what TLS verifies).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infra/general/release_url.hpp"
#include "ozmira_shared/result.hpp"

namespace boost::asio::ssl {
class context;
}

namespace ozmira_halvo::infra::general {

struct ReleaseHttpOptions {
    std::optional<std::filesystem::path> extra_ca_file;
    // "127.0.0.1:8443": connect there, whatever the address's host and port.
    std::optional<std::string> connect_address;

    friend bool operator==(const ReleaseHttpOptions&, const ReleaseHttpOptions&) = default;
};

// The most of a body the client holds in memory: a feed or a release history is a few kilobytes
// to a few hundred; a server that sends more (or announces more) is refused, not read on until
// the deadline. A download's body goes to its hooks piece by piece and has no such bound.
inline constexpr std::uint64_t kReleaseKeptBodyLimit = std::uint64_t{8} * 1024 * 1024;

struct ReleaseHttpSettings {
    std::chrono::milliseconds total_timeout{std::chrono::seconds(15)};
    // A body kept whole (every `get`, and a download's failure, whose message quotes it).
    std::uint64_t kept_body_limit = kReleaseKeptBodyLimit;
    // Bounds of their own within the total, for a download that may last long: the connection
    // (and its TLS handshake), and each wait for more of the response.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> read_timeout;
};

struct ReleaseHttpResponse {
    unsigned status = 0;
    // "404 Not Found": the code and its canonical reason.
    std::string status_text;
    std::string body;
};

// Awaited in turn, the next piece read only once the last was taken: the body is never held whole.
// An error of either ends the download with its text.
struct ReleaseDownloadHooks {
    using Step = boost::asio::awaitable<ozmira_shared::Result<void, std::string>>;
    // Before the first byte of a successful response's body: its announced length, if any.
    std::function<Step(std::optional<std::uint64_t> content_length)> on_start;
    // One piece of that body (at most 1 MiB), valid until the step ends.
    std::function<Step(std::string_view piece)> on_piece;
};

// "404 Not Found"; "<unknown status code>" for a code without a standard reason.
std::string http_status_text(unsigned status);

class ReleaseHttpClient {
public:
    // The TLS context with the system's store (and the extra authority); its failure's text.
    static ozmira_shared::Result<ReleaseHttpClient, std::string> create(
        ReleaseHttpSettings settings, ReleaseHttpOptions options);

    // GET of an https address: the response whatever its status (a redirect is a response like
    // any other). Failures: "operation timed out" (also past the connect or read bound), "dns
    // error: ...", "connect failed: ...", "TLS handshake failed: ...", "read failed: ...",
    // "response body larger than <limit> bytes" (announced or sent).
    boost::asio::awaitable<ozmira_shared::Result<ReleaseHttpResponse, std::string>> get(
        const ReleaseUrl& url) const;

    // The same, a successful response's body handed to `hooks` as it comes (the response's
    // `body` empty); a failure's body is kept for its message.
    boost::asio::awaitable<ozmira_shared::Result<ReleaseHttpResponse, std::string>> download(
        const ReleaseUrl& url, ReleaseDownloadHooks hooks) const;

    const ReleaseHttpSettings& settings() const noexcept { return settings_; }
    const ReleaseHttpOptions& options() const noexcept { return options_; }

private:
    ReleaseHttpClient(ReleaseHttpSettings settings, ReleaseHttpOptions options,
                      std::shared_ptr<boost::asio::ssl::context> context);

    ReleaseHttpSettings settings_;
    ReleaseHttpOptions options_;
    std::shared_ptr<boost::asio::ssl::context> context_;
};

}  // namespace ozmira_halvo::infra::general
