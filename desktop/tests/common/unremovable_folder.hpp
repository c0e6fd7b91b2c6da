// An empty folder that cannot be removed, made so for real: marked immutable where the file system
// and the test's rights allow it, else (not running as root) kept by a read-only parent folder.
// Either way the folder can be removed again once `release` ran (the destructor runs it).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace ozmira_desktop_test {

class UnremovableFolder {
public:
    enum class How { none, immutable, read_only_parent };

    explicit UnremovableFolder(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        if (set_immutable(true)) {
            how_ = How::immutable;
        } else if (::geteuid() != 0 && ::chmod(path_.parent_path().c_str(), 0555) == 0) {
            how_ = How::read_only_parent;
        }
    }
    ~UnremovableFolder() { release(); }
    UnremovableFolder(const UnremovableFolder&) = delete;
    UnremovableFolder& operator=(const UnremovableFolder&) = delete;

    // Whether removal now fails; when not, the test cannot show what it is about.
    bool ready() const { return how_ != How::none; }
    // Whether files can still be written beside the folder.
    bool parent_writable() const { return how_ == How::immutable; }
    const std::filesystem::path& path() const { return path_; }

    void release() {
        if (how_ == How::immutable) (void)set_immutable(false);
        if (how_ == How::read_only_parent) (void)::chmod(path_.parent_path().c_str(), 0755);
        how_ = How::none;
    }

private:
    bool set_immutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path path_;
    How how_ = How::none;
};

}  // namespace ozmira_desktop_test
