// The type descriptions of the pricing records, as the front end's generated definitions see them.
#include <gtest/gtest.h>

#include <string>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_shared/codec/describe.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using namespace ozmira_options_engine_math::engine::pricing_engine;

// Every call starts from an empty TypeCollection, so no type described by an earlier call can
// affect the text being compared. The result is the declaration of T alone; other records and
// enums it uses appear in it by name.
template <class T>
std::string exported() {
    codec::TypeCollection types;
    return codec::typescript_export(codec::named_description<T>(types));
}

// The whole string is compared, so the doc comment, the spacing, the order of the names and the
// missing semicolon at the end all count. Renaming or reordering a unit fails here.
TEST(PricingRecordDescriptions, UnitsAreTheirNames) {
    EXPECT_EQ(exported<ThetaUnit>(),
              "/**\n * Theta unit labeling used in `GreekUnits`.\n */\n"
              "export type ThetaUnit = \"PerYear\" | \"PerDay252\" | \"PerDay365\"");
    EXPECT_EQ(exported<VegaUnit>(),
              "/**\n * Vega unit labeling used in `GreekUnits`.\n */\n"
              "export type VegaUnit = \"Per1Vol\" | \"Per1Pct\"");
    // The two enums are referred to by name and not spelled out again as unions.
    EXPECT_EQ(exported<GreekUnits>(),
              "/**\n * Declares the units associated with returned Greeks.\n */\n"
              "export type GreekUnits = { theta: ThetaUnit; vega: VegaUnit }");
}

// The epoch times are expected as plain number, not as bigint or string, and a reordered field
// changes the text.
TEST(PricingRecordDescriptions, FieldsInOrderWithSignedTimesAsNumbers) {
    EXPECT_EQ(
        exported<MarketSnapshot>(),
        "/**\n * Market inputs for pricing/IV: underlying (or forward), rates, carry, and "
        "timing.\n */\n"
        "export type MarketSnapshot = { underlying: number; rate: number; dividend_yield: number; "
        "asof_epoch_ms: number; expiry_epoch_ms: number; day_count: DayCount }");
    EXPECT_EQ(exported<Diagnostics>(),
              "/**\n * Diagnostics for pricing/IV operations.\n */\n"
              "export type Diagnostics = { warning_flags: number; iterations: number; converged: "
              "boolean }");
    EXPECT_EQ(exported<PriceRequest>(),
              "/**\n * Full pricing request: model, contract, market snapshot, vol, and requested "
              "outputs.\n */\n"
              "export type PriceRequest = { model: PricingModel; option: OptionSpec; market: "
              "MarketSnapshot; "
              "vol: number; flags: number }");
}

}  // namespace
