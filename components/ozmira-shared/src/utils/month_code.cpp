#include "ozmira_shared/utils/month_code.hpp"

#include <cstddef>

namespace ozmira_shared::utils {

std::optional<std::string> futures_month_code(std::string_view contract_date) {
    if (contract_date.size() != 6) return std::nullopt;
    for (char c : contract_date)
        if (c < '0' || c > '9') return std::nullopt;
    const int month = (contract_date[4] - '0') * 10 + (contract_date[5] - '0');
    if (month < 1 || month > 12) return std::nullopt;
    std::string code(1, kFuturesMonthLetters[static_cast<std::size_t>(month - 1)]);
    code.append(contract_date.substr(2, 2));
    return code;
}

}  // namespace ozmira_shared::utils
