#include "adapters/ctp/services/accounts/settlement_records.hpp"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::ctp::services::accounts {

namespace {

namespace payloads = ::tessaro::adapters::ctp::domain::payloads;
using payloads::CtpInvestorPayload;
using payloads::CtpSettlementPayload;
static_assert(CtpInvestorPayload::kBytes == kCtpInvestorRecordBytes);
static_assert(CtpSettlementPayload::kBytes == kCtpSettlementRecordBytes);

// Whether one decoded settlement record belongs to the login (check_ctp_settlement_owner).
Result<void> check_settlement_record_owner(const CtpSettlementPayload& record,
                                           std::string_view broker_id, std::string_view investor_id,
                                           std::string_view account_id) {
    const auto refused = [] { return Err(ctp_error("accountAuthority")); };
    if (record.present_flag() != 1) return refused();
    auto broker = record.broker_id();
    if (!broker) return Err(std::move(broker).error());
    if (*broker != broker_id) return refused();
    auto investor = record.investor_id();
    if (!investor) return Err(std::move(investor).error());
    if (*investor != investor_id) return refused();
    auto account = record.account_id();
    if (!account) return Err(std::move(account).error());
    if (!account->empty() && *account != account_id) return refused();
    return Ok;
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
        // One byte may become three (0x80 is the euro sign, U+20AC), so the output is sized for
        // that; should a character ever need more, the output grows and the conversion goes on
        // where it stopped.
        std::string out(bytes.size() * 3 + 4, '\0');
        char* in_at = const_cast<char*>(bytes.data());
        std::size_t in_left = bytes.size();
        std::size_t written = 0;
        const auto run = [&](char** in, std::size_t* left) {
            for (;;) {
                char* out_at = out.data() + written;
                std::size_t out_left = out.size() - written;
                const std::size_t done = ::iconv(handle_, in, left, &out_at, &out_left);
                written = out.size() - out_left;
                if (done != static_cast<std::size_t>(-1)) return true;
                if (errno != E2BIG) return false;
                out.resize(out.size() * 2);
            }
        };
        if (!run(&in_at, &in_left) || in_left != 0) return std::nullopt;
        // Any shift state ends here; a stateless code page writes nothing.
        if (!run(nullptr, nullptr)) return std::nullopt;
        out.resize(written);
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
    auto record = payloads::decode_ctp_fixed_record<CtpInvestorPayload>(records.front());
    if (!record) return Err(std::move(record).error());
    auto investor = record->investor_id();
    if (!investor) return Err(std::move(investor).error());
    if (record->present_flag() != 1 || record->active_flag() != 1) return refused();
    auto broker = record->broker_id();
    if (!broker) return Err(std::move(broker).error());
    if (*broker != broker_id || !is_ctp_investor_id(*investor)) return refused();
    return std::string(*investor);
}

Result<void> check_ctp_settlement_owner(const std::vector<std::uint8_t>& record,
                                        std::string_view broker_id, std::string_view investor_id,
                                        std::string_view account_id) {
    auto decoded = payloads::decode_ctp_fixed_record<CtpSettlementPayload>(record);
    if (!decoded) return Err(std::move(decoded).error());
    return check_settlement_record_owner(*decoded, broker_id, investor_id, account_id);
}

Result<bool> check_ctp_settlement_confirmed(const CtpRecords& records, std::string_view broker_id,
                                            std::string_view investor_id,
                                            std::string_view account_id,
                                            std::string_view trading_day) {
    if (records.empty()) return false;
    auto decoded = payloads::decode_ctp_fixed_records<CtpSettlementPayload>(records);
    if (!decoded) return Err(std::move(decoded).error());
    bool confirmed = true;
    for (const CtpSettlementPayload& record : *decoded) {
        if (auto owned = check_settlement_record_owner(record, broker_id, investor_id, account_id);
            !owned)
            return Err(std::move(owned).error());
        auto day = record.trading_day();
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
    // Decoded first: the days, currencies and parts kept below are views into these records.
    auto decoded = payloads::decode_ctp_fixed_records<CtpSettlementPayload>(records);
    if (!decoded) return Err(std::move(decoded).error());
    for (const CtpSettlementPayload& record : *decoded) {
        if (auto owned = check_settlement_record_owner(record, broker_id, investor_id, account_id);
            !owned)
            return Err(std::move(owned).error());
        auto day = record.trading_day();
        if (!day) return Err(std::move(day).error());
        auto currency = record.currency();
        if (!currency) return Err(std::move(currency).error());
        if (!is_settlement_day_in_range(*day, trading_day)) return unavailable();
        const std::int32_t sequence = record.sequence_number();
        const std::int32_t settlement_id = record.settlement_id();
        if (sequence < 0) return unavailable();
        if (!first) {
            first = First{*day, *currency, settlement_id};
        } else if (*day != first->day || *currency != first->currency ||
                   settlement_id != first->settlement_id) {
            return unavailable();
        }
        // The content is the statement's code page 936 bytes before its first zero byte.
        const auto part = record.content();
        if (!part) return unavailable();
        const auto [at, inserted] = parts.emplace(sequence, *part);
        if (!inserted && at->second != *part) return unavailable();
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
