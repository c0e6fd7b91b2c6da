/*
 * Decides whether two manifest texts agree on the fields in kComparedManifestFields.
 * ctp_manifest_mismatch parses both texts into codec value trees, looks each field up with
 * manifest_field and compares the two finds with manifest_values_equal, which recurses through
 * arrays and objects and hands numbers to numbers_equal. Nothing is kept between calls, and the
 * first difference ends the comparison and becomes the returned message.
 */
#include "services/adapter_services/ctp_bundle_manifest.hpp"

#include <cmath>
#include <cstdint>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::services::adapter_services {

namespace {

using ozmira_shared::codec::Value;

// 2^63 and 2^64, exactly representable as doubles.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// A double and an integer are equal as numbers only when the double is that integer exactly.
bool double_equals_unsigned(double d, std::uint64_t u) {
    // The range test must precede the cast, since converting an out-of-range double to an integer
    // is undefined behaviour. Written as a negated conjunction, it also turns NaN away. 5.5 fails
    // the trunc test; 5.0 passes and casts to 5.
    if (!(d >= 0.0 && d < kTwoTo64) || std::trunc(d) != d) return false;
    return static_cast<std::uint64_t>(d) == u;
}

bool double_equals_signed(double d, std::int64_t s) {
    // -2^63 is itself an int64 value, so the lower bound is inclusive; 2^63 is one past the
    // largest and is excluded.
    if (!(d >= -kTwoTo63 && d < kTwoTo63) || std::trunc(d) != d) return false;
    return static_cast<std::int64_t>(d) == s;
}

bool numbers_equal(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    if (a.kind() == b.kind()) return a == b;
    if (a.kind() == Kind::floating) {
        if (b.kind() == Kind::unsigned_integer)
            return double_equals_unsigned(a.as_double(), b.as_unsigned());
        return double_equals_signed(a.as_double(), b.as_signed());
    }
    // Swaps the operands so that the floating one comes first; the recursion goes one level deep.
    if (b.kind() == Kind::floating) return numbers_equal(b, a);
    return false;  // a non-negative integer and a negative one
}

bool manifest_values_equal(const Value& a, const Value& b) {
    // Must come before the kind test, which would call 5 and 5.0 different.
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.kind() != b.kind()) return false;
    if (a.is_array()) {
        const auto& left = a.as_array();
        const auto& right = b.as_array();
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!manifest_values_equal(left[i], right[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // Value-tree objects hold their members sorted by name, each once.
        const auto& left = a.as_object();
        const auto& right = b.as_object();
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            // With both member lists sorted, comparing position by position is enough:
            // {"a":1,"b":2} against {"a":1,"c":2} stops at index 1.
            if (left[i].first != right[i].first ||
                !manifest_values_equal(left[i].second, right[i].second))
                return false;
        }
        return true;
    }
    return a == b;
}

const Value* manifest_field(const Value& manifest, std::string_view name) {
    return manifest.is_object() ? manifest.find(name) : nullptr;
}

}  // namespace

std::optional<std::string> ctp_manifest_mismatch(std::string_view compiled,
                                                 std::string_view shipped) {
    auto expected = ozmira_shared::codec::parse_value(compiled);
    if (!expected) return "the compiled-in manifest is not JSON: " + expected.error().text();
    auto found = ozmira_shared::codec::parse_value(shipped);
    if (!found) return "manifest.json is not JSON: " + found.error().text();
    for (const auto name : kComparedManifestFields) {
        const Value* want = manifest_field(*expected, name);
        const Value* have = manifest_field(*found, name);
        if (want == nullptr && have == nullptr) continue;
        // The null tests come first, so a field present in one manifest only is reported without
        // dereferencing the missing one.
        if (want == nullptr || have == nullptr || !manifest_values_equal(*want, *have))
            return "manifest.json differs from the compiled-in manifest in \"" + std::string(name) +
                   "\"";
    }
    return std::nullopt;
}

}  // namespace ozmira_halvo::services::adapter_services
