// The native depth record (kind 5, 328 bytes) written field by field from its layout, for the
// mapping tests and for the market tests that hand it to the callback state or the stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ctp_account_records.hpp"

namespace tessaro_test::ctp_records {

// Supplies a plausible quote as defaults, so that a test changes only the fields it is about and
// passes the result to depth_record, which lays it out with the put functions of the account
// records. Unlike those records, this one has no leading presence flag: the exchange text starts
// at byte 0. The price and volume arrays run from the best level outwards.
struct DepthFields {
    std::string exchange = "SHFE";
    std::string instrument = "ag2501";
    std::string trading_day = "20250102";
    std::string action_day = "20250102";
    std::string update_time = "09:30:01";
    std::int32_t millisec = 500;
    std::int32_t volume = 120;
    double last = 5001;
    double open = 4990;
    double close = 0;
    double high = 5010;
    double low = 4980;
    double upper_limit = 5500;
    double lower_limit = 4500;
    double pre_settlement = 4995;
    double settlement = 0;
    double open_interest = 3000;
    std::array<double, 5> bids{5000, 4999, 4998, 4997, 4996};
    std::array<double, 5> asks{5002, 5003, 5004, 5005, 5006};
    std::array<std::int32_t, 5> bid_volumes{1, 2, 3, 4, 5};
    std::array<std::int32_t, 5> ask_volumes{6, 7, 8, 9, 10};
};

inline Record depth_record(const DepthFields& fields = {}) {
    Record record(328, 0);
    put_text(record, 0, 9, fields.exchange);
    put_text(record, 9, 81, fields.instrument);
    put_text(record, 90, 9, fields.trading_day);
    put_text(record, 99, 9, fields.action_day);
    put_text(record, 108, 9, fields.update_time);
    put_i32(record, 120, fields.millisec);
    put_i32(record, 124, fields.volume);
    // The position in this list decides the offset: `last` goes to 128 and `open_interest`, at
    // index 9, to 200. Reordering it changes the layout.
    const double prices[] = {
        fields.last,       fields.open,         fields.close,       fields.high,
        fields.low,        fields.upper_limit,  fields.lower_limit, fields.pre_settlement,
        fields.settlement, fields.open_interest};
    for (std::size_t i = 0; i < 10; ++i) put_f64(record, 128 + 8 * i, prices[i]);
    // Four separate arrays, not one block per level. Level 2 by default puts bid 4998 at 224, ask
    // 5004 at 264, and volumes 3 at 296 and 8 at 316.
    for (std::size_t level = 0; level < 5; ++level) {
        put_f64(record, 208 + 8 * level, fields.bids[level]);
        put_f64(record, 248 + 8 * level, fields.asks[level]);
        put_i32(record, 288 + 4 * level, fields.bid_volumes[level]);
        put_i32(record, 308 + 4 * level, fields.ask_volumes[level]);
    }
    return record;
}

}  // namespace tessaro_test::ctp_records
