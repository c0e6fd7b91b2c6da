#include "services/marketdata_services/market_data_dom_ticks.hpp"

#include "outbound_events/market_data_dom_price_emit_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace {

namespace np = ozmira_shared::nats::nats_payload;

// The own catalogue's depth routing: the catalogue contracts whose depth this connection provides
// get the tick under their own ids, and what that queued is published. The catalogue does not
// assign depth providers yet, so no contract is served this way.
void route_catalogue_depth(const platform::shell::AppHandle& /*app*/, std::string_view /*user*/,
                           std::string_view /*adapter_kind*/, std::string_view /*connection_id*/,
                           std::string_view /*contract_id*/,
                           const np::MarketDataDomPrice& /*tick*/) {}

}  // namespace

void apply_dom_tick(const platform::shell::AppHandle& app, np::MarketDataDomPrice tick) {
    tick.latency.backend_received_ms = app.runtime().wall_clock().now_unix_ms();
    const auto wanted = app.state<state::marketdata_state::MarketDataDomSubState>();
    const auto books = app.state<state::broker_state::MarketDataDomBookState>();
    auto book = books->dom_book_apply_if_wanted(tick, [&](std::string_view contract_id) {
        return state::marketdata_state::market_data_active_keys(*wanted, contract_id);
    });
    if (book) outbound_events::emit_market_data_dom(app, std::move(*book));
}

void apply_adapter_dom_tick(const platform::shell::AppHandle& app, std::string_view adapter_kind,
                            std::string_view connection_id, np::MarketDataDomPrice tick) {
    if (auto session = app.state<state::auth_state::SessionState>()->snapshot())
        route_catalogue_depth(app, session->username, adapter_kind, connection_id, tick.contract_id,
                              tick);
    apply_dom_tick(app, std::move(tick));
}

}  // namespace ozmira_halvo::services::marketdata_services
