/*
 * Builds the text in one string, significand before exponent, with both members going through the
 * same helper.
 */
#include "adapters/cqg/webapi/decimal_text.hpp"

#include <optional>

namespace tessaro::adapters::cqg::webapi {

namespace {

template <class T>
void append_decimal_member(std::string& out, const std::optional<T>& member) {
    // Absent and zero stay distinct: no value gives None, a zero gives Some(0).
    if (!member) {
        out += "None";
        return;
    }
    out += "Some(";
    out += std::to_string(*member);
    out += ')';
}

}  // namespace

std::string diagnostic_text(const Decimal& value) {
    std::string out = "Decimal { significand: ";
    append_decimal_member(out, value.significand);
    out += ", exponent: ";
    append_decimal_member(out, value.exponent);
    out += " }";
    return out;
}

}  // namespace tessaro::adapters::cqg::webapi
