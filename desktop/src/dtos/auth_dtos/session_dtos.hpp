// The login session records exchanged with the front end.
#pragma once

#include <string>
#include <vector>

namespace ozmira_halvo::dtos::auth_dtos {

// The signed-in application session; its token is made anew at every sign-in.
struct UserSession {
    std::string username;
    std::string token;
    std::vector<std::string> trader_accs;

    friend bool operator==(const UserSession&, const UserSession&) = default;
};

}  // namespace ozmira_halvo::dtos::auth_dtos
