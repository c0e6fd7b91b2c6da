#include "adapters/ctp/services/accounts/settlement_records.hpp"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::ctp::services::accounts {

namespace {

constexpr std::size_t kRecordPresentAt = 0;
constexpr std::size_t kRecordBrokerAt = 4, kRecordBrokerWidth = 11;
constexpr std::size_t kRecordInvestorAt = 15, kRecordInvestorWidth = 13;
constexpr std::size_t kInvestorActiveAt = 28;
constexpr std::size_t kSettlementAccountAt = 28, kSettlementAccountWidth = 13;
constexpr std::size_t kSettlementCurrencyAt = 41, kSettlementCurrencyWidth = 4;
constexpr std::size_t kSettlementDayAt = 45, kSettlementDayWidth = 9;
constexpr std::size_t kSettlementSequenceAt = 64;
constexpr std::size_t kSettlementIdAt = 68;
constexpr std::size_t kSettlementContentAt = 72, kSettlementContentWidth = 501;
static_assert(kSettlementContentAt + kSettlementContentWidth + 3 == kCtpSettlementRecordBytes);

std::int32_t settlement_record_i32(const std::vector<std::uint8_t>& record, std::size_t at) {
    static_assert(std::endian::native == std::endian::little);
    std::int32_t value = 0;
    std::memcpy(&value, record.data() + at, sizeof value);
    return value;
}

Result<std::string_view> settlement_record_text(const std::vector<std::uint8_t>& record,
                                                std::size_t at, std::size_t width) {
    return native::read_ctp_native_text(std::span<const std::uint8_t>(record.data() + at, width));
}

bool is_ctp_investor_id(std::string_view id) {
    return !id.empty() && id.size() <= 12 &&
           std::ranges::all_of(id, [](char c) { return c >= 33 && c <= 126; });
}

// A settlement day that may stand for `trading_day`: a real trading day, not after it.
bool is_settlement_day_in_range(std::string_view day, std::string_view trading_day) {
    return domain::orders::is_ctp_trading_day(day) && day <= trading_day;
}

// Whether a converted statement holds a control character other than tab, line feed and carriage
// return: C0 and DEL as single bytes, C1 (U+0080..U+009F) as C2 80..C2 9F in valid UTF-8.
bool has_statement_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// One conversion descriptor for the call; iconv descriptors are not shared between threads.
class StatementConverter {
public:
    StatementConverter() : handle_(::iconv_open("UTF-8", "CP936")) {}
    ~StatementConverter() {
        if (valid()) ::iconv_close(handle_);
    }
    StatementConverter(const StatementConverter&) = delete;
    StatementConverter& operator=(const StatementConverter&) = delete;
    // iconv_open answers (iconv_t)-1 when it cannot convert.
    bool valid() const { return reinterpret_cast<std::intptr_t>(handle_) != -1; }

