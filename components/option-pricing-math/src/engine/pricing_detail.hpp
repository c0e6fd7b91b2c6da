// What pricing and the implied-volatility solver share inside the component.
#pragma once

#include <optional>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"

namespace ozmira_options_engine_math::engine::pricing_engine::detail {

// The first invalid input of a request, in the order underlying, strike, rate and yield, expiry.
std::optional<PricingError> validate(const PriceRequest& request) noexcept;

}  // namespace ozmira_options_engine_math::engine::pricing_engine::detail
