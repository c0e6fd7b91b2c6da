// The bodies of the VKM login ("/user/login") and token refresh ("/user/refresh_token")
// requests. The login body copies the user name and password unchanged (the login service has
// already refused blank ones) and describes the client with four fixed members, the same on every
// login. Written compact, keys in declaration order, only quotes, backslashes and control
// characters escaped.
#pragma once

#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"

namespace tessaro::adapters::vkm::dtos::login::login_body_dto {

inline constexpr std::string_view kVkmLoginVersion = "1.0.0";
inline constexpr std::string_view kVkmLoginIpAddress = "127.0.0.1";
inline constexpr std::string_view kVkmLoginMacAddress = "00:00:00:00:00:00";
inline constexpr std::string_view kVkmLoginDeviceId = "desktop";

struct VkmLoginBody {
    std::string user_id;
    std::string password;
    std::string login_version;
    std::string ip_address;
    std::string mac_address;
    std::string mobile_device_id;

    friend bool operator==(const VkmLoginBody&, const VkmLoginBody&) = default;
};

struct VkmRefreshTokenBody {
    std::string refresh_token;

    friend bool operator==(const VkmRefreshTokenBody&, const VkmRefreshTokenBody&) = default;
};

VkmLoginBody build_vkm_login_body(std::string_view user_id, std::string_view password);

// Append the body's JSON text to `out`.
void write_vkm_login_body(const VkmLoginBody& body, std::string& out);
void write_vkm_refresh_token_body(const VkmRefreshTokenBody& body, std::string& out);

}  // namespace tessaro::adapters::vkm::dtos::login::login_body_dto

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::login::login_body_dto::VkmLoginBody> {
    using T = tessaro::adapters::vkm::dtos::login::login_body_dto::VkmLoginBody;
    static constexpr auto decl =
        record<T>("VkmLoginBody")
            .members(field("user_id", &T::user_id), field("password", &T::password),
                     field("login_version", &T::login_version), field("ip_address", &T::ip_address),
                     field("mac_address", &T::mac_address),
                     field("mobile_device_id", &T::mobile_device_id));
};
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::login::login_body_dto::VkmLoginBody);

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::login::login_body_dto::VkmRefreshTokenBody> {
    using T = tessaro::adapters::vkm::dtos::login::login_body_dto::VkmRefreshTokenBody;
    static constexpr auto decl =
        record<T>("VkmRefreshTokenBody").members(field("refresh_token", &T::refresh_token));
};
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::login::login_body_dto::VkmRefreshTokenBody);
