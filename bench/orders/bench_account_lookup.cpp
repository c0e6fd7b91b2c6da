// The order look-up of the trading account registry beside a bare hash map, in the same run
// (linked into bench_orders): `trading_account_find_for_order` with 200 connections of 50 accounts
// each (the id trimmed, the read lock, the routes copied out), beside an unordered_map from the
// same account ids to their route: within 5x of it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/trading_account_state/account_registry_state.hpp"
#include "state/transition_gate.hpp"

namespace {

using ozmira_halvo::state::trading_account_state::AccountOwnerKey;
using ozmira_halvo::state::trading_account_state::AccountRoute;
using ozmira_halvo::state::trading_account_state::TessaroKind;
using ozmira_halvo::state::trading_account_state::TradingAccountState;

constexpr int kLookupConnections = 200;
constexpr int kLookupAccountsEach = 50;

std::string lookup_connection(int c) {
    return "conn-" + std::to_string(c);
}
std::string lookup_account(int c, int a) {
    return "ACC-" + std::to_string(c) + "-" + std::to_string(a);
}

std::vector<std::string> lookup_ids() {
    std::vector<std::string> ids;
    for (int c = 0; c < kLookupConnections; ++c)
        for (int a = 0; a < kLookupAccountsEach; ++a) ids.push_back(lookup_account(c, a));
    return ids;
}

void BM_AccountRegistryFindForOrder(benchmark::State& state) {
    TradingAccountState registry{std::make_shared<ozmira_halvo::state::TransitionGate>()};
    for (int c = 0; c < kLookupConnections; ++c) {
        std::vector<std::string> accounts;
        for (int a = 0; a < kLookupAccountsEach; ++a) accounts.push_back(lookup_account(c, a));
        registry.trading_account_replace_all(
            {AccountOwnerKey::Source::connection, TessaroKind::cqg, lookup_connection(c), "trader"},
            accounts);
    }
    const auto ids = lookup_ids();
    std::size_t n = 0;
    for (auto _ : state) {
        auto routes = registry.trading_account_find_for_order(ids[n++ % ids.size()]);
        benchmark::DoNotOptimize(routes);
    }
}
BENCHMARK(BM_AccountRegistryFindForOrder);

void BM_BareMapAccountLookup(benchmark::State& state) {
    std::unordered_map<std::string, AccountRoute> routes;
    for (int c = 0; c < kLookupConnections; ++c)
        for (int a = 0; a < kLookupAccountsEach; ++a)
            routes.emplace(lookup_account(c, a),
                           AccountRoute{lookup_connection(c), TessaroKind::cqg});
    const auto ids = lookup_ids();
    std::size_t n = 0;
    for (auto _ : state) {
        auto found = routes.find(ids[n++ % ids.size()]);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BareMapAccountLookup);

}  // namespace
