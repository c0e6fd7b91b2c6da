/*
 * Turns one option tick into a Greeks record, by reuse of a cached result or by a fresh solve, and
 * pushes it as an event. The record function does the work in order: subscription check, option
 * price, contract info, underlying price, then reuse or pricing; the first of these inputs that is
 * lacking ends it with no record. The implied-volatility cache links one tick to the next, since a
 * fresh result is stored with the two prices it was computed from and the next tick is compared
 * with them. The overloads without a states argument look the states up on each call, while the
 * processor captures them once.
 */
#include "services/marketdata_services/marketdata_greeks_compute.hpp"

#include <cmath>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/marketdata_greeks_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/contract_symbol_lookup.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace pe = ozmira_options_engine_math::engine::pricing_engine;
namespace se = ozmira_options_engine_math::engine::surface_engine;
namespace md = state::marketdata_state;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

namespace {

// Messages are logged under the Greeks service's name, so a log filter for this module's own name
// does not find them.
constexpr std::string_view kGreeksLog =
    "ozmira_halvo::services::marketdata_services::marketdata_greeks_service";

std::int64_t now_ms(const platform::shell::AppHandle& app) {
    return static_cast<std::int64_t>(app.runtime().wall_clock().now_unix_ms());
}

// An absent price counts as not positive, as do zero, negative and NaN values.
bool positive(const std::optional<double>& price) {
    return price && *price > 0.0;
}

// Builds the request for both the solve and the final pricing, so the two differ in `vol` alone: a
// starting guess in the first, the volatility found in the second.
pe::PriceRequest price_request(const md::GreeksContractMeta& info, double underlying,
                               std::int64_t asof_ms, double vol) {
    pe::PriceRequest request;
    request.option = {info.is_put ? pe::OptionKind::Put : pe::OptionKind::Call, info.strike};
    request.market = {underlying, 0.0, 0.0, asof_ms, info.expiry_epoch_ms, pe::DayCount::Act365F};
    request.vol = vol;
    request.flags = pe::WANT_GREEKS | pe::WANT_DIAGNOSTICS;
    return request;
}

// The volatility a computation prices with, and where it came from.
struct Volatility {
    double vol = 0.0;
    pe::Diagnostics diagnostics;
    std::string source;  // "Direct" or "Interpolated"
    // False when the volatility came from the surface instead of the solver.
    bool solved = false;
};

}  // namespace

// For example, bid 2.0, offer 2.4 and last 2.1 give the mid, 2.2. Without the offer the result is
// the last price, 2.1, and with a last price of 0 as well it is the bid, 2.0.
std::optional<double> greeks_tick_price(const MarketDataPrice& tick) {
    if (positive(tick.bid_price) && positive(tick.offer_price))
        return (*tick.bid_price + *tick.offer_price) * 0.5;
    // The last price is a plain number, not an optional, so 0 stands for no trade price and falls
    // through to the single quotes.
    if (tick.last_price > 0.0) return tick.last_price;
    if (positive(tick.bid_price)) return *tick.bid_price;
    if (positive(tick.offer_price)) return *tick.offer_price;
    return std::nullopt;
}

namespace {

// The contract info, from the cache or resolved from the catalogue the states hold.
std::optional<md::GreeksContractMeta> contract_info_in(const GreeksComputeStates& states,
                                                       const std::string& contract) {
    auto& greeks = *states.greeks;
    // Only successes are stored. A contract that fails any step below is resolved again on its
    // next tick, so it starts to work once its metadata has become available.
    if (auto cached = greeks.greeks_contract_meta_get(contract)) return cached;

    const auto option = state::broker_state::find_option_contract(*states.contracts, contract);
    if (!option) return std::nullopt;
    // The product table is keyed by exchange and product joined with one backslash, so exchange
    // "X" and product "Y" give "X\Y".
    const std::string product_key = option->exchange + "\\" + option->product;
    const auto product = states.products->broker_metadata_lookup_by_key(product_key);
    if (!product) return std::nullopt;
    const state::broker_state::ContractSymbolParts parts{option->exchange, option->product,
                                                         option->contract_date};
    auto underlying = underlying_contract_key(parts, *product, option->contract);
    if (!underlying) {
        OZ_LOG_WARN(kGreeksLog, "[Greeks] Missing underlying product for {} (product_code={})",
                    contract, product_key);
        return std::nullopt;
    }
    std::optional<std::int64_t> expiry;
    if (option->contract.expiry_date) expiry = parse_expiry_date(*option->contract.expiry_date);
    // The contract date is the fallback in two cases: when no expiry date is given and when the
    // one given does not parse.
    if (!expiry) expiry = parse_expiry_date(option->contract.contract_date);
    if (!expiry) return std::nullopt;
    auto surface = dtos::marketdata_dtos::surface_key_for_contract(contract, option->c_p);
    if (!surface) return std::nullopt;
    md::GreeksContractMeta info{std::move(*surface), std::move(*underlying), option->strike_price,
                                *expiry, option->c_p == state::broker_state::OptionKind::put};
    // Inserted only after every field has been resolved, so a cached entry is never partly filled.
    greeks.greeks_contract_meta_insert(contract, info);
    return info;
}

}  // namespace

