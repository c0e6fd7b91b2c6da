/*
 * Passes `LoginUserDetails` to and from the shared codec.
 */
#include "adapters/vkm/dtos/login/login_user_details_dto.hpp"

#include "ozmira_shared/codec/api.hpp"

namespace tessaro::adapters::vkm::dtos::login::login_user_details_dto {

Result<LoginUserDetails, ozmira_shared::codec::Error> read_login_user_details(
    const ozmira_shared::codec::Value& value) {
    // The codec's error is returned unchanged, so the caller decides what a failed read means.
    return ozmira_shared::codec::read_value<LoginUserDetails>(value);
}

void write_login_user_details(const LoginUserDetails& details, std::string& out) {
    (void)ozmira_shared::codec::write_text(out, details);
}

}  // namespace tessaro::adapters::vkm::dtos::login::login_user_details_dto
