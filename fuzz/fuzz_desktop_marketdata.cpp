// The market-data commands' argument records and the chart interval on arbitrary bytes: no crash,
// leak or undefined behaviour; whatever reads writes and reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace md = ozmira_halvo::dtos::marketdata_dtos;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::round_trip<md::MarketDataSourceIdDto>(text);
    fuzz::round_trip<md::MarketDataSubRequestDto>(text);
    fuzz::round_trip<md::MarketDataSourceReconcileDto>(text);
    fuzz::round_trip<md::MarketDataSourceReleaseDto>(text);
    fuzz::round_trip<md::MarketDataSurfaceSubItemDto>(text);
    fuzz::round_trip<md::MarketDataSurfaceSubRequestDto>(text);
    fuzz::round_trip<md::MarketDataChartBarIntervalDto>(text);
    return 0;
}
