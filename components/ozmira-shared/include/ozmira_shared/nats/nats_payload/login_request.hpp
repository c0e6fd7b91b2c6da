// The broker login the desktop program sends a worker on `auth.login.req`: a bare AuthLoginRequest
// for VKM and CQG, and for CTP the WorkerLoginRequest that wraps it with the route identity of the
// worker meant to take it. The password is a secret: nothing writes these records to a log.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::nats_payload {

// The connection settings of the adapter instance, carried as `meta.instance`.
struct AdapterLoginContext {
    std::optional<NetworkEndpoint> endpoint;              // trading endpoint
    std::optional<NetworkEndpoint> market_data_endpoint;  // market-data endpoint
    std::map<std::string, std::string> configuration;     // adapter settings by key; may be empty

    friend bool operator==(const AdapterLoginContext&, const AdapterLoginContext&) = default;
};

// The context of a login. Member names are camelCase; any other member is kept, by name.
struct AuthLoginMeta {
    std::optional<std::string>
        app_env;  // "appEnv": "production" or "demo" as the desktop writes it
    std::optional<AdapterLoginContext> instance;  // "instance"
    std::map<std::string, codec::Value> extra;  // every other member, the later of a repeated name

    friend bool operator==(const AuthLoginMeta&, const AuthLoginMeta&) = default;
};

struct AuthLoginRequest {
    std::string username;
    std::string password;  // a secret: never logged (log lines show "********")
    std::optional<AuthLoginMeta> meta;

    friend bool operator==(const AuthLoginRequest&, const AuthLoginRequest&) = default;
};

// The CTP login body.
struct WorkerLoginRequest {
    AuthDisconnectRequest target;
    AuthLoginRequest login;

    friend bool operator==(const WorkerLoginRequest&, const WorkerLoginRequest&) = default;
};

// The whole body: the record, then only white space. The errors name the record or member and the
// line and column; they stay inside the worker.
Result<AuthLoginRequest, codec::Error> parse_auth_login_request(std::string_view body);
Result<WorkerLoginRequest, codec::Error> parse_worker_login_request(std::string_view body);

}  // namespace ozmira_shared::nats::nats_payload

// AuthLoginMeta is read from an object only: "appEnv" (text or null) and "instance" (an
// AdapterLoginContext or null) each at most once, every other member set aside with its value and
// kept by name (a repeated name keeps the later value, and does not fail). Its own codec, since
// the set-aside members are not a record.
template <>
struct ozmira_shared::codec::Codec<ozmira_shared::nats::nats_payload::AuthLoginMeta> {
    using T = ozmira_shared::nats::nats_payload::AuthLoginMeta;
    static std::string expecting();
    static bool read(detail::TextReader& r, T& out);
    static bool read(detail::TreeReader& t, const Value& v, T& out);
    static void write(detail::TextWriter& w, const T& v);
    static Value to_value(detail::TreeWriter& w, const T& v);
};

// Strict: a member of another name fails; in the array form all three positions are required (an
// absent endpoint as null).
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::AdapterLoginContext> {
    using T = ozmira_shared::nats::nats_payload::AdapterLoginContext;
    static constexpr auto decl =
        record<T>("AdapterLoginContext")
            .deny_unknown_members()
            .members(field("endpoint", &T::endpoint),
                     field("market_data_endpoint", &T::market_data_endpoint),
                     field("configuration", &T::configuration));
};

// Members of other names are skipped; the array form may end after the password. `meta` is
// written only when there is one.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::AuthLoginRequest> {
    using T = ozmira_shared::nats::nats_payload::AuthLoginRequest;
    static constexpr auto decl =
        record<T>("AuthLoginRequest")
            .members(field("username", &T::username), field("password", &T::password),
                     field("meta", &T::meta).defaulted().omit_when_absent());
};

// Strict: a member of another name fails, naming `target` and `login`.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::WorkerLoginRequest> {
    using T = ozmira_shared::nats::nats_payload::WorkerLoginRequest;
    static constexpr auto decl =
        record<T>("WorkerLoginRequest")
            .deny_unknown_members()
            .members(field("target", &T::target), field("login", &T::login));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::AdapterLoginContext);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::AuthLoginRequest);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::WorkerLoginRequest);
