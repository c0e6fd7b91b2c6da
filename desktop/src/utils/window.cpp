/*
 * Reduces a window's address to its route by plain text search, without validating the URL.
 */
#include "utils/window.hpp"

namespace ozmira_halvo::utils::window {

std::string normalize_window_route(std::string_view url) {
    // A leading "//" is excluded because a host follows it: "//host/a" must give "/a".
    if (!url.empty() && url.front() == '/' && url.substr(0, 2) != "//") return std::string(url);
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    } else if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(rest.substr(slash));
}

}  // namespace ozmira_halvo::utils::window
