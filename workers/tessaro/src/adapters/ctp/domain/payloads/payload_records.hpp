// The native payloads the worker reads fields of, each a fixed-size record holding the payload's
// bytes unchanged; fields are read in place, texts as views into the record. A list of payloads
// becomes a list of records with one copy each, after every size was checked.
//
// Layouts (offset width field; texts NUL-terminated within their width):
//   response info (kind 4, 248)   0 4 error code   4 244 message
//   login (kind 9, 36)            0 4 error code   4 4 front id   8 4 session id
//                                 12 9 trading day (digits)   21 13 highest order reference
//                                 (digits)   34 2 padding
//   investor (kind 13, 32)        0 4 present flag   4 11 broker id   15 13 investor id
//                                 28 4 active flag
//   trading account (kind 14, 96) 0 4 present flag   4 11 broker id   15 13 account id
//                                 28 4 currency   32 9 trading day   41 7 padding
//                                 48..88 equity, purchasing power, used margin, unrealized and
//                                 realized profit and loss, commission (f64 each)
//   position (kind 15, 224)       0 4 present flag   4 11 broker id   15 13 investor id
//                                 28 9 exchange id   37 81 instrument id   118 9 trading day
//                                 127 17 investment unit   144 direction, 148 hedge flag,
//                                 152 position date (character codes)   156 position
//                                 160 today's position   164 previous day's position
//                                 168, 172 frozen buy, sell  176..216 position cost, open cost,
//                                 position profit, close profit, commission, used margin (f64)
//   settlement (kinds 16-18, 576) 0 4 present flag   4 11 broker id   15 13 investor id
//                                 28 13 account id   41 4 currency   45 9 trading day
//                                 54 10 padding   64 4 sequence number   68 4 settlement id
//                                 72 501 statement content (code page 936, not UTF-8)
//                                 573 3 padding
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/payloads/payload_fields.hpp"
#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "adapters/ctp/errors.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::domain::payloads {

// The bytes of one payload of `Bytes` bytes.
template <std::size_t Bytes>
struct CtpFixedPayload {
    static constexpr std::size_t kBytes = Bytes;
    std::array<std::uint8_t, Bytes> bytes{};

    std::span<const std::uint8_t> view() const { return bytes; }
    std::int32_t i32(std::size_t at) const { return read_ctp_i32(view(), at); }
    Result<std::string_view> text(std::size_t at, std::size_t width) const {
        return read_ctp_native_text(view().subspan(at, width));
    }
    Result<double> amount(std::size_t at) const { return read_ctp_amount(view(), at); }
    // The double at `at` as it came, for a figure only some records must hold finite.
    double raw_amount(std::size_t at) const { return read_ctp_f64(view(), at); }

    friend bool operator==(const CtpFixedPayload&, const CtpFixedPayload&) = default;
};

struct CtpResponseInfoPayload : CtpFixedPayload<kCtpErrorResponseBytes> {
    std::int32_t error_code() const { return i32(0); }
    Result<std::string_view> message() const {
        return text(kCtpErrorMessageAt, kCtpErrorMessageWidth);
    }
};

struct CtpLoginPayload : CtpFixedPayload<36> {
    std::int32_t error_code() const { return i32(0); }
    std::int32_t front_id() const { return i32(4); }
    std::int32_t session_id() const { return i32(8); }
    Result<std::string_view> trading_day() const {
        return decode_ctp_digit_text(view().subspan(12, 9));
    }
    Result<std::string_view> max_order_ref() const {
        return decode_ctp_digit_text(view().subspan(21, 13));
    }
};

struct CtpInvestorPayload : CtpFixedPayload<32> {
    std::int32_t present_flag() const { return i32(0); }
    Result<std::string_view> broker_id() const { return text(4, 11); }
    Result<std::string_view> investor_id() const { return text(15, 13); }
    std::int32_t active_flag() const { return i32(28); }
};

struct CtpTradingAccountPayload : CtpFixedPayload<96> {
    std::int32_t present_flag() const { return i32(0); }
    Result<std::string_view> broker_id() const { return text(4, 11); }
    Result<std::string_view> account_id() const { return text(15, 13); }
    Result<std::string_view> currency() const { return text(28, 4); }
    Result<std::string_view> trading_day() const { return text(32, 9); }
    Result<double> equity() const { return amount(48); }
    Result<double> purchasing_power() const { return amount(56); }
    Result<double> used_margin() const { return amount(64); }
    Result<double> unrealized_pl() const { return amount(72); }
    Result<double> realized_pl() const { return amount(80); }
    Result<double> commission() const { return amount(88); }
};

