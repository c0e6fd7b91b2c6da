// The trades of CQG order statuses through the session's message steps to a real nats-server:
// only fill transactions give fills, each fill_event_id once per session (by account, blanks
// trimmed, the last 20,000 remembered), a trade without a whole quantity refused without being
// remembered, contract members completed from the order snapshot without erasing what the
// mapping knows, a fill whose publication failed published before the next message's own, and
// per message the provider events, then the orders, then the fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/cqg_order_session.hpp"
#include "../support/log_capture.hpp"
#include "adapters/cqg/services/trades/trade_fills.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {

namespace webapi = tessaro::adapters::cqg::webapi;
namespace trades = tessaro::adapters::cqg::services::trades;
using ozmira_shared::domain::orders::OperationAction;
using tessaro_test::cqg_order_status;
using tessaro_test::cqg_trade;
using tessaro_test::cqg_transaction;
using tessaro_test::CqgOrderSession;
using tessaro_test::seen_kinds;

// Builds CQG server messages by hand, passes them one at a time to a CqgOrderSession and compares
// the events that come back. What a test carries from message to message sits in the session's
// caches: the remembered fill ids, the cached fills, the order snapshots and the fills still due.
// The rows and steps of a test therefore depend on their order. events() gives what arrived since
// it was last called, so several messages can be judged together. Checks on the log run after the
// capturing lambda has returned the text.
bool tf_has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// One order status of `account` (chain "CH-<cl>") with one transaction of `status` and its trades.
webapi::ServerMsg tf_message(std::int32_t account, std::string cl, std::uint32_t status,
                             std::vector<webapi::Trade> trades) {
    webapi::ServerMsg message;
    // The reference points into the message's own vector. It stays good for the next step because
    // no second status is added in between.
    webapi::OrderStatus& order_status =
        message.order_statuses.emplace_back(cqg_order_status(account, "CH-" + cl, "O-" + cl, cl));
    // The order and its transaction carry the same client order id, so for cl "CL-1" the names are
    // chain CH-CL-1, order O-CL-1 and client order CL-1. The log lines expected further down are
    // spelled from these.
    order_status.transaction_statuses.push_back(cqg_transaction(status, cl, std::move(trades)));
    return message;
}

// The fill ids of the fills among `events`, joined.
std::string tf_fill_ids(const std::vector<tessaro_test::SeenEvent>& events) {
    // Ids are joined in order of arrival and not sorted, so a comparison with "M2 M1" checks the
    // sequence as well as the set. No fill at all gives the empty string.
    std::string out;
    for (const auto& event : events) {
        if (event.kind != "fill") continue;
        const auto at = event.payload.find(R"("fill_id":")");
        // 11 is the length of the searched text, quotes and colon included. In {"fill_id":"T1"}
        // the match is at 1, the value starts at 12 and its closing quote is at 14, which leaves
        // two characters.
        const auto start = at + 11;
        // A fill whose payload lacks the id is shown as "?", so it still breaks a comparison
        // instead of vanishing from the list. In that case the start computed above is not used.
        out += (out.empty() ? "" : " ") +
               (at == std::string::npos
                    ? std::string("?")
                    : event.payload.substr(start, event.payload.find('"', start) - start));
    }
    return out;
}

