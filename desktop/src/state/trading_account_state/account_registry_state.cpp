#include "state/trading_account_state/account_registry_state.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "ozmira_shared/utils/white_space.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::state::trading_account_state {

namespace {
std::vector<std::string> normalise(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    for (const auto& id : ids) {
        auto trimmed = ozmira_shared::utils::white_space::trim_white_space(id);
        if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
        kept.emplace_back(trimmed);
    }
    return kept;
}
}  // namespace

TradingAccountState::TradingAccountState(std::shared_ptr<TransitionGate> gate)
    : gate_(std::move(gate)) {}

template <class F>
void TradingAccountState::mutate(F&& change) {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(mutex_);
    change();
    if (revision_ != std::numeric_limits<std::uint64_t>::max()) ++revision_;
}

void TradingAccountState::trading_account_replace_all(const AccountOwnerKey& key,
                                                      const std::vector<std::string>& accounts) {
    auto list = normalise(accounts);
    mutate([&] { accounts_.insert_or_assign(key, std::move(list)); });
}

void TradingAccountState::trading_account_remove_owner(const AccountOwnerKey& key) {
    mutate([&] { accounts_.erase(key); });
}

void TradingAccountState::trading_account_remove_connection(const std::string& connection_id) {
    mutate([&] {
        std::erase_if(accounts_,
                      [&](const auto& e) { return e.first.connection_id == connection_id; });
    });
}

void TradingAccountState::trading_account_clear(const std::string& username) {
    mutate([&] {
        std::erase_if(accounts_, [&](const auto& e) {
            return e.first.source == AccountOwnerKey::Source::session &&
                   e.first.username == username;
        });
    });
}

void TradingAccountState::trading_account_clear_b() {
    mutate([&] { accounts_.clear(); });
}

TradingAccountSnapshot TradingAccountState::trading_account_snapshot() const {
    std::shared_lock lock(mutex_);
    TradingAccountSnapshot out;
    std::set<std::string> all;
    std::map<std::string, std::set<std::string>> by_connection;
    for (const auto& [key, ids] : accounts_) {
        auto& connection = by_connection[key.connection_id];
        for (const auto& id : ids) {
            all.insert(id);
            connection.insert(id);
        }
    }
    out.account_ids.assign(all.begin(), all.end());
    out.revision = revision_;
    for (auto& [id, ids] : by_connection)
        out.accounts_by_connection.emplace(id, std::vector<std::string>(ids.begin(), ids.end()));
    return out;
}

std::uint64_t TradingAccountState::revision() const {
    std::shared_lock lock(mutex_);
    return revision_;
}

void clear_connection_accounts(TradingAccountState& accounts,
                               const broker_connection_state::BrokerConnectionState& connections) {
    for (const auto& record : connections.list())
        accounts.trading_account_remove_connection(record.connection_id);
}

}  // namespace ozmira_halvo::state::trading_account_state
