#include "services/config_services/adapter_management_service.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <variant>

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/instance_endpoints.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::services::config_services {

namespace {

namespace bc = domain::broker_connection_dm;
namespace mutations = dtos::broker_connection_dtos;
using bc::TessaroKind;
using domain::config_dm::adapter_management_error;
using domain::config_dm::AdapterInstanceConfig;
using domain::config_dm::ManagedAdapterProfile;
using domain::config_dm::materialize_managed_profile;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

constexpr std::uint32_t kMaxRecordRevision = std::numeric_limits<std::uint32_t>::max();

using Refusal = ozmira_shared::Unexpected<ApiError>;

Refusal refused(std::string_view reason) {
    return Err(adapter_management_error(reason));
}

// A type that is exactly a broker kind's wire name: what a broker login and a profile need.
bool names_broker_kind_exactly(std::string_view adapter_type) {
    const auto kind = bc::tessaro_kind_from_name(adapter_type);
    return kind && *kind != TessaroKind::tt;
}

// A type that names a kind with a worker, in any ASCII letter case.
bool names_loadable_kind(std::string_view adapter_type) {
    const auto kind = bc::adapter_type_kind(adapter_type);
    return kind && *kind != TessaroKind::tt;
}

domain::general_dm::AppEnvironment configured_environment(const AdapterInstanceConfig& instance) {
    const auto chosen = instance.configuration.find("environment");
    return chosen != instance.configuration.end() && chosen->second == "production"
               ? domain::general_dm::AppEnvironment::production
               : domain::general_dm::AppEnvironment::demo;
}

template <class Instances>
auto instance_with_id(Instances& instances, std::string_view connection_id) {
    return std::find_if(instances.begin(), instances.end(), [&](const AdapterInstanceConfig& i) {
        return i.connection_id == connection_id;
    });
}

// Every loadable type keeps an instance of exactly that type loading its products.
bool every_type_loads_products(const std::vector<AdapterInstanceConfig>& instances) {
    return std::all_of(instances.begin(), instances.end(), [&](const AdapterInstanceConfig& i) {
        if (!names_loadable_kind(i.adapter_type)) return true;
        return std::any_of(instances.begin(), instances.end(), [&](const AdapterInstanceConfig& o) {
            return o.adapter_type == i.adapter_type && o.load_products_on_login == true;
        });
    });
}

// The user's profiles taken over from the connection records they had before the record knew them.
void take_over_connections(AdapterManagementFile& record,
                           std::map<std::string, ManagedAdapterProfile>& profiles,
                           const std::vector<BrokerConnectionRecord>& connections) {
    for (const auto& connection : connections) {
        if (connection.adapter_kind == TessaroKind::tt ||
            record.retired_ids.contains(connection.connection_id))
            continue;
        const auto type = bc::tessaro_kind_name(connection.adapter_kind);
        const bool configured =
            std::any_of(record.instances.begin(), record.instances.end(), [&](const auto& i) {
                return i.connection_id == connection.connection_id && i.adapter_type == type;
            });
        if (configured) {
            profiles.try_emplace(
                connection.connection_id,
                ManagedAdapterProfile{connection.broker_username, connection.environment,
                                      connection.credentials_ready, std::nullopt});
        }
    }
}

using CredentialOutcome = Result<std::optional<AdapterCredentialWrite>, ApiError>;

// The broker login of a created or updated instance, stored as the user's profile of it.
CredentialOutcome take_broker_login(AdapterManagementFile& record, const std::string& user_key,
                                    const AdapterInstanceConfig& instance,
                                    const std::optional<mutations::AdapterLoginInput>& login) {
    auto& profiles = record.profiles[user_key];
    const auto existing = profiles.find(instance.connection_id);
    if (!login) {
        if (existing != profiles.end())
            existing->second.environment = configured_environment(instance);
        return std::optional<AdapterCredentialWrite>();
    }
    if (!names_broker_kind_exactly(instance.adapter_type)) return refused("invalidConfiguration");
    const auto username =
        ozmira_shared::utils::white_space::trim_white_space(login->broker_username);
    if (domain::config_dm::broker_username_fault(username)) return refused("credentialsRequired");

    const bool new_password =
        login->broker_password &&
        !ozmira_shared::utils::white_space::trim_white_space(*login->broker_password).empty();
    std::optional<std::uint32_t> credential_revision;
    if (new_password) {
        if (record.revision == kMaxRecordRevision) return refused("storageFailure");
        credential_revision = record.revision + 1;
    } else {
        // A blank password keeps the stored secret, which belongs to the stored user name only.
        if (existing == profiles.end() || !existing->second.credentials_ready ||
            existing->second.broker_username != username)
            return refused("credentialsRequired");
        credential_revision = existing->second.credential_revision;
    }
    ManagedAdapterProfile profile{std::string(username), configured_environment(instance), true,
                                  credential_revision};
    profiles.insert_or_assign(instance.connection_id, profile);
    if (!new_password) return std::optional<AdapterCredentialWrite>();
    return std::optional<AdapterCredentialWrite>(AdapterCredentialWrite{
        materialize_managed_profile(profile, instance), *login->broker_password});
}

// A VKM instance (its type in any ASCII letter case) must bring both of its endpoints.
Result<void> check_vkm_endpoints(const AdapterInstanceConfig& instance) {
    if (bc::adapter_type_kind(instance.adapter_type) != TessaroKind::vkm) return ozmira_shared::Ok;
    auto endpoints = infra::adapters::validate_adapter_instance_config(instance);
    if (!endpoints) return Err(std::move(endpoints).error());
    return ozmira_shared::Ok;
}

struct EditApplier {
    AdapterManagementFile& record;
    const std::string& user_key;

    CredentialOutcome operator()(const mutations::SetLoadProductsOnLogin& edit) const {
        const auto found = instance_with_id(record.instances, edit.connection_id);
        if (found == record.instances.end()) return refused("staleEdit");
        if (!names_loadable_kind(found->adapter_type)) return refused("runtimeUnavailable");
        found->load_products_on_login = edit.load_products_on_login;
        if (!every_type_loads_products(record.instances)) return refused("minimumProductLoader");
        return std::optional<AdapterCredentialWrite>();
    }

    CredentialOutcome operator()(const mutations::SetLoadOnLogin& edit) const {
        const auto found = instance_with_id(record.instances, edit.connection_id);
        if (found == record.instances.end()) return refused("staleEdit");
        if (!names_broker_kind_exactly(found->adapter_type)) return refused("runtimeUnavailable");
        found->load_on_login = edit.load_on_login;
        return std::optional<AdapterCredentialWrite>();
    }

    CredentialOutcome operator()(const mutations::CreateAdapterInstance& edit) const {
        if (auto checked = check_vkm_endpoints(edit.instance); !checked)
            return Err(std::move(checked).error());
        if (instance_with_id(record.instances, edit.instance.connection_id) !=
            record.instances.end())
            return refused("duplicateIdentity");
        record.instances.push_back(edit.instance);
        return take_broker_login(record, user_key, edit.instance, edit.broker_login);
    }

    CredentialOutcome operator()(const mutations::UpdateAdapterInstance& edit) const {
        if (auto checked = check_vkm_endpoints(edit.instance); !checked)
            return Err(std::move(checked).error());
        // An update never changes an instance's type: the same id of another type is stale.
        const auto found = std::find_if(record.instances.begin(), record.instances.end(),
                                        [&](const AdapterInstanceConfig& i) {
                                            return i.connection_id == edit.instance.connection_id &&
                                                   i.adapter_type == edit.instance.adapter_type;
                                        });
        if (found == record.instances.end()) return refused("staleEdit");
        AdapterInstanceConfig updated = edit.instance;
        if (!updated.load_products_on_login)
            updated.load_products_on_login = found->load_products_on_login;
        *found = updated;
        if (!every_type_loads_products(record.instances)) return refused("minimumProductLoader");
        return take_broker_login(record, user_key, updated, edit.broker_login);
    }

    CredentialOutcome operator()(const mutations::DeleteAdapterInstances& edit) const {
        return delete_instances(edit.connection_ids);
    }

    CredentialOutcome operator()(const mutations::DeleteAdapterInstance& edit) const {
        return delete_instances({edit.connection_id});
    }

    CredentialOutcome delete_instances(const std::vector<std::string>& ids) const {
        const std::set<std::string> deleted(ids.begin(), ids.end());
        if (deleted.empty() || deleted.size() < ids.size()) return refused("invalidConfiguration");
        for (const auto& id : deleted) {
            if (instance_with_id(record.instances, id) == record.instances.end())
                return refused("staleEdit");
        }
        std::erase_if(record.instances, [&](const AdapterInstanceConfig& i) {
            return deleted.contains(i.connection_id);
        });
        record.retired_ids.insert(deleted.begin(), deleted.end());
        for (auto& [user, profiles] : record.profiles) {
            for (const auto& id : deleted) profiles.erase(id);
        }
        return std::optional<AdapterCredentialWrite>();
    }
};

std::uint32_t expected_revision(const AdapterManagementMutation& mutation) {
    return std::visit([](const auto& edit) { return edit.expected_revision; },
                      static_cast<const AdapterManagementMutation::variant&>(mutation));
}

// The record of every vkm, cqg or ctp instance the user has a profile of, in place of the others
// of its id in `records`.
void put_profiled_records(const AdapterManagementFile& record, const std::string& user_key,
                          std::vector<BrokerConnectionRecord>& records) {
    const auto user = record.profiles.find(user_key);
    if (user == record.profiles.end()) return;
    for (const auto& instance : record.instances) {
        if (!names_broker_kind_exactly(instance.adapter_type)) continue;
        const auto profile = user->second.find(instance.connection_id);
        if (profile == user->second.end()) continue;
        std::erase_if(records, [&](const BrokerConnectionRecord& r) {
            return r.connection_id == instance.connection_id;
        });
        records.push_back(materialize_managed_profile(profile->second, instance));
    }
}

}  // namespace

Result<AdapterConnectionConfigSave, ApiError> save_adapter_connection_config(
    AdapterManagementFile record, const RuntimeConfig& runtime_config, const std::string& user_key,
    const std::vector<BrokerConnectionRecord>& connections,
    const AdapterManagementMutation& mutation) {
    if (expected_revision(mutation) != record.revision) return refused("staleEdit");
    domain::config_dm::normalize_product_loaders(record.instances);
    take_over_connections(record, record.profiles[user_key], connections);

    auto credential = std::visit(EditApplier{record, user_key},
                                 static_cast<const AdapterManagementMutation::variant&>(mutation));
    if (!credential) return Err(std::move(credential).error());

    domain::config_dm::normalize_product_loaders(record.instances);
    if (auto valid =
            domain::config_dm::validate_adapter_endpoint_config(runtime_config, record.instances);
        !valid)
        return Err(std::move(valid).error());
    if (record.revision == kMaxRecordRevision) return refused("storageFailure");
    ++record.revision;
    // A record its reader would refuse (a profile taken over from a connection without a usable
    // user name, say) would lock the user out at every later read: it is never produced.
    if (domain::config_dm::adapter_management_file_inconsistency(record, runtime_config))
        return refused("storageFailure");
    return AdapterConnectionConfigSave{std::move(record), std::move(*credential)};
}

std::vector<BrokerConnectionRecord> rebuild_runtime_entries(
    const AdapterManagementFile& record, const std::string& user_key,
    const std::vector<BrokerConnectionRecord>& records) {
    std::vector<BrokerConnectionRecord> entries;
    for (const auto& connection : records) {
        if (record.retired_ids.contains(connection.connection_id)) continue;
        const auto type = bc::tessaro_kind_name(connection.adapter_kind);
        const bool configured =
            std::any_of(record.instances.begin(), record.instances.end(), [&](const auto& i) {
                return i.connection_id == connection.connection_id && i.adapter_type == type;
            });
        if (configured) entries.push_back(connection);
    }
    put_profiled_records(record, user_key, entries);
    return entries;
}

std::vector<BrokerConnectionRecord> rebuild_profiles_from_instances(
    const AdapterManagementFile& record, const std::string& user_key,
    const std::vector<BrokerConnectionRecord>& base,
    const std::vector<BrokerConnectionRecord>& live) {
    std::vector<BrokerConnectionRecord> profiles = base;
    put_profiled_records(record, user_key, profiles);
    for (auto& shown : profiles) {
        const auto current =
            std::find_if(live.begin(), live.end(), [&](const BrokerConnectionRecord& l) {
                return l.connection_id == shown.connection_id &&
                       l.adapter_kind == shown.adapter_kind &&
                       l.broker_username == shown.broker_username &&
                       l.credentials_ready == shown.credentials_ready &&
                       l.display_name == shown.display_name &&
                       l.api_endpoint == shown.api_endpoint &&
                       (shown.adapter_kind == TessaroKind::vkm ||
                        l.environment == shown.environment);
            });
        if (current != live.end()) shown = *current;
    }
    return profiles;
}

BrokerConnectionRecord profile_from_saved_instance(const AdapterManagementFile* record,
                                                   const std::string& user_key,
                                                   const BrokerConnectionRecord& connection) {
    BrokerConnectionRecord subject = connection;
    if (record == nullptr) return subject;
    const auto user = record->profiles.find(user_key);
    if (user == record->profiles.end()) return subject;
    const auto profile = user->second.find(connection.connection_id);
    if (profile == user->second.end() || !profile->second.credential_revision) return subject;
    subject.connection_id += "::managed::" + std::to_string(*profile->second.credential_revision);
    return subject;
}

Result<void> check_adapter_management_mutation_now(const platform::shell::AppHandle& app,
                                                   const std::string& user_key,
                                                   const AdapterManagementMutation& mutation) {
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) return Err(std::move(config).error());
    const auto paths = app.try_state<infra::persistence::AppPaths>();
    if (!paths) return refused("storageFailure");
    auto path = paths->app_config_subpath(user_key, "adapter_instances.json");
    if (!path) return Err(std::move(path).error());
    auto record = read_saved_adapter_instances(*path, *config);
    if (!record) return Err(std::move(record).error());
    const auto connections =
        app.state<state::broker_connection_state::BrokerConnectionState>()->list();
    auto saved = save_adapter_connection_config(std::move(*record), *config, user_key, connections,
                                                mutation);
    if (!saved) return Err(std::move(saved).error());
    return ozmira_shared::Ok;
}

boost::asio::awaitable<Result<void>> check_adapter_management_mutation(
    platform::shell::AppHandle app, std::string user_key, AdapterManagementMutation mutation) {
    // The captures are named apart from the parameters: g++ 12 miscompiles an init-capture that
    // shares its name with a coroutine parameter (the copy it destroys is not the one it built).
    auto dry_run = [handle = std::move(app), user = std::move(user_key),
                    edit = std::move(mutation)] {
        return check_adapter_management_mutation_now(handle, user, edit);
    };
    auto checked = co_await ozmira_shared::async::spawn_blocking(std::move(dry_run));
    if (!checked) co_return refused("outcomeUnknown");
    co_return std::move(*checked);
}

}  // namespace ozmira_halvo::services::config_services
