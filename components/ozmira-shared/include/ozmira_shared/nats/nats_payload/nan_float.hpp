// NullAsNan: the member codec of a required float whose producer may not have a finite figure.
//
// JSON has no NaN, so a non-finite float is written as null; reading null back as NaN (instead of
// refusing it) keeps one missing figure from dropping the whole packet, batch or statement the
// record travels in. A missing member still fails, and any other non-number still fails.
#pragma once

#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_shared::nats::nats_payload {

struct NullAsNan {
    static constexpr bool described_nullable = true;  // the front end sees `number | null`
    static std::string expecting();
    static bool read(codec::detail::TextReader& r, double& out);
    static bool read(codec::detail::TreeReader& t, const codec::Value& v, double& out);
    static void write(codec::detail::TextWriter& w, const double& v);
    static codec::Value to_value(codec::detail::TreeWriter& w, const double& v);
};

// Equality of figures read through NullAsNan: two missing figures (NaN) are the same figure.
bool same_figure(double a, double b) noexcept;

}  // namespace ozmira_shared::nats::nats_payload
