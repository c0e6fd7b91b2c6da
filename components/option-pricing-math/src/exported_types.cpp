/*
 * Registers the component's public option, market, request and result types with a registry
 * supplied by the caller.
 */
#include "ozmira_options_engine_math/exported_types.hpp"

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_options_engine_math/instruments/option.hpp"
#include "ozmira_options_engine_math/types/defs.hpp"

namespace ozmira_options_engine_math {

// The list is written by hand, so a new exported type has to be added here to be registered.
// KernelOutput and IntrinsicValue, which carry intermediate pricing results, are not on it.
void register_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry) {
    namespace pe = engine::pricing_engine;
    registry.register_type<instruments::option::OptionKind>();
    registry.register_type<instruments::option::OptionSpec>();
    registry.register_type<types::defs::PricingModel>();
    registry.register_type<types::defs::DayCount>();
    registry.register_type<pe::MarketSnapshot>();
    registry.register_type<pe::PriceRequest>();
    registry.register_type<pe::Greeks>();
    registry.register_type<pe::Diagnostics>();
    registry.register_type<pe::PriceResponse>();
    registry.register_type<pe::GreekScales>();
    registry.register_type<pe::ThetaUnit>();
    registry.register_type<pe::VegaUnit>();
    registry.register_type<pe::GreekUnits>();
}

}  // namespace ozmira_options_engine_math
