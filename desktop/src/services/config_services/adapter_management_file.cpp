#include "services/config_services/adapter_management_file.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <string>

#include "domain/config_dm/adapter_instance_rules.hpp"
#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::services::config_services {

namespace fs = std::filesystem;
using domain::config_dm::adapter_management_error;
using domain::config_dm::AdapterEndpointConfig;
using domain::config_dm::AdapterInstanceConfig;
using domain::config_dm::ManagedAdapterProfile;
using ozmira_shared::Err;

namespace {

constexpr std::string_view kAdapterManagementFileLog =
    "ozmira_halvo::services::config_services::adapter_management_file";
constexpr std::uint32_t kLastRevision = std::numeric_limits<std::uint32_t>::max();

// The one refusal of a file that cannot be used, with its cause in the log only.
ApiError storage_failure(const fs::path& path, std::string_view cause) {
    OZ_LOG_WARN(kAdapterManagementFileLog, "[AdapterManagement] {}: {}", path.string(), cause);
    return adapter_management_error("storageFailure");
}

Result<AdapterManagementFile, std::string> read_checked(std::string_view text,
                                                        const RuntimeConfig& packaged) {
    auto file = ozmira_shared::codec::read_text<AdapterManagementFile>(text);
    if (!file) return Err(file.error().text());
    if (auto inconsistent =
            domain::config_dm::adapter_management_file_inconsistency(*file, packaged))
        return Err(std::move(*inconsistent));
    return std::move(*file);
}

void refused_file(const fs::path& path, std::string_view cause) {
    OZ_LOG_WARN(kAdapterManagementFileLog, "[AdapterManagement] refused {}: {}", path.string(),
                cause);
}

// The newest backup of the file at `path` that reads and passes every rule, or none. Each backup
// passed over is logged with its cause; so is the one taken.
std::optional<AdapterManagementFile> newest_sound_backup(const fs::path& path,
                                                         const RuntimeConfig& packaged) {
    auto backups = infra::persistence::list_backups(path);
    if (!backups) {
        refused_file(path, "its backups cannot be listed: " +
                               ozmira_shared::error::to_display_string(backups.error()));
        return std::nullopt;
    }
    for (const fs::path& backup : *backups) {
        auto text = infra::persistence::read_whole_file(backup);
        if (!text) {
            refused_file(backup, infra::persistence::read_failure_text(text.error()));
            continue;
        }
        auto file = read_checked(*text, packaged);
        if (!file) {
            refused_file(backup, file.error());
            continue;
        }
        OZ_LOG_WARN(kAdapterManagementFileLog,
                    "[AdapterManagement] {} read from its backup {} at revision {}", path.string(),
                    backup.string(), file->revision);
        return std::move(*file);
    }
    return std::nullopt;
}

AdapterManagementFile fresh_file(const RuntimeConfig& packaged) {
    AdapterManagementFile file;
    file.runtime_id = packaged.runtime_id;
    file.instances = packaged.adapter_instances;
    return file;
}

Result<void, ApiError> raise_revision(const fs::path& path, AdapterManagementFile& file) {
    if (file.revision == kLastRevision)
        return Err(storage_failure(path, "the revision cannot grow"));
    ++file.revision;
    return ozmira_shared::Ok;
}

// The first entry with a host (trimmed) and a port, as an endpoint.
std::optional<AdapterEndpointConfig> first_usable(
    const std::vector<domain::general_dm::NetworkEndpoint>& endpoints) {
    for (const auto& endpoint : endpoints) {
        const auto host = ozmira_shared::utils::white_space::trim_white_space(endpoint.ip);
        if (!host.empty() && endpoint.port != 0)
            return AdapterEndpointConfig{std::string(host), endpoint.port};
    }
    return std::nullopt;
}

std::string_view environment_name(domain::general_dm::AppEnvironment environment) {
    return environment == domain::general_dm::AppEnvironment::demo ? "demo" : "production";
}

void migrate_vkm_instance(AdapterInstanceConfig& instance,
                          const domain::general_dm::NetworkSettings& network,
                          domain::general_dm::AppEnvironment environment) {
    auto& configuration = instance.configuration;
    auto chosen = configuration.try_emplace("environment", environment_name(environment)).first;
    const auto& settings = chosen->second == "production" ? network.production : network.demo;
    if (!instance.endpoint) {
        instance.endpoint = first_usable(settings.trade);
        if (!instance.market_data_endpoint)
            instance.market_data_endpoint = first_usable(settings.market_data);
    }
    if (instance.endpoint && !instance.market_data_endpoint)
        instance.market_data_endpoint = instance.endpoint;
    configuration.erase("endpoint_source");
}

// The user's file created from `base`: the user's profiles completed from the connections, the
// instances and retired ids without a profile dropped, the other users' profiles left behind.
void restrict_to_user(
    AdapterManagementFile& base, const std::string& user_name,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections) {
    std::map<std::string, ManagedAdapterProfile> mine;
    if (auto found = base.profiles.find(user_name); found != base.profiles.end())
        mine = std::move(found->second);
    for (const auto& connection : connections) {
        const auto kind = domain::broker_connection_dm::tessaro_kind_name(connection.adapter_kind);
        const bool configured =
            std::any_of(base.instances.begin(), base.instances.end(), [&](const auto& instance) {
                return instance.connection_id == connection.connection_id &&
                       instance.adapter_type == kind;
            });
        if (configured) {
            mine.try_emplace(
                connection.connection_id,
                ManagedAdapterProfile{connection.broker_username, connection.environment,
                                      connection.credentials_ready, std::nullopt});
        }
    }
    std::erase_if(base.instances,
                  [&](const auto& instance) { return !mine.contains(instance.connection_id); });
    std::erase_if(base.retired_ids, [&](const auto& id) { return !mine.contains(id); });
    base.profiles.clear();
    if (!mine.empty()) base.profiles.emplace(user_name, std::move(mine));
}

}  // namespace

