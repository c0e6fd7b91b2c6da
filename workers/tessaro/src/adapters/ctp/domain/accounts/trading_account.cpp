#include "adapters/ctp/domain/accounts/trading_account.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"

namespace tessaro::adapters::ctp::domain::accounts {

namespace {

using ozmira_shared::domain::accounts::AccountDataStatus;
using ozmira_shared::domain::accounts::AccountRecord;

constexpr std::size_t kPresentAt = 0;
constexpr std::size_t kBrokerAt = 4, kBrokerWidth = 11;
constexpr std::size_t kAccountAt = 15, kAccountWidth = 13;
constexpr std::size_t kCurrencyAt = 28, kCurrencyWidth = 4;
constexpr std::size_t kDayAt = 32, kDayWidth = 9;
constexpr std::size_t kEquityAt = 48;
constexpr std::size_t kPurchasingPowerAt = 56;
constexpr std::size_t kUsedMarginAt = 64;
constexpr std::size_t kUnrealizedAt = 72;
constexpr std::size_t kRealizedAt = 80;
constexpr std::size_t kCommissionAt = 88;
static_assert(kCommissionAt + sizeof(double) == kCtpTradingAccountRecordBytes);

// The text before the field's first zero byte: UTF-8 without control characters (C0, DEL, C1).
// CT0001.nativeFailure for a field without a zero byte or a text that breaks the rule.
Result<std::string_view> trading_account_text(const std::vector<std::uint8_t>& payload,
                                              std::size_t at, std::size_t width) {
    const auto* begin = payload.data() + at;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, width));
    if (end == nullptr) return Err(ctp_error("nativeFailure"));
    const auto size = static_cast<std::size_t>(end - begin);
    if (!ozmira_shared::utils::text::is_valid_utf8(begin, size))
        return Err(ctp_error("nativeFailure"));
    for (std::size_t i = 0; i < size; ++i) {
        const bool c1 =
            begin[i] == 0xC2 && i + 1 < size && begin[i + 1] >= 0x80 && begin[i + 1] <= 0x9F;
        if (begin[i] < 0x20 || begin[i] == 0x7F || c1) return Err(ctp_error("nativeFailure"));
    }
    return std::string_view(reinterpret_cast<const char*>(begin), size);
}

template <typename T>
T trading_account_number(const std::vector<std::uint8_t>& payload, std::size_t at) {
    static_assert(std::endian::native == std::endian::little);
    T value{};
    std::memcpy(&value, payload.data() + at, sizeof(T));
    return value;
}

// A figure the records may carry: finite and below 1e100 in magnitude, else CT0001.queryFailed.
Result<double> trading_account_figure(const std::vector<std::uint8_t>& payload, std::size_t at) {
    const double value = trading_account_number<double>(payload, at);
    if (!std::isfinite(value) || std::fabs(value) >= 1e100) return Err(ctp_error("queryFailed"));
    return value;
}

bool is_trading_account_id(std::string_view id) {
    return !id.empty() && id.size() <= 12 &&
           std::ranges::all_of(id, [](char c) { return c >= 33 && c <= 126; });
}

bool is_trading_account_currency(std::string_view currency) {
    return currency.size() == 3 &&
           std::ranges::all_of(currency, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

Result<std::vector<AccountRecord>> ctp_account_authority_error(
    const std::vector<std::vector<std::uint8_t>>& payloads, const std::string& broker_id,
    const std::string& trading_day, double now_ms) {
    const auto refused = [] { return Err(ctp_error("accountAuthority")); };
    if (payloads.empty()) return refused();
    std::vector<AccountRecord> records;
    records.reserve(payloads.size());
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::optional<std::string_view> first_account;
    for (const auto& payload : payloads) {
        if (payload.size() != kCtpTradingAccountRecordBytes) return refused();
        auto account = trading_account_text(payload, kAccountAt, kAccountWidth);
        if (!account) return Err(std::move(account).error());
        auto currency = trading_account_text(payload, kCurrencyAt, kCurrencyWidth);
        if (!currency) return Err(std::move(currency).error());
        if (trading_account_number<std::int32_t>(payload, kPresentAt) != 1) return refused();
        auto broker = trading_account_text(payload, kBrokerAt, kBrokerWidth);
        if (!broker) return Err(std::move(broker).error());
        if (*broker != broker_id) return refused();
        auto day = trading_account_text(payload, kDayAt, kDayWidth);
        if (!day) return Err(std::move(day).error());
        if (*day != trading_day) return refused();
        if (!is_trading_account_id(*account) || !is_trading_account_currency(*currency))
            return refused();
        if (!first_account) first_account = *account;
        if (*account != *first_account) return refused();
        if (!seen.emplace(*account, *currency).second) return refused();

        AccountRecord record;
        record.account_id = std::string(*account);
        record.currency = std::string(*currency);
        for (const auto& [at, value] :
             {std::pair{kEquityAt, &record.values.equity},
              std::pair{kPurchasingPowerAt, &record.values.purchasing_power},
              std::pair{kUsedMarginAt, &record.values.used_margin},
              std::pair{kUnrealizedAt, &record.values.unrealized_pl},
              std::pair{kRealizedAt, &record.values.realized_pl},
              std::pair{kCommissionAt, &record.values.commission}}) {
            auto figure = trading_account_figure(payload, at);
            if (!figure) return Err(std::move(figure).error());
            *value = *figure;
        }
        record.status = AccountDataStatus::ready;
        record.received_at_ms = now_ms;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tessaro::adapters::ctp::domain::accounts
