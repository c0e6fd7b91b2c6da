// Keys of the session state.
#pragma once

#include <string>

namespace ozmira_halvo::domain::auth_dm {

// The key of one broker session inside the session state: equal when all three texts are.
struct BrokerInstanceKey {
    std::string system_type;
    std::string connection_id;
    std::string username;

    friend bool operator==(const BrokerInstanceKey&, const BrokerInstanceKey&) = default;
};

}  // namespace ozmira_halvo::domain::auth_dm
