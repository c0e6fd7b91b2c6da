#include "main/config_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace tessaro {

namespace {

// Everything that can leave the file with other bytes than the kept reading saw. IN_MODIFY as
// well as IN_CLOSE_WRITE: a writer that keeps the file open never closes it.
constexpr std::uint32_t kWatchedEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

std::string errno_text(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Result<std::unique_ptr<ConfigFileWatch>, std::string> ConfigFileWatch::start(
    const std::filesystem::path& file, std::function<void()> changed) {
    const int events_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events_fd < 0) return Err(errno_text("config.yaml watch: inotify"));
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    if (::inotify_add_watch(events_fd, folder.c_str(), kWatchedEvents | IN_ONLYDIR) < 0) {
        auto error = errno_text("config.yaml watch: " + folder.string());
        ::close(events_fd);
        return Err(std::move(error));
    }
    const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd < 0) {
        auto error = errno_text("config.yaml watch: eventfd");
        ::close(events_fd);
        return Err(std::move(error));
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<ConfigFileWatch> watch(
        new ConfigFileWatch(events_fd, stop_fd, file.filename().string(), std::move(changed)));
    watch->thread_ = std::thread([raw = watch.get()] {
        pthread_setname_np(pthread_self(), "config-watch");
        raw->run();
    });
    return watch;
}

ConfigFileWatch::ConfigFileWatch(int events_fd, int stop_fd, std::string name,
                                 std::function<void()> changed)
    : events_fd_(events_fd),
      stop_fd_(stop_fd),
      name_(std::move(name)),
      changed_(std::move(changed)) {}

ConfigFileWatch::~ConfigFileWatch() {
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of an overflow of its counter, which one write
    // cannot reach.
    [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(stop_fd_);
    ::close(events_fd_);
}

void ConfigFileWatch::run() {
    // Big enough for many events at once; each is a header and a name of at most NAME_MAX + 1.
    alignas(inotify_event) std::array<char, std::size_t{16} * 1024> buffer{};
    std::array<pollfd, 2> fds{pollfd{.fd = events_fd_, .events = POLLIN, .revents = 0},
                              pollfd{.fd = stop_fd_, .events = POLLIN, .revents = 0}};
    while (true) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible to do: the endpoints update still refreshes the reading
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        bool named = false;
        bool folder_gone = false;
        while (true) {
            const ssize_t got = ::read(events_fd_, buffer.data(), buffer.size());
            if (got <= 0) break;  // EAGAIN: all read
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) named = true;  // cannot tell which file
                if ((event->mask & IN_IGNORED) != 0) folder_gone = true;
                if (event->len != 0 && std::string_view(event->name) == name_) named = true;
            }
        }
        if (named || folder_gone) changed_();
        if (folder_gone) return;  // the watch is gone with its folder
    }
}

}  // namespace tessaro
