// LoginSuccess: the data of a worker's acknowledgement of a broker login (VKM and CQG): the
// broker's session token, the user's trader accounts and the worker's websocket round trip.
//
// Read strictly by the desktop program: members matched exactly (camelCase), others skipped, a
// repeated member fails, `token` required, `userDetails` and `wsRttMs` null or missing for none
// (`wsRttMs` an unsigned whole number). The array form [token, userDetails, wsRttMs] may stop
// after the token; null is never a LoginSuccess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/login_user_details.hpp"

namespace ozmira_shared::nats::nats_payload {

struct LoginSuccess {
    std::string token;
    std::optional<LoginUserDetails> user_details;
    std::optional<std::uint64_t> ws_rtt_ms;

    friend bool operator==(const LoginSuccess&, const LoginSuccess&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::LoginSuccess> {
    using T = ozmira_shared::nats::nats_payload::LoginSuccess;
    static constexpr auto decl =
        record<T>("LoginSuccess")
            .members(field("token", &T::token), field("userDetails", &T::user_details).defaulted(),
                     field("wsRttMs", &T::ws_rtt_ms).defaulted().omit_when_absent());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::LoginSuccess);
