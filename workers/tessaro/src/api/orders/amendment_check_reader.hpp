// The body of `order_amendment.check.req` as the worker reads it: a WorkerEvent whose `target`
// (null or missing: none) stands beside the members of an AmendmentCheck. Only an object; the
// target is read where it stands, the other members in text order once the object has closed, so
// a syntax error or a bad target is reported before a bad member; a repeated member fails, even
// with an equal value; only white space may follow.
#pragma once

#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/domain/orders/amendment_check.hpp"

namespace tessaro::api::orders::amendment_check_reader {

Result<ozmira_shared::domain::orders::AmendmentCheckRequest, ozmira_shared::codec::Error>
decode_amendment_check_request(std::string_view payload);

}  // namespace tessaro::api::orders::amendment_check_reader
