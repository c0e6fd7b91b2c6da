/*
 * Answers session questions from the states registered on the app handle, and guards edits and
 * product reads with them. session_state_handle captures the session key together with the
 * catalogue generation; queue_session_stale_edit_check later captures both again and compares them
 * with the earlier handle. Functions that need a session return an error without one, while
 * current_user_session returns an empty optional.
 */
#include "state/auth_state/session_checks.hpp"

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/strategy_state/halvo_contract_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::state::auth_state {

std::optional<dtos::auth_dtos::UserSession> current_user_session(
    const platform::shell::AppHandle& app) {
    return app.state<SessionState>()->snapshot();
}

ozmira_shared::Result<std::string> require_login_for_broker_connections(
    const platform::shell::AppHandle& app) {
    auto current = app.state<SessionState>()->snapshot();
    if (!current) {
        // Not a catalogue code: the message is the error's own.
        return ozmira_shared::Err(ozmira_shared::error::ApiError{
            "KQ_AUTH_REQUIRED",
            "Ozmira Halvo login is required before persisting broker connections",
            std::nullopt,
            std::nullopt,
            {}});
    }
    return std::move(current->username);
}

BrokerConnectionStateHandle broker_connection_state_handle(const platform::shell::AppHandle& app) {
    // The braces fill the handle by position, so these four states must stay in the order its type
    // expects.
    return {app.state<broker_connection_state::BrokerConnectionState>(), app.state<SessionState>(),
            app.state<trading_account_state::TradingAccountState>(),
            app.state<broker_state::MetadataRouteFenceState>()};
}

ozmira_shared::Result<SessionStateHandle> session_state_handle(
    const platform::shell::AppHandle& app) {
    // Despite its name, this call yields the session key on success and an error otherwise.
    auto key = session_unavailable_error(*app.state<SessionState>());
    if (!key) return ozmira_shared::Err(std::move(key).error());
    // The contract state may not be registered; revision 0 then stands in, and two handles taken
    // in that condition still agree on it.
    const auto catalog = app.try_state<strategy_state::HalvoContractState>();
    return SessionStateHandle{std::move(*key), catalog ? catalog->catalog_generation() : 0};
}

ozmira_shared::Result<void> queue_session_stale_edit_check(const platform::shell::AppHandle& app,
                                                           const SessionStateHandle& captured,
                                                           std::uint64_t provider_revision) {
    auto current = session_state_handle(app);
    // A session that can no longer be captured reports its own error, not "staleEdit".
    if (!current) return ozmira_shared::Err(std::move(current).error());
    // One difference is enough to refuse: with the same session key, a captured catalogue revision
    // of 4 against a current 5 gives "staleEdit". The provider revision is compared with the live
    // market data state, since the handle does not carry it.
    if (current->session_key != captured.session_key ||
        current->catalog_revision != captured.catalog_revision ||
        !metadata_state::product_market_data_revision_is_current(
            *app.state<metadata_state::ProductMarketDataState>(), provider_revision))
        return ozmira_shared::Err(domain::metadata_dm::product_catalog_error("staleEdit"));
    return {};
}

ozmira_shared::Result<std::map<std::string, std::string>> session_guarded_provider_snapshot(
    const platform::shell::AppHandle& app) {
    // The user is resolved first because the snapshot is taken for that user; without one the
    // error is returned and no products are read.
    auto user = current_session_user(*app.state<SessionState>());
    if (!user) return ozmira_shared::Err(std::move(user).error());
    return metadata_state::product_market_data_snapshot(
               *app.state<metadata_state::ProductMarketDataState>(), *user)
        .products;
}

}  // namespace ozmira_halvo::state::auth_state
