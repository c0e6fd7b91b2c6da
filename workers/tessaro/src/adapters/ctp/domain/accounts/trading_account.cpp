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

// The text before the field's first zero byte; none within the width means the field is broken.
std::optional<std::string_view> trading_account_text(const std::vector<std::uint8_t>& payload,
                                                     std::size_t at, std::size_t width) {
    const auto* begin = reinterpret_cast<const char*>(payload.data() + at);
    const auto* end = static_cast<const char*>(std::memchr(begin, 0, width));
    if (end == nullptr) return std::nullopt;
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

template <typename T>
T trading_account_number(const std::vector<std::uint8_t>& payload, std::size_t at) {
    static_assert(std::endian::native == std::endian::little);
    T value{};
    std::memcpy(&value, payload.data() + at, sizeof(T));
    return value;
}

std::optional<double> trading_account_figure(const std::vector<std::uint8_t>& payload,
                                             std::size_t at) {
    const double value = trading_account_number<double>(payload, at);
    if (!std::isfinite(value)) return std::nullopt;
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
        if (trading_account_number<std::int32_t>(payload, kPresentAt) != 1) return refused();
        const auto broker = trading_account_text(payload, kBrokerAt, kBrokerWidth);
        const auto account = trading_account_text(payload, kAccountAt, kAccountWidth);
        const auto currency = trading_account_text(payload, kCurrencyAt, kCurrencyWidth);
        const auto day = trading_account_text(payload, kDayAt, kDayWidth);
        if (!broker || !account || !currency || !day) return refused();
        if (*broker != broker_id || *day != trading_day) return refused();
        if (!is_trading_account_id(*account)) return refused();
        if (!first_account) first_account = *account;
        if (*account != *first_account) return refused();
        if (!is_trading_account_currency(*currency)) return refused();
        if (!seen.emplace(*account, *currency).second) return refused();

        AccountRecord record;
        record.account_id = std::string(*account);
        record.currency = std::string(*currency);
        record.values.equity = trading_account_figure(payload, kEquityAt);
        record.values.purchasing_power = trading_account_figure(payload, kPurchasingPowerAt);
        record.values.used_margin = trading_account_figure(payload, kUsedMarginAt);
        record.values.unrealized_pl = trading_account_figure(payload, kUnrealizedAt);
        record.values.realized_pl = trading_account_figure(payload, kRealizedAt);
        record.values.commission = trading_account_figure(payload, kCommissionAt);
        record.status = AccountDataStatus::ready;
        record.received_at_ms = now_ms;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tessaro::adapters::ctp::domain::accounts
