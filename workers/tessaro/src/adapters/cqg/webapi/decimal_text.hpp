// The diagnostic text of a Decimal, for log lines and error details only:
// "Decimal { significand: Some(15), exponent: Some(-1) }", an absent member "None".
#pragma once

#include <string>

#include "adapters/cqg/webapi/messages/common.hpp"

namespace tessaro::adapters::cqg::webapi {

std::string diagnostic_text(const Decimal& value);

}  // namespace tessaro::adapters::cqg::webapi