// All rows go through one session, so a row's expectation rests on the rows before it. T1 is
// refused the second time only because the "status 11" row admitted it, and Q1 is accepted only if
// its earlier refusal left no trace. Moving, adding or removing a row can change what later rows
// should give.
TEST(CqgTradeFillsPublish, FillTransactionsGiveEachFillOnceAndRefusedTradesAreNotRemembered) {
    ozmira_shared::testing::in_fresh_process([] {
        std::string log = tessaro_test::capture_log_lines("debug", [] {
            CqgOrderSession session;
            const struct {
                const char* name;
                webapi::ServerMsg message;
                const char* fills;
            } cases[] = {
                {"status 3 carries trades: no fill", tf_message(7, "CL-1", 3, {cqg_trade("T0")}),
                 ""},
                {"no match nor leg id: no fill",
                 tf_message(7, "CL-1", 11, {cqg_trade(std::nullopt)}), ""},
                {"status 11", tf_message(7, "CL-1", 11, {cqg_trade("T1")}), "T1"},
                {"the same id again in the account", tf_message(7, "CL-1", 13, {cqg_trade("T1")}),
                 ""},
                {"blanks around it name the same fill",
                 tf_message(7, "CL-1", 13, {cqg_trade("  T1 ")}), ""},
                {"the same id in another account", tf_message(8, "CL-8", 11, {cqg_trade("T1")}),
                 "T1"},
                {"a leg execution id serves, trimmed",
                 [] {
                     // With no match id the leg execution id takes its place, and its blanks go
                     // before the key is built: " L1 " is cached as 7:fill:L1.
                     webapi::Trade trade = cqg_trade(std::nullopt);
                     trade.leg_execution_id = " L1 ";
                     return tf_message(7, "CL-1", 11, {trade});
                 }(),
                 "L1"},
                {"2.5 lots: refused", tf_message(7, "CL-1", 11, {cqg_trade("Q1", 25, -1)}), ""},
                {"the corrected report is taken", tf_message(7, "CL-1", 11, {cqg_trade("Q1", 2)}),
                 "Q1"},
                {"without trade date: published after its WARN",
                 [] {
                     webapi::Trade trade = cqg_trade("D1");
                     trade.trade_date = 0;
                     return tf_message(7, "CL-1", 11, {trade});
                 }(),
                 "D1"},
                {"without order: the mapping's contract",
                 [] {
                     webapi::ServerMsg m = tf_message(7, "CL-N", 11, {cqg_trade("N1")});
                     // Emptying the order also removes the client order id it held, which is why
                     // the log reports that id as missing for N1. The fill must still name the
                     // full contract, as the checks on every fill below require.
                     m.order_statuses[0].order = {};
                     return m;
                 }(),
                 "N1"},
                {"two trades in one transaction, in order",
                 tf_message(7, "CL-1", 13, {cqg_trade("M2"), cqg_trade("M1")}), "M2 M1"},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                session.run(c.message);
                // Read once per row and kept, because the ids and the payload checks both need the
                // same events and a second call would not return them again.
                const auto events = session.events();
                EXPECT_EQ(tf_fill_ids(events), c.fills);
                for (const auto& event : events) {
                    if (event.kind != "fill") continue;
                    // rfind with position 0 can match only at the very start, so this is a prefix
                    // test: the target must be the first member of the payload, with this adapter,
                    // connection and generation.
                    EXPECT_EQ(
                        event.payload.rfind(
                            R"({"target":{"adapter_type":"cqg","connection_id":"cqg-oe","worker_generation":5},)",
                            0),
                        0U)
                        << event.payload;
                    // The raw string holds the JSON spelling, where a backslash is doubled; the
                    // contract id itself is CME\ES\202603.
                    EXPECT_TRUE(tf_has(event.payload, R"("contract_id":"CME\\ES\\202603")"));
                    EXPECT_TRUE(tf_has(event.payload, R"("exchange_name":"CME")"));
                    EXPECT_TRUE(tf_has(event.payload, R"("sent_to_nats_ms":1798545600000)"));
                }
            }
            // Every admitted fill is cached, stamped, under its fill_event_id.
            const auto& fills = session.caches.order_fills.fills;
            // The key is account, the word fill, then the trimmed id. T1 appears under both 7 and
            // 8, which shows that the account keeps equal ids apart.
            for (const char* key : {"7:fill:T1", "8:fill:T1", "7:fill:L1", "7:fill:Q1", "7:fill:D1",
                                    "7:fill:N1", "7:fill:M2", "7:fill:M1"}) {
                const auto cached = fills.find(std::string(key));
                // A fatal failure here leaves only the inner lambda. The log checks after it still
                // run and can help explain the missing key.
                ASSERT_NE(cached, fills.end()) << key;
                // The send time must also reach the cached copy, not just the published payload
                // checked in the loop above.
                EXPECT_TRUE(cached->second.fill.latency.sent_to_nats_ms) << key;
                EXPECT_EQ(cached->second.contract_id, tessaro_test::kOrderSessionContract);
            }
            // Eight rows' worth of ids were admitted. The repeated T1, the blank-padded T1, the
            // trade without ids and the refused 2.5 lots must add no entry, so a larger count
            // means one of them slipped in.
            EXPECT_EQ(fills.size(), 8U);
        });
        EXPECT_TRUE(tf_has(log,
                           "CQG trade-fill candidate skipped by dedupe broker_instance=cqg-oe "
                           "account_id=7 chain_order_id=CH-CL-1 order_id=O-CL-1 "
                           "fill_event_id=7:fill:T1 fill_id=T1"))
            << log;
        // The quantity is logged as significand and exponent: 25e-1 is 2.5, not a whole number of
        // lots.
        EXPECT_TRUE(tf_has(log,
                           "CQG trade-fill dropped: quantity is not a whole number "
                           "broker_instance=cqg-oe account_id=7 order_id=O-CL-1 fill_id=Q1 "
                           "qty=25e-1"))
            << log;
        EXPECT_TRUE(tf_has(log,
                           "CQG trade-fill mapped without trade_date broker_instance=cqg-oe "
                           "account_id=7 chain_order_id=CH-CL-1 fill_id=D1 trade_date=0"))
            << log;
        EXPECT_TRUE(tf_has(log,
                           "CQG trade-fill missing stable_client_order_id for contract-path "
                           "hydration broker_instance=cqg-oe fill_id=N1"))
            << log;
        EXPECT_TRUE(tf_has(log,
                           "CQG trade-fill published broker_instance=cqg-oe account_id=8 "
                           "chain_order_id=CH-CL-8 order_id=O-CL-8 fill_event_id=8:fill:T1"))
            << log;
        // The trade with neither a match id nor a leg id passes without this complaint, although
        // the capture runs at debug level.
        EXPECT_FALSE(tf_has(log, "fill_event_id could not be built")) << log;
    });
}

