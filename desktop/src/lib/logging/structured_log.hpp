// Log events with named fields (the macros of utils/logging.hpp carry a message only), and the
// debug forms that such fields use for lists.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::lib::logging {

using ozmira_shared::utils::logging::Level;
using ozmira_shared::utils::logging::LogField;

// One event with fields; formats nothing when the filter refuses it.
void log_fields(Level level, std::string_view target, std::string_view message,
                std::initializer_list<LogField> fields);

// ["a", "b"]: every text debug-quoted.
std::string debug_list(const std::vector<std::string>& texts);

}  // namespace ozmira_halvo::lib::logging
