#include "ozmira_shared/platform/os_random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "ozmira_shared/platform/process.hpp"

namespace ozmira_shared::platform::os_random {

Result<void, std::string> fill(std::span<unsigned char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err("cannot read the system's random source: " + process::os_error_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return Ok;
}

Result<std::string, std::string> uuid_v4() {
    std::array<unsigned char, 16> bytes{};
    if (auto filled = fill(bytes); !filled) return Err(std::move(filled).error());
    return uuid_v4_text(bytes);
}

std::string uuid_v4_text(std::array<unsigned char, 16> bytes) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the standard variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace ozmira_shared::platform::os_random
