#include "ozmira_shared/platform/os_random.hpp"

#include <sys/random.h>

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

}  // namespace ozmira_shared::platform::os_random
