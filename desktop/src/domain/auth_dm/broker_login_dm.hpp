// What a broker connect logs in with.
#pragma once

#include <string>

namespace ozmira_halvo::domain::auth_dm {

// The broker user name and password a connect logs in with.
struct BrokerLoginCredentials {
    std::string username;
    std::string password;
};

}  // namespace ozmira_halvo::domain::auth_dm
