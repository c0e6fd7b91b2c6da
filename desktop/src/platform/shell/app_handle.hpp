// The application handle: what every part of the program holds to reach the shell, the managed
// state, the asynchronous runtime, the compiled-in context and the program's folders. Cheap to
// copy; all copies share one application.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/async/fwd.hpp"
#include "platform/shell/app_folders.hpp"
#include "platform/shell/state_registry.hpp"

namespace ozmira_halvo::platform::shell {

class Shell;

// What one application is made of. The program's run sequence owns the shell and the runtime and
// tears down in this order: shell loop ends, runtime shut down, state dropped, shell destroyed.
struct AppCore {
    std::shared_ptr<const lib::app_context::AppContext> context;
    AppFolders folders;
    Shell* shell = nullptr;
    ozmira_shared::async::Runtime* runtime = nullptr;
    StateRegistry states;
};

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    StateRegistry& states() const { return core_->states; }
    // Stops the program when T is not registered.
    template <class T>
    std::shared_ptr<T> state() const {
        return core_->states.get<T>();
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return core_->states.try_get<T>();
    }
    template <class T>
    bool manage(std::shared_ptr<T> instance) const {
        return core_->states.manage<T>(std::move(instance));
    }

    Shell& shell() const { return *core_->shell; }
    ozmira_shared::async::Runtime& runtime() const { return *core_->runtime; }
    const lib::app_context::AppContext& context() const { return *core_->context; }
    const AppFolders& folders() const { return core_->folders; }
    const std::optional<std::filesystem::path>& app_config_dir() const {
        return core_->folders.config;
    }
    const std::optional<std::filesystem::path>& app_data_dir() const { return core_->folders.data; }
    const std::optional<std::filesystem::path>& resource_dir() const {
        return core_->folders.resource;
    }

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    std::shared_ptr<AppCore> core_;
};

}  // namespace ozmira_halvo::platform::shell
