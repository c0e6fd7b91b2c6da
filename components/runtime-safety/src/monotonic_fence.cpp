/*
 * Keeps the last accepted value and answers true when a candidate must be dropped, false when it
 * became the new mark.
 */
#include "ozmira_runtime_safety/monotonic_fence.hpp"

namespace ozmira_runtime_safety {

namespace {

bool newer(const FenceValue& candidate, const FenceValue& last) {
    // Kinds are not comparable: after an unsigned 5, a signed 9 is refused.
    if (candidate.kind() != last.kind()) return false;
    if (candidate.kind() == FenceValue::Kind::Unsigned) {
        return candidate.unsigned_value() > last.unsigned_value();
    }
    return candidate.signed_value() > last.signed_value();
}

}  // namespace

bool MonotonicFence::advance_fence(FenceValue candidate) {
    // The first value is accepted whatever it is; a repeat is not newer, so 5 after 5 returns
    // true.
    if (last_ && !newer(candidate, *last_)) return true;
    last_ = candidate;
    return false;
}

}  // namespace ozmira_runtime_safety
