#include "adapters/ctp/services/login/login_validation.hpp"

#include <cstdint>

#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::services::login {
namespace payload = ozmira_shared::nats::nats_payload;

namespace {

// Wipes the request's own copy of the password however the validation ends.
class CtpLoginPasswordWipe {
public:
    explicit CtpLoginPasswordWipe(std::string& password) : password_(password) {}
    CtpLoginPasswordWipe(const CtpLoginPasswordWipe&) = delete;
    CtpLoginPasswordWipe(CtpLoginPasswordWipe&&) = delete;
    CtpLoginPasswordWipe& operator=(const CtpLoginPasswordWipe&) = delete;
    CtpLoginPasswordWipe& operator=(CtpLoginPasswordWipe&&) = delete;
    ~CtpLoginPasswordWipe() { wipe_ctp_secret(password_); }

private:
    std::string& password_;
};

}  // namespace

bool is_valid_ctp_front(std::string_view front) {
    constexpr std::string_view kScheme = "tcp://";
    if (!front.starts_with(kScheme)) return false;
    front.remove_prefix(kScheme.size());
    const std::size_t colon = front.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view host = front.substr(0, colon);
    std::string_view port = front.substr(colon + 1);
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
        const bool letter_or_digit =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter_or_digit && c != '-' && c != '.') return false;
    }
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty()) return false;
    std::uint32_t value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

Result<void> validate_ctp_configuration(const CtpConfiguration& configuration) {
    const bool valid = is_printable_token(configuration.broker_id, 10) &&
                       is_printable_token(configuration.app_id, 32) &&
                       is_valid_ctp_front(configuration.trading_front) &&
                       is_valid_ctp_front(configuration.market_data_front) &&
                       (!configuration.notice_version ||
                        (configuration.notice_version->size() <= 128 &&
                         domain::payloads::is_printable_ctp_text(*configuration.notice_version)));
    if (!valid) return Err(ctp_error("invalidConfiguration"));
    return Ok;
}

Result<void> check_ctp_consent(const CtpConfiguration& configuration) {
    if (auto valid = validate_ctp_configuration(configuration); !valid) return valid;
    if (configuration.notice_version != kCtpConsentNoticeVersion)
        return Err(ctp_error("consentRequired"));
    return Ok;
}

Result<CtpValidatedLogin> validate_ctp_login_request(std::string_view body,
                                                     const WorkerRuntimeIdentity& worker,
                                                     const CtpProfileSources& sources) {
    if (body.size() > kMaxCtpLoginBodyBytes) return Err(ctp_error("invalidConfiguration"));
    auto request = payload::parse_worker_login_request(body);
    if (!request) return Err(ctp_error("invalidConfiguration"));
    const CtpLoginPasswordWipe wipe_password(request->login.password);

    const payload::AuthDisconnectRequest& target = request->target;
    if (target.worker_generation == 0 || target.worker_generation != worker.worker_generation ||
        target.adapter_type != worker.adapter_type ||
        target.connection_id != worker.connection_id) {
        return Err(ctp_error("staleSession"));
    }

    const auto& meta = request->login.meta;
    if (!meta || meta->app_env || !meta->extra.empty() || !meta->instance)
        return Err(ctp_error("invalidConfiguration"));
    const payload::AdapterLoginContext& context = *meta->instance;

    // The profile, the fronts and the configuration check, then consent, then the credentials.
    auto configuration = resolve_ctp_broker_profile(context, sources);
    if (!configuration) return Err(std::move(configuration).error());
    if (auto consent = check_ctp_consent(*configuration); !consent)
        return Err(std::move(consent).error());
    auto credentials = resolve_ctp_login_credentials(context, request->login.username,
                                                     request->login.password, sources);
    if (!credentials) return Err(std::move(credentials).error());
    return CtpValidatedLogin{std::move(*configuration), std::move(request->login.username),
                             std::move(credentials->password), std::move(credentials->auth_code)};
}

}  // namespace tessaro::adapters::ctp::services::login
