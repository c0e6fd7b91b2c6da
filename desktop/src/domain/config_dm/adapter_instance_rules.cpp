/*
 * Holds the rules for adapter instances in two strengths. The general check wants complete
 * instances with unique ids and login subjects; the saved-instance check runs it on a copy of the
 * packaged configuration and adds limits on ids, names and settings. The management file check
 * builds on that one and then goes through the profiles. Normalising is a separate step, and the
 * stricter check refuses an id or type that still needs it.
 */
#include "domain/config_dm/adapter_instance_rules.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::domain::config_dm {

namespace {

using broker_connection_dm::TessaroKind;
using ozmira_shared::utils::white_space::trim_white_space;

// The limits count bytes, not characters: 128 bytes hold only 64 two-byte letters.
constexpr std::size_t kMaxConnectionIdBytes = 64;
constexpr std::size_t kMaxDisplayNameBytes = 128;
constexpr std::size_t kMaxBrokerUsernameBytes = 128;
constexpr std::size_t kMaxConfigurationEntries = 32;
constexpr std::size_t kMaxConfigurationValueBytes = 1024;
constexpr std::array<std::string_view, 4> kConfigurationKeys = {
    "environment", "notice_version", "endpoint_source", "broker_profile_id"};

// Bytes of multi-byte UTF-8 letters pass through unchanged, and the locale plays no part.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool blank(std::string_view text) {
    return trim_white_space(text).empty();
}

bool endpoint_invalid(const AdapterEndpointConfig& endpoint) {
    return blank(endpoint.host) || endpoint.port == 0;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where plain char is signed, bytes from 0x80 up would be negative and wrongly count as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // The second byte decides: "\xC2\x85" is a control, "\xC2\xA3" (the pound sign) is not.
        // The bound stops a 0xC2 in last place from reading past the end.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool valid_connection_id(std::string_view id) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    // The empty test must come before `front()`, which is undefined on an empty view.
    if (id.empty() || id.size() > kMaxConnectionIdBytes) return false;
    // "cqg-1" passes, while "-cqg" fails here and "CQG-1" fails below on its upper case.
    if (id.front() == '_' || id.front() == '-') return false;
    for (char c : id) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool valid_display_name(std::string_view name) {
    // A size that shrinks on trimming reveals outer white space. An empty name passes here; the
    // general check refuses it.
    return name.size() <= kMaxDisplayNameBytes && trim_white_space(name).size() == name.size() &&
           !has_control_character(name);
}

bool valid_configuration(const std::map<std::string, std::string>& configuration) {
    if (configuration.size() > kMaxConfigurationEntries) return false;
    for (const auto& [key, value] : configuration) {
        if (std::find(kConfigurationKeys.begin(), kConfigurationKeys.end(), key) ==
            kConfigurationKeys.end())
            return false;
        if (has_control_character(key) || has_control_character(value) ||
            value.size() > kMaxConfigurationValueBytes)
            return false;
    }
    // Both settings below may be absent; a present one must match a listed value exactly.
    if (auto source = configuration.find("endpoint_source"); source != configuration.end()) {
        if (source->second != "network-settings" && source->second != "runtime-discovery")
            return false;
    }
    if (auto environment = configuration.find("environment"); environment != configuration.end()) {
        if (environment->second != "demo" && environment->second != "production") return false;
    }
    return true;
}

// The type must be the exact wire name, so "VKM" is refused here although the general check
// compares types in lower case.
bool valid_saved_instance(const AdapterInstanceConfig& instance) {
    return valid_connection_id(instance.connection_id) &&
           broker_connection_dm::tessaro_kind_from_name(instance.adapter_type).has_value() &&
           valid_display_name(instance.display_name) && valid_configuration(instance.configuration);
}

bool has_broker_login(const AdapterInstanceConfig& instance) {
    // An unknown type counts as having no login, just like tt.
    const auto kind = broker_connection_dm::adapter_type_kind(instance.adapter_type);
    return kind && *kind != TessaroKind::tt;
}

// What is wrong with one profile, or none.
std::optional<std::string_view> profile_fault(const std::string& connection_id,
                                              const ManagedAdapterProfile& profile,
                                              const AdapterManagementFile& file) {
    if (auto fault = broker_username_fault(profile.broker_username)) return fault;
    // The revision is optional. With the file at revision 5, the values 1 to 5 pass, while 0 and 6
    // are refused.
    if (profile.credential_revision &&
        (*profile.credential_revision == 0 || *profile.credential_revision > file.revision))
        return "a credential revision outside 1 to the file's revision";
    // The id must match byte for byte and the instance must take a login, so a profile on a tt
    // instance is a fault.
    const bool has_instance =
        std::any_of(file.instances.begin(), file.instances.end(), [&](const auto& instance) {
            return instance.connection_id == connection_id && has_broker_login(instance);
        });
    if (!has_instance) return "no vkm, cqg or ctp instance of its connection id";
    return std::nullopt;
}

}  // namespace

// The returned views point at string literals, so they stay valid after the call.
std::optional<std::string_view> broker_username_fault(std::string_view name) {
    if (blank(name)) return "a blank broker user name";
    if (name.size() > kMaxBrokerUsernameBytes) return "a broker user name over 128 bytes";
    if (has_control_character(name)) return "a control character in the broker user name";
    return std::nullopt;
}

ozmira_shared::error::ApiError adapter_management_error(std::string_view reason) {
    // The reason becomes the second half of the key, as in "AM0001.invalidConfiguration".
    return ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001." +
                                                                        std::string(reason));
}