GreeksComputeStates greeks_compute_states(const platform::shell::AppHandle& app) {
    // The values fill the struct by position and must follow its field order. The pointer types
    // differ, so a swapped pair does not compile.
    return {app.state<md::MarketDataGreeksSubState>(),
            app.state<state::broker_state::ContractMetadataState>(),
            app.state<state::broker_state::BrokerMetadataState>(),
            app.state<state::broker_state::MarketDataPriceCache>(),
            app.state<state::broker_state::IvCacheState>()};
}

std::optional<md::GreeksContractMeta> greeks_contract_info(const platform::shell::AppHandle& app,
                                                           const std::string& contract) {
    return contract_info_in(greeks_compute_states(app), contract);
}

std::optional<dtos::marketdata_dtos::MarketDataGreeks> greeks_compute_record(
    const platform::shell::AppHandle& app, const MarketDataPrice& tick) {
    return greeks_compute_record(app, greeks_compute_states(app), tick);
}

std::optional<dtos::marketdata_dtos::MarketDataGreeks> greeks_compute_record(
    const platform::shell::AppHandle& app, const GreeksComputeStates& states,
    const MarketDataPrice& tick) {
    const auto& contract = tick.contract_id;
    // Tested before any pricing, so a tick that no source wants costs no solve and leaves the
    // cache as it was.
    if (!md::market_data_active_keys(states.greeks->subscriptions(), contract)) return std::nullopt;
    // One reading of the clock stands for the start, the pricing time and the surface's age: they
    // lie microseconds apart.
    const auto started_ms = now_ms(app);
    const auto option_price = greeks_tick_price(tick);
    if (!option_price) return std::nullopt;
    const auto info = contract_info_in(states, contract);
    if (!info) return std::nullopt;

    // The underlying's price follows the same mid, last, bid, offer rule as the option's. It is
    // reduced to a number inside the callback, so no pointer into the price cache is kept. Until
    // the underlying has a usable price, its options yield no record.
    const auto underlying_price = states.prices->read_latest_price(
        info->underlying_contract_id, [](const MarketDataPrice* underlying) {
            return underlying ? greeks_tick_price(*underlying) : std::nullopt;
        });
    if (!underlying_price) return std::nullopt;

    const auto asof_ms = started_ms;
    const auto lookup_ms = started_ms;
    const auto& cache = states.iv;
    // Kept as a lambda so that this lookup runs only when the solve fails.
    const auto surface_point = [&]() {
        return cache->iv_cache_surface_lookup(info->product_kind_key, info->expiry_epoch_ms,
                                              info->strike, lookup_ms, kGreeksSurfaceMaxAgeMs,
                                              se::SurfaceLookupMode::StrikeThenExpiry);
    };

    dtos::marketdata_dtos::MarketDataGreeks record;
    record.contract_id = contract;
    record.underlying_contract_id = info->underlying_contract_id;
    record.asof_epoch_ms = asof_ms;
    record.underlying_price = *underlying_price;
    record.option_price = *option_price;
    record.latency.compute_started_ms = static_cast<std::uint64_t>(started_ms);

    // The cached result is copied only when both prices match it: a moved price is solved anew.
    const auto quote =
        cache->iv_cache_read_entry(contract, [&](const state::broker_state::IvCacheEntry* cached) {
            std::optional<state::broker_state::IvCacheEntry> same;
            // The tolerance is absolute and applies to each price separately: an option price
            // going from 2.20 to 2.25 differs by 0.05, far above 1e-9, and is solved anew even if
            // the underlying stood still.
            if (cached && std::abs(*option_price - cached->option_price) < kGreeksPriceTolerance &&
                std::abs(*underlying_price - cached->underlying_price) < kGreeksPriceTolerance)
                same = *cached;
            return same;
        });
    std::optional<se::SurfaceLookup> reused;
    if (quote) {
        // Matching prices are not enough by themselves: the surface must also answer for this
        // expiry and strike within the age limit, otherwise the result is computed again.
        reused = cache->iv_cache_surface_lookup(quote->product_kind_key, quote->expiry_epoch_ms,
                                                quote->strike, lookup_ms, kGreeksSurfaceMaxAgeMs,
                                                se::SurfaceLookupMode::StrikeThenExpiry);
    }
    // `reused` is set only when `quote` holds a value, so `quote` can be dereferenced throughout
    // this branch. The volatility comes from the surface lookup and the other results from the
    // cached entry. Nothing is written back, so reuse does not renew the age of the cached result.
    if (reused) {
        record.expiry_epoch_ms = quote->expiry_epoch_ms;
        record.iv = reused->iv;
        record.warning_flags = quote->warning_flags;
        record.converged = quote->converged;
        record.greek_units = quote->greek_units;
        record.greeks = {quote->delta, quote->gamma, quote->vega, quote->theta, quote->rho};
    } else {
        Volatility vol;
        auto solved = pe::implied_vol(
            price_request(*info, *underlying_price, asof_ms, kGreeksInitialVolatility),
            *option_price, kGreeksInitialVolatility);
        if (solved) {
            vol = {solved->vol, solved->diagnostics, "Direct", true};
        } else {
            const auto point = surface_point();
            // With neither a solved volatility nor a surface point there is no record, and the
            // existing cache entry stays untouched.
            if (!point) return std::nullopt;
            vol = {point->iv, point->diagnostics, std::string(se::to_string(point->source())),
                   false};
            // Added to the point's own flags rather than replacing them; both reach the record
            // when the flags are combined after pricing.
            vol.diagnostics.warning_flags |= pe::SURFACE;
        }
        // Prices again with the chosen volatility and scales the Greeks to the units shown: with a
        // divisor of 100, a vega of 12 for a volatility change of 1.0 becomes 0.12 for a change of
        // 0.01.
        const auto priced =
            pe::scale_greeks(price_request(*info, *underlying_price, asof_ms, vol.vol),
                             {kGreeksThetaDaysPerYear, kGreeksVegaDivisor});
        if (!priced) return std::nullopt;

        record.expiry_epoch_ms = info->expiry_epoch_ms;
        record.iv = vol.vol;
        record.warning_flags = priced->diagnostics.warning_flags | vol.diagnostics.warning_flags;
        // All three must hold, so a volatility taken from the surface gives false even when the
        // pricing itself converged.
        record.converged = vol.solved && vol.diagnostics.converged && priced->diagnostics.converged;
        record.greek_units = priced->greek_units;
        const auto& g = priced->greeks;
        record.greeks = {g.delta, g.gamma, g.vega, g.theta, g.rho};

        // The option price kept is the tick's, by which the next unchanged tick is recognised.
        state::broker_state::IvCacheEntry entry{info->product_kind_key,
                                                info->underlying_contract_id,
                                                vol.source,
                                                info->expiry_epoch_ms,
                                                info->strike,
                                                vol.vol,
                                                lookup_ms,
                                                g.delta,
                                                g.gamma,
                                                g.vega,
                                                g.theta,
                                                g.rho,
                                                *underlying_price,
                                                *option_price,
                                                record.warning_flags,
                                                priced->greek_units,
                                                record.converged};
        // The surface point and the entry are stored in one call with the same strike, volatility
        // and time. The next tick needs both: the entry to compare prices, the surface to judge
        // age. A volatility that came from the surface is stored too, marked by its source name
        // and the SURFACE flag.
        cache->iv_cache_upsert(contract,
                               {info->strike, vol.vol, std::nullopt, lookup_ms, vol.diagnostics},
                               std::move(entry));
    }
    // Runs after both branches, so a reused record gets its labels from the cached flags just as a
    // fresh one does from the combined flags.
    for (const auto name : pe::warning_flag_names(record.warning_flags))
        record.warning_labels.emplace_back(name);
    // A second clock reading, so that finish minus start covers the lookups as well as the solve.
    record.latency.compute_finished_ms = static_cast<std::uint64_t>(now_ms(app));
    return record;
}

