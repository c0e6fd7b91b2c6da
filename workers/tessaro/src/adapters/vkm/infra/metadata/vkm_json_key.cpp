#include "adapters/vkm/infra/metadata/vkm_json_key.hpp"

namespace tessaro::adapters::vkm::infra::metadata {

std::string normalize_vkm_json_key(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    bool after_separator = false;
    bool after_lower_or_digit = false;
    for (const char c : key) {
        if (c == ' ' || c == '-' || c == '_') {
            // A run of separators, and separators before the first character, write nothing more.
            if (!out.empty() && !after_separator) out.push_back('_');
            after_separator = true;
            after_lower_or_digit = false;
            continue;
        }
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && !after_separator && after_lower_or_digit) out.push_back('_');
        out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
        after_lower_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        after_separator = false;
    }
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

}  // namespace tessaro::adapters::vkm::infra::metadata
