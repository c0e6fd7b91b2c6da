#include "stand_in_controls.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "stand_in_scenario.hpp"

namespace ozmira_ctp_stand_in {
namespace {

struct ControlState {
    std::mutex log_mutex;
    std::string log;
    std::mutex results_mutex;
    std::map<std::string, std::int32_t, std::less<>> forced;
    std::mutex sessions_mutex;
    std::set<StandInSession*> sessions;
};

// Never destroyed: an owner thread still stuck in a call when the process exits, or when the
// library is unloaded, may write to it after the static destructors have run.
//
// An atomic pointer rather than a function-local static: an owner thread that is torn down late
// unloads the library while the next session's owner thread loads it again at the same address, and
// the loader's own lock, which orders the two, is invisible to ThreadSanitizer; a plain static's
// initialisation in the new copy would then be reported as a race with the last read in the old
// one.
std::atomic<ControlState*> state_pointer{nullptr};

ControlState& control_state() {
    ControlState* state = state_pointer.load(std::memory_order_acquire);
    if (state != nullptr) return *state;
    auto* fresh = new ControlState;  // NOLINT(cppcoreguidelines-owning-memory)
    if (state_pointer.compare_exchange_strong(state, fresh, std::memory_order_acq_rel))
        return *fresh;
    delete fresh;  // NOLINT(cppcoreguidelines-owning-memory): another thread's came first
    return *state;
}

}  // namespace

void log_call(const std::string& line) {
    ControlState& state = control_state();
    std::lock_guard lock(state.log_mutex);
    state.log += line;
    state.log += '\n';
    // Read at every call, so a test may point it elsewhere between calls.
    const char* path = std::getenv("OZMIRA_CTP_STAND_IN_CALLS");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string call_log() {
    ControlState& state = control_state();
    std::lock_guard lock(state.log_mutex);
    return state.log;
}

bool force_result(std::string_view call, std::int32_t result) {
    if (call != "create" && call != "destroy" && !is_session_call(call)) return false;
    ControlState& state = control_state();
    std::lock_guard lock(state.results_mutex);
    state.forced.insert_or_assign(std::string(call), result);
    return true;
}

void clear_forced_results() {
    ControlState& state = control_state();
    std::lock_guard lock(state.results_mutex);
    state.forced.clear();
}

std::optional<std::int32_t> forced_result(std::string_view call) {
    ControlState& state = control_state();
    std::lock_guard lock(state.results_mutex);
    const auto found = state.forced.find(call);
    if (found == state.forced.end()) return std::nullopt;
    return found->second;
}

void register_session(StandInSession* session) {
    ControlState& state = control_state();
    std::lock_guard lock(state.sessions_mutex);
    state.sessions.insert(session);
}

bool unregister_session(StandInSession* session) {
    ControlState& state = control_state();
    std::lock_guard lock(state.sessions_mutex);
    return state.sessions.erase(session) == 1;
}

SessionRegistryLock::SessionRegistryLock() {
    control_state().sessions_mutex.lock();
}

SessionRegistryLock::~SessionRegistryLock() {
    control_state().sessions_mutex.unlock();
}

StandInSession* SessionRegistryLock::find(void* handle) const {
    auto& sessions = control_state().sessions;
    const auto found = sessions.find(static_cast<StandInSession*>(handle));
    return found == sessions.end() ? nullptr : *found;
}

}  // namespace ozmira_ctp_stand_in
