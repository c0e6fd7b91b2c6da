// Native account records written byte by byte from their layouts, for tests that read them
// directly or hand them to the bridge stand-in (as the hex text of a scenario's "payload").
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tessaro_test::ctp_records {

using Record = std::vector<std::uint8_t>;

// Builds fixed-size binary records for tests: a builder starts from a zeroed buffer and places its
// fields at fixed offsets through put_text, put_i32 and put_f64, so gaps between fields stay zero.
// The put functions check no bounds; the caller must keep offset plus width within the record.
// put_text clears the whole field, then copies at most `width` bytes: "9999" in 11 bytes leaves 7
// zeros, while a text of 11 or more bytes fills the field with no terminating zero. hex_of turns a
// finished record into text.
inline void put_text(Record& record, std::size_t at, std::size_t width, const std::string& text) {
    std::memset(record.data() + at, 0, width);
    std::memcpy(record.data() + at, text.data(), std::min(text.size(), width));
}

// Writes the lowest byte first whatever the host's byte order: 576 (0x240) becomes 40 02 00 00.
// Shifting the unsigned form keeps negative values well defined, so -1 becomes ff ff ff ff.
inline void put_i32(Record& record, std::size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) record[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Copies the eight bytes in the host's own order, unlike put_i32. memcpy also works at an offset
// that is not aligned for a double.
inline void put_f64(Record& record, std::size_t at, double value) {
    std::memcpy(record.data() + at, &value, sizeof value);
}

// The investor record (32 bytes).
inline Record investor_record(const std::string& investor = "00012345",
                              const std::string& broker = "9999", std::int32_t active = 1) {
    Record record(32, 0);
    put_i32(record, 0, 1);
    put_text(record, 4, 11, broker);
    put_text(record, 15, 13, investor);
    put_i32(record, 28, active);
    return record;
}

// The trading account record (96 bytes).
inline Record trading_account_record(const std::string& account = "00012345",
                                     const std::string& currency = "CNY",
                                     const std::string& day = "20260105") {
    Record record(96, 0);
    put_i32(record, 0, 1);
    put_text(record, 4, 11, "9999");
    put_text(record, 15, 13, account);
    put_text(record, 28, 4, currency);
    put_text(record, 32, 9, day);
    // The day ends at byte 41, and bytes 41 to 47 stay zero so that the amounts start on a
    // multiple of 8. The bytes from 64 on stay zero too.
    put_f64(record, 48, 1000000.5);
    put_f64(record, 56, 750000.25);
    return record;
}

// A position record (224 bytes) field by field.
struct PositionFields {
    std::int32_t present = 1;
    std::string broker = "9999";
    std::string investor = "00012345";
    std::string exchange = "SHFE";
    std::string instrument = "ag2502";
    std::string day = "20260105";
    std::string unit;
    // This and the next two are character codes held in 32-bit integers: '2' is stored as 50
    // (bytes 32 00 00 00), not as the number 2.
    std::int32_t direction = '2';
    std::int32_t hedge = '1';
    std::int32_t date = '1';
    std::int32_t position = 0;
    std::int32_t today = 0;
    std::int32_t previous = 0;
    std::int32_t buy_frozen = 0;
    std::int32_t sell_frozen = 0;
    double position_cost = 0;
    double open_cost = 0;
    double position_profit = 0;
    double close_profit = 0;
    double commission = 0;
    double used_margin = 0;
};

// The fields follow each other without gaps: texts up to byte 144, eight integers up to 176, then
// six doubles up to 224. Changing one width therefore means moving every offset after it. Nothing
// checks that the values agree, so a test can build an inconsistent position.
inline Record position_record(const PositionFields& fields) {
    Record record(224, 0);
    put_i32(record, 0, fields.present);
    put_text(record, 4, 11, fields.broker);
    put_text(record, 15, 13, fields.investor);
    put_text(record, 28, 9, fields.exchange);
    put_text(record, 37, 81, fields.instrument);
    put_text(record, 118, 9, fields.day);
    put_text(record, 127, 17, fields.unit);
    put_i32(record, 144, fields.direction);
    put_i32(record, 148, fields.hedge);
    put_i32(record, 152, fields.date);
    put_i32(record, 156, fields.position);
    put_i32(record, 160, fields.today);
    put_i32(record, 164, fields.previous);
    put_i32(record, 168, fields.buy_frozen);
    put_i32(record, 172, fields.sell_frozen);
    put_f64(record, 176, fields.position_cost);
    put_f64(record, 184, fields.open_cost);
    put_f64(record, 192, fields.position_profit);
    put_f64(record, 200, fields.close_profit);
    put_f64(record, 208, fields.commission);
    put_f64(record, 216, fields.used_margin);
    return record;
}

// A long SHFE today position record (224 bytes) of `lots`.
inline Record position_record(std::int32_t lots, const std::string& instrument = "ag2502") {
    PositionFields fields;
    fields.instrument = instrument;
    // The previous day's lots keep their default 0, so position equals today plus previous. Costs,
    // profits and margin are 0 as well.
    fields.position = fields.today = lots;
    return position_record(fields);
}

// A settlement record (576 bytes): a confirmation status or answer dated `day`, or a statement
// record with its number and code page 936 content.
struct SettlementFields {
    std::string day = "20260105";
    std::string investor = "00012345";
    std::string account = "00012345";
    std::string broker = "9999";
    std::string currency = "CNY";
    std::int32_t sequence = 1;
    std::int32_t settlement_id = 1;
    std::string content;  // raw bytes, zero-terminated within 501
    std::int32_t present = 1;
};

inline Record settlement_record(const SettlementFields& fields) {
    Record record(576, 0);
    put_i32(record, 0, fields.present);
    put_text(record, 4, 11, fields.broker);
    put_text(record, 15, 13, fields.investor);
    put_text(record, 28, 13, fields.account);
    put_text(record, 41, 4, fields.currency);
    put_text(record, 45, 9, fields.day);
    // The day ends at byte 54; bytes 54 to 63 stay zero, and so do the last three, after the
    // content ends at 573.
    put_i32(record, 64, fields.sequence);
    put_i32(record, 68, fields.settlement_id);
    // Up to 500 bytes of content leave a terminating zero; 501 or more fill the field without one
    // and the rest is cut. The cut counts bytes, so it can split a two-byte character.
    put_text(record, 72, 501, fields.content);
    return record;
}

// Also serves the call without arguments, since the overload above has no default for its fields.
inline Record settlement_record(const std::string& day = "20260105") {
    SettlementFields fields;
    fields.day = day;
    return settlement_record(fields);
}

// Differs from the default record only in its number and content, so several of them share the
// same day, investor, account and settlement id.
inline Record statement_record(std::int32_t sequence, const std::string& content) {
    SettlementFields fields;
    fields.sequence = sequence;
    fields.content = content;
    return settlement_record(fields);
}

// The record as a scenario's "payload" text.
inline std::string hex_of(const Record& record) {
    // The high half of a byte comes first, so 0x2a gives "2a" and a 576-byte record gives 1152
    // characters.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(record.size() * 2);
    for (const auto byte : record) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace tessaro_test::ctp_records
