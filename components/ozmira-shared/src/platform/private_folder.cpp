#include "ozmira_shared/platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <vector>

namespace ozmira_shared::platform::private_folder {
namespace fs = std::filesystem;
using process::os_error_text;
using process::UniqueFd;

namespace {

// Symbolic links followed while reaching one folder before giving up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

std::string failure_at(int os_errno, const fs::path& path) {
    return os_error_text(os_errno) + ": " + path.string();
}

enum class Role : std::uint8_t {
    // A folder on the way: this user's or root's, changeable by nobody else.
    Passage,
    // The private folder itself: this user's, changeable by nobody else.
    Private,
};

Result<void, std::string> check_folder(const struct stat& st, const fs::path& path, Role role) {
    if (!S_ISDIR(st.st_mode)) return Err(path.string() + " is not a folder");
    const uid_t me = ::geteuid();
    const bool trusted_owner = st.st_uid == me || (role == Role::Passage && st.st_uid == 0);
    if (!trusted_owner) {
        return Err(path.string() + " is owned by another user (uid " + std::to_string(st.st_uid) +
                   ")");
    }
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky_passage = role == Role::Passage && (st.st_mode & S_ISVTX) != 0;
    if (others_write && !sticky_passage) return Err(path.string() + " is writable by other users");
    return Ok;
}

Result<struct stat, std::string> stat_of(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err(failure_at(errno, path));
    return st;
}

// Opens `name` in `folder` as an O_PATH descriptor without following a link; creates it as a
// folder (0700) when it is missing. `created` tells whether this call made it.
Result<UniqueFd, std::string> open_or_create(int folder, const std::string& name,
                                             const fs::path& path, bool& created) {
    created = false;
    UniqueFd fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
        if (::mkdirat(folder, name.c_str(), 0700) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return Err(failure_at(errno, path));
        }
        fd.reset(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd) return Err(failure_at(errno, path));
    return fd;
}

// A real descriptor of the folder held as O_PATH, restricted to 0700.
Result<PrivateFolder, std::string> finish(const UniqueFd& held, fs::path path) {
    UniqueFd fd(::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Err(failure_at(errno, path));
    if (::fchmod(fd.get(), 0700) != 0) return Err(failure_at(errno, path));
    return PrivateFolder{std::move(path), std::move(fd)};
}

}  // namespace

Result<PrivateFolder, std::string> open_private_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) return Err(ec.message() + ": " + folder.string());

    std::deque<std::string> pending;
    for (const auto& part : absolute.relative_path()) {
        if (!part.empty()) pending.push_back(part.string());
    }
    std::vector<std::string> reached;  // the physical path so far
    auto path_of = [&](const std::string* next) {
        fs::path path = "/";
        for (const auto& part : reached) path /= part;
        if (next) path /= *next;
        return path;
    };

    UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return Err(failure_at(errno, "/"));
    {
        auto st = stat_of(current.get(), "/");
        if (!st) return Err(st.error());
        if (auto ok = check_folder(*st, "/", pending.empty() ? Role::Private : Role::Passage); !ok)
            return Err(ok.error());
    }

    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            if (reached.empty()) continue;  // "/.." is "/"
            UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up) return Err(failure_at(errno, path_of(nullptr)));
            reached.pop_back();
            current = std::move(up);
            continue;
        }
        const fs::path path = path_of(&name);
        bool created = false;
        auto next = open_or_create(current.get(), name, path, created);
        if (!next) return Err(next.error());
        auto st = stat_of(next->get(), path);
        if (!st) return Err(st.error());

        if (S_ISLNK(st->st_mode)) {
            // The folder holding the link passed the checks, so only this user or root made it.
            if (++links > kMaxLinks)
                return Err(path.string() + ": too many levels of symbolic links");
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(current.get(), name.c_str(), target, sizeof target);
            if (length < 0) return Err(failure_at(errno, path));
            if (static_cast<std::size_t>(length) >= sizeof target)
                return Err(failure_at(ENAMETOOLONG, path));
            const fs::path link(std::string(target, static_cast<std::size_t>(length)));
            std::vector<std::string> parts;
            for (const auto& part : link.relative_path()) {
                if (!part.empty()) parts.push_back(part.string());
            }
            pending.insert(pending.begin(), parts.begin(), parts.end());
            if (link.is_absolute()) {
                current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!current) return Err(failure_at(errno, "/"));
                reached.clear();
            }
            continue;
        }

        const Role role = pending.empty() || created ? Role::Private : Role::Passage;
        if (auto ok = check_folder(*st, path, role); !ok) return Err(ok.error());
        reached.push_back(name);
        current = std::move(*next);
    }
    return finish(current, path_of(nullptr));
}

Result<PrivateFolder, std::string> open_private_subfolder(const PrivateFolder& parent,
                                                          std::string_view name) {
    const std::string text(name);
    const fs::path path = parent.path / text;
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) {
        return Err("not a folder name: " + path.string());
    }
    bool created = false;
    auto held = open_or_create(parent.fd.get(), text, path, created);
    if (!held) return Err(held.error());
    auto st = stat_of(held->get(), path);
    if (!st) return Err(st.error());
    if (S_ISLNK(st->st_mode)) return Err(path.string() + " is a symbolic link");
    if (auto ok = check_folder(*st, path, Role::Private); !ok) return Err(ok.error());
    return finish(*held, path);
}

Result<void, std::string> write_private_file(const PrivateFolder& folder, std::string_view name,
                                             std::string_view text) {
    const std::string final_name(name);
    const std::string temporary_name = final_name + ".tmp";
    const fs::path path = folder.path / final_name;
    const fs::path temporary = folder.path / temporary_name;
    const int dir = folder.fd.get();

    // A temporary file left by an earlier run is removed, never reused: O_EXCL makes sure the
    // file written is a new one of this user with mode 0600.
    if (::unlinkat(dir, temporary_name.c_str(), 0) != 0 && errno != ENOENT)
        return Err(failure_at(errno, temporary));
    UniqueFd fd(::openat(dir, temporary_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return Err(failure_at(errno, temporary));
    auto fail = [&](int os_errno, const fs::path& at) {
        ::unlinkat(dir, temporary_name.c_str(), 0);
        return Err(failure_at(os_errno, at));
    };
    if (::fchmod(fd.get(), 0600) != 0)
        return fail(errno, temporary);  // the umask may have taken more
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno, temporary);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(errno, temporary);
    fd.reset();
    if (::renameat(dir, temporary_name.c_str(), dir, final_name.c_str()) != 0)
        return fail(errno, path);
    (void)::fsync(dir);  // the rename itself; a folder that cannot be synced still holds the file
    return Ok;
}

Result<fs::path, std::string> make_private_temp_folder(std::string_view prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return Err(failure_at(errno, pattern));
    return fs::path(pattern);
}

}  // namespace ozmira_shared::platform::private_folder
