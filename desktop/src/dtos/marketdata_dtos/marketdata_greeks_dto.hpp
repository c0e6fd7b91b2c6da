// The Greeks of one option as the front end receives them ("trade-md-greeks-update" on
// "trade:md:greeks"). Only written: members in declaration order, every one always present —
// `latency` as an object holding the stamps that are set, `warning_labels` as a list that may be
// empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"

namespace ozmira_halvo::dtos::marketdata_dtos {

// The sensitivities after the units of `GreekUnits` are applied.
struct MarketDataGreeksSnapshot {
    double delta = 0.0;
    double gamma = 0.0;
    double vega = 0.0;
    double theta = 0.0;
    double rho = 0.0;

    friend bool operator==(const MarketDataGreeksSnapshot&,
                           const MarketDataGreeksSnapshot&) = default;
};

struct MarketDataGreeks {
    std::string contract_id;
    std::string underlying_contract_id;  // whose price served as the underlying
    ozmira_shared::nats::nats_payload::PipelineTimestamps latency;
    std::int64_t asof_epoch_ms = 0;
    std::int64_t expiry_epoch_ms = 0;
    double underlying_price = 0.0;
    double option_price = 0.0;
    double iv = 0.0;
    std::uint32_t warning_flags = 0;
    std::vector<std::string> warning_labels;  // the names of the bits set in `warning_flags`
    bool converged = false;
    ozmira_options_engine_math::engine::pricing_engine::GreekUnits greek_units;
    MarketDataGreeksSnapshot greeks;

    friend bool operator==(const MarketDataGreeks&, const MarketDataGreeks&) = default;
};

}  // namespace ozmira_halvo::dtos::marketdata_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeksSnapshot> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeksSnapshot;
    static constexpr auto decl =
        record<T>("MarketDataGreeksSnapshot")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_greeks_dto")
            .members(field("delta", &T::delta), field("gamma", &T::gamma), field("vega", &T::vega),
                     field("theta", &T::theta), field("rho", &T::rho));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeks> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeks;
    static constexpr auto decl =
        record<T>("MarketDataGreeks")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_greeks_dto")
            .members(field("contract_id", &T::contract_id),
                     field("underlying_contract_id", &T::underlying_contract_id),
                     field("latency", &T::latency).described_optional_member(),
                     field("asof_epoch_ms", &T::asof_epoch_ms),
                     field("expiry_epoch_ms", &T::expiry_epoch_ms),
                     field("underlying_price", &T::underlying_price),
                     field("option_price", &T::option_price), field("iv", &T::iv),
                     field("warning_flags", &T::warning_flags),
                     field("warning_labels", &T::warning_labels).described_optional_member(),
                     field("converged", &T::converged), field("greek_units", &T::greek_units),
                     field("greeks", &T::greeks));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeksSnapshot);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeks);
