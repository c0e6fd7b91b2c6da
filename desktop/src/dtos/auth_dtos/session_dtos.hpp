// The login session records exchanged with the front end, and the progress of a broker login that
// it shows while a connect request runs ("adapter-login-progress" events).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::auth_dtos {

// The signed-in application session; its token is made anew at every sign-in.
struct UserSession {
    std::string username;
    std::string token;
    std::vector<std::string> trader_accs;

    friend bool operator==(const UserSession&, const UserSession&) = default;
};

// How far the loading of the product catalogue got during a sign-in's start-up.
enum class ApplicationStartupProductsPhase : std::uint8_t { loading, ready, failed };

enum class LoginStartupStage : std::uint8_t {
    adapter_starting,
    adapter_ready,
    session_authenticating,
    connections_connecting,
    startup_settled,
};

// The start-up status of a stage: the VKM adapter is "starting" at the first stage and "ready"
// at every later one.
struct LoginStartupStatus {
    LoginStartupStage stage = LoginStartupStage::adapter_starting;
    std::string vkm_adapter;

    friend bool operator==(const LoginStartupStatus&, const LoginStartupStatus&) = default;
};

// Which connect request a login belongs to: the request's id, the signed-in user that started it
// and the connection's adapter revision at that moment.
struct LoginProgressContext {
    std::string request_id;
    std::string username;
    std::string connection_id;
    std::uint64_t adapter_revision = 0;
};

// The progress of one connection's login, for the connect request that asked for it.
struct AdapterLoginProgress {
    std::string connection_id;
    std::string request_id;
    LoginStartupStatus status;
};

}  // namespace ozmira_halvo::dtos::auth_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::auth_dtos::ApplicationStartupProductsPhase> {
    using E = ozmira_halvo::dtos::auth_dtos::ApplicationStartupProductsPhase;
    static constexpr auto decl =
        enumeration<E>("ApplicationStartupProductsPhase",
                       {{E::loading, "loading"}, {E::ready, "ready"}, {E::failed, "failed"}})
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::LoginStartupStage> {
    using E = ozmira_halvo::dtos::auth_dtos::LoginStartupStage;
    static constexpr auto decl =
        enumeration<E>("LoginStartupStage", {{E::adapter_starting, "adapter_starting"},
                                             {E::adapter_ready, "adapter_ready"},
                                             {E::session_authenticating, "session_authenticating"},
                                             {E::connections_connecting, "connections_connecting"},
                                             {E::startup_settled, "startup_settled"}})
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::LoginStartupStatus> {
    using T = ozmira_halvo::dtos::auth_dtos::LoginStartupStatus;
    static constexpr auto decl =
        record<T>("LoginStartupStatus")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .members(field("stage", &T::stage), field("vkm_adapter", &T::vkm_adapter));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress> {
    using T = ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress;
    static constexpr auto decl =
        record<T>("AdapterLoginProgress")
            .members(field("connection_id", &T::connection_id), field("request_id", &T::request_id),
                     field("status", &T::status));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::LoginStartupStatus);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress);
