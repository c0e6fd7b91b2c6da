// Window routes: the page route stored for a window in its workspace record.
#pragma once

#include <string>
#include <string_view>

namespace ozmira_halvo::utils::window {

// The route of a window's address: a route ("/main", "/login?x") stays whole; otherwise the text
// from the first "/" after the scheme and host ("ozmira://localhost/monitoring?c=1" gives
// "/monitoring?c=1"), or "/" when there is none. Always starts with "/".
std::string normalize_window_route(std::string_view url);

}  // namespace ozmira_halvo::utils::window
