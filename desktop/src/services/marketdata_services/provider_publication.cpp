/*
 * Drains the queue held in the provider state: publish_market_data_providers claims the shared
 * draining flag, takes one item per lock hold and passes it to emit_publication_item, which sends
 * it to the event bus, the price emitter or the depth emitter. The guard covers the time in
 * between, so an exception from an emitter cannot leave the flag set.
 */
#include "services/marketdata_services/provider_publication.hpp"

#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/market_data_dom_price_emit_manager.hpp"
#include "services/marketdata_services/market_data_price_emit.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace {

namespace mds = state::metadata_state;

inline constexpr std::string_view kProvidersChangedEvent = "halvo-market-data-providers-changed";

// Clears the draining flag under the lock if the drain is left early (an emitter that throws):
// otherwise no later caller would ever drain again.
class PublicationDrainingGuard {
public:
    explicit PublicationDrainingGuard(mds::ProductMarketDataState& state) : state_(&state) {}
    PublicationDrainingGuard(const PublicationDrainingGuard&) = delete;
    PublicationDrainingGuard& operator=(const PublicationDrainingGuard&) = delete;
    ~PublicationDrainingGuard() {
        if (state_ != nullptr) state_->with_write([](auto& tables) { tables.draining = false; });
    }
    // Called once the flag has been cleared under the lock. Without it the destructor would clear
    // the flag again, perhaps after another caller had claimed it, and two drains could then run
    // at once.
    void release() { state_ = nullptr; }

private:
    mds::ProductMarketDataState* state_;
};

// Two variants are unpacked in turn: the item is a change notice or a routed tick, and the tick is
// a price result or a depth price.
void emit_publication_item(const platform::shell::AppHandle& app, mds::PublicationItem item) {
    if (auto* notice = std::get_if<mds::ProviderChangeNotice>(&item.item)) {
        outbound_events::emit_app_event(
            app, kProvidersChangedEvent,
            dtos::metadata_dtos::serialize_product_market_data_provider_change(
                {notice->changed_at_ms, std::move(notice->username)}));
        return;
    }
    auto& tick = std::get<mds::RoutedTick>(item.item);
    if (auto* price = std::get_if<state::broker_state::PriceApplyResult>(&tick)) {
        (void)emit_price_updates(app, std::move(*price));
        return;
    }
    outbound_events::emit_market_data_dom(
        app, std::move(std::get<ozmira_shared::nats::nats_payload::MarketDataDomPrice>(tick)));
}

}  // namespace

void publish_market_data_providers(const platform::shell::AppHandle& app) {
    auto state = app.state<mds::ProductMarketDataState>();
    // Test and claim share one write hold, so two callers cannot both find the flag clear.
    const bool mine = state->with_write([](auto& tables) {
        if (tables.draining) return false;
        tables.draining = true;
        return true;
    });
    if (!mine) return;
    PublicationDrainingGuard guard(*state);
    // One item per hold lets whatever is queued during an emission be picked up by a later pass.
    for (;;) {
        auto item = state->with_write([](auto& tables) {
            auto next = mds::take_provider_publication(tables.publication);
            if (!next) tables.draining = false;
            return next;
        });
        if (!item) {
            guard.release();
            return;
        }
        emit_publication_item(app, std::move(*item));
    }
}

}  // namespace ozmira_halvo::services::marketdata_services
