// The addresses of the release server, read the way a browser reads them: scheme and domain
// lower-cased, the default port dropped, "." and ".." segments resolved, the path kept
// percent-encoded. Every trust rule of the updater compares these serialized parts, so the reader
// is strict: where a browser would rewrite an input rather than read it as written (a back slash,
// a tab or line feed inside, a number-like host, a host of a scheme it does not know), the text
// is refused. Refusing is the safe side of every rule that reads an address.
//
//     auto url = parse_release_url("HTTPS://Releases.Test:443/halvo/v3/vkm/releases.json");
//     url->serialized();  // "https://releases.test/halvo/v3/vkm/releases.json"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::general {

enum class ReleaseHostKind : std::uint8_t { none, domain, ipv4, ipv6 };

struct ReleaseUrl {
    std::string scheme;                   // lower-case, without ":"
    std::string username;                 // as written (percent-encoded); empty when none
    std::optional<std::string> password;  // none when absent or empty
    ReleaseHostKind host_kind = ReleaseHostKind::none;
    // Lower-case domain, dotted IPv4, or the bracketed IPv6 address in its canonical form.
    std::string host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;                   // percent-encoded; "/" at least for a URL with a host
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;

    bool has_host() const noexcept { return host_kind != ReleaseHostKind::none; }
    // The explicit port, else the scheme's default; none for a scheme without one.
    std::optional<std::uint16_t> effective_port() const noexcept;
    // The whole address in its serialized form.
    std::string serialized() const;

    friend bool operator==(const ReleaseUrl&, const ReleaseUrl&) = default;
};

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21); none otherwise.
std::optional<std::uint16_t> default_port_of(std::string_view scheme) noexcept;

// Reads an absolute address; the failure's text says why ("relative URL without a base", "empty
// host", "invalid port number", ...). Leading and trailing spaces and control characters are
// dropped first, as a browser does.
ozmira_shared::Result<ReleaseUrl, std::string> parse_release_url(std::string_view text);

// `reference` (absolute or relative) resolved against `base`, read again by the rules above.
ozmira_shared::Result<ReleaseUrl, std::string> resolve_release_url(const ReleaseUrl& base,
                                                                   std::string_view reference);

// Same scheme, same host (domains as texts, addresses as addresses) and same effective port.
bool same_origin(const ReleaseUrl& left, const ReleaseUrl& right) noexcept;

// The percent-decoded bytes of `text` ("%41" -> "A"; a "%" not followed by two hex digits is kept).
std::string percent_decode(std::string_view text);

}  // namespace ozmira_halvo::infra::general
