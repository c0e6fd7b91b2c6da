#include "state/broker_connection_state/listener_registrations.hpp"

#include "domain/broker_connection_dm/broker_connection_dm.hpp"

namespace ozmira_halvo::state::broker_connection_state {

std::string listener_registration_key(TessaroKind kind, std::string_view connection_id) {
    std::string key(domain::broker_connection_dm::tessaro_kind_name(kind));
    key += "::";
    key += connection_id;
    return key;
}

bool ListenerRegistrations::insert(ListenerKind kind, const std::string& key) {
    auto& set = set_of(kind);
    std::lock_guard lock(set.mutex);
    return set.keys.insert(key).second;
}

bool ListenerRegistrations::remove(ListenerKind kind, const std::string& key) {
    auto& set = set_of(kind);
    std::lock_guard lock(set.mutex);
    return set.keys.erase(key) > 0;
}

bool ListenerRegistrations::contains(ListenerKind kind, const std::string& key) const {
    const auto& set = set_of(kind);
    std::lock_guard lock(set.mutex);
    return set.keys.contains(key);
}

void ListenerRegistrations::forget_connection(std::string_view connection_id) {
    constexpr TessaroKind kKinds[] = {TessaroKind::vkm, TessaroKind::cqg, TessaroKind::ctp,
                                      TessaroKind::tt};
    for (auto& set : sets_) {
        std::lock_guard lock(set.mutex);
        for (auto kind : kKinds) set.keys.erase(listener_registration_key(kind, connection_id));
    }
}

}  // namespace ozmira_halvo::state::broker_connection_state
