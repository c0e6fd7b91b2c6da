/*
 * Builds the VKM addresses by plain text operations on an endpoint's `ip` and `port`. vkm_base_url
 * is the root: the REST and websocket URLs append a path to its result, and the plain-http test
 * looks at its scheme. endpoint_host_from_url works the other way and cuts the bare host out of
 * the same `ip` text. Nothing here keeps state or touches the network.
 */
#include "adapters/vkm/infra/rest/endpoint_address.hpp"

#include <charconv>

#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::infra::rest {

namespace {

using ozmira_shared::utils::white_space::trim_white_space;

// Blanks go first, so that slashes before trailing blanks are found too: "host// " gives "host".
// The result is a view into the argument and must not outlive it.
std::string_view trimmed_without_trailing_slashes(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string_view without_leading_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

// An unsigned 16-bit decimal: an optional "+", then digits only.
bool is_valid_port_text(std::string_view text) {
    // std::from_chars takes no leading "+", so it is removed here; "+443" passes, "65536" and an
    // empty text do not.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    unsigned long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value <= 65535;
}

void replace_first(std::string& text, std::string_view from, std::string_view to) {
    if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::string vkm_base_url(const NetworkEndpoint& endpoint) {
    const std::string_view text = trimmed_without_trailing_slashes(endpoint.ip);
    if ((text.size() >= 7 && text.starts_with("http://")) ||
        (text.size() >= 8 && text.starts_with("https://")))
        return std::string(text);
    std::string base = "https://";
    base += text;
    if (endpoint.port != 0) base += ":" + std::to_string(endpoint.port);
    return base;
}

std::string join_vkm_url(const NetworkEndpoint& endpoint, std::string_view path) {
    std::string url = vkm_base_url(endpoint);
    url += '/';
    url += without_leading_slashes(path);
    return url;
}

std::string vkm_ws_url(const NetworkEndpoint& endpoint, std::string_view path) {
    std::string url = vkm_base_url(endpoint);
    replace_first(url, "https://", "wss://");
    replace_first(url, "http://", "ws://");
    url += '/';
    url += without_leading_slashes(path);
    return url;
}

std::optional<std::string> endpoint_host_from_url(std::string_view url) {
    std::string_view text = trimmed_without_trailing_slashes(url);
    if (text.starts_with("https://"))
        text.remove_prefix(8);
    else if (text.starts_with("http://"))
        text.remove_prefix(7);
    std::string_view part = text.substr(0, text.find('/'));
    if (part.empty()) return std::nullopt;
    std::string_view host;
    if (part.front() == '[') {
        host = part.substr(0, part.find(']'));
        while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    } else {
        // Only a valid port is cut: "host:8443" gives "host", while "host:abc" stays whole.
        host = part;
        if (const auto colon = part.rfind(':');
            colon != std::string_view::npos && is_valid_port_text(part.substr(colon + 1)))
            host = part.substr(0, colon);
    }
    host = trim_white_space(host);
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

bool plain_http_refused(const NetworkEndpoint& endpoint) {
    // A bare host has been given https by now and is never refused. With http, a host that cannot
    // be found counts as not loopback, so doubt ends in a refusal.
    if (!vkm_base_url(endpoint).starts_with("http://")) return false;
    const auto host = endpoint_host_from_url(endpoint.ip);
    return !host || !is_loopback_host(*host);
}

std::string format_error_chain(const HttpClientError& error) {
    std::string out = error.text;
    for (const auto& cause : error.causes) {
        out += ": ";
        out += cause;
    }
    return out;
}

}  // namespace tessaro::adapters::vkm::infra::rest
