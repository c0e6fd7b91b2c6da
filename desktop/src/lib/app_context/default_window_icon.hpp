// The icon of every window given none of its own: the program's 16x16 icon (desktop/icons), as
// RGBA pixels compiled in by tools/embed_front_end.
#pragma once

#include <cstdint>
#include <span>

namespace ozmira_halvo::lib::app_context {

struct WindowIcon {
    // Four bytes a pixel (red, green, blue, alpha), rows top to bottom.
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

WindowIcon default_window_icon();

}  // namespace ozmira_halvo::lib::app_context
