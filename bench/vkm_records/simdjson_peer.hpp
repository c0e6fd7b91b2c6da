// simdjson On-Demand reading the worker's VKM frames into the worker's own records: the envelope
// checked ("type", "response_code" 0), then `result` read member by member by name. Lenient, as
// simdjson is when asked only for what it reads: unknown members are skipped unchecked, a repeated
// member or trailing text is not refused, and a failure carries no path. Kept out of the other
// files: simdjson.h alone takes seconds to compile.
#pragma once

#include <memory>
#include <string_view>

#include "adapters/vkm/dtos/marketdata/market_data_dom_dto.hpp"
#include "adapters/vkm/dtos/marketdata/market_data_price_dto.hpp"
#include "adapters/vkm/dtos/orders/trade_order_dto.hpp"

namespace vkm_bench {

class SimdjsonPeer {
public:
    SimdjsonPeer();
    ~SimdjsonPeer();

    // The frame to read, padded the way simdjson wants it (once, outside any timing).
    void load(std::string_view text);
    bool read(
        tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmMarketDataPrice& out);
    bool read(
        tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmMarketDataDomPrice& out);
    bool read(tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmTradeOrder& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vkm_bench
