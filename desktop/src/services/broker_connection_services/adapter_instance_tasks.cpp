#include "services/broker_connection_services/adapter_instance_tasks.hpp"

#include <utility>

#include "adapters/instance_endpoints.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/adapter_services/runtime_config_loader.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "services/config_services/adapter_management_service.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::adapter_management_error;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

constexpr std::string_view kAdapterInstancesFile = "adapter_instances.json";

std::optional<TessaroKind> instance_kind(std::string_view adapter_type) {
    std::string lower(adapter_type);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return domain::broker_connection_dm::tessaro_kind_from_name(lower);
}

Result<domain::config_dm::RuntimeConfig> runtime_config(const platform::shell::AppHandle& app) {
    if (auto loaded = app.state<state::config_state::RuntimeConfigState>()->snapshot())
        return std::move(*loaded);
    return adapter_services::load_runtime_config_or_error(app);
}

Result<domain::config_dm::AdapterManagementFile> read_user_file(
    const platform::shell::AppHandle& app, const std::string& user,
    const domain::config_dm::RuntimeConfig& config) {
    auto path =
        app.state<infra::persistence::AppPaths>()->app_config_subpath(user, kAdapterInstancesFile);
    if (!path) return Err(std::move(path).error());
    return config_services::read_saved_adapter_instances(*path, config);
}

// A failure of the blocking pool itself: the step's outcome is not known.
ozmira_shared::error::ApiError blocking_step_failed() {
    return adapter_management_error("outcomeUnknown");
}

// Runs `task` on the blocking pool.
template <class T, class F>
boost::asio::awaitable<Result<T>> on_blocking_pool(F task) {
    auto running = ozmira_shared::async::spawn_blocking(std::move(task));
    auto done = co_await std::move(running);
    if (!done) co_return Err(blocking_step_failed());
    co_return std::move(*done);
}

Result<SavedVkmInstance> load_saved_vkm_instance(const platform::shell::AppHandle& app,
                                                 const std::string& user, const std::string& id,
                                                 const domain::config_dm::RuntimeConfig& config) {
    auto file = read_user_file(app, user, config);
    if (!file) return Err(std::move(file).error());
    const domain::config_dm::AdapterInstanceConfig* instance = nullptr;
    for (const auto& candidate : file->instances) {
        if (candidate.connection_id == id &&
            instance_kind(candidate.adapter_type) == TessaroKind::vkm) {
            instance = &candidate;
            break;
        }
    }
    if (!instance) return Err(adapter_management_error("invalidConfiguration"));
    auto endpoints = infra::adapters::validate_adapter_instance_config(*instance);
    if (!endpoints) return Err(std::move(endpoints).error());
    const auto user_profiles = file->profiles.find(user);
    if (user_profiles == file->profiles.end())
        return Err(adapter_management_error("credentialsRequired"));
    const auto profile = user_profiles->second.find(id);
    if (profile == user_profiles->second.end())
        return Err(adapter_management_error("credentialsRequired"));
    auto record = domain::config_dm::materialize_managed_profile(profile->second, *instance);
    const auto subject = infra::security::managed_credential_subject(profile->second, record);
    auto password = app.state<infra::security::BrokerCredentialsStore>()->load(user, subject);
    if (!password) return Err(std::move(password).error());
    if (!*password) return Err(adapter_management_error("credentialsRequired"));
    return SavedVkmInstance{std::move(record), std::move(**password), std::move(endpoints->first),
                            std::move(endpoints->second)};
}

}  // namespace

boost::asio::awaitable<Result<bool>> adapter_instances_file_task_a(platform::shell::AppHandle app,
                                                                   std::string user,
                                                                   std::string connection_id) {
    auto task = [app, user = std::move(user), id = std::move(connection_id)]() -> Result<bool> {
        auto config = runtime_config(app);
        if (!config) return Err(std::move(config).error());
        auto file = read_user_file(app, user, *config);
        if (!file) return Err(std::move(file).error());
        for (const auto& instance : file->instances)
            if (instance.connection_id == id &&
                instance_kind(instance.adapter_type) == TessaroKind::vkm)
                return true;
        return false;
    };
    auto running = on_blocking_pool<bool>(std::move(task));
    co_return co_await std::move(running);
}

boost::asio::awaitable<Result<SavedVkmInstance>> load_adapter_instances_task(
    platform::shell::AppHandle app, std::string user, std::string connection_id,
    domain::config_dm::RuntimeConfig runtime_config) {
    auto task = [app, user = std::move(user), id = std::move(connection_id),
                 config = std::move(runtime_config)] {
        return load_saved_vkm_instance(app, user, id, config);
    };
    auto running = on_blocking_pool<SavedVkmInstance>(std::move(task));
    co_return co_await std::move(running);
}

boost::asio::awaitable<Result<std::optional<std::pair<std::string, std::string>>>>
load_broker_profile_task(platform::shell::AppHandle app,
                         domain::broker_connection_dm::BrokerConnectionRecord record,
                         std::string user) {
    using Login = std::optional<std::pair<std::string, std::string>>;
    auto task = [app, record = std::move(record), user = std::move(user)]() -> Result<Login> {
        const auto applied = app.state<state::config_state::RuntimeConfigState>()->clone_record();
        const auto subject = config_services::profile_from_saved_instance(
            applied ? &*applied : nullptr, user, record);
        auto password = app.state<infra::security::BrokerCredentialsStore>()->load(user, subject);
        if (!password) return Err(std::move(password).error());
        if (!*password) return Login{};
        return Login{std::make_pair(record.broker_username, std::move(**password))};
    };
    auto running = on_blocking_pool<Login>(std::move(task));
    co_return co_await std::move(running);
}

}  // namespace ozmira_halvo::services::broker_connection_services
