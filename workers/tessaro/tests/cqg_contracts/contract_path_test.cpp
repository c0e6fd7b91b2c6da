// Contract recovery planning: canonical symbols derived from CQG symbols and the known exchanges,
// contracts cached from metadata reports, recovery plans and throttled metadata requests for the
// contracts order statuses name, and the planned ids over several passes.
#include "adapters/cqg/services/session/contract_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/services/session/contract_cache.hpp"

namespace tessaro::adapters::cqg::services::session {
namespace {

using RootAndMonth = std::optional<std::pair<std::string, std::string>>;

// Only the keys matter to these tests: each one names an exchange and a root, joined by a
// backslash, and its product is left default-constructed.
CqgProductsByKey products(const std::vector<std::string>& keys) {
    CqgProductsByKey out;
    for (const std::string& k : keys) out.emplace(k, ozmira_shared::nats::nats_payload::Product{});
    return out;
}

// A missing or blank `symbol` next to a filled `dialect` lets a case choose which of the two
// symbol fields has to be used. Prices, scale and title are fixed, so a cached contract can be
// compared as a whole.
webapi::ContractMetadata metadata_of(std::uint32_t id, std::optional<std::string> symbol,
                                     std::string dialect = "") {
    webapi::ContractMetadata m;
    m.contract_id = id;
    m.contract_symbol = std::move(symbol);
    m.dialect_contract_symbol = std::move(dialect);
    m.correct_price_scale = 0.25;
    m.tick_size = 0.25;
    m.display_price_scale = 2;
    m.title = "E-mini";
    return m;
}

// A status of an order for `order_contract` with fills of (contract, specific contract).
webapi::OrderStatus status_of(
    std::optional<std::uint32_t> order_contract,
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> fills,
    std::vector<webapi::ContractMetadata> metadata = {}) {
    webapi::OrderStatus s;
    // Without a contract the status has no order at all, which is different from an order for
    // contract 0.
    if (order_contract) s.order.emplace().contract_id = *order_contract;
    // All the fills share one transaction status, and an empty list adds none, so a status can
    // lack orders, fills or both.
    if (!fills.empty()) {
        webapi::TransactionStatus& t = s.transaction_statuses.emplace_back();
        for (const auto& [contract, specific] : fills) {
            webapi::Trade& trade = t.trades.emplace_back();
            trade.contract_id = contract;
            trade.specific_contract_id = specific;
        }
    }
    s.contract_metadata = std::move(metadata);
    return s;
}

// Stores an already resolved contract through the production helper, which is handed both maps, so
// the entry can be found by symbol as well as by id.
void cache_contract(CqgContractCache& cache, std::uint32_t id, const std::string& symbol) {
    CqgResolvedContract c;
    c.cqg_contract_id = id;
    c.canonical_symbol = symbol;
    cache_resolved_cqg_contract(cache.contracts_by_symbol, cache.contracts_by_id, symbol, c);
}

TEST(CqgContractPath, RootsMonthsAndExchangePrefixes) {
    // The last alphanumeric run is split from its end. In "F.US.EPZ25" that run is "EPZ25": year
    // 25, month code Z (December), root "EP", giving 202512. "ESU202509" has nine characters and
    // ends in a full year and month, so U stays in the root. "Z25" leaves no root, 13 is no month,
    // and "esz25" comes back in upper case.
    const std::pair<const char*, RootAndMonth> cases[] = {
        {"F.US.EPZ25", std::pair{"EP", "202512"}},
        {"ESU202509", std::pair{"ESU", "202509"}},
        {"ES202512", std::nullopt},  // 8 characters: the month-code rule, which fails
        {"esz25", std::pair{"ES", "202512"}},
        {"Z25", std::nullopt},
        {"ESZ2A", std::nullopt},
        {"ESU20AB01", std::nullopt},  // "20AB01" names no month
        {"ES Z25", std::nullopt},     // the last run alone
        {"ESU202513", std::nullopt},
        {"CLF26 ", std::pair{"CL", "202601"}},
        {"", std::nullopt},
        {"--", std::nullopt},
    };
    for (const auto& [symbol, want] : cases)
        EXPECT_EQ(parse_cqg_symbol_root_and_month(symbol), want) << symbol;

    using Split = std::optional<std::pair<std::string, std::string>>;
    // Parts are trimmed and whatever follows the second one is ignored. A blank part counts as a
    // missing one and is not skipped, so in the third case below "ES" does not move up to become
    // the root.
    EXPECT_EQ(split_canonical_symbol(" CME \\ ES \\x"), (Split{{"CME", "ES"}}));
    EXPECT_EQ(split_canonical_symbol("CME"), Split{});
    EXPECT_EQ(split_canonical_symbol("CME\\ \\ES"), Split{});
    EXPECT_EQ(split_canonical_symbol("\\ES"), Split{});

    // The cache and the product list both supply exchanges. Cached "ep" matches root "EP"
    // regardless of case and adds CBOT, while the ES entries do not count for EP. Exchange names
    // keep their case, so CME and cme remain two results.
    CqgContractCache cache;
    cache_contract(cache, 1, "CQG\\EP\\202512");
    cache_contract(cache, 2, "XCME\\ES\\202512");
    cache_contract(cache, 3, "CBOT\\ep\\202603");
    const CqgProductsByKey keys = products({"CME\\EP", "cme\\EP", "CME\\ES", "cqg\\EP"});
    EXPECT_EQ(collect_canonical_prefixes("EP", cache.contracts_by_symbol, keys),
              (std::vector<std::string>{"CBOT", "CME", "cme"}))
        << "byte order; the CQG fallbacks never count";
    EXPECT_TRUE(collect_canonical_prefixes("ZC", cache.contracts_by_symbol, keys).empty());
}

TEST(CqgContractPath, MetadataReportsCacheUnderTheFirstKnownExchange) {
    CqgContractCache cache;
    // Two spellings of the exchange are known for EP. Upper case sorts first in byte order, so the
    // canonical symbols below start with "CME" although "cme" is listed first here.
    const CqgProductsByKey keys = products({"cme\\EP", "CME\\EP"});
    std::vector<webapi::InformationReport> reports(4);
    // The contract symbol holds only whitespace, so the dialect symbol is used, with its
    // surrounding spaces removed.
    reports[0].contract_metadata_report.emplace().contract_metadata.emplace() =
        metadata_of(7, " \t", " F.US.EPZ25 ");
    reports[1].contract_metadata_report.emplace();  // no metadata
    reports[2].contract_metadata_report.emplace().contract_metadata.emplace() =
        metadata_of(8, "ZCN26");  // no exchange known for ZC
    // A usable contract symbol wins over the dialect one: "EPH26" gives March 2026, hence the
    // 202603 checked at the end.
    reports[3].contract_metadata_report.emplace().contract_metadata.emplace() =
        metadata_of(9, "EPH26", "ignored");

    // The result holds just the ids that were cached. The report without metadata and contract 8
    // drop out without stopping the reports after them.
    EXPECT_EQ(cache_cqg_contract_metadata_reports(reports, cache.contracts_by_symbol,
                                                  cache.contracts_by_id, keys),
              (CqgContractIds{7, 9}));
    // Fatal on failure, because the `at` calls below would throw if the id were missing.
    ASSERT_TRUE(cache.contracts_by_id.contains(7));
    CqgResolvedContract want;
    want.canonical_symbol = "CME\\EP\\202512";
    // The CQG symbol is kept trimmed but with its "F.US." prefix; only the canonical symbol is
    // reduced to root and month.
    want.cqg_symbol = "F.US.EPZ25";
    want.title = "E-mini";
    want.correct_price_scale = 0.25;
    want.tick_size = 0.25;
    want.cqg_contract_id = 7;
    want.display_price_scale = 2;
    EXPECT_EQ(cache.contracts_by_id.at(7), want);
    EXPECT_EQ(cache.contracts_by_symbol.at("CME\\EP\\202512"), want);
    EXPECT_EQ(cache.contracts_by_id.at(9).canonical_symbol, "CME\\EP\\202603");
    EXPECT_FALSE(cache.contracts_by_id.contains(8));
}

TEST(CqgContractPath, RecoveryPlansAndMetadataRequests) {
    // A fill's specific contract replaces its general one, so (4, 3) counts as 3 and (9, 5) as 5.
    // With order contract 9 and the plain fill on 5 that makes 9, 5, 3, 5, returned sorted and
    // without duplicates.
    EXPECT_EQ(cqg_order_status_contract_ids(status_of(9, {{5, std::nullopt}, {4, 3}, {9, 5}})),
              (std::vector<std::uint32_t>{3, 5, 9}));
    EXPECT_TRUE(cqg_order_status_contract_ids(status_of(std::nullopt, {})).empty());

    CqgContractCache cache;
    const CqgProductsByKey keys = products({"CME\\EP", "cme\\EP"});
    // Both collections live through all the steps below, so the order of the steps matters: the
    // first must plan nothing, or contract 7 would already be marked when the second tries to plan
    // it.
    CqgContractIds planned;
    CqgMetadataRequests requests;

    // The metadata a report would cache plans nothing inside a status (no contract symbol): the
    // contract is asked for by a metadata request instead.
    const std::vector<webapi::OrderStatus> dialect_only = {
        status_of(7, {}, {metadata_of(7, " ", "F.US.EPZ25")})};
    EXPECT_TRUE(plan_cqg_contract_recovery(dialect_only, cache.contracts_by_id,
                                           cache.contracts_by_symbol, keys, planned)
                    .symbols.empty());
    // The last argument is the current time in milliseconds, on the same clock as the last request
    // time in the throttle state.
    EXPECT_EQ(select_cqg_contract_metadata_requests(dialect_only, cache.contracts_by_id, requests,
                                                    50'000),
              (std::vector<std::uint32_t>{7}));

    // Two statuses need contract 7: one symbol per exchange, one planned id, no request.
    const std::vector<webapi::OrderStatus> twice = {
        status_of(7, {}, {metadata_of(7, "F.US.EPZ25")}),
        status_of(std::nullopt, {{7, std::nullopt}}, {metadata_of(7, "F.US.EPZ25")}),
        status_of(8, {}, {metadata_of(8, "ZCN26")})};
    const CqgRecoveryPlan plan = plan_cqg_contract_recovery(
        twice, cache.contracts_by_id, cache.contracts_by_symbol, keys, planned);
    EXPECT_EQ(plan.symbols, (std::vector<std::string>{"CME\\EP\\202512", "cme\\EP\\202512"}));
    // The plan reports the ids this pass added, which a caller needs to release them after a
    // failure; `planned` accumulates ids across passes. They are equal here because `planned` was
    // empty before.
    EXPECT_EQ(plan.planned_ids, CqgContractIds{7});
    EXPECT_EQ(planned, CqgContractIds{7});
    EXPECT_TRUE(
        select_cqg_contract_metadata_requests(twice, cache.contracts_by_id, requests, 50'000)
            .empty())
        << "7 is the plan's; 8 has a symbol but no exchange: neither planned nor requested";

    // Two statuses without metadata for contract 11: one request.
    const std::vector<webapi::OrderStatus> unknown = {status_of(11, {}),
                                                      status_of(std::nullopt, {{11, 11}})};
    EXPECT_EQ(
        select_cqg_contract_metadata_requests(unknown, cache.contracts_by_id, requests, 50'000),
        (std::vector<std::uint32_t>{11}));
    EXPECT_EQ(requests.at(11), CqgMetadataRequestState{}) << "created; the sender updates it";
}

TEST(CqgContractPath, MetadataRequestsAreThrottledPerContract) {
    constexpr std::int64_t kNow = 1'000'000;
    struct ThrottleCase {
        // An empty `state` means the map has no entry for the contract, as opposed to an entry
        // with default values.
        std::string name;
        std::optional<CqgMetadataRequestState> state;
        bool requested;
    };
    // A request needs fewer than 5 attempts and at least 5,000 ms since the last one. At 1,000,000
    // a last request at 995,000 just passes and one at 995,001 does not. Five attempts block even
    // after a minute, and a future time gives a negative wait, which is too short.
    const std::vector<ThrottleCase> cases = {
        {"never asked", std::nullopt, true},
        {"asked 4 times, 5 s ago", CqgMetadataRequestState{kNow - 5000, 4}, true},
        {"asked 5 times", CqgMetadataRequestState{kNow - 60'000, 5}, false},
        {"asked 4,999 ms ago", CqgMetadataRequestState{kNow - 4999, 1}, false},
        {"a last request in the future", CqgMetadataRequestState{kNow + 1000, 1}, false},
        {"attempts but no time", CqgMetadataRequestState{0, 2}, true},
    };
    const std::vector<webapi::OrderStatus> statuses = {status_of(7, {})};
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for each case, since selecting can add or remove entries and would otherwise
        // affect the next case.
        CqgMetadataRequests requests;
        if (c.state) requests[7] = *c.state;
        const auto selected = select_cqg_contract_metadata_requests(statuses, {}, requests, kNow);
        EXPECT_EQ(selected,
                  c.requested ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{});
    }
    // This entry has used up its attempts, so the empty selection below would follow from the
    // throttle alone; the emptied map is what shows that the resolved contract was recognised.
    CqgMetadataRequests requests = {{7, {kNow - 60'000, 5}}};
    CqgContractsById resolved;
    resolved[7].cqg_contract_id = 7;
    EXPECT_TRUE(select_cqg_contract_metadata_requests(statuses, resolved, requests, kNow).empty());
    EXPECT_TRUE(requests.empty()) << "a resolved contract leaves the throttle map";
    // The map is empty again, so the contract counts as never asked and is selected even at the
    // lowest possible clock value: the waiting time applies only after a first request.
    EXPECT_EQ(select_cqg_contract_metadata_requests(statuses, {}, requests,
                                                    std::numeric_limits<std::int64_t>::min()),
              (std::vector<std::uint32_t>{7}));
    // The lowest time minus the highest does not fit in 64 bits, and signed overflow is undefined
    // behaviour. Held at the minimum, the difference stays below 5,000 ms and the request is
    // withheld.
    requests[7] = {std::numeric_limits<std::int64_t>::max(), 1};
    EXPECT_TRUE(select_cqg_contract_metadata_requests(statuses, {}, requests,
                                                      std::numeric_limits<std::int64_t>::min())
                    .empty())
        << "the difference saturates";
}

// A failed resolution releases the pass's ids for a later pass; a completed one that did not
// resolve an id keeps it marked; a resolved id leaves the planned set and the throttle map.
TEST(CqgContractPath, PlannedIdsOverThreePasses) {
    CqgContractCache cache;
    const CqgProductsByKey keys = products({"CME\\EP"});
    CqgContractIds planned;
    // Seeded with one earlier attempt so that the removal of the entry at the end can be observed.
    CqgMetadataRequests requests = {{7, {5, 1}}};
    const std::vector<webapi::OrderStatus> statuses = {status_of(7, {}, {metadata_of(7, "EPZ25")})};
    // Captures by reference, so each call sees the current cache and planned ids. A call also
    // marks what it plans, so it changes the state the next step starts from.
    const auto plan = [&] {
        return plan_cqg_contract_recovery(statuses, cache.contracts_by_id,
                                          cache.contracts_by_symbol, keys, planned);
    };

    const CqgRecoveryPlan failed = plan();
    ASSERT_EQ(failed.planned_ids, CqgContractIds{7});
    // The empty last argument says nothing was resolved, so every id this pass planned is given
    // back.
    release_unresolved_recovery_ids(planned, failed.planned_ids, {});
    EXPECT_TRUE(planned.empty()) << "failed as a whole: released";

    const CqgRecoveryPlan completed = plan();
    ASSERT_EQ(completed.symbols, std::vector<std::string>{"CME\\EP\\202512"}) << "planned again";
    // The cache still lacks contract 7, so settling has no resolved id to remove.
    settle_completed_recovery_ids(planned, cache.contracts_by_id, requests);
    EXPECT_EQ(planned, CqgContractIds{7}) << "completed without it: marked";
    EXPECT_TRUE(plan().symbols.empty()) << "not planned again this session";

    // The contract must be in the cache before settling, because settling compares the planned ids
    // with the cached contracts.
    cache_contract(cache, 7, "CME\\EP\\202512");
    settle_completed_recovery_ids(planned, cache.contracts_by_id, requests);
    EXPECT_TRUE(planned.empty());
    EXPECT_TRUE(requests.empty());
    // The planned set is empty by now, so what prevents a new plan is the cached contract and no
    // longer the mark.
    EXPECT_TRUE(plan().symbols.empty()) << "resolved";
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::session
