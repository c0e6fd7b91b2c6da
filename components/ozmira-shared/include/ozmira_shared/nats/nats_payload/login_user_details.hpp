// LoginUserDetails: the user details of a broker login (the `userDetails` of the login reply):
// the trader accounts the user may trade. A missing `trader_accs` reads as none; it is always
// written.
#pragma once

#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

struct LoginUserDetails {
    std::vector<std::string> trader_accs;

    friend bool operator==(const LoginUserDetails&, const LoginUserDetails&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::LoginUserDetails> {
    using T = ozmira_shared::nats::nats_payload::LoginUserDetails;
    static constexpr auto decl =
        record<T>("LoginUserDetails")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("trader_accs", &T::trader_accs)
                         .defaulted()
                         .described_optional_member()
                         .doc(" Trader account identifiers the user has access to."));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::LoginUserDetails);
