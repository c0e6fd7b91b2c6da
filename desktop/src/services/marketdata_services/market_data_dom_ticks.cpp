/*
 * Carries a depth tick from a worker session to two receivers in turn: the symbols routed to that
 * connection, then the book kept under the worker's own contract id. Both share one receive stamp,
 * obtained in `apply_adapter_dom_tick` and written into the tick by `apply_dom_tick`. The tick is
 * moved along in the second step, so that step has to come last.
 */
#include "services/marketdata_services/market_data_dom_ticks.hpp"

#include "outbound_events/market_data_dom_price_emit_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace np = ozmira_shared::nats::nats_payload;

void apply_dom_tick(const platform::shell::AppHandle& app, np::MarketDataDomPrice tick,
                    std::optional<std::uint64_t> received_ms) {
    tick.latency.backend_received_ms =
        received_ms ? *received_ms : app.runtime().wall_clock().now_unix_ms();
    const auto wanted = app.state<state::marketdata_state::MarketDataDomSubState>();
    const auto books = app.state<state::broker_state::MarketDataDomBookState>();
    // The subscription check goes in as a callback, asked for the contract by the book state
    // itself; an empty result means there is nothing to push.
    auto book = books->dom_book_apply_if_wanted(tick, [&](std::string_view contract_id) {
        return state::marketdata_state::market_data_active_keys(*wanted, contract_id);
    });
    if (book) outbound_events::emit_market_data_dom(app, std::move(*book));
}

void apply_adapter_dom_tick(const platform::shell::AppHandle& app, std::string_view adapter_kind,
                            std::string_view connection_id, np::MarketDataDomPrice tick) {
    const std::string contract_id = tick.contract_id;
    std::uint64_t stamp = 0;
    // Without a signed-in identity the product step is skipped, but a stamp is still drawn and the
    // tick still reaches its book.
    if (auto identity = app.state<state::auth_state::SessionState>()->identity())
        stamp = product_market_data_apply_dom(identity->first, true, adapter_kind, connection_id,
                                              contract_id, tick, app);
    else
        stamp = product_market_data_tick_stamp(app);
    publish_market_data_providers(app);
    apply_dom_tick(app, std::move(tick), stamp);
}

}  // namespace ozmira_halvo::services::marketdata_services
