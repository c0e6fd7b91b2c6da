#include "ozmira_shared/testing/fixed_port.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace ozmira_shared::testing {

namespace {

// The inodes of the sockets listening on `port` in one of /proc/net/tcp and tcp6 (state 0A).
void listening_inodes(const char* table_path, std::uint16_t port, std::set<std::string>& inodes) {
    // A table that does not exist, as on a system without IPv6, simply adds nothing.
    std::ifstream table(table_path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos || state != "0A") continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
}

std::string command_line(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // The NULs between arguments become blanks for display: "sleep", NUL, "10" reads "sleep 10".
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

}  // namespace

bool loopback_port_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // SO_REUSEADDR lets the bind succeed despite old connections in TIME_WAIT, while a listening
    // socket still makes it fail.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::string loopback_port_holder(std::uint16_t port) {
    std::set<std::string> inodes;
    listening_inodes("/proc/net/tcp", port, inodes);
    listening_inodes("/proc/net/tcp6", port, inodes);
    // An empty result means that nothing listens on the port, unlike "an unknown process" below,
    // where a listener exists but its owner was not found.
    if (inodes.empty()) return {};
    std::string holders;
    if (DIR* processes = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(processes)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string fds = "/proc/" + pid + "/fd";
            DIR* open_files = ::opendir(fds.c_str());
            // The process has ended, or belongs to another user and may not be inspected.
            if (open_files == nullptr) continue;
            bool holds = false;
            while (const dirent* fd = ::readdir(open_files)) {
                // Large enough for any socket link, which has at most 20 digits between its
                // brackets; longer paths are cut and do not match.
                std::array<char, 64> target{};
                const std::string link = fds + "/" + fd->d_name;
                const auto length = ::readlink(link.c_str(), target.data(), target.size() - 1);
                if (length <= 0) continue;
                // readlink writes no NUL, so the length sets the end. "socket:[12345]" has 14
                // characters, and 5 from position 8 on give 12345.
                const std::string_view text(target.data(), static_cast<std::size_t>(length));
                // "socket:[<inode>]"
                if (text.starts_with("socket:[") && text.ends_with("]") &&
                    inodes.count(std::string(text.substr(8, text.size() - 9))) != 0) {
                    holds = true;
                    break;
                }
            }
            ::closedir(open_files);
            // The search goes on after a match, since processes can share one socket after a fork.
            if (!holds) continue;
            if (!holders.empty()) holders += ", ";
            holders += "pid " + pid + " (" + command_line(pid) + ")";
        }
        ::closedir(processes);
    }
    return holders.empty() ? "an unknown process" : holders;
}

std::string wait_for_loopback_port(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The port is tried before the clock is checked, so a limit of 0 still gives one attempt. An
    // empty string reports success.
    while (!loopback_port_free(port)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The port may have become free, or be bound without listening, and then no holder is
            // found.
            const auto holder = loopback_port_holder(port);
            return "port " + std::to_string(port) + " is still held after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                   " s by " +
                   (holder.empty() ? std::string("a socket that does not listen") : holder);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

}  // namespace ozmira_shared::testing
