// The login session records exchanged with the front end.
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
