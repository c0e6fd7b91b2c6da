#include "state/broker_connection_state/adapter_connection_state.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::broker_connection_state {

namespace {
std::string_view scope_of(std::string_view connection_id) {
    return ozmira_shared::utils::white_space::trim_white_space(connection_id);
}
}  // namespace

ozmira_shared::Result<std::uint64_t> AdapterConnectionState::begin_adapter_revision(
    std::string_view connection_id) {
    std::lock_guard lock(mutex_);
    auto token = revisions_.register_scope(scope_of(connection_id));
    if (!token)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
            "AM0001.invalidConfiguration"));
    return *token;
}

std::optional<std::uint64_t> AdapterConnectionState::current_adapter_revision(
    std::string_view connection_id) const {
    std::lock_guard lock(mutex_);
    return revisions_.scope_token(scope_of(connection_id));
}

bool AdapterConnectionState::adapter_revision_is_current(std::string_view connection_id,
                                                         std::uint64_t token) const {
    std::lock_guard lock(mutex_);
    return revisions_.scope_token_matches(scope_of(connection_id), token);
}

}  // namespace ozmira_halvo::state::broker_connection_state
