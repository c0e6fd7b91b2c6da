// The application login records exchanged with the front end: the login request, the session a
// login produces, what the Login window pre-fills, the progress of the start-up that follows a
// login (the login command's channel) and of an explicit adapter login ("adapter-login-progress"
// events while a connect runs).
//
// Only `LoginRequest` is ever read; the others are only written, every key of them always present
// except where a member says it is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::auth_dtos {

// The login command's argument, from an object (members of other names ignored) or from an array
// of two or three elements in member order. The texts are taken as given: the login command
// checks them. `remember_credentials` may be missing (false) but never null.
struct LoginRequest {
    std::string username;
    std::string password;
    bool remember_credentials = false;

    friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

// The signed-in application session; its token is made anew at every sign-in.
struct UserSession {
    std::string username;
    std::string token;
    std::vector<std::string> trader_accs;

    friend bool operator==(const UserSession&, const UserSession&) = default;
};

// What the Login window pre-fills: the user name (empty when no remembered user has a password),
// that user's remembered password (null when there is none), and the remembered user names, most
// recently remembered first.
struct LoginPreferences {
    std::string username;
    std::optional<std::string> password;
    bool remember_credentials = false;  // exactly when a password is returned
    std::vector<std::string> recent_usernames;

    friend bool operator==(const LoginPreferences&, const LoginPreferences&) = default;
};

// The stage of an explicit adapter login.
enum class LoginStartupStage : std::uint8_t {
    adapter_starting,
    adapter_ready,
    session_authenticating,
    connections_connecting,
    startup_settled,
};

// One adapter instance in the start-up after an application login; `connection_status` is left
// out while the instance has none.
struct ApplicationStartupWorker {
    std::string connection_id;
    std::string display_name;
    broker_connection_dtos::AdapterRuntimePhase phase =
        broker_connection_dtos::AdapterRuntimePhase::unloaded;
    std::optional<domain::broker_connection_dm::BrokerConnectionStatus> connection_status;

    friend bool operator==(const ApplicationStartupWorker&,
                           const ApplicationStartupWorker&) = default;
};

// How far the loading of the product catalogue got during a sign-in's start-up.
enum class ApplicationStartupProductsPhase : std::uint8_t { loading, ready, failed };

// One report on the login command's progress channel; the product phase and source are left out
// until the products start loading.
struct ApplicationStartupProgress {
    std::vector<ApplicationStartupWorker> workers;
    std::optional<ApplicationStartupProductsPhase> products_phase;
    std::optional<std::string> product_source;

    friend bool operator==(const ApplicationStartupProgress&,
                           const ApplicationStartupProgress&) = default;
};

// The progress of an explicit adapter login at one stage.
struct LoginStartupStatus {
    LoginStartupStage stage = LoginStartupStage::adapter_starting;
    std::vector<std::string> adapters_starting;
    std::vector<std::string> adapters_ready;
    std::uint32_t total_saved_connections = 0;
    std::uint32_t connected_connections = 0;
    std::uint32_t waiting_connections = 0;
    std::uint32_t failed_connections = 0;
    std::vector<std::string> connecting_connection_names;

    friend bool operator==(const LoginStartupStatus&, const LoginStartupStatus&) = default;
};

// The progress of one connection's login, for the connect request that asked for it.
struct AdapterLoginProgress {
    std::string connection_id;
    std::string request_id;
    LoginStartupStatus status;

    friend bool operator==(const AdapterLoginProgress&, const AdapterLoginProgress&) = default;
};

// Which connect request a login belongs to: the request's id, the session that started it (user
// name, NUL, session token: a later sign-in of the same user is another session) and the
// connection's adapter revision at that moment. Never leaves the program.
struct LoginProgressContext {
    std::string request_id;
    std::string session_identity;
    std::string connection_id;
    std::uint64_t adapter_revision = 0;
};

}  // namespace ozmira_halvo::dtos::auth_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::LoginRequest> {
    using T = ozmira_halvo::dtos::auth_dtos::LoginRequest;
    static constexpr auto decl =
        record<T>("LoginRequest")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .members(field("username", &T::username), field("password", &T::password),
                     field("remember_credentials", &T::remember_credentials)
                         .defaulted()
                         .described_optional_member());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::UserSession> {
    using T = ozmira_halvo::dtos::auth_dtos::UserSession;
    static constexpr auto decl =
        record<T>("UserSession")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .members(field("username", &T::username), field("token", &T::token),
                     field("trader_accs", &T::trader_accs));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::LoginPreferences> {
    using T = ozmira_halvo::dtos::auth_dtos::LoginPreferences;
    static constexpr auto decl =
        record<T>("LoginPreferences")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .members(field("username", &T::username), field("password", &T::password),
                     field("remember_credentials", &T::remember_credentials),
                     field("recent_usernames", &T::recent_usernames));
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
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::ApplicationStartupWorker> {
    using T = ozmira_halvo::dtos::auth_dtos::ApplicationStartupWorker;
    static constexpr auto decl =
        record<T>("ApplicationStartupWorker")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .members(field("connection_id", &T::connection_id),
                     field("display_name", &T::display_name), field("phase", &T::phase),
                     field("connection_status", &T::connection_status).omit_when_absent());
};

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
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::ApplicationStartupProgress> {
    using T = ozmira_halvo::dtos::auth_dtos::ApplicationStartupProgress;
    static constexpr auto decl =
        record<T>("ApplicationStartupProgress")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .members(field("workers", &T::workers),
                     field("products_phase", &T::products_phase).omit_when_absent(),
                     field("product_source", &T::product_source).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::LoginStartupStatus> {
    using T = ozmira_halvo::dtos::auth_dtos::LoginStartupStatus;
    static constexpr auto decl =
        record<T>("LoginStartupStatus")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .members(field("stage", &T::stage), field("adapters_starting", &T::adapters_starting),
                     field("adapters_ready", &T::adapters_ready),
                     field("total_saved_connections", &T::total_saved_connections),
                     field("connected_connections", &T::connected_connections),
                     field("waiting_connections", &T::waiting_connections),
                     field("failed_connections", &T::failed_connections),
                     field("connecting_connection_names", &T::connecting_connection_names));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress> {
    using T = ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress;
    static constexpr auto decl =
        record<T>("AdapterLoginProgress")
            .declared_in("ozmira_halvo::dtos::auth_dtos::session_dtos")
            .doc(
                " Progress of one explicit adapter login, independent of the Halvo application "
                "login.")
            .members(field("connection_id", &T::connection_id), field("request_id", &T::request_id),
                     field("status", &T::status));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::LoginRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::UserSession);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::LoginPreferences);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::ApplicationStartupWorker);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::ApplicationStartupProgress);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::LoginStartupStatus);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress);
