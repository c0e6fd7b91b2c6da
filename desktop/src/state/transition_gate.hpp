// The transition gate: lets one state transition run at a time across every state object that
// shares it (the lifecycle coordinator, the session, the broker connections, the account registry
// and summary, the broker websocket status).
//
//     auto pass = gate.enter(GateEntry::Mutation);   // waits while another transition runs
//     ... change this object's state under its own lock ...
//     // the pass leaves the gate when it goes, also when the change throws
//
// A holder keeps the gate for the few instructions of one state change, so waiting has no time
// limit; nothing may wait for the gate while it holds a state object's own lock. Waiters are let
// in one after another, in the order the condition variable wakes them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "state/saturating_u64.hpp"

namespace ozmira_halvo::state {

enum class GateEntry : std::uint8_t {
    // A transition of the lifecycle coordinator, or a reader that needs the gated objects
    // consistent with each other: holds the others still, counts nothing.
    Hold,
    // A change of one of the gated state objects: advances the mutation count once.
    Mutation,
};

class TransitionGate {
public:
    // Holds the gate; leaving it wakes one waiter. Move-only.
    class Pass {
    public:
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        ~Pass() {
            if (gate_ != nullptr) gate_->leave();
        }

    private:
        friend class TransitionGate;
        explicit Pass(TransitionGate* gate) : gate_(gate) {}
        TransitionGate* gate_;
    };

    TransitionGate() = default;
    TransitionGate(const TransitionGate&) = delete;
    TransitionGate& operator=(const TransitionGate&) = delete;

    // Waits until no other holder is inside, then holds the gate.
    [[nodiscard]] Pass enter(GateEntry entry = GateEntry::Hold);

    // Runs `step` inside the gate and returns its result.
    template <class F>
    decltype(auto) run(GateEntry entry, F&& step) {
        Pass pass = enter(entry);
        return static_cast<F&&>(step)();
    }

    // Mutations of the gated objects so far (saturating): a reader that compares two readings
    // learns whether any of them changed in between.
    std::uint64_t mutation_count() const;

private:
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool busy_ = false;
    SaturatingU64 mutation_count_;
};

}  // namespace ozmira_halvo::state
