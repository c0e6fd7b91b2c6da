/*
 * Copies the caller's credentials into a login body and appends login or refresh bodies as JSON
 * text to a string the caller owns. What that string already holds stays in front.
 */
#include "adapters/vkm/dtos/login/login_body_dto.hpp"

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::login::login_body_dto::VkmLoginBody);
OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::login::login_body_dto::VkmRefreshTokenBody);

namespace tessaro::adapters::vkm::dtos::login::login_body_dto {

VkmLoginBody build_vkm_login_body(std::string_view user_id, std::string_view password) {
    // Filled by position, and all six members are strings, so a swapped pair would compile and go
    // out under the wrong keys. Keep this order equal to the struct's.
    return VkmLoginBody{std::string(user_id),
                        std::string(password),
                        std::string(kVkmLoginVersion),
                        std::string(kVkmLoginIpAddress),
                        std::string(kVkmLoginMacAddress),
                        std::string(kVkmLoginDeviceId)};
}

// Texts only: the writer has nothing it could refuse, so its result carries no failure here.
void write_vkm_login_body(const VkmLoginBody& body, std::string& out) {
    (void)ozmira_shared::codec::write_text(out, body);
}

void write_vkm_refresh_token_body(const VkmRefreshTokenBody& body, std::string& out) {
    (void)ozmira_shared::codec::write_text(out, body);
}

}  // namespace tessaro::adapters::vkm::dtos::login::login_body_dto
