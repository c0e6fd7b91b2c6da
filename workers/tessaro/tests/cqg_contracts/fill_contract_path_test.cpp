// The fill half of the recovery's republish step over the session's fill cache: the fields a
// resolved contract rewrites, and which cached fills are brought to it (and counted) at all.
#include "adapters/cqg/services/session/fill_contract_path.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/async/async.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace orders_state = tessaro::adapters::cqg::state::orders;
using ozmira_shared::nats::nats_payload::TradeFill;
using tessaro::adapters::cqg::domain::metadata::CqgResolvedContract;

// Checks how cached fills are moved onto a resolved contract, first through the pure rewrite of a
// single fill and then through the republish pass over a session's cache. Both tests start from
// fills holding stale contract fields and a send stamp of 1, so a changed field or stamp shows
// that a fill was rewritten. This constant is the time given to the rewrite directly and to the
// session's wall clock, so either path must stamp exactly this value.
constexpr std::uint64_t kFcpNow = 1'798'545'600'000;

CqgResolvedContract fcp_contract(std::uint32_t id, std::string symbol, std::string cqg_symbol) {
    CqgResolvedContract contract;
    contract.cqg_contract_id = id;
    contract.canonical_symbol = std::move(symbol);
    contract.cqg_symbol = std::move(cqg_symbol);
    return contract;
}

TradeFill fcp_fill(std::string contract_id) {
    TradeFill fill;
    fill.fill_id = "T1";
    fill.contract_id = std::move(contract_id);
    fill.exchange_name = "CQG";
    // The value "old" matches no expected result, so a field the rewrite skips shows up as "old"
    // and not as a correct or absent value.
    fill.product_name = "old";
    fill.contract_date = "old";
    fill.broker_contract_symbol = "old";
    fill.latency.sent_to_nats_ms = 1;
    return fill;
}

// The marker keeps an absent field apart from an empty string, which would leave nothing between
// the separators in the joined comparison.
std::string fcp_text(const std::optional<std::string>& text) {
    return text.value_or("(absent)");
}

TEST(CqgFillContractPath, AResolvedContractRewritesTheContractFieldsOnly) {
    struct Case {
        std::string symbol;
        std::string cqg_symbol;
        std::string fields;  // exchange product date broker
    };
    // The symbol is split at its backslashes, and a missing or empty part clears the old value
    // instead of keeping it. "CME\EP" has no third part, so the date is absent; the third case has
    // an empty middle part, so the product is absent but 202512 still lands in the date. An empty
    // CQG symbol likewise clears the broker symbol.
    const std::vector<Case> cases = {
        {"CME\\EP\\202512", "F.US.EPZ25", "CME EP 202512 F.US.EPZ25"},
        {"CME\\EP", "F.US.EPZ25", "CME EP (absent) F.US.EPZ25"},
        {"CME\\\\202512", "", "CME (absent) 202512 (absent)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        TradeFill before = fcp_fill("CQG\\601");
        // Quantity and fill id are the controls: they do not depend on the contract and must come
        // through unchanged.
        before.qty = 3;
        const TradeFill after =
            session::recovered_cqg_fill(before, fcp_contract(601, c.symbol, c.cqg_symbol), kFcpNow);
        EXPECT_EQ(after.contract_id, c.symbol);
        EXPECT_EQ(fcp_text(after.exchange_name) + " " + fcp_text(after.product_name) + " " +
                      fcp_text(after.contract_date) + " " + fcp_text(after.broker_contract_symbol),
                  c.fields);
        EXPECT_EQ(after.latency.sent_to_nats_ms, kFcpNow);
        EXPECT_EQ(after.fill_id, "T1");
        EXPECT_EQ(after.qty, 3U);
    }
}

// Cached fills of a resolved contract under a placeholder or a wrong derived id are brought to
// it in place; one already canonical, one of another contract, and one of a contract the cache
// does not hold are left as they are and not counted.
TEST(CqgFillContractPath, OnlyFillsNotYetCanonicalAreBroughtToTheirContract) {
    async::Runtime rt;
    session::CqgSessionCaches caches;
    caches.contracts.contracts_by_id.emplace(601,
                                             fcp_contract(601, "CME\\EP\\202512", "F.US.EPZ25"));
    caches.contracts.contracts_by_id.emplace(602,
                                             fcp_contract(602, "CME\\NQ\\202512", "F.US.ENQZ25"));
    // The id argument is stored beside the fill and ties it to its contract; the fill's own text
    // may disagree, as in B, which names XEUR under 601.
    orders_state::remember_cqg_fill(caches.order_fills, "7:fill:A", 601, fcp_fill("CQG\\601"));
    orders_state::remember_cqg_fill(caches.order_fills, "7:fill:B", 601,
                                    fcp_fill("XEUR\\EP\\202512"));
    orders_state::remember_cqg_fill(caches.order_fills, "7:fill:C", 601,
                                    fcp_fill("CME\\EP\\202512"));
    orders_state::remember_cqg_fill(caches.order_fills, "7:fill:D", 602, fcp_fill("CQG\\602"));
    orders_state::remember_cqg_fill(caches.order_fills, "7:fill:E", 603, fcp_fill("CQG\\603"));
    const session::CqgSessionSubjects subjects;
    // The record needs a sink; this one accepts and discards every frame.
    struct FcpSink final : tessaro::infra::transport::bounded_sink::WsSink {
        boost::asio::awaitable<tessaro::Result<void, std::string>> do_send(
            tessaro::infra::transport::bounded_sink::WsFrame) override {
            co_return tessaro::Ok;
        }
        void do_close() override {}
    } sink;
    // Nothing advances the virtual clock, so the wall time stays at kFcpNow and the stamp can be
    // compared exactly.
    async::VirtualWallClock wall(std::make_shared<async::VirtualClock>(), kFcpNow);
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    tessaro::adapters::cqg::api::connection::NoCqgServerMsgPublishers publishers;
    // The checks below read caches directly after the pass, so the record must work on this object
    // and not on a copy.
    session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, wall, nullptr,
                                     subjects, caches,  publishers, feed,         store};
    // Contract 602 is resolved but not asked for, while 603 is asked for but not resolved, so D
    // and E are passed over for different reasons.
    auto count = rt.block_on(session::republish_cqg_recovered_fills(record, {601, 603}));
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2U);
    const auto& fills = caches.order_fills.fills;
    EXPECT_EQ(fills.at("7:fill:A").fill.contract_id, "CME\\EP\\202512");
    EXPECT_EQ(fills.at("7:fill:A").fill.latency.sent_to_nats_ms, kFcpNow);
    EXPECT_EQ(fills.at("7:fill:A").contract_id, 601U);
    EXPECT_EQ(fills.at("7:fill:B").fill.contract_id, "CME\\EP\\202512");
    // The stamp of 1 proves C was skipped; its symbol alone would look the same after a rewrite.
    EXPECT_EQ(fills.at("7:fill:C").fill.latency.sent_to_nats_ms, 1U);
    EXPECT_EQ(fills.at("7:fill:D").fill.contract_id, "CQG\\602");
    EXPECT_EQ(fills.at("7:fill:E").fill.contract_id, "CQG\\603");
    // Rewriting in place must neither append a key again nor change the order.
    EXPECT_EQ(
        caches.order_fills.fill_keys,
        (std::deque<std::string>{"7:fill:A", "7:fill:B", "7:fill:C", "7:fill:D", "7:fill:E"}));
    EXPECT_EQ(*rt.block_on(session::republish_cqg_recovered_fills(record, {601})), 0U)
        << "brought to the contract once, never again";
}

}  // namespace
