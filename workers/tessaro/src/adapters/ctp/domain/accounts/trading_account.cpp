/*
 * Turns the raw payloads of one account query into account records, or refuses the whole set. A
 * first pass decodes every payload into a local vector; a second checks each decoded record,
 * copies its texts and figures and appends the result. The finished list is returned only after
 * the last record passes, so a refusal never hands out a partial one.
 */
#include "adapters/ctp/domain/accounts/trading_account.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::domain::accounts {

namespace {

using ozmira_shared::domain::accounts::AccountDataStatus;
using ozmira_shared::domain::accounts::AccountRecord;
using payloads::CtpTradingAccountPayload;
static_assert(CtpTradingAccountPayload::kBytes == kCtpTradingAccountRecordBytes);

// A byte above 127 fails whether char is signed or not: it is either negative and under 33, or
// over 126. A space (32) fails too.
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
    // This set and first_account hold views into the decoded records, not copies; the returned
    // records get strings of their own.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::optional<std::string_view> first_account;
    // The records are decoded first, so that the texts read below stay valid to the end.
    std::vector<CtpTradingAccountPayload> decoded;
    decoded.reserve(payloads.size());
    for (const auto& payload : payloads) {
        auto one = payloads::decode_ctp_fixed_record<CtpTradingAccountPayload>(payload);
        if (!one) return refused();  // a record of another size is no account of this login
        decoded.push_back(*one);
    }
    for (const CtpTradingAccountPayload& payload : decoded) {
        // Account id and currency are read before the present flag, so an unreadable text there
        // gives its own error whatever the flag says.
        auto account = payload.account_id();
        if (!account) return Err(std::move(account).error());
        auto currency = payload.currency();
        if (!currency) return Err(std::move(currency).error());
        if (payload.present_flag() != 1) return refused();
        auto broker = payload.broker_id();
        if (!broker) return Err(std::move(broker).error());
        if (*broker != broker_id) return refused();
        auto day = payload.trading_day();
        if (!day) return Err(std::move(day).error());
        if (*day != trading_day) return refused();
        if (!is_trading_account_id(*account) || !is_trading_account_currency(*currency))
            return refused();
        if (!first_account) first_account = *account;
        if (*account != *first_account) return refused();
        // The account is the same throughout by now, so a repeat means a repeated currency: CNY
        // then USD gives two records, CNY twice refuses the set.
        if (!seen.emplace(*account, *currency).second) return refused();

        AccountRecord record;
        record.account_id = std::string(*account);
        record.currency = std::string(*currency);
        // All six figures are read when the list is built; the loop then stores them through
        // pointers into the local record, and the first failed one in this order gives the error.
        for (const auto& [figure, value] :
             {std::pair{payload.equity(), &record.values.equity},
              std::pair{payload.purchasing_power(), &record.values.purchasing_power},
              std::pair{payload.used_margin(), &record.values.used_margin},
              std::pair{payload.unrealized_pl(), &record.values.unrealized_pl},
              std::pair{payload.realized_pl(), &record.values.realized_pl},
              std::pair{payload.commission(), &record.values.commission}}) {
            if (!figure) return Err(figure.error());
            *value = *figure;
        }
        record.status = AccountDataStatus::ready;
        record.received_at_ms = now_ms;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tessaro::adapters::ctp::domain::accounts
