// The native instrument record (464 bytes) written field by field from its layout, for the
// catalogue tests that decode it directly or hand it to the bridge stand-in.
#pragma once

#include <cstdint>
#include <string>

#include "ctp_account_records.hpp"

namespace tessaro_test::ctp_records {

struct InstrumentFields {
    std::int32_t present = 1;
    std::string exchange = "SHFE";
    std::string product = "ag";
    std::string instrument = "ag2501";
    std::string description = "silver 2501";
    std::string expiry = "20250115";
    std::int32_t year = 2025;
    std::int32_t month = 1;
    std::int32_t multiple = 15;
    std::int32_t instrument_class = 0x31;
    std::int32_t trading = 1;
    double tick = 1.0;
    std::uint8_t trailing = 0;  // each of the last 8 bytes
};

inline Record instrument_record(const InstrumentFields& fields = {}) {
    Record record(464, 0);
    put_i32(record, 0, fields.present);
    put_text(record, 4, 9, fields.exchange);
    put_text(record, 13, 81, fields.product);
    put_text(record, 94, 81, fields.instrument);
    put_text(record, 175, 244, fields.description);
    put_text(record, 419, 9, fields.expiry);
    put_i32(record, 428, fields.year);
    put_i32(record, 432, fields.month);
    put_i32(record, 436, fields.multiple);
    put_i32(record, 440, fields.instrument_class);
    put_i32(record, 444, fields.trading);
    put_f64(record, 448, fields.tick);
    for (std::size_t at = 456; at < 464; ++at) record[at] = fields.trailing;
    return record;
}

}  // namespace tessaro_test::ctp_records
