// Small records the adapter configuration tests build their cases from: instances of each kind
// that pass the saved-instance rules, profiles, connection records and a user's record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_halvo::adapter_config_test {

namespace fs = std::filesystem;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::AdapterEndpointConfig;
using domain::config_dm::AdapterInstanceConfig;
using domain::config_dm::AdapterManagementFile;
using domain::config_dm::ManagedAdapterProfile;
using domain::config_dm::RuntimeConfig;
using domain::general_dm::AppEnvironment;

// Builds the values that adapter configuration tests start from, chosen so that they fit together:
// instances, profiles and connections are in the demo environment unless a test says otherwise,
// and an instance and a connection of the same id share a display name. The packaged configuration
// and a user's record carry the same runtime id. Two small helpers read and write whole files.
inline constexpr const char* kRuntimeId = "ozmira-halvo-vkm";

// An instance of `type` that the saved-instance rules accept: VKM with both endpoints, the others
// with an endpoint, all in the demo environment.
inline AdapterInstanceConfig make_instance(std::string id, std::string type) {
    AdapterInstanceConfig made;
    made.connection_id = std::move(id);
    made.adapter_type = std::move(type);
    // Read from the new instance, because `id` has been moved from by now.
    made.display_name = "Account " + made.connection_id;
    made.configuration = {{"environment", "demo"}};
    // The host begins with the id, so instances of different ids have different endpoints. VKM
    // instances share one market-data endpoint.
    made.endpoint = AdapterEndpointConfig{made.connection_id + ".example.com", 443};
    if (made.adapter_type == "vkm")
        made.market_data_endpoint = AdapterEndpointConfig{"md.example.com", 444};
    return made;
}

inline RuntimeConfig packaged_config() {
    RuntimeConfig config;
    config.runtime_id = kRuntimeId;
    return config;
}

// A profile whose password counts as present. Without a revision it looks like one taken over from
// a connection record; with one, the password is stored under that revision.
inline ManagedAdapterProfile make_profile(std::string username,
                                          std::optional<std::uint32_t> revision = {},
                                          AppEnvironment environment = AppEnvironment::demo) {
    return ManagedAdapterProfile{std::move(username), environment, true, revision};
}

// Leaves the status and the endpoints at their defaults; a test that needs a connected record or
// an endpoint sets them itself.
inline BrokerConnectionRecord make_connection(std::string id, TessaroKind kind,
                                              std::string username) {
    BrokerConnectionRecord record;
    record.connection_id = std::move(id);
    record.adapter_kind = kind;
    record.broker_username = std::move(username);
    record.display_name = "Account " + record.connection_id;
    record.environment = AppEnvironment::demo;
    record.credentials_ready = true;
    return record;
}

// A record of `instances` at `revision`, with explicit product loaders already.
inline AdapterManagementFile make_record(std::vector<AdapterInstanceConfig> instances,
                                         std::uint32_t revision = 3) {
    AdapterManagementFile file;
    file.runtime_id = kRuntimeId;
    file.revision = revision;
    file.instances = std::move(instances);
    return file;
}

// The detailed key wins, such as "AM0001.staleEdit"; an error without one is known by its plain
// code, "AM0001".
inline std::string key_of(const ozmira_shared::error::ApiError& error) {
    return error.error_key.value_or(error.error_code);
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the parent folders first and replaces an existing file. The stream is a temporary that
// closes at the end of the statement, so the text can be read back at once.
inline void put_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace ozmira_halvo::adapter_config_test
