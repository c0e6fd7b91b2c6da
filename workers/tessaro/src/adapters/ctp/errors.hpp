// The errors of the CTP adapter: code CT0001 with the catalogue's message and a key
// "CT0001.<reason>" (nativeUnavailable, nativeIncompatible, nativeFailure, nativeTimeout,
// callbackOverflow, ...), and no fields unless a caller adds one.
#pragma once

#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp {

ozmira_shared::error::ApiError ctp_error(std::string_view reason);

}  // namespace tessaro::adapters::ctp
