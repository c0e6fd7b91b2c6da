#include "adapters/vkm/state/provider_result.hpp"

#include <limits>

#include "api/orders/payload_kinds.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::adapters::vkm::state::provider_result {
namespace orders = ozmira_shared::domain::orders;

std::string correlation_key(std::string_view account, std::string_view order_id,
                            orders::OperationAction action) {
    std::string key(account);
    key.push_back('\0');
    key.append(order_id);
    key.push_back('\0');
    key.append(::tessaro::api::orders::payload_kinds::operation_action_text(action));
    return key;
}

std::string order_snapshot_key(std::string_view account, std::string_view order_id) {
    std::string key(account);
    key.push_back('\0');
    key.append(order_id);
    return key;
}

bool roll_vkm_provider_state(VkmProviderResult& state, std::uint64_t generation) {
    if (generation == 0 || generation < state.session_generation) return false;
    if (generation == state.session_generation) return true;
    for (auto* registrations : {&state.pending, &state.matched}) {
        for (auto& [id, registration] : *registrations)
            state.carried_over.insert_or_assign(id, std::move(registration));
        registrations->clear();
    }
    state.session_generation = generation;
    state.order_snapshots.clear();
    state.key_counts.clear();
    for (auto& [id, registration] : state.carried_over) registration.keys.clear();
    return true;
}

Result<std::uint64_t> register_vkm_operation(
    VkmProviderResultState& state_holder, const ws_session_state::VkmWsSessionState& session_state,
    const OperationIdentity& identity, const Value& command) {
    return state_holder.with([&](VkmProviderResult& state) -> Result<std::uint64_t> {
        const auto session = session_state.read();  // the session's read lock only for this copy
        if (!session.authenticated) return Err(orders::order_error("operationUnavailable"));
        if (!roll_vkm_provider_state(state, session.generation))
            return Err(orders::order_error("operationInvalid"));
        if (state.pending.size() + state.carried_over.size() >= kMaxRegistrations) {
            return Err(orders::order_error("operationBacklogFull"));
        }
        const std::string& id = identity.operation_id;
        if (state.pending.contains(id) || state.matched.contains(id) ||
            state.carried_over.contains(id)) {
            return Err(orders::order_error("operationBacklogFull"));
        }

        VkmRegistration registration;
        for (const std::string& account : identity.accounts) {
            for (const std::string& order_id : identity.order_ids) {
                std::string key = correlation_key(account, order_id, identity.action);
                if (auto counted = state.key_counts.find(key); counted != state.key_counts.end()) {
                    if (counted->second < std::numeric_limits<std::uint32_t>::max())
                        ++counted->second;
                    registration.keys.push_back(std::move(key));
                } else if (state.key_counts.size() < kMaxCorrelationKeys) {
                    state.key_counts.emplace(key, 1);
                    registration.keys.push_back(std::move(key));
                }
            }
        }
        for (const std::string& account : identity.accounts) {
            for (const std::string& order_id : identity.order_ids) {
                if (auto snapshot =
                        state.order_snapshots.find(order_snapshot_key(account, order_id));
                    snapshot != state.order_snapshots.end()) {
                    registration.baselines.insert_or_assign(account, snapshot->second);
                }
            }
        }
        registration.identity = identity;
        if (command.is_object()) {
            if (const Value* event = command.find("event");
                event != nullptr && event->is_string()) {
                registration.request_event = event->as_string();
            }
            if (const Value* data = command.find("data"); data != nullptr)
                registration.request_data = *data;
        }
        state.pending.insert_or_assign(id, std::move(registration));
        return session.generation;
    });
}

void remove_vkm_pending_operation(VkmProviderResult& state, std::string_view operation_id) {
    auto found = state.pending.find(std::string(operation_id));
    if (found == state.pending.end()) return;
    for (const std::string& key : found->second.keys) {
        auto counted = state.key_counts.find(key);
        if (counted == state.key_counts.end()) continue;
        if (--counted->second == 0) state.key_counts.erase(counted);
    }
    state.pending.erase(found);
}

}  // namespace tessaro::adapters::vkm::state::provider_result