std::optional<std::string> greeks_compute_task(const platform::shell::AppHandle& app,
                                               const MarketDataPrice& tick) {
    return greeks_compute_task(app, greeks_compute_states(app), tick);
}

std::function<std::optional<std::string>(const platform::shell::AppHandle&, const MarketDataPrice&)>
greeks_compute_processor(const platform::shell::AppHandle& app) {
    // The captured shared pointers keep the five states alive for as long as the processor or a
    // copy of it exists. The handle used for the clock and the push is the one passed with each
    // call, not the one given here.
    return [states = greeks_compute_states(app)](const platform::shell::AppHandle& on,
                                                 const MarketDataPrice& tick) {
        return greeks_compute_task(on, states, tick);
    };
}

std::optional<std::string> greeks_compute_task(const platform::shell::AppHandle& app,
                                               const GreeksComputeStates& states,
                                               const MarketDataPrice& tick) {
    auto record = greeks_compute_record(app, states, tick);
    if (!record) return std::nullopt;
    (void)outbound_events::emit_ws_event(
        app, outbound_events::WsTopic::md_greeks,
        outbound_events::WsEvent(dtos::events_dtos::TradeMdGreeksUpdateEvent{std::move(*record)}));
    // The push's result is discarded, so the key is returned whenever a record was made, reused
    // ones included. It is read from the tick because the record has been moved into the event.
    return tick.contract_id;
}

}  // namespace ozmira_halvo::services::marketdata_services
