// A window of the web-view shell as the front end's generated types describe it: its title, its
// bounds on the screen and its open, focused, minimized and maximized flags. Only described for
// the generated types; nothing in the program builds, reads or stores these records.
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::window_dm {

struct WindowBoundsDM {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const WindowBoundsDM&, const WindowBoundsDM&) = default;
};

struct WindowShellDM {
    std::string title;
    WindowBoundsDM bounds;
    bool is_open = false;
    bool is_focused = false;
    bool is_minimized = false;
    bool is_maximized = false;
    std::optional<std::string> url;

    friend bool operator==(const WindowShellDM&, const WindowShellDM&) = default;
};

}  // namespace ozmira_halvo::domain::window_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::window_dm::WindowBoundsDM> {
    using T = ozmira_halvo::domain::window_dm::WindowBoundsDM;
    static constexpr auto decl =
        record<T>("WindowBoundsDM")
            .doc(" OS-level window bounds (position + size)")
            .declared_in("ozmira_halvo::domain::window_dm::windowshell_dm")
            .members(field("x", &T::x), field("y", &T::y), field("width", &T::width),
                     field("height", &T::height));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::window_dm::WindowShellDM> {
    using T = ozmira_halvo::domain::window_dm::WindowShellDM;
    static constexpr auto decl =
        record<T>("WindowShellDM")
            .doc(" Pure domain model of a web-view shell window")
            .declared_in("ozmira_halvo::domain::window_dm::windowshell_dm")
            .members(field("title", &T::title), field("bounds", &T::bounds),
                     field("is_open", &T::is_open), field("is_focused", &T::is_focused),
                     field("is_minimized", &T::is_minimized),
                     field("is_maximized", &T::is_maximized), field("url", &T::url));
};
