/*
 * Issues and checks revision tokens per connection, and forwards adapter requests to the queue.
 * The token functions share `revisions_` under `mutex_` and name their scope through `scope_of`;
 * `submit` touches neither, so no lock is held while it waits for a reply.
 */
#include "state/broker_connection_state/adapter_connection_state.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::state::broker_connection_state {

namespace {
// Gives one scope to " c1 " and "c1"; each token function that takes an id must go through it, or
// a check would miss the token that was registered. The result is a view into the caller's text
// and must not outlive it.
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

void AdapterConnectionState::forget_adapter_revisions() {
    std::lock_guard lock(mutex_);
    revisions_.clear_scopes();
}

boost::asio::awaitable<dtos::broker_connection_dtos::AdapterConnectionReply>
AdapterConnectionState::submit(dtos::broker_connection_dtos::AdapterConnectionRequest request,
                               const BrokerConnectionState& records) const {
    std::optional<domain::broker_connection_dm::TessaroKind> stored_kind;
    // The kind stays empty when the request yields no connection id or `records` does not hold
    // that connection; the deadlines are then worked out without it.
    if (auto id = dtos::broker_connection_dtos::connected_connection_id(request))
        if (auto record = records.get(*id)) stored_kind = record->adapter_kind;
    // Has to come before the request is moved into the queue below.
    const auto deadlines =
        dtos::broker_connection_dtos::adapter_connection_deadlines(request, stored_kind);
    auto answer =
        co_await queue_.request_reply(std::move(request), deadlines.admission, deadlines.reply);
    // Covers failures of the queue only; an error that the worker put into its reply passes
    // through unchanged below.
    if (!answer)
        co_return ozmira_shared::Err(
            infra::runtime::request_queue_error_to_api_error(answer.error()));
    co_return std::move(*answer);
}

}  // namespace ozmira_halvo::state::broker_connection_state
