/*
 * Turns an order's identity and operands into the fixed-size native order record, and holds the
 * text checks its fields rest on. The builder has the identity checked first, then copies the text
 * fields, then writes the numbers into a record that starts as all zeros. Small helpers do the
 * writing at the offsets given as constants. Nothing is kept between calls, and a refusal returns
 * an error in place of a partly filled record.
 */
#include "adapters/ctp/domain/orders/order_record.hpp"

#include <bit>
#include <chrono>
#include <cstring>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::domain::orders {

namespace {

constexpr std::size_t kBrokerIdAt = 0, kBrokerIdWidth = 11;
constexpr std::size_t kInvestorIdAt = 11, kInvestorIdWidth = 13;
constexpr std::size_t kExchangeIdAt = 24, kExchangeIdWidth = 9;
constexpr std::size_t kInstrumentIdAt = 33, kInstrumentIdWidth = 81;
constexpr std::size_t kOrderRefAt = 114, kOrderRefWidth = 13;
constexpr std::size_t kOrderSysIdAt = 127, kOrderSysIdWidth = 21;
constexpr std::size_t kFrontIdAt = 148;
constexpr std::size_t kSessionIdAt = 152;
constexpr std::size_t kVolumeAt = 156;
constexpr std::size_t kDirectionAt = 160;
constexpr std::size_t kOpenCloseAt = 164;
constexpr std::size_t kHedgeAt = 168;
constexpr std::size_t kLimitPriceAt = 176;
// The price must end where the record ends, 176 + 8 = 184, and the exchange order number where the
// front number starts, 127 + 21 = 148; otherwise the build stops here.
static_assert(kLimitPriceAt + sizeof(double) == kCtpOrderInsertRecordBytes);
static_assert(kOrderSysIdAt + kOrderSysIdWidth == kFrontIdAt);

// A text field of `width` bytes holds at most width - 1 characters and its terminating zero.
bool put_ctp_record_text(CtpOrderInsertRecord& record, std::size_t at, std::size_t width,
                         std::string_view text, std::size_t min) {
    if (!is_ctp_ascii_text(text, min, width - 1, 0x20)) return false;
    // No terminator is written: the zeros the record starts with end and pad the text, so each
    // field is written once, into a fresh record.
    std::memcpy(record.data() + at, text.data(), text.size());
    return true;
}

void put_ctp_record_u32(CtpOrderInsertRecord& record, std::size_t at, std::uint32_t value) {
    // Shifting puts the lowest byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_ctp_record_i32(CtpOrderInsertRecord& record, std::size_t at, std::int32_t value) {
    put_ctp_record_u32(record, at, static_cast<std::uint32_t>(value));
}

void put_ctp_record_f64(CtpOrderInsertRecord& record, std::size_t at, double value) {
    // The double's bits are taken unchanged, so no rounding happens: 1.0 is stored as six zero
    // bytes, then F0 3F.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i) record[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void put_ctp_record_code(CtpOrderInsertRecord& record, std::size_t at, char code) {
    // Going through unsigned char keeps a char from being sign-extended; '1' is stored as 31 00 00
    // 00.
    put_ctp_record_u32(record, at, static_cast<unsigned char>(code));
}

}  // namespace

bool is_ctp_ascii_text(std::string_view text, std::size_t min, std::size_t max,
                       unsigned char lowest) {
    if (text.size() < min || text.size() > max) return false;
    for (const char c : text) {
        // Where char is signed, a byte above 0x7F would be negative; as unsigned it fails the
        // upper bound.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < lowest || byte > 0x7E) return false;
    }
    return true;
}

bool is_ctp_trading_day(std::string_view text) {
    return parse_ctp_trading_day(text).has_value();
}

bool is_ctp_order_ref(std::string_view text) {
    return !text.empty() && parse_ctp_order_ref(text).has_value();
}

Result<CtpOrderInsertRecord> build_ctp_order_record(
    std::string_view broker_id, std::string_view investor_id, const CtpOrderIdentity& identity,
    std::string_view instrument_id, const std::optional<CtpOrderOperands>& operands) {
    if (auto valid = check_ctp_order_identity(identity); !valid)
        return Err(std::move(valid).error());
    CtpOrderInsertRecord record{};
    // The chain stops at the first text that does not fit. Only the exchange order number may be
    // empty, for an order not yet acknowledged.
    const bool filled =
        put_ctp_record_text(record, kBrokerIdAt, kBrokerIdWidth, broker_id, 1) &&
        put_ctp_record_text(record, kInvestorIdAt, kInvestorIdWidth, investor_id, 1) &&
        put_ctp_record_text(record, kExchangeIdAt, kExchangeIdWidth, identity.exchange_id, 1) &&
        put_ctp_record_text(record, kInstrumentIdAt, kInstrumentIdWidth, instrument_id, 1) &&
        put_ctp_record_text(record, kOrderRefAt, kOrderRefWidth, identity.order_ref, 1) &&
        put_ctp_record_text(record, kOrderSysIdAt, kOrderSysIdWidth, identity.order_sys_id, 0);
    if (!filled) return Err(ctp_error("invalidOrder"));
    put_ctp_record_i32(record, kFrontIdAt, identity.front_id);
    put_ctp_record_i32(record, kSessionIdAt, identity.session_id);
    // Operands are stored as given, without a range check, so the caller must have settled them
    // before.
    if (operands) {
        put_ctp_record_i32(record, kVolumeAt, operands->volume);
        put_ctp_record_code(record, kDirectionAt, operands->direction);
        put_ctp_record_code(record, kOpenCloseAt, operands->open_close);
        put_ctp_record_code(record, kHedgeAt, operands->hedge);
        put_ctp_record_f64(record, kLimitPriceAt, operands->limit_price);
    }
    return record;
}

}  // namespace tessaro::adapters::ctp::domain::orders