void normalize_runtime_config(RuntimeConfig& config) {
    // The runtime id is trimmed but keeps its letter case, and the management file check compares
    // it exactly.
    config.runtime_id = std::string(trim_white_space(config.runtime_id));
    for (auto& instance : config.adapter_instances) {
        // " CQG-Main " becomes "cqg-main". Ids that differed only in case become equal here, which
        // the validation then reports as duplicates.
        instance.connection_id = ascii_lower(trim_white_space(instance.connection_id));
        instance.adapter_type = ascii_lower(trim_white_space(instance.adapter_type));
    }
}

std::optional<std::string> validate_runtime_config(const RuntimeConfig& config) {
    if (blank(config.runtime_id)) return "runtime_id must not be empty";
    std::set<std::string> seen_ids;
    std::set<std::string> seen_subjects;
    for (const auto& instance : config.adapter_instances) {
        const std::string& id = instance.connection_id;
        const std::string named = "adapter instance '" + id + "'";
        if (blank(id)) return "adapter instance connection_id must not be empty";
        if (blank(instance.adapter_type)) return named + " adapter_type must not be empty";
        if (blank(instance.display_name)) return named + " display_name must not be empty";
        // Either one is enough at this point; cqg still has to pass the endpoint test below.
        if (!instance.endpoint && instance.configuration.empty())
            return named + " must declare endpoint or configuration";
        if (instance.endpoint && endpoint_invalid(*instance.endpoint))
            return named + " has an invalid endpoint";
        const std::string kind = ascii_lower(instance.adapter_type);
        if (kind == "cqg" && !instance.endpoint) return named + " must declare an endpoint";
        // Optional, and open to vkm and ctp only: on cqg or tt even a well-formed one is refused.
        if (instance.market_data_endpoint && ((kind != "vkm" && kind != "ctp") ||
                                              endpoint_invalid(*instance.market_data_endpoint))) {
            return named + " has an invalid market data endpoint";
        }
        // Compares trimmed, lower-cased ids, so " Main" and "main" collide even in a configuration
        // that was not normalised.
        if (!seen_ids.insert(ascii_lower(trim_white_space(id))).second)
            return "adapter_instances contains duplicate connection_id '" + id + "'";
        // Instances with different ids must not end up on the same login subject either. A scope
        // or subject that cannot be built is reported as a fault too, before its value is used.
        auto scope = ozmira_shared::nats::broker_subject_scope("broker", instance.adapter_type, id);
        if (!scope) return ozmira_shared::error::to_display_string(scope.error());
        auto login = ozmira_shared::nats::auth_login_req_subject(*scope);
        if (!login) return ozmira_shared::error::to_display_string(login.error());
        if (!seen_subjects.insert(*login).second) return named + " has colliding broker subjects";
    }
    return std::nullopt;
}

ozmira_shared::Result<void> validate_adapter_endpoint_config(
    const RuntimeConfig& packaged, const std::vector<AdapterInstanceConfig>& instances) {
    // All refusals share this one error, so the general check's detailed text does not reach the
    // caller.
    const auto refused = [] {
        return ozmira_shared::Err(adapter_management_error("invalidConfiguration"));
    };
    if (instances.size() > kMaxAdapterInstances) return refused();
    // The given instances replace the packaged ones instead of joining them; the other members,
    // such as the runtime id, stay as packaged.
    RuntimeConfig replaced = packaged;
    replaced.adapter_instances = instances;
    // A returned value is the text of a fault, so true means refused here.
    if (validate_runtime_config(replaced)) return refused();
    for (const auto& instance : instances) {
        if (!valid_saved_instance(instance)) return refused();
    }
    return ozmira_shared::Ok;
}

std::optional<std::string> adapter_management_file_inconsistency(const AdapterManagementFile& file,
                                                                 const RuntimeConfig& packaged) {
    if (file.runtime_id != packaged.runtime_id)
        return "the file belongs to the runtime '" + file.runtime_id + "', not to '" +
               packaged.runtime_id + "'";
    // This call returns a Result, where false is the failure, unlike the optional texts around it.
    if (!validate_adapter_endpoint_config(packaged, file.instances))
        return std::string("its instances break the saved-instance rules");
    for (const auto& [user, profiles] : file.profiles) {
        for (const auto& [connection_id, profile] : profiles) {
            // Profiles are grouped by user and then by connection id; the text names both, and the
            // first fault ends the check.
            if (auto fault = profile_fault(connection_id, profile, file))
                return "the profile of " + user + " for " + connection_id + " has " +
                       std::string(*fault);
        }
    }
    return std::nullopt;
}

bool normalize_product_loaders(std::vector<AdapterInstanceConfig>& instances) {
    // Types as stored: the product loader check that follows edits compares them byte for byte, so
    // "VKM" and "vkm" each need a loader of their own.
    std::set<std::string_view> loaded;
    // A full pass over the existing loaders comes first, so that an earlier instance is not chosen
    // when a later one of its type already loads.
    for (const auto& instance : instances) {
        // The set holds views into the instances' own texts; they stay valid because neither loop
        // changes a type or resizes the vector.
        if (instance.load_products_on_login == true) loaded.insert(instance.adapter_type);
    }
    bool changed = false;
    for (auto& instance : instances) {
        bool loads = false;
        // Without a broker login the flag ends as false, even where it was true.
        if (has_broker_login(instance)) {
            // The insert succeeds only for a type that has no loader yet. With cqg A not loading,
            // cqg B loading and vkm C not loading, A ends false, B stays true and C becomes true.
            // Several existing loaders of one type are all kept.
            loads = instance.load_products_on_login == true ||
                    loaded.insert(instance.adapter_type).second;
        }
        // Writing only on a difference makes a second run on the result return false.
        if (instance.load_products_on_login != loads) {
            instance.load_products_on_login = loads;
            changed = true;
        }
    }
    return changed;
}

}  // namespace ozmira_halvo::domain::config_dm
