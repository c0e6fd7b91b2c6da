/*
 * Tests whether a connection request still belongs to the current session and adapter revision,
 * and passes that same test along when the request asks for a login place, so that it can be
 * repeated during the wait.
 */
#include "services/application_services/adapter_login_slot.hpp"

#include <functional>
#include <utility>

#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"

namespace ozmira_halvo::services::application_services {

bool adapter_revision_matches(const platform::shell::AppHandle& app, std::string_view connection_id,
                              std::string_view session_identity, std::uint64_t token) {
    if (!session_matches_user(app, session_identity)) return false;
    return app.state<state::broker_connection_state::AdapterConnectionState>()
        ->adapter_revision_is_current(connection_id, token);
}

boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::async::SemaphorePermit>>
acquire_adapter_login_slot(platform::shell::AppHandle app, std::string connection_id,
                           std::string session_identity, std::uint64_t token) {
    auto places = app.state<state::broker_connection_state::AdapterLoginState>();
    // Capturing by reference works because the parameters are taken by value and live in the
    // coroutine's frame, which lasts until the co_await below has finished. Reference parameters
    // could dangle here.
    std::function<bool()> still_current = [&] {
        return adapter_revision_matches(app, connection_id, session_identity, token);
    };
    co_return co_await places->take_login_place(std::move(still_current));
}

}  // namespace ozmira_halvo::services::application_services
