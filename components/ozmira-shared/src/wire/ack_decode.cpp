#include "ozmira_shared/wire/ack_decode.hpp"

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::nats::detail {

error::ApiError undecodable_reply_error(std::string_view decode_code, std::string_view detail) {
    // Builds the code's record with "detail" filled in and logs it once.
    return error::api_error_with_detail(decode_code, detail);
}

error::ApiError malformed_ack_error(std::string_view decode_code) {
    return error::api_error_from_code(decode_code).with_message("adapter returned malformed ack");
}

error::ApiError empty_ack_error(std::string_view decode_code) {
    return error::api_error_from_code(decode_code)
        .with_message("adapter returned empty ack payload")
        .with_key(decode_code);
}

}  // namespace ozmira_shared::nats::detail
