/*
 * Reads null as NaN where a double is expected, leaves other input and all writing to the plain
 * double codec, and compares figures that may be NaN.
 */
#include "ozmira_shared/nats/nats_payload/nan_float.hpp"

#include <cmath>
#include <limits>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::nats::nats_payload {

std::string NullAsNan::expecting() {
    return codec::Codec<double>::expecting();
}

bool NullAsNan::read(codec::detail::TextReader& r, double& out) {
    r.skip_ws();
    // No JSON number starts with n, so the letter is enough to choose null; out is already NaN if
    // the rest then fails to match.
    if (!r.at_end() && r.peek() == 'n') {
        out = std::numeric_limits<double>::quiet_NaN();
        return r.read_literal("ull", 3);
    }
    return codec::Codec<double>::read(r, out);
}

bool NullAsNan::read(codec::detail::TreeReader& t, const codec::Value& v, double& out) {
    if (v.is_null()) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return codec::Codec<double>::read(t, v, out);
}

void NullAsNan::write(codec::detail::TextWriter& w, const double& v) {
    codec::Codec<double>::write(w, v);
}

codec::Value NullAsNan::to_value(codec::detail::TreeWriter& w, const double& v) {
    return codec::Codec<double>::to_value(w, v);
}

// NaN is unequal even to itself under ==, so without the second test two records with NaN in the
// same field would never be equal.
bool same_figure(double a, double b) noexcept {
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace ozmira_shared::nats::nats_payload
