// The application session as the domain sees it, and the key of a broker session inside the
// session state. Neither has a JSON form: both are described for the type registry only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::auth_dm {

struct Session {
    std::string username;
    std::string token;
    std::vector<std::string> trader_accs;

    friend bool operator==(const Session&, const Session&) = default;
};

// The key of one broker session inside the session state: equal when all three texts are.
struct BrokerInstanceKey {
    std::string system_type;
    std::string connection_id;
    std::string username;

    friend bool operator==(const BrokerInstanceKey&, const BrokerInstanceKey&) = default;
};

// Who a piece of session-scoped work belongs to: the signed-in user name and the session token,
// compared byte for byte, so that a new sign-in of the same user is another identity.
using SessionIdentity = std::pair<std::string, std::string>;

}  // namespace ozmira_halvo::domain::auth_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::auth_dm::Session> {
    using T = ozmira_halvo::domain::auth_dm::Session;
    static constexpr auto decl =
        record<T>("Session")
            .declared_in("ozmira_halvo::domain::auth_dm::session_dm")
            .doc(" 👤 Session domain model")
            .members(field("username", &T::username).doc(" Unique username of the user"),
                     field("token", &T::token),
                     field("trader_accs", &T::trader_accs)
                         .doc(" Trader accounts available for this session (if any)."));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::auth_dm::BrokerInstanceKey> {
    using T = ozmira_halvo::domain::auth_dm::BrokerInstanceKey;
    static constexpr auto decl =
        record<T>("BrokerInstanceKey")
            .declared_in("ozmira_halvo::domain::auth_dm::session_dm")
            .members(field("system_type", &T::system_type),
                     field("connection_id", &T::connection_id), field("username", &T::username));
};
