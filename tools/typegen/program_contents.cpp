#include "program_contents.hpp"

#include <string_view>
#include <vector>

#include "domain/marketdata_dm/marketdata_dm.hpp"
#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "front_end_contents.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_typegen {
namespace codec = ozmira_shared::codec;
namespace marketdata = ozmira_halvo::dtos::marketdata_dtos;

void add_program_contents(FileContents& contents) {
    std::vector<std::string_view> source_kinds;
    for (const auto& v : codec::Describe<marketdata::MarketDataSourceType>::decl.values)
        source_kinds.push_back(v.name);
    const std::vector<marketdata::MarketDataChartBarIntervalDto> intervals(
        ozmira_options_engine_math::bars::bar_aggregator::kBarIntervals.begin(),
        ozmira_options_engine_math::bars::bar_aggregator::kBarIntervals.end());
    contents.constants.push_back(
        {"MARKET_DATA_SOURCE_KIND", "", upper_case_map(source_kinds),
         " as const satisfies Readonly<Record<string, MarketDataSourceType>>"});
    contents.constants.push_back({"MARKET_DATA_CHART_BAR_INTERVALS",
                                  "readonly MarketDataChartBarIntervalDto[]",
                                  *codec::write_pretty(intervals), ""});
    contents.constants.push_back({"DEFAULT_MARKET_DATA_CHART_BAR_INTERVAL",
                                  "MarketDataChartBarIntervalDto",
                                  *codec::write_text(marketdata::kDefaultChartBarInterval), ""});
}

}  // namespace ozmira_typegen
