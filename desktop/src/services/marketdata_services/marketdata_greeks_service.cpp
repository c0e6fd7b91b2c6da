/*
 * Keeps a Greeks source's symbol set and its two price mirrors in step, and clears cached
 * volatility points once contracts lose their last holder. Subscribe, unsubscribe and visibility
 * changes alter the Greeks set first, under the source's lease, then pass the whole resulting set
 * to greeks_subscription_sets, which derives the underlyings from broker metadata, rewrites both
 * mirrors and wakes the price coordinator if something changed. No state is kept here between
 * calls; it lives in objects fetched from the app handle. When the mirrors fail, a subscribe is
 * rolled back, while an unsubscribe or a hide stands.
 */
#include "services/marketdata_services/marketdata_greeks_service.hpp"

#include <charconv>
#include <chrono>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;
using ozmira_shared::utils::white_space::trim_white_space;

namespace {

// Accepts digits alone: a sign, blank or letter gives none instead of a partly read number. The
// value must fit an int, which the callers' slices of at most four digits do.
std::optional<int> decimal(std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// sys_days counts whole days from 1970-01-01 UTC, so the result is a multiple of 86,400,000: day
// 19782 (2024-02-29) gives 1709164800000.
std::int64_t epoch_ms(std::chrono::sys_days day) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch()).count();
}

}  // namespace

std::optional<std::int64_t> parse_expiry_date(std::string_view text) {
    text = trim_white_space(text);
    // The length is settled first because the slices below sit at fixed positions, and substr
    // throws when its start lies past the end.
    if (text.size() != 8 && text.size() != 6) return std::nullopt;
    const auto year = decimal(text.substr(0, 4));
    const auto month = decimal(text.substr(4, 2));
    if (!year || !month) return std::nullopt;
    const std::chrono::year y{*year};
    const std::chrono::month m{static_cast<unsigned>(*month)};
    if (text.size() == 8) {
        const auto day = decimal(text.substr(6, 2));
        if (!day) return std::nullopt;
        const std::chrono::year_month_day date{y, m, std::chrono::day{static_cast<unsigned>(*day)}};
        // Digits alone don't make a date. Without this check "20230229" would convert to 1 March
        // 2023 instead of being refused.
        if (!date.ok()) return std::nullopt;
        return epoch_ms(std::chrono::sys_days{date});
    }
    const std::chrono::year_month_day_last last{y, std::chrono::month_day_last{m}};
    // Month 00 or 13 is refused here; a valid "202402" goes on to become 2024-02-29, leap years
    // included.
    if (!last.ok()) return std::nullopt;
    return epoch_ms(std::chrono::sys_days{last});
}

MarketDataSourceId greeks_derived_source_id(const MarketDataSourceId& source,
                                            std::string_view name) {
    // The copy carries over the source's kind and whatever else identifies it; just the ids
    // change, and the differing names keep the two mirrors apart.
    MarketDataSourceId derived = source;
    const auto suffixed = [&](const std::optional<std::string>& id) {
        return id.value_or("") + ":" + std::string(name);
    };
    if (source.kind == md::MarketDataSourceType::task) {
        // A task id "t1" becomes "t1:greeks-options"; an absent id counts as empty, leaving
        // ":greeks-options".
        derived.primary_id = suffixed(source.primary_id);
    } else if (source.sub_id) {
        derived.sub_id = suffixed(source.sub_id);
    } else {
        derived.primary_id = "greeks";
        derived.sub_id = std::string(name);
    }
    return derived;
}

std::optional<std::string> underlying_contract_key(
    const state::broker_state::ContractSymbolParts& parts,
    const ozmira_shared::nats::nats_payload::Product& product,
    const ozmira_shared::nats::nats_payload::Contract& contract) {
    const auto underlying = trim_white_space(product.underlying_product_name);
    if (underlying.empty()) return std::nullopt;
    std::string_view date = parts.contract_date;
    if (contract.contract_term) {
        // A blank term must not replace the symbol's own date, or the key would end in a bare
        // separator. With exchange "X", underlying "F", date "202406" and term "202409" the key is
        // "X\F\202409"; with a blank term it is "X\F\202406".
        if (const auto term = trim_white_space(*contract.contract_term); !term.empty()) date = term;
    }
    std::string key;
    key.reserve(parts.exchange.size() + underlying.size() + date.size() + 2);
    key.append(parts.exchange).append("\\").append(underlying).append("\\").append(date);
    return key;
}

// Symbols that can't be resolved are skipped without an error. The result is worked out afresh on
// each call, so a symbol whose metadata becomes known later contributes its underlying the next
// time the mirrors are set.
SymbolSet collect_contract_metadata(const platform::shell::AppHandle& app,
                                    const SymbolSet& symbols) {
    const auto products = app.state<state::broker_state::BrokerMetadataState>();
    const auto contracts = app.state<state::broker_state::ContractMetadataState>();
    SymbolSet underlyings;
    for (const auto& symbol : symbols) {
        const auto parts = state::broker_state::parse_contract_symbol(symbol);
        if (!parts) continue;
        const std::string product_key = parts->exchange + "\\" + parts->product;
        const auto product = products->broker_metadata_lookup_by_key(product_key);
        if (!product) continue;
        const auto contract =
            contracts->contract_metadata_lookup(product_key, parts->contract_date);
        if (!contract) continue;
        // Options on the same future yield the same key, which the set holds once, so the
        // underlyings mirror can be much smaller than the options mirror.
        if (auto key = underlying_contract_key(*parts, *product, *contract))
            underlyings.insert(std::move(*key));
    }
    return underlyings;
}

