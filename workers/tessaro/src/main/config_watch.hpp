// Tells the worker that "config.yaml" may have changed as soon as something writes, replaces, moves
// or removes it, so a hand edit takes effect without waiting for the desktop program's next
// endpoints update. The file's folder is watched, not the file itself: an editor that saves by
// writing a new file and renaming it over the old one would leave a watch on the old file silent,
// and a file created after the start has no inode to watch yet.
//
// The watching thread sleeps in the kernel until the folder changes, so a message pays nothing for
// the watch; the notice only drops the kept reading (`ConfigCache::invalidate`), and the next
// message that needs the configuration reads it once. A file reached through a link is watched at
// the link's folder: an edit of the link's target elsewhere is learnt from the endpoints update.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "main/result.hpp"

namespace tessaro {

class ConfigFileWatch {
public:
    // Watches `file`'s folder and calls `changed` on the watching thread after each change that
    // names the file (and after the kernel dropped events, when it cannot tell). `changed` must
    // not block: it runs between the folder's events.
    static Result<std::unique_ptr<ConfigFileWatch>, std::string> start(
        const std::filesystem::path& file, std::function<void()> changed);

    // Stops the thread and waits for it; no `changed` call runs after the destructor returns.
    ~ConfigFileWatch();

    ConfigFileWatch(const ConfigFileWatch&) = delete;
    ConfigFileWatch& operator=(const ConfigFileWatch&) = delete;

private:
    ConfigFileWatch(int events_fd, int stop_fd, std::string name, std::function<void()> changed);
    void run();

    int events_fd_;  // the inotify instance
    int stop_fd_;    // an eventfd written by the destructor
    std::string name_;
    std::function<void()> changed_;
    std::thread thread_;
};

}  // namespace tessaro
