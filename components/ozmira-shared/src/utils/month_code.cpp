/*
 * Converts a six-digit contract date to a three-character futures code, a month letter plus a
 * two-digit year, and back again. Both directions use the same letter table and return nullopt for
 * malformed input.
 */
#include "ozmira_shared/utils/month_code.hpp"

#include <cstddef>

namespace ozmira_shared::utils {

std::optional<std::string> futures_month_code(std::string_view contract_date) {
    if (contract_date.size() != 6) return std::nullopt;
    for (char c : contract_date)
        if (c < '0' || c > '9') return std::nullopt;
    // Both characters are known to be digits here, so "202503" gives 0 * 10 + 3 = 3, which is
    // table index 2.
    const int month = (contract_date[4] - '0') * 10 + (contract_date[5] - '0');
    if (month < 1 || month > 12) return std::nullopt;
    std::string code(1, kFuturesMonthLetters[static_cast<std::size_t>(month - 1)]);
    code.append(contract_date.substr(2, 2));
    return code;
}

std::optional<std::string> month_code_to_year_month(std::string_view code) {
    if (code.size() != 3) return std::nullopt;
    char letter = code[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    const std::size_t index = kFuturesMonthLetters.find(letter);
    if (index == std::string_view::npos) return std::nullopt;
    for (const char c : code.substr(1))
        if (c < '0' || c > '9') return std::nullopt;
    const auto month = static_cast<int>(index) + 1;
    // futures_month_code drops the century and this fixes it at 20, so only years 2000 to 2099
    // survive a round trip.
    std::string out = "20";
    out.append(code.substr(1));
    out.push_back(static_cast<char>('0' + month / 10));
    out.push_back(static_cast<char>('0' + month % 10));
    return out;
}

}  // namespace ozmira_shared::utils
