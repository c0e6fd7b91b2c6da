#include "services/broker_connection_services/post_connect_tasks.hpp"

#include <utility>

#include "lib/logging/structured_log.hpp"
#include "services/orders_services/order_amendment_service.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace {

constexpr std::string_view kAmendmentReplayLog =
    "ozmira_halvo::services::broker_connection_services::broker_connection_service";

void log_replay_pending(const ozmira_shared::error::ApiError& error) {
    lib::logging::log_fields(lib::logging::Level::Warn, kAmendmentReplayLog,
                             "Amendment display replay remains pending",
                             {{"error_key", error.error_key.value_or(error.error_code)}});
}

}  // namespace

boost::asio::awaitable<void> replay_amendment_display_on_connect(platform::shell::AppHandle app,
                                                                 std::string connection_id) {
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) {
        log_replay_pending(owner.error());
        co_return;
    }
    state::orders_state::JournalCommand list =
        state::orders_state::journal_command::ListOperations{};
    auto listing = orders_services::submit_journal_command(app, *owner, std::move(list));
    auto listed = co_await std::move(listing);
    if (!listed) {
        log_replay_pending(listed.error());
        co_return;
    }
    for (auto& operation : *listed) {
        if (operation.identity.target.connection_id != connection_id || !operation.amendment)
            continue;
        // A chain always names its routing account; a record without one has no route to show.
        if (operation.identity.accounts.empty()) continue;
        auto preparing = orders_services::prepare_order_amendment_reconcile(
            app, connection_id, operation.identity.accounts.front());
        auto route = co_await std::move(preparing);
        if (!route) {
            log_replay_pending(route.error());
            co_return;
        }
        auto shown = orders_services::replay_amendment_display(app, *route, std::move(operation));
        if (!shown && shown.error().error_key != "OR0001.amendmentUnresolved") {
            log_replay_pending(shown.error());
            co_return;
        }
    }
}

}  // namespace ozmira_halvo::services::broker_connection_services
