// The `user_details` member of a VKM login or refresh result, read into the shared
// `LoginUserDetails` (the trader accounts the user may trade) and written as the `userDetails`
// of the worker's login reply. A missing `trader_accs` reads as none; the list is kept as sent
// (untrimmed, repeats kept). The login service treats a failed read as no user details.
#pragma once

#include <string>

#include "main/result.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/login_user_details.hpp"

namespace tessaro::adapters::vkm::dtos::login::login_user_details_dto {

using ozmira_shared::nats::nats_payload::LoginUserDetails;

Result<LoginUserDetails, ozmira_shared::codec::Error> read_login_user_details(
    const ozmira_shared::codec::Value& value);

// Appends `{"trader_accs":[...]}` to `out`; an empty list is written as `[]`.
void write_login_user_details(const LoginUserDetails& details, std::string& out);

}  // namespace tessaro::adapters::vkm::dtos::login::login_user_details_dto
