// Orders and fills published under a placeholder or derived contract id, brought to their
// contract once it resolves: the session's message steps over a real nats-server, where the
// events are seen in publication order. The contract resolves from a contract metadata report,
// as the runtime loop reads one; what the recovery pass resolves is republished the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/cqg_order_session.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {

namespace webapi = tessaro::adapters::cqg::webapi;
using tessaro_test::cqg_order_status;
using tessaro_test::cqg_trade;
using tessaro_test::cqg_transaction;
using tessaro_test::CqgOrderSession;
using tessaro_test::seen_kinds;

constexpr std::uint32_t kCrtContract = 601;

bool crt_has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A filled order of chain CH-1 for `contract`, its fill `fill_id` on `trade_contract` (a leg's
// own contract as the trade's specific contract when given), carrying the contract's symbol
// when given.
webapi::ServerMsg crt_filled_order(std::uint32_t contract, std::string fill_id,
                                   std::optional<std::string> carried_symbol = std::nullopt,
                                   std::optional<std::uint32_t> leg_contract = std::nullopt) {
    webapi::ServerMsg message;
    webapi::OrderStatus& status =
        message.order_statuses.emplace_back(cqg_order_status(7, "CH-1", "O-1", "CL-1", contract));
    webapi::Trade trade = cqg_trade(std::move(fill_id));
    trade.contract_id = contract;
    if (leg_contract) trade.specific_contract_id = *leg_contract;
    status.transaction_statuses.push_back(cqg_transaction(11, "CL-1", {trade}));
    if (carried_symbol) {
        webapi::ContractMetadata& metadata = status.contract_metadata.emplace_back();
        metadata.contract_id = contract;
        metadata.contract_symbol = std::move(carried_symbol);
    }
    return message;
}

// CQG's contract metadata report for `contract`, symbol "EPZ25".
webapi::ServerMsg crt_metadata_report(std::uint32_t contract) {
    webapi::ServerMsg message;
    webapi::InformationReport& report = message.information_reports.emplace_back();
    report.id = 300;
    webapi::ContractMetadata& metadata =
        report.contract_metadata_report.get_or_emplace().contract_metadata.get_or_emplace();
    metadata.contract_id = contract;
    metadata.contract_symbol = "EPZ25";
    metadata.correct_price_scale = 0.25;
    metadata.tick_size = 0.25;
    return message;
}

void crt_known(CqgOrderSession& session, std::uint32_t id, std::string symbol) {
    session.caches.contracts.contracts_by_id[id] = {symbol, "EPH26", "", 0.25, 0.25, id, 2};
    session.caches.contracts.contracts_by_symbol[symbol] =
        session.caches.contracts.contracts_by_id[id];
}

// An order placed before its contract was known goes out again under its canonical id, then its
// fill with the contract's fields; the same report again republishes the order but not the fill,
// which is canonical by then.
TEST(CqgContractRepublish, APlaceholderOrderAndItsFillArriveAgainUnderTheirContract) {
    ozmira_shared::testing::in_fresh_process([] {
        CqgOrderSession session;
        session.caches.products.emplace("CME\\EP", ozmira_shared::nats::nats_payload::Product{});
        session.run(crt_filled_order(kCrtContract, "T1"));
        auto first = session.events();
        ASSERT_EQ(seen_kinds(first), "order fill");
        EXPECT_TRUE(crt_has(first[0].payload, R"("contract_id":"CQG\\601")")) << first[0].payload;
        EXPECT_TRUE(crt_has(first[1].payload, R"("contract_id":"CQG\\601")")) << first[1].payload;

        session.run(crt_metadata_report(kCrtContract));
        auto again = session.events();
        ASSERT_EQ(seen_kinds(again), "order fill");
        EXPECT_TRUE(crt_has(again[0].payload, R"("contract_id":"CME\\EP\\202512")"))
            << again[0].payload;
        for (const char* part : {R"("contract_id":"CME\\EP\\202512")", R"("exchange_name":"CME")",
                                 R"("product_name":"EP")", R"("contract_date":"202512")",
                                 R"("broker_contract_symbol":"EPZ25")", R"("fill_id":"T1")",
                                 R"("sent_to_nats_ms":1798545600000)"})
            EXPECT_TRUE(crt_has(again[1].payload, part)) << part << " " << again[1].payload;
        EXPECT_EQ(session.caches.order_fills.fills.at("7:fill:T1").fill.contract_id,
                  "CME\\EP\\202512");

        session.run(crt_metadata_report(kCrtContract));
        EXPECT_EQ(seen_kinds(session.events()), "order");
    });
}

// A fill without its order in the status is cached under the trade's own contract (a leg's
// specific contract), which no cached order names: once that contract resolves, the fill still
// arrives again under it.
TEST(CqgContractRepublish, ALegFillWithoutItsOwnOrderGetsItsCanonicalId) {
    ozmira_shared::testing::in_fresh_process([] {
        CqgOrderSession session;
        session.caches.products.emplace("CME\\EP", ozmira_shared::nats::nats_payload::Product{});
        webapi::ServerMsg leg = crt_filled_order(600, "L1", std::nullopt, 602);
        leg.order_statuses[0].order = {};
        session.run(leg);
        ASSERT_EQ(seen_kinds(session.events()), "fill");
        ASSERT_EQ(session.caches.order_fills.fills.at("7:fill:L1").contract_id, 602U);

        session.run(crt_metadata_report(602));
        auto again = session.events();
        ASSERT_EQ(seen_kinds(again), "fill");
        EXPECT_TRUE(crt_has(again[0].payload, R"("contract_id":"CME\\EP\\202512")"))
            << again[0].payload;
    });
}

// The order and fill went out under an id derived from the carried symbol and the exchange most
// cached contracts of the root carry. When CQG's contract has that id, the fill is not sent
// again; when it has another, the fill is corrected.
TEST(CqgContractRepublish, ARightDerivedGuessIsNotSentAgainAWrongOneIsCorrected) {
    struct Case {
        const char* name;
        const char* cached_exchange;  // of another contract of the root
        bool product_list;            // CME\EP known from the product list
        const char* derived;
        const char* kinds_after;
    };
    const Case cases[] = {
        {"right", "CME", false, "CME\\\\EP\\\\202512", "order"},
        {"wrong", "XEUR", true, "XEUR\\\\EP\\\\202512", "order fill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One process a case: the worker's route is installed once per process.
        ozmira_shared::testing::in_fresh_process([&c] {
            CqgOrderSession session;
            crt_known(session, 700, std::string(c.cached_exchange) + "\\EP\\202603");
            if (c.product_list)
                session.caches.products.emplace("CME\\EP",
                                                ozmira_shared::nats::nats_payload::Product{});
            session.run(crt_filled_order(kCrtContract, "T1", "EPZ25"));
            auto first = session.events();
            ASSERT_EQ(seen_kinds(first), "order fill");
            EXPECT_TRUE(crt_has(first[1].payload, std::string(R"("contract_id":")") + c.derived))
                << first[1].payload;
            session.run(crt_metadata_report(kCrtContract));
            auto again = session.events();
            EXPECT_EQ(seen_kinds(again), c.kinds_after);
            EXPECT_EQ(session.caches.order_fills.fills.at("7:fill:T1").fill.contract_id,
                      "CME\\EP\\202512");
        });
    }
}

}  // namespace
