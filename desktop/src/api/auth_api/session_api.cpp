#include "api/auth_api/session_api.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <string_view>
#include <utility>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "state/auth_state/session_checks.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::api::auth_api {

using dtos::auth_dtos::LoginRequest;
using dtos::auth_dtos::UserSession;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

constexpr std::size_t kLongestProfileName = 128;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Device names no profile folder may take on the other desktop platform; kept refused here so a
// profile folder can move between machines.
bool is_reserved_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (auto name : kPlain)
        if (equals_ignoring_ascii_case(stem, name)) return true;
    if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
    const auto prefix = stem.substr(0, 3);
    return equals_ignoring_ascii_case(prefix, "COM") || equals_ignoring_ascii_case(prefix, "LPT");
}

// Control characters (C0, DEL and, in UTF-8, C1) and the characters no folder name may hold.
bool has_refused_character(std::string_view name) {
    constexpr std::string_view kRefused = "<>:\"/\\|?*";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F || kRefused.find(name[i]) != std::string_view::npos)
            return true;
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_valid_profile_name(std::string_view name) {
    if (name.size() > kLongestProfileName || name.back() == '.') return false;
    if (is_reserved_device_name(name.substr(0, name.find('.')))) return false;
    return !has_refused_character(name);
}

std::atomic<std::uint64_t> session_counter{0};

}  // namespace

Result<UserSession> validate_login_request(const LoginRequest& request) {
    const auto name = ozmira_shared::utils::white_space::trim_white_space(request.username);
    if (name.empty())
        return Err(ozmira_shared::error::api_error_from_code("US0001").with_key(
            "US0001.usernameRequired"));
    if (!is_valid_profile_name(name))
        return Err(
            ozmira_shared::error::api_error_from_code("US0001").with_key("US0001.usernameInvalid"));
    if (request.password.empty())
        return Err(ozmira_shared::error::api_error_from_code("US0002").with_key(
            "US0002.passwordRequired"));
    const auto n = session_counter.fetch_add(1) + 1;
    std::string username(name);
    std::string token = "local-token-" + username + "-" + std::to_string(n);
    return UserSession{std::move(username), std::move(token), {}};
}

Result<void> begin_user_session(state::auth_state::SessionState& sessions,
                                const UserSession& session) {
    if (!sessions.try_begin(session))
        return Err(
            ozmira_shared::error::api_error_from_code("US0002").with_key("US0002.sessionActive"));
    return {};
}

boost::asio::awaitable<Result<UserSession>> login(
    platform::shell::AppHandle app, LoginRequest request,
    std::optional<services::auth_services::StartupProgressSink> progress) {
    if (!app.state<services::application_services::AppLifecycleCoordinator>()->is_accepting())
        co_return Err(services::auth_services::login_in_progress_error());
    services::auth_services::LoginContext context{
        std::string(ozmira_shared::utils::white_space::trim_white_space(request.username)),
        request.remember_credentials};
    auto session = validate_login_request(request);
    if (!session) co_return Err(std::move(session).error());
    auto sessions = app.state<state::auth_state::SessionState>();
    if (auto begun = begin_user_session(*sessions, *session); !begun)
        co_return Err(std::move(begun).error());
    const std::string token = session->token;
    auto signed_in = co_await services::auth_services::perform_login(
        app, std::move(context), std::move(request), std::move(*session), std::move(progress));
    if (!signed_in) sessions->end(token);
    co_return signed_in;
}

boost::asio::awaitable<Result<std::string>> logout(platform::shell::AppHandle app) {
    if (auto begun = services::auth_services::begin_logout(app); !begun)
        co_return Err(std::move(begun).error());
    co_return std::string("success");
}

std::optional<dtos::auth_dtos::UserSession> get_session(const platform::shell::AppHandle& app) {
    return state::auth_state::current_user_session(app);
}

boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::LoginPreferences>>
get_login_preferences(platform::shell::AppHandle app, register_::InvokingWindow caller,
                      std::optional<std::string> username) {
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    auto backend = app.state<platform::credential_store::CredentialBackend>();
    auto settings = app.state<services::settings_services::SettingsCommitCoordinator>();
    co_return co_await services::auth_services::login_preferences(
        std::move(backend), std::move(settings), std::move(username), caller.label == "login");
}

}  // namespace ozmira_halvo::api::auth_api
