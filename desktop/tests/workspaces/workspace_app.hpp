// An application with what the workspace manager reads (the folders, the active workspace, the
// workspace list) over a temporary configuration folder, and no shell: no window is open, so
// saved window lists hold no window and a seeded one holds the default Main window.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_desktop_test {

struct WorkspaceApp {
    WorkspaceApp() {
        app.manage(paths);
        app.manage(workspace);
        app.manage(meta);
    }
    ~WorkspaceApp() { core->states.clear(); }

    std::filesystem::path workspaces() const {
        return dir.path() / "config" / "guest" / "workspaces";
    }
    std::filesystem::path folder(const std::string& id) const { return workspaces() / id; }

    ozmira_shared::testing::TempFolder dir;
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    std::shared_ptr<ozmira_halvo::infra::persistence::AppPaths> paths =
        std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            dir.path() / "config", dir.path() / "data",
            [] { return std::optional<std::string>(); });
    std::shared_ptr<ozmira_halvo::state::workspace_state::WorkspaceState> workspace =
        std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceState>();
    std::shared_ptr<ozmira_halvo::state::workspace_state::WorkspaceMetaState> meta =
        std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceMetaState>();
};

inline std::string workspace_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record in the file (or its newest sound backup); none when there is none or none reads.
template <class T>
std::optional<T> workspace_record(const std::filesystem::path& path) {
    auto read = ozmira_halvo::infra::persistence::load_json_or_backup<T>(path);
    return read ? *read : std::nullopt;
}

inline void put_workspace_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that nobody, root included, can replace or remove until the guard ends: the file
// system's immutable mark. `ready()` is false where the file system has no such mark.
class ImmutableFile {
public:
    explicit ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
        ready_ = mark(true);
    }
    ~ImmutableFile() {
        if (ready_) (void)mark(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool ready() const { return ready_; }

private:
    bool mark(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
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
    bool ready_ = false;
};

}  // namespace ozmira_desktop_test
