// What the VKM adapter remembers of the operations it sends, to match the back end's answers (which
// arrive later, as responses and order updates on the websocket) to their operation and turn them
// into per-account provider results.
//
// Before an admitted operation's command is sent, register_vkm_operation records its identity, the
// command, one correlation key per account, order id and action, and per account the last order
// snapshot the worker holds. The state belongs to one websocket session: when a newer session
// starts, everything registered under an earlier one is carried over, and the keys and snapshots
// start afresh. The state's lock may be held while the session state's read lock is taken briefly,
// never the other way round.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "adapters/vkm/state/ws_session_state.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"

namespace tessaro::adapters::vkm::state::provider_result {

using ozmira_shared::codec::Value;
using ozmira_shared::domain::orders::OperationIdentity;

inline constexpr std::size_t kMaxRegistrations = 1024;
inline constexpr std::size_t kMaxCorrelationKeys = 1024;

struct VkmRegistration {
    OperationIdentity identity;
    std::string request_event;               // the command's "event" when a text, else empty
    Value request_data;                      // the command's "data", null when absent
    std::vector<std::string> keys;           // correlation keys of this operation
    std::map<std::string, Value> baselines;  // account -> last known order snapshot
    std::optional<Value> answer;             // the answer handling's state; empty when registered
};

// The worker's state (owned by its VKM context); reached under its lock.
struct VkmProviderResult {
    std::uint64_t session_generation = 0;
    std::map<std::string, VkmRegistration> pending;
    std::map<std::string, VkmRegistration> matched;
    std::map<std::string, VkmRegistration> carried_over;
    // (account, order id) joined by U+0000 -> the last known order.
    std::unordered_map<std::string, Value> order_snapshots;
    std::map<std::string, std::uint32_t> key_counts;
};

class VkmProviderResultState {
public:
    // Runs `use` on the state under its lock.
    template <class Use>
    auto with(Use use) {
        std::lock_guard lock(mutex_);
        return use(state_);
    }

private:
    std::mutex mutex_;
    VkmProviderResult state_;
};

// "account\0order id\0Action", the action capitalised ("Submit", "Cancel", "Amend", "Pause",
// "Resume").
std::string correlation_key(std::string_view account, std::string_view order_id,
                            ozmira_shared::domain::orders::OperationAction action);
std::string order_snapshot_key(std::string_view account, std::string_view order_id);

// Ties the state to session `generation`: an older or zero generation leaves it as it is and
// answers false; a newer one carries every pending and matched registration over, forgets the
// snapshots and keys, and answers true.
bool roll_vkm_provider_state(VkmProviderResult& state, std::uint64_t generation);

// Registers an admitted operation whose command (an object with "event" and "data") is about to be
// sent; answers the session generation it belongs to. Refusals: no authenticated session
// (OR0001.operationUnavailable), an older session (OR0001.operationInvalid), 1,024 pending and
// carried-over registrations or the operation already registered (OR0001.operationBacklogFull).
Result<std::uint64_t> register_vkm_operation(VkmProviderResultState& state,
                                             const ws_session_state::VkmWsSessionState& session,
                                             const OperationIdentity& identity,
                                             const Value& command);

// Forgets a pending operation (nothing when it is not pending) and releases its correlation keys:
// a key goes once no other pending operation counts it.
void remove_vkm_pending_operation(VkmProviderResult& state, std::string_view operation_id);

}  // namespace tessaro::adapters::vkm::state::provider_result