    // The UTF-8 text, or none for an invalid or incomplete sequence.
    std::optional<std::string> convert(std::string_view bytes) const {
        // A code page 936 character takes at most two bytes and at most three in UTF-8.
        std::string out(bytes.size() * 3 / 2 + 4, '\0');
        char* in_at = const_cast<char*>(bytes.data());
        std::size_t in_left = bytes.size();
        char* out_at = out.data();
        std::size_t out_left = out.size();
        if (::iconv(handle_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
            return std::nullopt;
        if (in_left != 0) return std::nullopt;
        // Any shift state ends here; a stateless code page writes nothing.
        if (::iconv(handle_, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1))
            return std::nullopt;
        out.resize(out.size() - out_left);
        return out;
    }

private:
    iconv_t handle_;
};

}  // namespace

Result<std::string> resolve_ctp_investor_account(const CtpRecords& records,
                                                 std::string_view broker_id) {
    const auto refused = [] { return Err(ctp_error("accountAuthority")); };
    if (records.size() != 1) return refused();
    const auto& record = records.front();
    if (record.size() != kCtpInvestorRecordBytes) return Err(ctp_error("nativeIncompatible"));
    auto investor = settlement_record_text(record, kRecordInvestorAt, kRecordInvestorWidth);
    if (!investor) return Err(std::move(investor).error());
    if (settlement_record_i32(record, kRecordPresentAt) != 1 ||
        settlement_record_i32(record, kInvestorActiveAt) != 1)
        return refused();
    auto broker = settlement_record_text(record, kRecordBrokerAt, kRecordBrokerWidth);
    if (!broker) return Err(std::move(broker).error());
    if (*broker != broker_id || !is_ctp_investor_id(*investor)) return refused();
    return std::string(*investor);
}

Result<void> check_ctp_settlement_owner(const std::vector<std::uint8_t>& record,
                                        std::string_view broker_id, std::string_view investor_id,
                                        std::string_view account_id) {
    if (record.size() != kCtpSettlementRecordBytes) return Err(ctp_error("nativeIncompatible"));
    const auto refused = [] { return Err(ctp_error("accountAuthority")); };
    if (settlement_record_i32(record, kRecordPresentAt) != 1) return refused();
    auto broker = settlement_record_text(record, kRecordBrokerAt, kRecordBrokerWidth);
    if (!broker) return Err(std::move(broker).error());
    if (*broker != broker_id) return refused();
    auto investor = settlement_record_text(record, kRecordInvestorAt, kRecordInvestorWidth);
    if (!investor) return Err(std::move(investor).error());
    if (*investor != investor_id) return refused();
    auto account = settlement_record_text(record, kSettlementAccountAt, kSettlementAccountWidth);
    if (!account) return Err(std::move(account).error());
    if (!account->empty() && *account != account_id) return refused();
    return Ok;
}

Result<bool> check_ctp_settlement_confirmed(const CtpRecords& records, std::string_view broker_id,
                                            std::string_view investor_id,
                                            std::string_view account_id,
                                            std::string_view trading_day) {
    if (records.empty()) return false;
    bool confirmed = true;
    for (const auto& record : records) {
        if (auto owned = check_ctp_settlement_owner(record, broker_id, investor_id, account_id);
            !owned)
            return Err(std::move(owned).error());
        auto day = settlement_record_text(record, kSettlementDayAt, kSettlementDayWidth);
        if (!day) return Err(std::move(day).error());
        if (!day->empty() && !is_settlement_day_in_range(*day, trading_day))
            return Err(ctp_error("settlementUnavailable"));
        confirmed = confirmed && *day == trading_day;
    }
    return confirmed;
}

Result<std::string> assemble_ctp_settlement_statement(const CtpRecords& records,
                                                      std::string_view broker_id,
                                                      std::string_view investor_id,
                                                      std::string_view account_id,
                                                      std::string_view trading_day) {
    const auto unavailable = [] { return Err(ctp_error("settlementUnavailable")); };
    struct First {
        std::string_view day;
        std::string_view currency;
        std::int32_t settlement_id;
    };
    std::optional<First> first;
    std::map<std::int32_t, std::string_view> parts;
    for (const auto& record : records) {
        if (auto owned = check_ctp_settlement_owner(record, broker_id, investor_id, account_id);
            !owned)
            return Err(std::move(owned).error());
        auto day = settlement_record_text(record, kSettlementDayAt, kSettlementDayWidth);
        if (!day) return Err(std::move(day).error());
        auto currency =
            settlement_record_text(record, kSettlementCurrencyAt, kSettlementCurrencyWidth);
        if (!currency) return Err(std::move(currency).error());
        if (!is_settlement_day_in_range(*day, trading_day)) return unavailable();
        const std::int32_t sequence = settlement_record_i32(record, kSettlementSequenceAt);
        const std::int32_t settlement_id = settlement_record_i32(record, kSettlementIdAt);
        if (sequence < 0) return unavailable();
        if (!first) {
            first = First{*day, *currency, settlement_id};
        } else if (*day != first->day || *currency != first->currency ||
                   settlement_id != first->settlement_id) {
            return unavailable();
        }
        // The content is the statement's code page 936 bytes before its first zero byte.
        const auto* content = reinterpret_cast<const char*>(record.data() + kSettlementContentAt);
        const auto* end =
            static_cast<const char*>(std::memchr(content, 0, kSettlementContentWidth));
        if (end == nullptr) return unavailable();
        const std::string_view part(content, static_cast<std::size_t>(end - content));
        const auto [at, inserted] = parts.emplace(sequence, part);
        if (!inserted && at->second != part) return unavailable();
    }
    std::string joined;
    std::optional<std::int32_t> previous;
    for (const auto& [sequence, part] : parts) {
        // `sequence` is at least 0, so the previous one is below INT32_MAX.
        if (previous && sequence != *previous + 1) return unavailable();
        previous = sequence;
        if (joined.size() + part.size() > kMaxCtpStatementBytes) return unavailable();
        joined.append(part);
    }
    return decode_ctp_statement_text(joined);
}

Result<std::string> decode_ctp_statement_text(std::string_view bytes) {
    const auto unavailable = [] { return Err(ctp_error("settlementUnavailable")); };
    if (bytes.empty() || bytes.size() > kMaxCtpStatementBytes) return unavailable();
    const StatementConverter converter;
    if (!converter.valid()) return unavailable();
    auto text = converter.convert(bytes);
    if (!text) return unavailable();
    if (ozmira_shared::utils::white_space::trim_white_space(*text).empty()) return unavailable();
    if (has_statement_control(*text)) return unavailable();
    return std::move(*text);
}

}  // namespace tessaro::adapters::ctp::services::accounts
