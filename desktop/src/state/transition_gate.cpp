/*
 * Admits one holder at a time through a busy flag, which outlasts the mutex that guards it and is
 * cleared when the pass is destroyed.
 */
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state {

TransitionGate::Pass TransitionGate::enter(GateEntry entry) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !busy_; });
    busy_ = true;
    // Counted on entry, so a step that then throws still counts.
    if (entry == GateEntry::Mutation) mutation_count_.advance();
    return Pass(this);
}

void TransitionGate::leave() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    released_.notify_one();
}

std::uint64_t TransitionGate::mutation_count() const {
    std::lock_guard lock(mutex_);
    return mutation_count_.value();
}

}  // namespace ozmira_halvo::state