struct CtpPositionPayload : CtpFixedPayload<224> {
    static constexpr std::size_t kPositionAt = 156;
    // The costs, which only a record holding a position must carry finite.
    static constexpr std::size_t kPositionCostAt = 176;
    static constexpr std::size_t kOpenCostAt = 184;

    std::int32_t present_flag() const { return i32(0); }
    Result<std::string_view> broker_id() const { return text(4, 11); }
    Result<std::string_view> investor_id() const { return text(15, 13); }
    Result<std::string_view> exchange_id() const { return text(28, 9); }
    Result<std::string_view> instrument_id() const { return text(37, 81); }
    Result<std::string_view> trading_day() const { return text(118, 9); }
    Result<std::string_view> investment_unit() const { return text(127, 17); }
    std::optional<char> direction() const { return read_ctp_char_code(view(), 144); }
    std::optional<char> hedge_flag() const { return read_ctp_char_code(view(), 148); }
    std::optional<char> position_date() const { return read_ctp_char_code(view(), 152); }
    std::int32_t position() const { return i32(kPositionAt); }
    std::int32_t today_position() const { return i32(160); }
    std::int32_t previous_position() const { return i32(164); }
    // The two counts after the position: the volume frozen by working buy orders, then by
    // working sell orders. The closing check takes what the working orders of a side already
    // hold off the closable position; the account records do not read them.
    std::int32_t buy_frozen() const { return i32(168); }
    std::int32_t sell_frozen() const { return i32(172); }
    Result<double> position_cost() const { return amount(kPositionCostAt); }
    Result<double> open_cost() const { return amount(kOpenCostAt); }
    Result<double> position_profit() const { return amount(192); }
    Result<double> close_profit() const { return amount(200); }
    Result<double> commission() const { return amount(208); }
    Result<double> used_margin() const { return amount(216); }
};

struct CtpSettlementPayload : CtpFixedPayload<576> {
    static constexpr std::size_t kContentAt = 72;
    static constexpr std::size_t kContentWidth = 501;

    std::int32_t present_flag() const { return i32(0); }
    Result<std::string_view> broker_id() const { return text(4, 11); }
    Result<std::string_view> investor_id() const { return text(15, 13); }
    Result<std::string_view> account_id() const { return text(28, 13); }
    Result<std::string_view> currency() const { return text(41, 4); }
    Result<std::string_view> trading_day() const { return text(45, 9); }
    std::int32_t sequence_number() const { return i32(64); }
    std::int32_t settlement_id() const { return i32(68); }
    // The statement's code page 936 bytes before the content's NUL, or none without one.
    std::optional<std::string_view> content() const {
        return ctp_text_before_nul(view().subspan(kContentAt, kContentWidth));
    }
};

// One payload as its record; CT0001.nativeIncompatible when its size is not the record's.
template <class Record>
Result<Record> decode_ctp_fixed_record(std::span<const std::uint8_t> payload) {
    if (payload.size() != Record::kBytes) return Err(ctp_error("nativeIncompatible"));
    Record record;
    std::memcpy(record.bytes.data(), payload.data(), Record::kBytes);
    return record;
}

// CT0001.nativeIncompatible unless every payload of the list has a Record's size.
template <class Record>
Result<void> check_ctp_record_sizes(const std::vector<std::vector<std::uint8_t>>& payloads) {
    for (const auto& payload : payloads) {
        if (payload.size() != Record::kBytes) return Err(ctp_error("nativeIncompatible"));
    }
    return Ok;
}

// The payloads of one list as records, in order; one payload of another size fails the whole list
// with CT0001.nativeIncompatible, before anything is copied. An empty list gives no records.
template <class Record>
Result<std::vector<Record>> decode_ctp_fixed_records(
    const std::vector<std::vector<std::uint8_t>>& payloads) {
    if (auto sized = check_ctp_record_sizes<Record>(payloads); !sized)
        return Err(std::move(sized).error());
    std::vector<Record> records(payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i)
        std::memcpy(records[i].bytes.data(), payloads[i].data(), Record::kBytes);
    return records;
}

// The text a flow folder is handed to the bridge as: the path's display text with one separator
// after it (the libraries append their file names to it) and a terminating NUL;
// CT0001.nativeFailure for a path holding a NUL.
Result<std::string> ctp_flow_dir_argument(const std::filesystem::path& dir);

}  // namespace tessaro::adapters::ctp::domain::payloads
