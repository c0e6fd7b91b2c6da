#include "adapters/ctp/services/login/broker_profiles.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "ozmira_shared/codec/codec.hpp"

namespace tessaro::adapters::ctp::services::login {
namespace codec = ozmira_shared::codec;

const std::string_view kBuiltInCtpBrokerCatalogue =
    "[\n"
    "  {\n"
    "    \"id\": \"simnow\",\n"
    "    \"label_key\": \"adapterManagement.ctp.simnow\",\n"
    "    \"broker_id\": \"9999\",\n"
    "    \"app_id\": \"simnow_client_test\",\n"
    "    \"api_mode\": \"production\"\n"
    "  }\n"
    "]\n";

namespace {

constexpr std::string_view kBrokerProfileKey = "broker_profile_id";
constexpr std::string_view kNoticeVersionKey = "notice_version";

std::string front(const ozmira_shared::nats::nats_payload::NetworkEndpoint& endpoint) {
    return "tcp://" + endpoint.ip + ":" + std::to_string(endpoint.port);
}

}  // namespace

bool is_printable_token(std::string_view text, std::size_t max) {
    if (text.empty() || text.size() > max) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E) return false;
    }
    return true;
}

CtpProfileSources installed_ctp_profile_sources() {
    auto executable = native::current_executable_path();
    if (!executable) return {};
    return ctp_profile_sources_for(*executable);
}

CtpProfileSources ctp_profile_sources_for(const std::filesystem::path& executable) {
    CtpProfileSources sources;
    auto native_dir = native::resolve_ctp_native_dir(executable);
    if (!native_dir) return sources;
    std::ifstream in(native_dir->parent_path() / kCtpAuthCodeFileName, std::ios::binary);
    if (!in) return sources;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return sources;
    sources.auth_codes = text.str();
    return sources;
}

Result<CtpSelectedProfile> load_ctp_broker_profiles(const AdapterLoginContext& context,
                                                    const CtpProfileSources& sources) {
    for (const auto& [key, value] : context.configuration) {
        if (key != kBrokerProfileKey && key != kNoticeVersionKey)
            return Err(ctp_error("invalidConfiguration"));
    }
    const auto selected = context.configuration.find(std::string(kBrokerProfileKey));
    if (selected == context.configuration.end()) return Err(ctp_error("brokerProfileUnavailable"));

    auto catalogue = codec::read_text<std::vector<CtpBrokerProfile>>(sources.catalogue);
    if (!catalogue || !sources.auth_codes) return Err(ctp_error("brokerProfileUnavailable"));
    auto codes = codec::read_text<std::map<std::string, std::string>>(*sources.auth_codes);
    if (!codes) return Err(ctp_error("brokerProfileUnavailable"));

    // The whole catalogue must hold before any profile of it is used.
    std::set<std::string_view> ids;
    for (const CtpBrokerProfile& profile : *catalogue) {
        const auto code = codes->find(profile.id);
        const bool valid = is_printable_token(profile.id, 64) && ids.insert(profile.id).second &&
                           !profile.label_key.empty() &&
                           is_printable_token(profile.broker_id, 10) &&
                           is_printable_token(profile.app_id, 32) && code != codes->end() &&
                           is_printable_token(code->second, 16);
        if (!valid) return Err(ctp_error("brokerProfileUnavailable"));
    }
    for (CtpBrokerProfile& profile : *catalogue) {
        if (profile.id == selected->second) {
            std::string code = codes->at(profile.id);
            return CtpSelectedProfile{std::move(profile), std::move(code)};
        }
    }
    return Err(ctp_error("brokerProfileUnavailable"));
}

Result<CtpConfiguration> resolve_ctp_broker_profile(const AdapterLoginContext& context,
                                                    const CtpProfileSources& sources) {
    auto selected = load_ctp_broker_profiles(context, sources);
    if (!selected) return Err(std::move(selected).error());
    if (!context.endpoint || !context.market_data_endpoint)
        return Err(ctp_error("invalidConfiguration"));
    CtpConfiguration configuration;
    configuration.broker_id = selected->profile.broker_id;
    configuration.app_id = selected->profile.app_id;
    configuration.trading_front = front(*context.endpoint);
    configuration.market_data_front = front(*context.market_data_endpoint);
    if (auto notice = context.configuration.find(std::string(kNoticeVersionKey));
        notice != context.configuration.end()) {
        configuration.notice_version = notice->second;
    }
    configuration.api_mode = selected->profile.api_mode;
    if (auto valid = validate_ctp_configuration(configuration); !valid)
        return Err(std::move(valid).error());
    return configuration;
}

Result<void> check_ctp_credentials(std::string_view username, std::string_view password,
                                   std::string_view auth_code) {
    if (!is_printable_token(username, 15) || !is_printable_token(password, 40) ||
        !is_printable_token(auth_code, 16)) {
        return Err(ctp_error("credentialsRequired"));
    }
    return Ok;
}

Result<CtpLoginCredentials> resolve_ctp_login_credentials(const AdapterLoginContext& context,
                                                          std::string_view username,
                                                          std::string_view password,
                                                          const CtpProfileSources& sources) {
    auto selected = load_ctp_broker_profiles(context, sources);
    if (!selected) return Err(std::move(selected).error());
    CtpLoginCredentials credentials{CtpSecretText(password), CtpSecretText(selected->auth_code)};
    wipe_ctp_secret(selected->auth_code);
    if (auto checked = check_ctp_credentials(username, credentials.password.view(),
                                             credentials.auth_code.view());
        !checked) {
        return Err(std::move(checked).error());
    }
    return credentials;
}

}  // namespace tessaro::adapters::ctp::services::login

OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::ctp::services::login::CtpApiMode);
OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::ctp::services::login::CtpBrokerProfile);
