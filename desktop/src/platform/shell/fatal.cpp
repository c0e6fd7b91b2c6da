#include "platform/shell/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ozmira_halvo::platform::shell {

void fatal(std::string_view message) noexcept {
    std::string line(message);
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    std::_Exit(101);
}

}  // namespace ozmira_halvo::platform::shell