Result<AdapterManagementFile, ApiError> parse_adapter_instances_text(
    std::string_view text, const RuntimeConfig& packaged) {
    auto file = read_checked(text, packaged);
    if (!file) return Err(adapter_management_error("storageFailure"));
    return std::move(*file);
}

Result<std::optional<AdapterManagementFile>, ApiError> parse_saved_adapter_instances(
    const fs::path& path, const RuntimeConfig& packaged) {
    auto text = infra::persistence::read_whole_file(path);
    if (!text) {
        // Only a file or folder that is not there is no file: a path through a regular file,
        // say, is a damage someone must look at, not a user without adapter data.
        if (text.error().os_errno == ENOENT) return std::optional<AdapterManagementFile>();
        return Err(storage_failure(path, infra::persistence::read_failure_text(text.error())));
    }
    auto file = read_checked(*text, packaged);
    if (file) return std::optional<AdapterManagementFile>(std::move(*file));
    refused_file(path, file.error());
    // One damaged member must not lock the user out of every connection for good: the newest
    // backup that passes every rule stands in for the file, which stays as it is until the next
    // save replaces it. Passwords stored after that backup are asked for again at connect.
    if (auto backup = newest_sound_backup(path, packaged)) return backup;
    return Err(adapter_management_error("storageFailure"));
}

Result<AdapterManagementFile, ApiError> read_saved_adapter_instances(
    const fs::path& path, const RuntimeConfig& packaged) {
    auto file = parse_saved_adapter_instances(path, packaged);
    if (!file) return Err(std::move(file).error());
    if (!*file) return fresh_file(packaged);
    return std::move(**file);
}

Result<void, ApiError> write_adapter_instances_file(const fs::path& path,
                                                    const AdapterManagementFile& file) {
    auto saved = infra::persistence::save_with_backup(path, file);
    if (!saved)
        return Err(storage_failure(path, ozmira_shared::error::to_display_string(saved.error())));
    return ozmira_shared::Ok;
}

Result<AdapterManagementFile, ApiError> open_or_create_adapter_management_file(
    const AdapterManagementLocation& location, const RuntimeConfig& seed,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections) {
    auto existing = parse_saved_adapter_instances(location.user_file, seed);
    if (!existing) return Err(std::move(existing).error());
    if (*existing) {
        AdapterManagementFile file = std::move(**existing);
        for (const auto& [user, profiles] : file.profiles) {
            if (user != location.user_name)
                return Err(storage_failure(location.user_file, "it holds another user's profiles"));
        }
        if (domain::config_dm::normalize_product_loaders(file.instances)) {
            if (auto raised = raise_revision(location.user_file, file); !raised)
                return Err(std::move(raised).error());
            if (auto written = write_adapter_instances_file(location.user_file, file); !written)
                return Err(std::move(written).error());
        }
        return file;
    }

    auto installed = parse_saved_adapter_instances(location.installation_file, seed);
    if (!installed) return Err(std::move(installed).error());
    AdapterManagementFile file = *installed ? std::move(**installed) : fresh_file(seed);
    restrict_to_user(file, location.user_name, connections);
    domain::config_dm::normalize_product_loaders(file.instances);
    // A file the reader would refuse is never written: every later read would fail on it.
    if (auto inconsistent = domain::config_dm::adapter_management_file_inconsistency(file, seed))
        return Err(storage_failure(location.user_file, "the new file " + *inconsistent));
    if (auto written = write_adapter_instances_file(location.user_file, file); !written)
        return Err(std::move(written).error());
    return file;
}

Result<void, ApiError> migrate_vkm_endpoints(const fs::path& path, const RuntimeConfig& packaged,
                                             const domain::general_dm::NetworkSettings& network,
                                             domain::general_dm::AppEnvironment environment) {
    auto read = read_saved_adapter_instances(path, packaged);
    if (!read) return Err(std::move(read).error());
    AdapterManagementFile file = std::move(*read);
    const auto is_vkm = [](const AdapterInstanceConfig& instance) {
        return instance.adapter_type == "vkm";
    };
    if (file.vkm_endpoints_migrated ||
        std::none_of(file.instances.begin(), file.instances.end(), is_vkm))
        return ozmira_shared::Ok;
    for (auto& instance : file.instances) {
        if (is_vkm(instance)) migrate_vkm_instance(instance, network, environment);
    }
    if (auto valid = domain::config_dm::validate_adapter_endpoint_config(packaged, file.instances);
        !valid)
        return valid;
    if (auto raised = raise_revision(path, file); !raised) return raised;
    file.vkm_endpoints_migrated = true;
    return write_adapter_instances_file(path, file);
}

}  // namespace ozmira_halvo::services::config_services
