// Shared pieces of the VKM order tests: one set of code tables with the back end's varied label
// spellings, a parsed frame, and an error reduced to the parts the tables compare.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace vkm_orders_test {

namespace codec = ozmira_shared::codec;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::EnumMappings;

// Labels as the back end writes them: capitals, blanks, camel case and one entry whose code text
// is no integer, so every test meets the normalisation.
inline EnumMappings sample_mappings() {
    EnumMappings m;
    m.order_type = {{"1", "Limit"},
                    {"2", "Market"},
                    {"3", "Stop"},
                    {"4", "StopLimit"},
                    {"5", "GtcLimit"},
                    {"6", "GTD LIMIT"},
                    {"7", "Parked GTC Stop"},
                    {"8", "TrailingStop"},
                    {"9", "TWAP"},
                    {"10", "Pov"},
                    {"11", "ParkedLimit"},
                    {"12", "FAK_ALGO"},
                    {"13", "gtc_stop_limit"},
                    {"x", "Stop"},
                    {"14", "Parked GTD Limit"}};
    m.order_side = {{"1", "Buy"}, {"2", "Sell"}};
    m.open_close = {{"0", "Open"}, {"1", "Close"}, {"3", "CloseToday"}, {"4", "Auto"}};
    m.hedge_flag = {{"1", "Speculate"}, {"2", "Hedge"}, {"3", " Arbitrage"}};
    m.order_status = {{"0", "Working"},   {"1", "Part Filled"},  {"2", "FILLED"},
                      {"3", "Cancelled"}, {"4", "Paused"},       {"-1", "Rejected"},
                      {"01", "Queued"},   {"5", "Unknown Thing"}};
    m.strategy_control_action = {{"7", "Cancel"}, {"8", "Pause"}};
    return m;
}

inline codec::Value parsed_frame(std::string_view text) {
    auto v = codec::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : codec::Value();
}

inline std::string text_of(const codec::Value& v) {
    return codec::value_text(v);
}

struct ErrorParts {
    std::string code;
    std::string message;
    std::string key;    // empty when none
    std::string field;  // the `field` field, empty when none

    friend bool operator==(const ErrorParts&, const ErrorParts&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ErrorParts& e) {
    return os << "{" << e.code << ", \"" << e.message << "\", key=" << e.key
              << ", field=" << e.field << "}";
}

inline ErrorParts parts_of(const ApiError& e) {
    ErrorParts p{e.error_code, e.error_msg, e.error_key.value_or(""), ""};
    for (const auto& f : e.error_fields)
        if (f.key == "field") p.field = f.value;
    EXPECT_FALSE(e.error_action.has_value()) << e.error_code;
    EXPECT_TRUE(e.error_fields.empty() || (e.error_fields.size() == 1 && !p.field.empty()));
    return p;
}

}  // namespace vkm_orders_test

// Failures show the records as their JSON text.
namespace ozmira_shared::nats::nats_payload {
inline void PrintTo(const Order& order, std::ostream* os) {
    auto text = codec::write_pretty(order);
    *os << (text ? *text : std::string("<unwritable order>"));
}
inline void PrintTo(const TradeFill& fill, std::ostream* os) {
    auto text = codec::write_pretty(fill);
    *os << (text ? *text : std::string("<unwritable fill>"));
}
inline void PrintTo(const TraderAccountPositionsPacket& packet, std::ostream* os) {
    auto text = codec::write_pretty(packet);
    *os << (text ? *text : std::string("<unwritable packet>"));
}
}  // namespace ozmira_shared::nats::nats_payload
