// Whether bytes the bridge hands over are valid UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
#pragma once

#include <string_view>

namespace tessaro::adapters::ctp::native {

bool is_valid_ctp_utf8(std::string_view text);

}  // namespace tessaro::adapters::ctp::native