void drop_option_surface_points(const platform::shell::AppHandle& app, const SymbolSet& symbols) {
    const auto metadata = app.state<state::broker_state::ContractMetadataState>();
    struct Point {
        // Borrowed from the caller's set, so the loop below must bind each symbol by reference; a
        // view of a per-iteration copy would dangle by the time the cache is called.
        std::string_view contract;
        std::int64_t expiry;
        double strike;
    };
    std::vector<Point> points;
    for (const auto& symbol : symbols) {
        const auto option = state::broker_state::find_option_contract(*metadata, symbol);
        if (!option) continue;
        std::optional<std::int64_t> expiry;
        if (option->contract.expiry_date) expiry = parse_expiry_date(*option->contract.expiry_date);
        // Reached when the expiry date is absent and also when it doesn't parse. A contract date
        // of "202406" then stands for 30 June 2024. With neither usable, the contract is skipped,
        // as removal needs an expiry.
        if (!expiry) expiry = parse_expiry_date(option->contract.contract_date);
        if (!expiry) continue;
        points.push_back({symbol, *expiry, option->strike_price});
    }
    if (points.empty()) return;
    const auto cache = app.state<state::broker_state::IvCacheState>();
    for (const auto& point : points)
        cache->iv_cache_remove(point.contract, point.expiry, point.strike);
}

ozmira_shared::Result<void> greeks_subscription_sets(const platform::shell::AppHandle& app,
                                                     const MarketDataSourceId& source,
                                                     const SourceRevisionLease& lease,
                                                     const SymbolSet& symbols) {
    const auto underlyings = collect_contract_metadata(app, symbols);
    // Both mirrors go in as one batch, so options and underlyings change together. Each list is
    // the full wanted set and not a difference: an empty `symbols` empties both mirrors.
    const std::array<dtos::marketdata_dtos::MarketDataSubRequestDto, 2> mirrors = {{
        {greeks_derived_source_id(source, kGreeksOptionsSource), {symbols.begin(), symbols.end()}},
        {greeks_derived_source_id(source, kGreeksUnderlyingsSource),
         {underlyings.begin(), underlyings.end()}},
    }};
    auto changed = md::guarded_source_symbols(app, source, lease, mirrors);
    if (!changed) return ozmira_shared::Err(std::move(changed).error());
    // Unchanged mirrors need no wake, so repeating a subscribe for symbols already held costs the
    // coordinator nothing.
    if (!*changed) return {};
    // An error here comes after the mirrors were already rewritten, so a caller that undoes its
    // change has to set them again as well.
    return request_market_data_reconcile(*app.state<MarketDataServiceCoordinator>());
}

ozmira_shared::Result<void> greeks_subscribe_symbols(const platform::shell::AppHandle& app,
                                                     const MarketDataSourceId& source,
                                                     const SourceRevisionLease& lease,
                                                     std::span<const std::string> symbols) {
    auto added = md::guarded_greeks_subscribe(app, source, lease, symbols);
    if (!added) return ozmira_shared::Err(std::move(added).error());
    // Passes the whole held set, not the request's symbols: the mirrors are replaced outright, so
    // passing the request alone would drop the prices of everything subscribed earlier.
    auto mirrored = greeks_subscription_sets(app, source, lease, added->held);
    if (mirrored) return {};
    // Undo only this request's share; what stays is mirrored again as it is now.
    const std::vector<std::string> gained(added->gained.begin(), added->gained.end());
    // If the source held A and the request was A and B, just B was gained: B is taken out and the
    // mirrors are set for A. The first error is still the one returned, whatever the undo does.
    auto undone = md::guarded_greeks_unsubscribe(app, source, lease, gained);
    if (undone) (void)greeks_subscription_sets(app, source, lease, undone->held);
    return mirrored;
}

ozmira_shared::Result<void> greeks_unsubscribe_symbols(const platform::shell::AppHandle& app,
                                                       const MarketDataSourceId& source,
                                                       const SourceRevisionLease& lease,
                                                       std::span<const std::string> symbols) {
    auto removed = md::guarded_greeks_unsubscribe(app, source, lease, symbols);
    if (!removed) return ozmira_shared::Err(std::move(removed).error());
    // `unwanted` leaves out contracts that another Greeks source still holds. The points go before
    // the mirrors are touched, so a mirror failure below doesn't keep them cached.
    if (!removed->unwanted.empty()) drop_option_surface_points(app, removed->unwanted);
    return greeks_subscription_sets(app, source, lease, removed->held);
}

ozmira_shared::Result<void> greeks_set_visibility(const platform::shell::AppHandle& app,
                                                  const MarketDataSourceId& source,
                                                  const SourceRevisionLease& lease, bool visible) {
    auto applied = md::guarded_greeks_set_visibility(app, source, lease, visible);
    if (!applied) return ozmira_shared::Err(std::move(applied).error());
    // Releasing happens on hide alone, so a show must not drop points. Either way the mirrors are
    // then set from `held`, which on a show normally changes nothing and wakes nobody.
    if (!visible && !applied->unwanted.empty()) drop_option_surface_points(app, applied->unwanted);
    return greeks_subscription_sets(app, source, lease, applied->held);
}

ozmira_shared::Result<void> release_greeks_window_sources(const platform::shell::AppHandle& app,
                                                          std::string_view label,
                                                          std::uint64_t window_token) {
    const auto greeks = app.state<md::MarketDataGreeksSubState>();
    // Works by window label and token instead of a source lease, since one call covers several
    // sources. It neither sets mirrors nor wakes the coordinator.
    auto released = md::market_data_release_window_sources_applied(greeks->subscriptions(), label,
                                                                   window_token);
    if (!released) return ozmira_shared::Err(std::move(released).error());
    if (!released->removed.empty()) drop_option_surface_points(app, released->removed);
    return {};
}

}  // namespace ozmira_halvo::services::marketdata_services
