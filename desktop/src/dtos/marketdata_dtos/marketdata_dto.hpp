// How the front end names a market-data source: a window (one panel of it, or the whole window)
// or a background task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ozmira_halvo::dtos::marketdata_dtos {

enum class MarketDataSourceType : std::uint8_t { window, task };

struct MarketDataSourceIdDto {
    MarketDataSourceType kind = MarketDataSourceType::window;
    std::string source;                     // the window's label, or the task's name
    std::optional<std::string> primary_id;  // dockview key, or the task id
    std::optional<std::string> sub_id;      // panel id (window sources)
};

}  // namespace ozmira_halvo::dtos::marketdata_dtos
