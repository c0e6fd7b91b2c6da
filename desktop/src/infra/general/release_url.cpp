/*
 * Turns address text into ReleaseUrl values and back, in a normal form that lets origins be
 * compared field by field. parse_release_url trims the text and leaves the syntax to Boost.URL;
 * read_parsed then lowers the scheme, reads host and port and resolves dot segments, and the first
 * refusal ends the parse with its text. resolve_release_url writes the base out, joins the
 * reference to it and sends the result through the same parse, so a resolved address meets the
 * same checks as a typed one.
 */
#include "infra/general/release_url.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <vector>

namespace ozmira_halvo::infra::general {

using ozmira_shared::Err;
namespace urls = boost::urls;

namespace {

// Compares exactly, so the scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 6> kSpecial{"http", "https", "ws",
                                                              "wss",  "ftp",   "file"};
    for (const auto special : kSpecial) {
        if (scheme == special) return true;
    }
    return false;
}

// ASCII only and independent of the locale, unlike std::tolower; other bytes pass through
// unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only for characters is_hex_digit accepted: 'F' becomes 'f' - 'a' + 10 = 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// Drops what a browser drops around an address: spaces and control characters at either end.
std::string_view trim_c0_and_space(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// A browser reads a domain whose last label is a number as an IPv4 address in one of its many
// notations ("127.1", "0x7f.1"); we never guess which address that is.
bool ends_in_a_number(std::string_view domain) {
    // One trailing dot only marks the root, so "127.1." is judged like "127.1".
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    const auto dot = domain.rfind('.');
    const auto last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    // Without this check an empty label would count as a number, since `digits` starts out true.
    if (last.empty()) return false;
    bool digits = true;
    for (const char c : last) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
    // A bare "0x" counts as a number too: the loop then has nothing to reject.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (const char c : last.substr(2)) {
            if (!is_hex_digit(c)) return false;
        }
        return true;
    }
    return false;
}

// A letter, then letters, digits, "+", "-" or ".", then ":": what makes a text absolute.
bool begins_with_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = ascii_lower(text[i]);
        const bool letter = c >= 'a' && c <= 'z';
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) {
            return false;
        }
    }
    return true;
}

// The dot may also be written percent-encoded, in either case; the segment is compared whole, so
// "%2e5" is an ordinary name.
bool single_dot_segment(std::string_view segment) {
    return segment == "." || lowered(segment) == "%2e";
}

