// Replacing an error's localisation key, for callers that name the key the front end shows.
#pragma once

#include <string_view>

#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_shared::error {

// The same error with `errorKey` replaced by `key`; message, action and fields as they were.
ApiError api_error_with_key(ApiError error, std::string_view key);

}  // namespace ozmira_shared::error
