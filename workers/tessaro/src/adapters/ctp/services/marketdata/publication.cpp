#include "adapters/ctp/services/marketdata/publication.hpp"

#include <utility>

#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::adapters::ctp::services::marketdata {
namespace nats = ozmira_shared::nats;
namespace md_domain = domain::marketdata;

namespace {

// A message body starts at this size and grows as it needs.
constexpr std::size_t kMarketBodyReserve = 128;

// One message of `record` on the subject `build` makes.
template <class Record>
Result<void> publish_market_message(Result<std::string> (*build)(const nats::BrokerSubjectScope&),
                                    const Record& record, const CtpMarketOutlet& outlet) {
    auto subject = build(outlet.identity);
    if (!subject) return Err(std::move(subject).error());
    std::string body;
    body.reserve(kMarketBodyReserve);
    if (!ozmira_shared::codec::write_text(body, record)) return Err(ctp_error("nativeFailure"));
    if (!outlet.client.publish(*subject, body)) return Err(ctp_error("nativeFailure"));
    return Ok;
}

// A depth record: dropped unless its instrument is catalogued and its contract subscribed; its
// limits held for the new-order check; then, unless its time is behind the last published, the
// price message and, once that went out, the depth message.
Result<void> publish_ctp_depth(const native::CtpNativeEvent& event, CtpMarketState& market,
                               const CtpMarketOutlet& outlet) {
    auto record = md_domain::decode_ctp_depth_record(event.payload);
    if (!record) return Err(std::move(record).error());
    auto instrument = record->instrument_id();
    if (!instrument) return Err(std::move(instrument).error());
    auto exchange = record->exchange_id();
    if (!exchange) return Err(std::move(exchange).error());
    const md_domain::CtpCatalogueEntry* entry =
        md_domain::find_ctp_catalogue_entry(market.catalogue, *instrument, *exchange);
    if (entry == nullptr || !market.native_subscriptions.contains(entry->contract_key)) return Ok;
    auto mapped = md_domain::map_ctp_depth_record(*record, *entry);
    if (!mapped) return Err(std::move(mapped).error());
    md_domain::hold_ctp_day_limits(market.day_limits, *entry, *record);
    if (!md_domain::accept_ctp_tick_time(market.tick_times, entry->contract_key,
                                         mapped->tick_time_ms))
        return Ok;
    if (mapped->price.last_price_available) {
        // The key is copied only the first time the contract trades.
        const auto [last, first] =
            market.last_prices.try_emplace(entry->contract_key, mapped->price.last_price);
        if (!first) last->second = mapped->price.last_price;
    }
    if (auto price = publish_market_message(nats::mktdata_price_evt_subject, mapped->price, outlet);
        !price)
        return price;
    return publish_market_message(nats::mktdata_dom_price_evt_subject, mapped->dom, outlet);
}

}  // namespace

Result<void> route_ctp_native_event(native::CtpNativeEvent event, CtpMarketState& market,
                                    CtpMarketOutlet& outlet) {
    switch (event.kind) {
        case 2:
        case 3:
        case 4:
            return Err(ctp_error("reconciliationRequired"));
        case 6:
        case 7:
        case 19:
        case 20:
        case 23:
            if (outlet.deferred_events.size() >= kCtpDeferredEventLimit)
                return Err(ctp_error("callbackOverflow"));
            outlet.deferred_events.push_back(std::move(event));
            return Ok;
        case 5:
            return publish_ctp_depth(event, market, outlet);
        default:
            return Ok;
    }
}

Result<void> drain_ctp_native_events(CtpMarketState& market, native::CtpCallbackState& callbacks,
                                     CtpMarketOutlet& outlet) {
    for (std::size_t routed = 0; routed < kCtpPumpBatch; ++routed) {
        // With as many set aside as the order session takes at once, the rest waits in the lane
        // for it: a burst of order events or instrument statuses is taken as fast as the order
        // session routes it, never refused for a second drain that came before its routing.
        if (outlet.deferred_events.size() >= kCtpDeferredEventLimit) return Ok;
        // Chosen again before every take: an order event set aside by this run holds the depth
        // records behind it back from here on.
        auto taken = outlet.deferred_events.empty()
                         ? native::poll_ctp_native_event(callbacks)
                         : native::take_ctp_trade_control_event(callbacks);
        if (!taken) return Err(std::move(taken).error());
        if (!*taken) return Ok;
        if (auto done = route_ctp_native_event(std::move(**taken), market, outlet); !done)
            return done;
    }
    return Ok;
}

native::CtpEventLanes new_ctp_publishing_lanes(CtpMarketState& market,
                                               std::vector<native::CtpNativeEvent>& deferred_events,
                                               const nats::nats_client::NatsClient& client,
                                               const WorkerIdentity& identity) {
    native::CtpEventLanes lanes = native::new_ctp_event_lanes();
    lanes.live_quotes = [&market, &deferred_events, &client,
                         &identity](native::CtpNativeEvent& event) -> Result<bool> {
        // An order event the order session has yet to take comes first.
        if (!deferred_events.empty()) return false;
        CtpMarketOutlet outlet{client, identity, deferred_events, std::nullopt};
        if (auto routed = route_ctp_native_event(std::move(event), market, outlet); !routed)
            return Err(std::move(routed).error());
        return true;
    };
    return lanes;
}

std::vector<std::string> collect_subscription_keys(const std::set<std::string, std::less<>>& keys) {
    return {keys.begin(), keys.end()};
}

}  // namespace tessaro::adapters::ctp::services::marketdata