// Follows one id through the limit. OLD plus 19,999 others makes exactly 20,000, so OLD is still
// refused; one more id pushes OLD out and its next trade is published again.
TEST(CqgTradeFillsPublish, AnIdForgottenAfterTwentyThousandNewerOnesIsPublishedAgain) {
    ozmira_shared::testing::in_fresh_process([] {
        CqgOrderSession session;
        session.run(tf_message(7, "CL-1", 11, {cqg_trade("OLD")}));
        EXPECT_EQ(tf_fill_ids(session.events()), "OLD");
        auto& cache = session.caches.order_fills;
        // Each admission must succeed, since a refused id would not fill a place and the count
        // would fall short. Ids admitted directly count towards the same limit as those that come
        // in messages.
        for (int i = 0; i < 19'999; ++i)
            ASSERT_TRUE(trades::admit_cqg_fill_event_id(cache, "7:fill:X" + std::to_string(i)));
        // Still among the last 20,000.
        session.run(tf_message(7, "CL-1", 11, {cqg_trade("OLD")}));
        // The refused repeat does not renew OLD's place. If it did, the next new id would push out
        // X0 instead, and the last expectation of this test would fail.
        EXPECT_EQ(tf_fill_ids(session.events()), "");
        ASSERT_TRUE(trades::admit_cqg_fill_event_id(cache, "7:fill:X-last"));
        // The lookup set and the order of arrival must shrink together. An id dropped from one but
        // not the other would either be refused for good or leave the limit miscounted.
        EXPECT_EQ(cache.seen_fill_keys.size(), 20'000U);
        EXPECT_EQ(cache.seen_fill_key_order.size(), 20'000U);
        // A blank id names no fill and is never admitted. The next line shows that blanks around a
        // known id are dropped before the lookup, so it counts as a duplicate.
        EXPECT_FALSE(trades::admit_cqg_fill_event_id(cache, "  "));
        EXPECT_FALSE(trades::admit_cqg_fill_event_id(cache, " 7:fill:X-last "));
        session.run(tf_message(7, "CL-1", 11, {cqg_trade("OLD")}));
        EXPECT_EQ(tf_fill_ids(session.events()), "OLD");
    });
}

// The session's closed client makes publications fail, which leaves F1 and F2 due. They must
// survive the runs that cannot publish, then go out ahead of the new fill in the first message
// that can.
TEST(CqgTradeFillsPublish, AFillWhosePublicationFailedGoesOutOnceBeforeTheNextMessagesFills) {
    ozmira_shared::testing::in_fresh_process([] {
        std::string log = tessaro_test::capture_log_lines("warn", [] {
            CqgOrderSession session;
            session.run(tf_message(7, "CL-1", 11, {cqg_trade("F1"), cqg_trade("F2")}),
                        &*session.closed);
            EXPECT_EQ(tf_fill_ids(session.events()), "");
            // Refused again: still due, in its order.
            session.run(webapi::ServerMsg{}, &*session.closed);
            // Without a client or a subject nothing is marked: this one is not retried.
            session.run(tf_message(7, "CL-1", 11, {cqg_trade("F3")}), nullptr);
            session.run(tf_message(7, "CL-1", 11, {cqg_trade("F4")}), &*session.nats, false);
            // F1 is both due and repeated in this message. Its id was remembered when it was first
            // admitted, even though publishing failed, so the repeat is dropped and F1 appears
            // once: F1 and F2 from the due list, then F5.
            session.run(tf_message(7, "CL-1", 11, {cqg_trade("F5"), cqg_trade("F1")}));
            EXPECT_EQ(tf_fill_ids(session.events()), "F1 F2 F5");
            // An empty message brings no fills of its own, so anything published here would be a
            // leftover. The due list must already be empty after the successful retry.
            session.run(webapi::ServerMsg{});
            EXPECT_EQ(tf_fill_ids(session.events()), "");
            EXPECT_TRUE(session.caches.order_fills.due_fill_keys.empty());
        });
        EXPECT_TRUE(tf_has(log,
                           "CQG trade-fill publish failed broker_instance=cqg-oe "
                           "client_order_id=CL-1 fill_id=F1 error="))
            << log;
    });
}

TEST(CqgTradeFillsPublish, TheOrderSnapshotCompletesAFillWithoutErasingWhatTheMappingKnows) {
    ozmira_shared::testing::in_fresh_process([] {
        CqgOrderSession session;
        // The order's snapshot, then edited: it lost its exchange and names the product.
        webapi::ServerMsg order;
        order.order_statuses.push_back(cqg_order_status(7, "CH-S", "O-S", "CL-S"));
        session.run(order);
        // Editing the cached snapshot makes the two sources differ: only the mapping still has the
        // exchange, while the product name comes from the snapshot. The fill below must carry
        // both.
        for (auto& [key, snapshot] : session.caches.order_fills.order_snapshots) {
            snapshot.exchange_name.reset();
            snapshot.contract_name = "E-mini S&P 500";
            snapshot.broker_contract_symbol = "F.US.EPH26";
        }
        // Its trade in a status that names no order id: the order path leaves the snapshot.
        webapi::ServerMsg trade = tf_message(7, "CL-S", 11, {cqg_trade("H1")});
        trade.order_statuses[0].order_id.clear();
        session.run(trade);
        auto events = session.events();
        // The order event comes from the first message, as events() was not called after it. The
        // trade's status gives a fill only, which is why the payload checks use index 1.
        ASSERT_EQ(seen_kinds(events), "order fill");
        // The snapshot's missing exchange must not blank out the one the mapping supplies.
        EXPECT_TRUE(tf_has(events[1].payload, R"("exchange_name":"CME")")) << events[1].payload;
        EXPECT_TRUE(tf_has(events[1].payload, R"("product_name":"E-mini S&P 500")"));
        EXPECT_TRUE(tf_has(events[1].payload, R"("broker_contract_symbol":"F.US.EPH26")"));
        EXPECT_TRUE(tf_has(events[1].payload, R"("client_order_id":"CL-S")"));

        // An order seen while its contract was unknown; the contract is known by the fill.
        webapi::ServerMsg unknown;
        unknown.order_statuses.push_back(cqg_order_status(7, "CH-U", "O-U", "CL-U", 777));
        session.run(unknown);
        // The mapping is added between the two messages. Until then the order could only be named
        // by the fallback CQG\777 built from its contract number.
        session.caches.contracts.contracts_by_id[777] = {
            "CBOT\\ZN\\202606", "F.US.ZNM26", "10Y", 0.015625, 0.015625, 777, 6};
        webapi::ServerMsg fill = tf_message(7, "CL-U", 11, {cqg_trade("H2")});
        // tf_message builds its order without a contract argument, so the number has to be set
        // here for the fill to reach the mapping just added.
        fill.order_statuses[0].order->contract_id = 777;
        session.run(fill);
        events = session.events();
        // Index 0 is the order seen before the mapping existed, index 1 the order from the second
        // message and index 2 its fill. The first keeps its fallback name; the fill has the full
        // one.
        ASSERT_EQ(seen_kinds(events), "order order fill");
        EXPECT_TRUE(tf_has(events[0].payload, R"("contract_id":"CQG\\777")"));
        EXPECT_TRUE(tf_has(events[2].payload, R"("contract_id":"CBOT\\ZN\\202606")"))
            << events[2].payload;
        EXPECT_TRUE(tf_has(events[2].payload, R"("exchange_name":"CBOT")")) << events[2].payload;
    });
}

// Both statuses in the message carry a trade. Handling each status to its end would give order
// fill order fill; the expected sequence shows that the whole message passes each stage before the
// next begins.
TEST(CqgTradeFillsPublish, OneMessageGivesItsProviderEventsThenOrdersThenFills) {
    ozmira_shared::testing::in_fresh_process([] {
        CqgOrderSession session;
        // The pending submit is for CL-1 alone, so the second status, for CL-8, adds an order and
        // a fill but no provider event.
        session.caches.provider_results[40] =
            tessaro_test::pending_cqg_operation(OperationAction::submit, "CL-1");
        webapi::ServerMsg message;
        webapi::OrderStatus& status =
            message.order_statuses.emplace_back(cqg_order_status(7, "CH-1", "O-1", "CL-1"));
        status.transaction_statuses.push_back(cqg_transaction(3, "CL-1"));
        status.transaction_statuses.push_back(cqg_transaction(11, "CL-1", {cqg_trade("P1")}));
        // Adding a second status can move the vector's elements, so the reference taken above must
        // not be used from here on. The next step reaches the new status through back().
        message.order_statuses.push_back(cqg_order_status(8, "CH-8", "O-8", "CL-8"));
        message.order_statuses.back().transaction_statuses.push_back(
            cqg_transaction(13, "CL-8", {cqg_trade("P8")}));
        session.run(message);
        EXPECT_EQ(seen_kinds(session.events()), "received result order order fill fill");
    });
}

}  // namespace
