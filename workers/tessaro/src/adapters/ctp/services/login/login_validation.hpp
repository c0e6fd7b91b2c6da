// Turning a CTP login request into what the native login needs, before anything native starts: the
// request must address this very worker, name a built-in broker profile, give both fronts, carry
// the user's consent to the terminal-information notice and usable credentials. Every failure is a
// CT0001 error without fields, which the runner sends back as the login reply. No side effects.
#pragma once

#include <string>
#include <string_view>

#include "adapters/ctp/services/login/broker_profiles.hpp"
#include "main/worker_identity.hpp"

namespace tessaro::adapters::ctp::services::login {

inline constexpr std::size_t kMaxCtpLoginBodyBytes = 16'384;
// The notice version a user's consent must name.
inline constexpr std::string_view kCtpConsentNoticeVersion = "ctp-6.7.13-terminal-info-v1";

struct CtpValidatedLogin {
    CtpConfiguration configuration;
    std::string username;     // the CTP user id
    CtpSecretText password;   // a copy of the request's
    CtpSecretText auth_code;  // the profile's authentication code
};

// "tcp://" host ":" port: a host of 1-253 letters, digits, "-" and "."; after the last ":" a
// decimal port from 1 to 65535, an optional leading "+" and no other sign.
bool is_valid_ctp_front(std::string_view front);

// The fronts, ids and notice version hold their rules; else CT0001.invalidConfiguration.
Result<void> validate_ctp_configuration(const CtpConfiguration& configuration);

// The configuration check, then the notice version must be exactly the current one; else
// CT0001.consentRequired.
Result<void> check_ctp_consent(const CtpConfiguration& configuration);

// Size, reading, route (CT0001.staleSession), metadata, profile, fronts, configuration, consent
// and credentials (CT0001.credentialsRequired), in that order. The request's own copy of the
// password is wiped before this returns.
Result<CtpValidatedLogin> validate_ctp_login_request(std::string_view body,
                                                     const WorkerRuntimeIdentity& worker,
                                                     const CtpProfileSources& sources);

}  // namespace tessaro::adapters::ctp::services::login
