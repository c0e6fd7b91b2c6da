// An application with what the window shell and linked window caches read and write: the
// folders over a temporary configuration folder, the active workspace, the window registry, both
// caches, the linked window file's one writer and its manager, and an event bus that records what
// each window was sent. Its runtime runs on virtual time (common/virtual_time.hpp) unless a test
// gives it one of its own; without a shell no window is open.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../common/virtual_time.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "infra/persistence/persistence.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/patch.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_desktop_test {

namespace hs = ozmira_halvo::state;
namespace ws = ozmira_halvo::services::window_services;

// What the event bus was asked to send, by window label ("*" for every window).
class SentEvents {
public:
    void add(const std::string& label, std::string json) {
        std::lock_guard lock(mutex_);
        sent_[label].push_back(std::move(json));
    }
    std::map<std::string, std::vector<std::string>> snapshot() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> sent_;
};

struct CacheApp {
    explicit CacheApp(ozmira_shared::async::Runtime* runtime = nullptr) {
        core->runtime = runtime ? runtime : &vt.rt;
        app.manage(paths);
        app.manage(workspace);
        app.manage(registry);
        app.manage(shells);
        app.manage(linked);
        app.manage(repository);
        app.manage(manager);
        app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [events = events](const std::optional<std::string>& label, std::string_view,
                              std::string_view json) {
                events->add(label.value_or("*"), std::string(json));
            }));
    }
    ~CacheApp() { core->states.clear(); }

    std::filesystem::path folder(const std::string& id) const {
        return dir.path() / "config" / "guest" / "workspaces" / id;
    }
    std::filesystem::path shell_file(const std::string& id) const {
        return folder(id) / "window_shell.json";
    }
    std::filesystem::path linked_file(const std::string& id) const {
        return folder(id) / "linked_window_state.json";
    }

    // Runs a scenario to its end in virtual time (the default runtime only).
    bool run(const std::function<boost::asio::awaitable<void>()>& body) {
        return ozmira_halvo::test_support::run_scenario(
            vt,
            [&](boost::asio::any_io_executor) -> boost::asio::awaitable<void> { co_await body(); });
    }

    ozmira_halvo::test_support::VirtualRuntime vt;
    ozmira_shared::testing::TempFolder dir;
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    std::shared_ptr<ozmira_halvo::infra::persistence::AppPaths> paths =
        std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            dir.path() / "config", dir.path() / "data",
            [] { return std::optional<std::string>(); });
    std::shared_ptr<hs::workspace_state::WorkspaceState> workspace =
        std::make_shared<hs::workspace_state::WorkspaceState>();
    std::shared_ptr<hs::AppRuntime> registry = std::make_shared<hs::AppRuntime>();
    std::shared_ptr<hs::general_state::WindowShellState> shells =
        std::make_shared<hs::general_state::WindowShellState>();
    std::shared_ptr<hs::general_state::LinkedWindowState> linked =
        std::make_shared<hs::general_state::LinkedWindowState>();
    std::shared_ptr<ozmira_halvo::infra::persistence::general_repo::LinkedWindowStateRepository>
        repository = std::make_shared<
            ozmira_halvo::infra::persistence::general_repo::LinkedWindowStateRepository>();
    std::shared_ptr<ws::LinkedWindowStateManager> manager =
        std::make_shared<ws::LinkedWindowStateManager>(repository);
    std::shared_ptr<SentEvents> events = std::make_shared<SentEvents>();
};

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record in the file (or its newest sound backup); none when there is none or none reads.
template <class T>
std::optional<T> stored(const std::filesystem::path& path) {
    auto read = ozmira_halvo::infra::persistence::load_json_or_backup<T>(path);
    return read ? *read : std::nullopt;
}

// A member of a linked window patch: absent, null, or a text.
using PatchMember = ozmira_shared::codec::Patch<std::string>;
inline PatchMember patch_text(std::string value) {
    return PatchMember::set(std::move(value));
}

inline void put_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace ozmira_desktop_test