bool double_dot_segment(std::string_view segment) {
    const auto low = lowered(segment);
    return low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// "." and ".." segments resolved the way a browser resolves them in a hierarchical path.
std::string resolve_dot_segments(std::string_view path) {
    if (path.empty()) return "/";
    std::vector<std::string_view> segments;
    // Relies on the path starting with "/", as any non-empty path after an authority does.
    std::string_view rest = path.substr(1);  // after the leading "/"
    for (;;) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (double_dot_segment(segment)) {
            // At the root there is nothing left to drop, so "/../a" gives "/a". In "/a/b/../c" the
            // list goes a, b, then a, then a, c, and the result is "/a/c".
            if (!segments.empty()) segments.pop_back();
            // An empty last segment keeps the trailing slash: "/a/b/.." becomes "/a/", not "/a".
            if (last) segments.emplace_back();
        } else if (single_dot_segment(segment)) {
            if (last) segments.emplace_back();
        } else {
            // Empty segments are kept like any other, so "/a//b" stays as it is.
            segments.push_back(segment);
        }
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (const auto segment : segments) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

ozmira_shared::Result<void, std::string> read_host(const urls::url_view& url, ReleaseUrl& out) {
    switch (url.host_type()) {
        case urls::host_type::ipv4:
            out.host_kind = ReleaseHostKind::ipv4;
            // The text is written anew from the parsed address, here and for IPv6, so two
            // spellings of one address end up equal.
            out.host = url.host_ipv4_address().to_string();
            return {};
        case urls::host_type::ipv6:
            out.host_kind = ReleaseHostKind::ipv6;
            out.host = "[" + url.host_ipv6_address().to_string() + "]";
            return {};
        case urls::host_type::name: {
            // The host is taken still encoded: a "%" fails the character check below, so
            // "ex%61mple.com" is refused rather than decoded.
            const auto domain = lowered(url.encoded_host());
            if (domain.empty()) return Err(std::string("empty host"));
            for (const char c : domain) {
                const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                     c == '.' || c == '_';
                if (!allowed) return Err(std::string("invalid domain character"));
            }
            // Boost.URL reads only the full four-part form as IPv4; shorter or hexadecimal ones
            // arrive here as names and are refused.
            if (ends_in_a_number(domain)) return Err(std::string("invalid IPv4 address"));
            out.host_kind = ReleaseHostKind::domain;
            out.host = domain;
            return {};
        }
        case urls::host_type::ipvfuture:
            return Err(std::string("invalid IPv6 address"));
        case urls::host_type::none:
            break;
    }
    return Err(std::string("empty host"));
}

ozmira_shared::Result<void, std::string> read_port(const urls::url_view& url, ReleaseUrl& out) {
    if (!url.has_port() || url.port().empty()) return {};
    const auto text = url.port();
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return Err(std::string("invalid port number"));
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after every digit keeps the value far from overflow: at most 65535 * 10 + 9 is
        // computed before a refusal.
        if (value > 65535) return Err(std::string("invalid port number"));
    }
    const auto port = static_cast<std::uint16_t>(value);
    if (default_port_of(out.scheme) != port) out.port = port;
    return {};
}

ozmira_shared::Result<ReleaseUrl, std::string> read_parsed(const urls::url_view& url) {
    ReleaseUrl out;
    out.scheme = lowered(url.scheme());
    // Presence is kept apart from content: "/a?" has an empty query, which serialized writes back
    // as "?", while "/a" has none.
    if (url.has_query()) out.query = std::string(url.encoded_query());
    if (url.has_fragment()) out.fragment = std::string(url.encoded_fragment());
    if (!is_special_scheme(out.scheme)) {
        // A browser keeps such a host as an opaque text, compared as written: no rule of ours
        // trusts one.
        if (url.has_authority()) return Err(std::string("opaque host"));
        out.path = std::string(url.encoded_path());
        return out;
    }
    if (out.scheme == "file") return Err(std::string("file addresses are not read here"));
    if (!url.has_authority()) return Err(std::string("empty host"));
    if (auto host = read_host(url, out); !host) return Err(std::move(host).error());
    if (auto port = read_port(url, out); !port) return Err(std::move(port).error());
    if (url.has_userinfo()) {
        out.username = std::string(url.encoded_user());
        // An empty password is dropped, so "user:@host" is stored and written back as "user@host".
        if (url.has_password() && !url.encoded_password().empty()) {
            out.password = std::string(url.encoded_password());
        }
    }
    out.path = resolve_dot_segments(url.encoded_path());
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port_of(std::string_view scheme) noexcept {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Puts back the default that read_port left out; a scheme without a known default and without a
// port gives nothing.
std::optional<std::uint16_t> ReleaseUrl::effective_port() const noexcept {
    if (port) return port;
    return default_port_of(scheme);
}

std::string ReleaseUrl::serialized() const {
    std::string out = scheme + ":";
    if (has_host()) {
        out += "//";
        // A password may stand without a user name, written as ":password@".
        if (!username.empty() || password) {
            out += username;
            if (password) out += ":" + *password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

ozmira_shared::Result<ReleaseUrl, std::string> parse_release_url(std::string_view text) {
    const auto trimmed = trim_c0_and_space(text);
    auto parsed = urls::parse_uri(trimmed);
    if (!parsed) {
        if (!begins_with_scheme(trimmed)) return Err(std::string("relative URL without a base"));
        return Err(std::string("invalid URL syntax"));
    }
    // The parsed view points into the caller's text; read_parsed copies each part into strings, so
    // the result outlives that text.
    return read_parsed(*parsed);
}

ozmira_shared::Result<ReleaseUrl, std::string> resolve_release_url(const ReleaseUrl& base,
                                                                   std::string_view reference) {
    // Kept in a named variable because base_view refers to its characters until the resolve is
    // done.
    const auto base_text = base.serialized();
    auto base_view = urls::parse_uri(base_text);
    auto reference_view = urls::parse_uri_reference(trim_c0_and_space(reference));
    if (!base_view) return Err(std::string("invalid base URL"));
    if (!reference_view) return Err(std::string("invalid URL syntax"));
    urls::url resolved;
    if (auto done = urls::resolve(*base_view, *reference_view, resolved); !done) {
        return Err(std::string("invalid URL syntax"));
    }
    return parse_release_url(resolved.buffer());
}

bool same_origin(const ReleaseUrl& left, const ReleaseUrl& right) noexcept {
    if (!left.has_host() || !right.has_host()) return false;
    // Ports are compared by effect, so an unset one equals the scheme's default. Host names are
    // compared as stored: "host." and "host" differ.
    return left.scheme == right.scheme && left.host_kind == right.host_kind &&
           left.host == right.host && left.effective_port() == right.effective_port();
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands: "%41%2" becomes "A%2".
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
            is_hex_digit(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Together with the loop's own step this passes the whole triplet, so decoding happens
            // once: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace ozmira_halvo::infra::general
