#include "adapters/ctp/errors.hpp"

#include <string>

#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::ctp {

ozmira_shared::error::ApiError ctp_error(std::string_view reason) {
    return ozmira_shared::error::api_error_from_code("CT0001").with_key("CT0001." +
                                                                        std::string(reason));
}

}  // namespace tessaro::adapters::ctp
