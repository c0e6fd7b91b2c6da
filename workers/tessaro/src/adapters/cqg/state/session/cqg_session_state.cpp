/*
 * Moves a runtime's state from prepared through active to stopped and keeps the handle that can
 * abort its task. Both mark functions read and send under the cell's write mutex, while current
 * and subscribe go straight to the watch. The guard's destructor ends in the same stop function as
 * any other caller.
 */
#include "adapters/cqg/state/session/cqg_session_state.hpp"

#include <utility>

namespace tessaro::adapters::cqg::state::session {

CqgRuntimeStateSender CqgRuntimeStateSender::create() {
    return CqgRuntimeStateSender(std::make_shared<Cell>());
}

CqgRuntimeStateReceiver CqgRuntimeStateSender::subscribe() const {
    return cell_->watch.subscribe();
}

CqgRuntimeState CqgRuntimeStateSender::current() const {
    return *cell_->watch.borrow();
}

bool mark_cqg_runtime_active(const CqgRuntimeStateSender& sender) {
    std::lock_guard lock(sender.cell_->write_mutex);
    // Checked under the lock: a stop landing between check and send would otherwise be overwritten
    // by Active.
    if (*sender.cell_->watch.borrow() != CqgRuntimeState::Prepared) return false;
    sender.cell_->watch.send(CqgRuntimeState::Active);
    return true;
}

void mark_cqg_runtime_stopped(const CqgRuntimeStateSender& sender) {
    std::lock_guard lock(sender.cell_->write_mutex);
    if (*sender.cell_->watch.borrow() == CqgRuntimeState::Stopped) return;
    sender.cell_->watch.send(CqgRuntimeState::Stopped);
}

bool CqgAbortSlot::set(ozmira_shared::async::TaskHandle<void> handle) {
    std::lock_guard lock(mutex_);
    if (handle_) return false;
    handle_.emplace(std::move(handle));
    return true;
}

bool CqgAbortSlot::is_set() const {
    std::lock_guard lock(mutex_);
    return handle_.has_value();
}

bool CqgAbortSlot::abort() {
    std::lock_guard lock(mutex_);
    if (!handle_) return false;
    // The handle stays in the slot, so is_set remains true and a second call aborts again.
    handle_->abort();
    return true;
}

// Disarming the source matters: its sender's cell pointer is null after the move, and an armed
// destructor would dereference it.
CqgRuntimeOwnerGuard::CqgRuntimeOwnerGuard(CqgRuntimeOwnerGuard&& other) noexcept
    : abort_slot_(std::move(other.abort_slot_)),
      state_tx_(std::move(other.state_tx_)),
      generation_(other.generation_),
      armed_(std::exchange(other.armed_, false)) {}

CqgRuntimeOwnerGuard::~CqgRuntimeOwnerGuard() {
    if (armed_) mark_cqg_runtime_stopped(state_tx_);
}

}  // namespace tessaro::adapters::cqg::state::session
