// The entries of the login session rows.
#include "api/auth_api/session_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

namespace {

// The page's progress channel as the sign-in's sink: a record that cannot be written is dropped,
// as the page only shows progress.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::UserSession>> login_with_channel(
    platform::shell::AppHandle app, dtos::auth_dtos::LoginRequest request,
    std::optional<Channel<dtos::auth_dtos::ApplicationStartupProgress>> progress) {
    std::optional<services::auth_services::StartupProgressSink> sink;
    if (progress) {
        sink = [channel = std::move(*progress)](
                   const dtos::auth_dtos::ApplicationStartupProgress& record) {
            (void)channel.send(record);
        };
    }
    co_return co_await auth_api::login(std::move(app), std::move(request), std::move(sink));
}

}  // namespace

const CommandEntry entries::get_login_preferences = async_entry<&auth_api::get_login_preferences>;
const CommandEntry entries::get_session = sync_entry<&auth_api::get_session>;
const CommandEntry entries::login = async_entry<&login_with_channel>;
const CommandEntry entries::logout = async_entry<&auth_api::logout>;

}  // namespace ozmira_halvo::api::register_
