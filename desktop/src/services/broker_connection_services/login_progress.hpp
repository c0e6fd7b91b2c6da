// The progress of a broker login that the front end shows while a connect request runs
// ("adapter-login-progress" events), for the connect request that asked for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::services::broker_connection_services {

enum class LoginStartupStage : std::uint8_t {
    adapter_starting,
    adapter_ready,
    session_authenticating,
    connections_connecting,
    startup_settled,
};

// Which connect request a login belongs to: the request's id, the signed-in user that started it
// and the connection's adapter revision at that moment.
struct LoginProgressContext {
    std::string request_id;
    std::string username;
    std::string connection_id;
    std::uint64_t adapter_revision = 0;
};

// The start-up status of a stage: the VKM adapter is "starting" at the first stage and "ready"
// at every later one.
struct LoginStartupStatus {
    LoginStartupStage stage = LoginStartupStage::adapter_starting;
    std::string vkm_adapter;

    friend bool operator==(const LoginStartupStatus&, const LoginStartupStatus&) = default;
};

struct AdapterLoginProgress {
    std::string connection_id;
    std::string request_id;
    LoginStartupStatus status;
};

// Emits "adapter-login-progress" for `stage` when there is a context, the signed-in user is still
// its user and the connection's adapter revision is still its revision; nothing otherwise. Never
// fails the login.
void emit_adapter_login_progress(const platform::shell::AppHandle& app,
                                 const std::optional<LoginProgressContext>& context,
                                 LoginStartupStage stage);

}  // namespace ozmira_halvo::services::broker_connection_services

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::services::broker_connection_services::LoginStartupStage> {
    using E = ozmira_halvo::services::broker_connection_services::LoginStartupStage;
    static constexpr auto decl =
        enumeration<E>("LoginStartupStage", {{E::adapter_starting, "adapter_starting"},
                                             {E::adapter_ready, "adapter_ready"},
                                             {E::session_authenticating, "session_authenticating"},
                                             {E::connections_connecting, "connections_connecting"},
                                             {E::startup_settled, "startup_settled"}})
            .declared_in("ozmira_halvo::services::broker_connection_services::login_progress");
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::services::broker_connection_services::LoginStartupStatus> {
    using T = ozmira_halvo::services::broker_connection_services::LoginStartupStatus;
    static constexpr auto decl =
        record<T>("LoginStartupStatus")
            .declared_in("ozmira_halvo::services::broker_connection_services::login_progress")
            .members(field("stage", &T::stage), field("vkm_adapter", &T::vkm_adapter));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::services::broker_connection_services::AdapterLoginProgress> {
    using T = ozmira_halvo::services::broker_connection_services::AdapterLoginProgress;
    static constexpr auto decl =
        record<T>("AdapterLoginProgress")
            .members(field("connection_id", &T::connection_id), field("request_id", &T::request_id),
                     field("status", &T::status));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::services::broker_connection_services::LoginStartupStatus);
OZMIRA_CODEC_EXTERN(ozmira_halvo::services::broker_connection_services::AdapterLoginProgress);
