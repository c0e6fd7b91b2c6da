// The Greeks of one option tick, the Greeks work queue's processor: the option's price and its
// underlying's latest price give an implied volatility (solved from 0.4, else the option's
// surface point, marked SURFACE), and with it the price and Greeks per 252 trading days and per
// 1 % of volatility; the result is cached with its surface point and pushed on
// "trade:md:greeks". Unchanged prices within 10 s of the surface point's update reuse the cached
// Greeks without solving.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dtos/marketdata_dtos/marketdata_greeks_dto.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"

namespace ozmira_halvo::state::broker_state {
class BrokerMetadataState;
class ContractMetadataState;
class IvCacheState;
class MarketDataPriceCache;
}  // namespace ozmira_halvo::state::broker_state

namespace ozmira_halvo::services::marketdata_services {

inline constexpr double kGreeksInitialVolatility = 0.4;
inline constexpr std::int64_t kGreeksSurfaceMaxAgeMs = 10'000;
inline constexpr double kGreeksPriceTolerance = 1e-9;
inline constexpr double kGreeksThetaDaysPerYear = 252.0;
inline constexpr double kGreeksVegaDivisor = 100.0;

// The price a tick stands for: the mid of a bid and an offer both above 0, else the last price
// above 0, else the bid, else the offer above 0; none without any.
std::optional<double> greeks_tick_price(
    const ozmira_shared::nats::nats_payload::MarketDataPrice& tick);

// What pricing the option needs of its metadata, from the cache or, on the first tick, resolved
// and stored there (a product without an underlying product is warned of on every tick). None
// when the contract is no option, its product is unknown, its expiry does not parse or its product
// names no underlying.
std::optional<state::marketdata_state::GreeksContractMeta> greeks_contract_info(
    const platform::shell::AppHandle& app, const std::string& contract);

// The states a computation reads and writes. The work queue's workers price tick after tick:
// they hold these from start-up instead of asking the program's registry (a lock shared by every
// thread) for each of them on every tick.
struct GreeksComputeStates {
    std::shared_ptr<state::marketdata_state::MarketDataGreeksSubState> greeks;
    std::shared_ptr<state::broker_state::ContractMetadataState> contracts;
    std::shared_ptr<state::broker_state::BrokerMetadataState> products;
    std::shared_ptr<state::broker_state::MarketDataPriceCache> prices;
    std::shared_ptr<state::broker_state::IvCacheState> iv;
};
// Looked up in the registry, where every one must be registered already.
GreeksComputeStates greeks_compute_states(const platform::shell::AppHandle& app);

// The Greeks record of the tick when some Greeks source holds its contract (the result cached as
// the task caches it), stamped with its computation's start and end; none when nothing is due.
// The task below is this and the push.
std::optional<dtos::marketdata_dtos::MarketDataGreeks> greeks_compute_record(
    const platform::shell::AppHandle& app, const GreeksComputeStates& states,
    const ozmira_shared::nats::nats_payload::MarketDataPrice& tick);
std::optional<dtos::marketdata_dtos::MarketDataGreeks> greeks_compute_record(
    const platform::shell::AppHandle& app,
    const ozmira_shared::nats::nats_payload::MarketDataPrice& tick);

// Computes and pushes the Greeks of the tick when some Greeks source holds its contract; the
// contract key when Greeks went out (its surface point then joins the next batch), else none.
// Times are read from the runtime's wall clock.
std::optional<std::string> greeks_compute_task(
    const platform::shell::AppHandle& app, const GreeksComputeStates& states,
    const ozmira_shared::nats::nats_payload::MarketDataPrice& tick);
std::optional<std::string> greeks_compute_task(
    const platform::shell::AppHandle& app,
    const ozmira_shared::nats::nats_payload::MarketDataPrice& tick);

// The task as the work queue's processor, with the states it needs looked up once, now.
std::function<std::optional<std::string>(const platform::shell::AppHandle&,
                                         const ozmira_shared::nats::nats_payload::MarketDataPrice&)>
greeks_compute_processor(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
