// The CTP broker profiles a login can name: the broker data a user may not choose freely (broker
// id, app id, API mode, and the authentication code of the client authentication). The profiles
// are built into the worker; a login's configuration only selects one by its id.
//
// The authentication codes are not built in: they are read, on every login, from the read-only
// file "ctp_broker_auth_codes.json" shipped beside the CTP folder, a JSON object from profile id to
// code. A missing or unreadable file makes every CTP login fail with
// CT0001.brokerProfileUnavailable. The codes are secrets: they are never logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/secret_text.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"

namespace tessaro::adapters::ctp::services::login {

using ozmira_shared::nats::nats_payload::AdapterLoginContext;

// Whether the native session runs in production mode.
enum class CtpApiMode : std::uint8_t { production, evaluation };

// One built-in profile as the catalogue holds it.
struct CtpBrokerProfile {
    std::string id;         // 1-64 printable ASCII bytes without space, unique
    std::string label_key;  // the front end's text key of its name, not empty
    std::string broker_id;  // 1-10 printable ASCII bytes without space
    std::string app_id;     // 1-32 printable ASCII bytes without space
    CtpApiMode api_mode = CtpApiMode::production;
};

// 1 to `max` bytes, each printable ASCII without space (0x21-0x7E): the rule of CTP ids and codes.
bool is_printable_token(std::string_view text, std::size_t max);

// The catalogue built into the worker.
extern const std::string_view kBuiltInCtpBrokerCatalogue;
inline constexpr std::string_view kCtpAuthCodeFileName = "ctp_broker_auth_codes.json";

// Where the profiles come from: the catalogue text and the auth code file's text (none when the
// file could not be read).
struct CtpProfileSources {
    std::string_view catalogue = kBuiltInCtpBrokerCatalogue;
    std::optional<std::string> auth_codes;
};

// The sources of this installation: the built-in catalogue and the auth code file beside the CTP
// folder of the running program.
CtpProfileSources installed_ctp_profile_sources();

// The same for the program at `executable`.
CtpProfileSources ctp_profile_sources_for(const std::filesystem::path& executable);

// A selected profile with its authentication code (1-16 printable ASCII bytes without space).
struct CtpSelectedProfile {
    CtpBrokerProfile profile;
    std::string auth_code;
};

// The configuration keys (only "broker_profile_id" and "notice_version": else
// CT0001.invalidConfiguration), then the catalogue, every profile checked against its rules with
// its auth code, then the profile named by "broker_profile_id" byte for byte; any failure of these
// is CT0001.brokerProfileUnavailable.
Result<CtpSelectedProfile> load_ctp_broker_profiles(const AdapterLoginContext& context,
                                                    const CtpProfileSources& sources);

// The settings a native session is started with.
struct CtpConfiguration {
    std::string broker_id;
    std::string app_id;
    std::string trading_front;      // "tcp://{ip}:{port}"
    std::string market_data_front;  // "tcp://{ip}:{port}"
    std::optional<std::string> notice_version;
    CtpApiMode api_mode = CtpApiMode::production;
};

// The selected profile, then both endpoints (each required: CT0001.invalidConfiguration) as front
// addresses, and the notice version; the result checked by validate_ctp_configuration.
Result<CtpConfiguration> resolve_ctp_broker_profile(const AdapterLoginContext& context,
                                                    const CtpProfileSources& sources);

// The secrets a native login sends, each in a buffer of its own.
struct CtpLoginCredentials {
    CtpSecretText password;
    CtpSecretText auth_code;
};

// User name 1-15, password 1-40, auth code 1-16 bytes, each printable ASCII without space; else
// CT0001.credentialsRequired.
Result<void> check_ctp_credentials(std::string_view username, std::string_view password,
                                   std::string_view auth_code);

// The profile selected again (as load_ctp_broker_profiles, same errors), then the credential check;
// the password copied.
Result<CtpLoginCredentials> resolve_ctp_login_credentials(const AdapterLoginContext& context,
                                                          std::string_view username,
                                                          std::string_view password,
                                                          const CtpProfileSources& sources);

}  // namespace tessaro::adapters::ctp::services::login

template <>
struct ozmira_shared::codec::Describe<tessaro::adapters::ctp::services::login::CtpApiMode> {
    using E = tessaro::adapters::ctp::services::login::CtpApiMode;
    static constexpr auto decl = enumeration<E>(
        "CtpApiMode", {{E::production, "production"}, {E::evaluation, "evaluation"}});
};

// Strict: all five members required, a member of another name refused.
template <>
struct ozmira_shared::codec::Describe<tessaro::adapters::ctp::services::login::CtpBrokerProfile> {
    using T = tessaro::adapters::ctp::services::login::CtpBrokerProfile;
    static constexpr auto decl =
        record<T>("CtpBrokerProfile")
            .deny_unknown_members()
            .members(field("id", &T::id), field("label_key", &T::label_key),
                     field("broker_id", &T::broker_id), field("app_id", &T::app_id),
                     field("api_mode", &T::api_mode));
};

OZMIRA_CODEC_EXTERN(tessaro::adapters::ctp::services::login::CtpApiMode);
OZMIRA_CODEC_EXTERN(tessaro::adapters::ctp::services::login::CtpBrokerProfile);
