// The records of one CQG session runtime's ownership: its state (prepared, active, stopped) in a
// watch cell that every holder of a sender may write, the set-once slot for the abort handle of
// its task, and the owner's guard, which stops a runtime whose activation never completed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/watch.hpp"

namespace tessaro::adapters::cqg::state::session {

enum class CqgRuntimeState : std::uint8_t { Prepared = 0, Active = 1, Stopped = 2 };

using CqgRuntimeStateReceiver = ozmira_shared::async::WatchReceiver<CqgRuntimeState>;

// A writer of one runtime's state. Copies write the same cell; the cell's receivers see it closed
// once the last copy is gone. A change wakes every receiver; a write that changes nothing wakes
// none.
class CqgRuntimeStateSender {
public:
    // A new cell holding Prepared.
    static CqgRuntimeStateSender create();

    // A receiver positioned at the current version.
    [[nodiscard]] CqgRuntimeStateReceiver subscribe() const;
    [[nodiscard]] CqgRuntimeState current() const;

private:
    friend bool mark_cqg_runtime_active(const CqgRuntimeStateSender& sender);
    friend void mark_cqg_runtime_stopped(const CqgRuntimeStateSender& sender);

    struct Cell {
        std::mutex write_mutex;  // a write's check and store are one step
        ozmira_shared::async::Watch<CqgRuntimeState> watch{CqgRuntimeState::Prepared};
    };
    explicit CqgRuntimeStateSender(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}
    std::shared_ptr<Cell> cell_;
};

// Prepared becomes Active; any other value is left and false answered.
bool mark_cqg_runtime_active(const CqgRuntimeStateSender& sender);
// Stopped, unless it already is.
void mark_cqg_runtime_stopped(const CqgRuntimeStateSender& sender);

// The abort side of a runtime task's handle, set once and shared by the owner and the supervisor.
class CqgAbortSlot {
public:
    // False (and the handle released) when a handle is already set.
    bool set(ozmira_shared::async::TaskHandle<void> handle);
    [[nodiscard]] bool is_set() const;
    // Asks the task to end at its next wait; false when no handle is set.
    bool abort();

private:
    mutable std::mutex mutex_;
    std::optional<ozmira_shared::async::TaskHandle<void>> handle_;
};

// The owner's hold on a prepared runtime. Released while armed, it marks the runtime Stopped; a
// completed activation disarms it.
class CqgRuntimeOwnerGuard {
public:
    CqgRuntimeOwnerGuard(std::shared_ptr<CqgAbortSlot> abort_slot, CqgRuntimeStateSender state_tx,
                         std::uint64_t generation)
        : abort_slot_(std::move(abort_slot)),
          state_tx_(std::move(state_tx)),
          generation_(generation) {}
    CqgRuntimeOwnerGuard(CqgRuntimeOwnerGuard&& other) noexcept;
    CqgRuntimeOwnerGuard& operator=(CqgRuntimeOwnerGuard&&) = delete;
    CqgRuntimeOwnerGuard(const CqgRuntimeOwnerGuard&) = delete;
    CqgRuntimeOwnerGuard& operator=(const CqgRuntimeOwnerGuard&) = delete;
    ~CqgRuntimeOwnerGuard();

    [[nodiscard]] const std::shared_ptr<CqgAbortSlot>& abort_slot() const { return abort_slot_; }
    [[nodiscard]] const CqgRuntimeStateSender& state_tx() const { return state_tx_; }
    [[nodiscard]] std::uint64_t generation() const { return generation_; }
    [[nodiscard]] bool armed() const { return armed_; }
    void disarm() { armed_ = false; }

private:
    std::shared_ptr<CqgAbortSlot> abort_slot_;
    CqgRuntimeStateSender state_tx_;
    std::uint64_t generation_;
    bool armed_ = true;
};

}  // namespace tessaro::adapters::cqg::state::session
