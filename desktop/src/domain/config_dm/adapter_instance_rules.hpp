// The rules an adapter instance list must pass: the packaged runtime configuration's checks, the
// stricter checks of the instances a user saves in "adapter_instances.json", the consistency of a
// stored adapter management file, and the upkeep that gives every instance an explicit product
// loader flag.
//
// Every refusal of the saved-instance rules is the same AM0001 "AM0001.invalidConfiguration": the
// front end checked the form already, and the reason is not a message for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::domain::config_dm {

// The most instances a user's file holds.
inline constexpr std::size_t kMaxAdapterInstances = 32;

// "AM0001" with the key "AM0001.<reason>" ("storageFailure", "invalidConfiguration", ...).
ozmira_shared::error::ApiError adapter_management_error(std::string_view reason);

// Trims the runtime id, and trims and ASCII-lower-cases every instance's connection id and adapter
// type; display names, endpoints and configurations stay as they are. Cannot fail.
void normalize_runtime_config(RuntimeConfig& config);

// The first rule of the runtime configuration that `config` breaks, as its message, or none:
// runtime id, then per instance in list order its connection id, adapter type, display name,
// endpoint or configuration, endpoint, CQG endpoint, market-data endpoint, a repeated connection
// id (trimmed, lower-cased) and broker subjects that collide with an earlier instance's.
std::optional<std::string> validate_runtime_config(const RuntimeConfig& config);

// The saved-instance rules over a whole list, with the packaged configuration whose instances the
// list replaces: at most 32 instances; the runtime configuration's rules over the list as it
// stands; then per instance a connection id of 1 to 64 bytes of "a"-"z", "0"-"9", "_" and "-"
// starting with a letter or digit, an adapter type of exactly "vkm", "cqg", "ctp" or "tt", a
// display name of at most 128 bytes without white space at either end or control characters, and
// a configuration of at most 32 entries under the keys "environment", "notice_version",
// "endpoint_source" and "broker_profile_id" with values of at most 1,024 bytes, no control
// characters anywhere, "endpoint_source" one of "network-settings" and "runtime-discovery" and
// "environment" one of "demo" and "production". "AM0001.invalidConfiguration" otherwise.
ozmira_shared::Result<void> validate_adapter_endpoint_config(
    const RuntimeConfig& packaged, const std::vector<AdapterInstanceConfig>& instances);

// What is wrong with a broker user name as a profile keeps it, or none: blank (nothing but white
// space), over 128 bytes, or holding a control character (U+0000 to U+001F, U+007F to U+009F).
std::optional<std::string_view> broker_username_fault(std::string_view name);

// Why a stored file is not consistent with the packaged configuration, or none when it is: it
// must have the same runtime id, its instances must pass the saved-instance rules, and every
// profile (of every user, in map order) needs a broker user name that is not blank, of at most 128
// bytes and without control characters, a credential revision from 1 to the file's revision when
// it has one, and an instance of its connection id whose kind is vkm, cqg or ctp.
std::optional<std::string> adapter_management_file_inconsistency(const AdapterManagementFile& file,
                                                                 const RuntimeConfig& packaged);

// Gives every instance an explicit `load_products_on_login`: a vkm, cqg or ctp instance (its type
// read in any ASCII letter case) keeps `true`; one without it gets `true` when it is the first, in
// list order, of an adapter type (as stored, byte for byte) that no instance loads products for,
// else `false`; tt instances and instances of no kind get `false`. True when any value changed
// (an absent one made explicit counts).
bool normalize_product_loaders(std::vector<AdapterInstanceConfig>& instances);

}  // namespace ozmira_halvo::domain::config_dm
