// The order part of CQG server messages through the session's message steps to a real
// nats-server: the broker's answers to pending order operations as "provider_received" and
// "provider_result" events (each once, the entry leaving with its result, kept while its result
// cannot be published, dropped when its identity never can be), the request reject's WARN, and
// every order status as a canonical order on trade.order.evt with the route first.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/cqg_order_session.hpp"
#include "../support/log_capture.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {

namespace webapi = tessaro::adapters::cqg::webapi;
using ozmira_shared::domain::orders::OperationAction;
using tessaro_test::cqg_order_status;
using tessaro_test::cqg_transaction;
using tessaro_test::CqgOrderSession;
using tessaro_test::pending_cqg_operation;
using tessaro_test::seen_kinds;

// Key under which the tests store a pending operation, and the request id that the broker's reject
// names. Later operations in a test take this number plus one or two. The expected log text spells
// out request_id=10, so the two must change together.
constexpr std::uint32_t kOeRequest = 10;

// The payloads are searched as text and not parsed, so the expected parts rely on the compact
// form, with no space after a colon or comma.
bool oe_has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A message with one order status of account 7 whose one transaction has `status`.
webapi::ServerMsg oe_transaction_message(std::uint32_t status,
                                         std::optional<std::uint32_t> code = std::nullopt) {
    // The status and its transaction both name CL-1, the client id under which most tests here
    // store their pending operation; that is how the answer finds its entry. The status holds an
    // order too, so running the message gives an "order" event beside the provider events.
    webapi::ServerMsg message;
    webapi::OrderStatus& order_status =
        message.order_statuses.emplace_back(cqg_order_status(7, "CH-1", "O-1", "CL-1"));
    order_status.transaction_statuses.push_back(cqg_transaction(status, "CL-1", {}, code));
    return message;
}

TEST(CqgOrderEventsPublish, EachActionsTransactionStatusesGiveItsProviderEvents) {
    // The events column lists the kinds in the order of publication, joined by a space. No
    // accepted value means that no result is expected, and stays tells whether the entry is still
    // pending after the message. In the last two rows the client id fits but the status belongs to
    // another action or to a fill, so the entry must not move.
    const struct {
        const char* name;
        OperationAction action;
        std::uint32_t status;
        const char* events;  // of the result subject
        const char* accepted;
        bool stays;
    } cases[] = {
        {"submit in flight", OperationAction::submit, 1, "received", nullptr, true},
        {"submit accepted", OperationAction::submit, 3, "received result", "true", false},
        {"submit rejected", OperationAction::submit, 2, "received result", "false", false},
        {"cancel in flight", OperationAction::cancel, 5, "received", nullptr, true},
        {"cancel accepted", OperationAction::cancel, 6, "received result", "true", false},
        {"cancel rejected", OperationAction::cancel, 7, "received result", "false", false},
        {"amend in flight", OperationAction::amend, 8, "received", nullptr, true},
        {"amend accepted", OperationAction::amend, 9, "received result", "true", false},
        {"amend rejected", OperationAction::amend, 10, "received result", "false", false},
        {"a cancel's status leaves a submit alone", OperationAction::submit, 6, "", nullptr, true},
        {"a fill leaves a submit alone", OperationAction::submit, 11, "", nullptr, true},
    };
    ozmira_shared::testing::in_fresh_process([&] {
        CqgOrderSession session;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // All rows share one session and one request id, so what an earlier row left pending
            // has to go before the next one starts.
            session.caches.provider_results.clear();
            session.caches.provider_results[kOeRequest] = pending_cqg_operation(c.action, "CL-1");
            // The code 44 is passed in every row, also in the accepted ones, so a code alone must
            // not turn an accepted operation into a rejected one.
            session.run(oe_transaction_message(c.status, 44));
            const auto events = session.events();
            // Order events are set aside here, because the rows describe only the answers to the
            // pending operation.
            std::vector<tessaro_test::SeenEvent> provider;
            for (const auto& event : events)
                if (event.kind != "order") provider.push_back(event);
            EXPECT_EQ(seen_kinds(provider), c.events);
            // An entry leaves with its result: the in-flight rows keep theirs, the accepted and
            // rejected rows do not.
            EXPECT_EQ(session.caches.provider_results.contains(kOeRequest), c.stays);
            for (const auto& event : provider) {
                EXPECT_EQ(
                    event.payload.rfind(
                        R"({"target":{"adapter_type":"cqg","connection_id":"cqg-oe","worker_generation":5},)",
                        0),
                    0U)
                    << event.payload;
                EXPECT_TRUE(oe_has(event.payload, R"("operation_id":"op-CL-1")"));
                EXPECT_TRUE(oe_has(event.payload, R"("account":"ACC-7")"));
            }
            if (c.accepted) {
                // The result follows the receipt, so it is the last of the provider events.
                const std::string& result = provider.back().payload;
                EXPECT_TRUE(oe_has(result, std::string(R"("accepted":)") + c.accepted)) << result;
                EXPECT_TRUE(oe_has(result, R"("inferred":false)")) << result;
                // The error text has to be there exactly when the operation was rejected, so this
                // line checks its absence in the accepted rows as well.
                EXPECT_EQ(oe_has(result, "OR0001.operationRejected"),
                          std::string(c.accepted) == "false")
                    << result;
            }
            // The same message again publishes no second "provider_received".
            session.run(oe_transaction_message(c.status, 44));
            // An in-flight row still has its entry, which must remember that the receipt went out.
            // A finished row has no entry left that the repeated status could match.
            std::string again;
            for (const auto& event : session.events())
                if (event.kind != "order") again += event.kind + " ";
            EXPECT_EQ(again, "");
        }
    });
}

TEST(CqgOrderEventsPublish, ARejectThenInFlightThenAcceptedAndALateClientEachPublishOnce) {
    ozmira_shared::testing::in_fresh_process([] {
        std::string log = tessaro_test::capture_log_lines("warn", [] {
            CqgOrderSession session;
            // A reference into the session's cache: operations put in here are seen by the next
            // run, and what a run removes is gone here too.
            auto& pending = session.caches.provider_results;

            // A reject of a pending submit: received, then its result; the WARN follows.
            pending[kOeRequest] = pending_cqg_operation(OperationAction::submit, "CL-R");
            webapi::ServerMsg reject;
            webapi::OrderRequestReject& r = reject.order_request_rejects.emplace_back();
            r.request_id = kOeRequest;
            r.reject_code = 3051;
            r.details.get_or_emplace().text = "Price out of band";
            webapi::OrderRequestReject& unknown = reject.order_request_rejects.emplace_back();
            // No pending operation has this id, so this reject gives no provider event; it is
            // still logged.
            unknown.request_id = 999;
            unknown.reject_code = 1;
            session.run(reject);
            auto events = session.events();
            // The reject was the first word from the broker on this operation, so the receipt that
            // was never sent goes out before the result. The check stops the test on a mismatch,
            // because the next lines index into the events.
            ASSERT_EQ(seen_kinds(events), "received result");
            EXPECT_TRUE(oe_has(events[1].payload, R"("accepted":false)"));
            EXPECT_TRUE(oe_has(events[1].payload, "OR0001.operationRejected")) << events[1].payload;
            // The broker's own code, 3051, travels inside the error, so the requester can see it
            // next to the general rejection.
            EXPECT_TRUE(oe_has(events[1].payload, "provider_error_code")) << events[1].payload;
            EXPECT_TRUE(oe_has(events[1].payload, "3051")) << events[1].payload;
            EXPECT_TRUE(pending.empty());

            // In flight, then accepted: one of each.
            pending[kOeRequest + 1] = pending_cqg_operation(OperationAction::submit, "CL-1");
            session.run(oe_transaction_message(1));
            // Provider events go out before the order event of the same message.
            EXPECT_EQ(seen_kinds(session.events()), "received order");
            session.run(oe_transaction_message(3));
            events = session.events();
            // The receipt was published with the message before, so now the result comes alone.
            // Its entry is then finished and removed.
            ASSERT_EQ(seen_kinds(events), "result order");
            EXPECT_TRUE(oe_has(events[0].payload, R"("accepted":true)"));
            EXPECT_FALSE(oe_has(events[0].payload, "OR0001")) << events[0].payload;
            EXPECT_TRUE(pending.empty());

            // Answered without a client: kept; the first call with one publishes each once.
            pending[kOeRequest + 2] = pending_cqg_operation(OperationAction::submit, "CL-1");
            session.run(oe_transaction_message(3), nullptr);
            // Without a client the order event is not sent either.
            EXPECT_EQ(seen_kinds(session.events()), "");
            ASSERT_TRUE(pending.contains(kOeRequest + 2));
            // The answer is stored in the entry itself, so it can be published later without the
            // broker repeating it.
            EXPECT_TRUE(pending.at(kOeRequest + 2).result);
            // Even an empty message runs the publication step, so whatever arrives next releases
            // the queued events. Only receipt and result come: the order event missed above is not
            // made up for.
            session.run(webapi::ServerMsg{});
            EXPECT_EQ(seen_kinds(session.events()), "received result");
            // One more empty message shows that nothing was left behind to be sent twice.
            session.run(webapi::ServerMsg{});
            EXPECT_EQ(seen_kinds(session.events()), "");
            EXPECT_TRUE(pending.empty());
        });
        // The reject's WARN for both rejects, after the events (the log is written in order).
        const auto warn = log.find(
            "CQG outright-order request rejected before order status update "
            "broker_instance=cqg-oe request_id=10 reject_code=3051 "
            "detail=Price out of band");
        EXPECT_NE(warn, std::string::npos) << log;
        // The second reject has no details, so its line has to end right after the code, without
        // an empty detail field; the newline in the searched text checks that.
        EXPECT_TRUE(oe_has(log, "request_id=999 reject_code=1\n")) << log;
    });
}

TEST(CqgOrderEventsPublish, AResultThatCannotBePublishedStaysAndOneThatNeverCanIsDropped) {
    ozmira_shared::testing::in_fresh_process([] {
        std::string log = tessaro_test::capture_log_lines("warn", [] {
            CqgOrderSession session;
            auto& pending = session.caches.provider_results;
            // Generation 0 and a result for another account can never pass the checks.
            pending[20] = pending_cqg_operation(OperationAction::submit, "CL-1", 0);
            pending[21] = pending_cqg_operation(OperationAction::submit, "CL-9");
            // Receipt and result are set by hand, because the message below names only CL-1 and
            // would not answer this entry. Its result says ACC-9, while the operations built here
            // belong to ACC-7.
            pending[21].received = true;
            pending[21].result = ozmira_shared::domain::orders::ProviderOperationResult{
                "op-CL-9", "ACC-9", true, false, std::nullopt};
            // A refusing client keeps a sound result queued.
            pending[22] = pending_cqg_operation(OperationAction::submit, "CL-1");
            // CL-1 is the client id of both 20 and 22. Through the closed client neither can be
            // published, but 20 fails on its identity, which no later attempt would mend, and 22
            // only on the connection.
            session.run(oe_transaction_message(3), &*session.closed);
            EXPECT_FALSE(pending.contains(20));
            EXPECT_FALSE(pending.contains(21));
            ASSERT_TRUE(pending.contains(22));
            // A refused publication must not count as done. If this flag were set here, the
            // receipt would be missing when a working client comes.
            EXPECT_FALSE(pending.at(22).received_published);
            // A second refusal changes nothing in the entry, but it is logged again.
            session.run(webapi::ServerMsg{}, &*session.closed);
            ASSERT_TRUE(pending.contains(22));
            // With a working client both events go out in their usual order. The order event of
            // the refused message does not return, since only provider results are queued.
            session.run(webapi::ServerMsg{});
            EXPECT_EQ(seen_kinds(session.events()), "received result");
            EXPECT_TRUE(pending.empty());
        });
        // The key tells the two cases apart for whoever reads the log: operationInvalid is final
        // and the entry is gone, operationUnavailable below means that it will be tried again.
        const std::string dropped =
            "CQG provider result dropped: operation identity invalid "
            "error_key=OR0001.operationInvalid";
        EXPECT_TRUE(oe_has(log, dropped + " request_id=20")) << log;
        EXPECT_TRUE(oe_has(log, dropped + " request_id=21")) << log;
        // Each dropped once; the refused one logged at each of the two refusing calls.
        EXPECT_EQ(log.find(dropped, log.find(dropped + " request_id=21") + 1), std::string::npos);
        const std::string queued =
            "CQG provider result remains queued for publication "
            "error_key=OR0001.operationUnavailable";
        // Each search starts one character after the previous hit, so this counts: two lines for
        // the two refusing calls, and no third from the call that succeeded.
        const auto first = log.find(queued);
        ASSERT_NE(first, std::string::npos) << log;
        const auto second = log.find(queued, first + 1);
        ASSERT_NE(second, std::string::npos) << log;
        EXPECT_EQ(log.find(queued, second + 1), std::string::npos) << log;
    });
}

TEST(CqgOrderEventsPublish, OrderStatusesBecomeCanonicalOrdersWithTheRouteFirst) {
    ozmira_shared::testing::in_fresh_process([] {
        // The capture starts at info, not at warn as in the tests above, because the lines about
        // cached snapshots are checked as well.
        std::string log = tessaro_test::capture_log_lines("info", [] {
            CqgOrderSession session;
            webapi::ServerMsg message;
            // Skipped without a log: no order, a blank chain id, an empty order id.
            webapi::OrderStatus no_order = cqg_order_status(7, "CH-0", "O-0", "CL-0");
            // This status keeps its chain id but has no order, so there is nothing to turn into a
            // canonical order.
            no_order.order = {};
            message.order_statuses.push_back(no_order);
            message.order_statuses.push_back(cqg_order_status(7, "   ", "O-0", "CL-0"));
            message.order_statuses.push_back(cqg_order_status(7, "CH-E", "  ", "CL-E"));
            // Two statuses of one chain: the modification keeps the chain's first client id.
            webapi::OrderStatus first = cqg_order_status(7, "CH-1", "O-1", "CL-1");
            // Only this one of the two statuses is marked as a snapshot, so the log has to show
            // both is_snapshot=true and is_snapshot=false.
            first.is_snapshot = true;
            message.order_statuses.push_back(first);
            // The same chain under a new client id, as after a modification.
            message.order_statuses.push_back(cqg_order_status(7, "CH-1", "O-1", "CL-1b"));
            // Unresolved: the placeholder WARN with the metadata's symbols.
            webapi::OrderStatus unresolved = cqg_order_status(8, "CH-2", "O-2", "CL-2", 777);
            unresolved.contract_metadata.emplace_back().contract_symbol = "F.US.ZNM26";
            // A metadata entry without a symbol; the logged list holds only the other one.
            unresolved.contract_metadata.emplace_back();
            message.order_statuses.push_back(unresolved);
            session.run(message);
            auto events = session.events();
            // Six statuses went in. Three are skipped; the two of chain CH-1 and the unresolved
            // one give an order each.
            ASSERT_EQ(seen_kinds(events), "order order order");
            const std::string target =
                R"({"target":{"adapter_type":"cqg","connection_id":"cqg-oe","worker_generation":5},)";
            for (const auto& event : events) {
                EXPECT_EQ(event.payload.rfind(target, 0), 0U) << event.payload;
                EXPECT_TRUE(oe_has(event.payload, R"("sent_to_nats_ms":1798545600000)"));
            }
            EXPECT_TRUE(oe_has(events[0].payload, R"("client_order_id":"CL-1")"));
            EXPECT_TRUE(oe_has(events[0].payload, R"("contract_id":"CME\\ES\\202603")"));
            // The second status came as CL-1b, yet it is published as CL-1, so a consumer sees one
            // order through all its modifications.
            EXPECT_TRUE(oe_has(events[1].payload, R"("client_order_id":"CL-1")"))
                << events[1].payload;
            // Without a resolved contract the id is built from CQG's own number, 777, so the order
            // is still published and can be told from others.
            EXPECT_TRUE(oe_has(events[2].payload, R"("contract_id":"CQG\\777")"));
            // The cancel and modify commands find the chain's latest CQG client order id.
            const auto& identities = session.caches.order_fills.order_identities;
            // The key is the account with the stable client id, the one that was published; the
            // value holds the id CQG knows now, CL-1b.
            const auto known = identities.find({7, "CL-1"});
            ASSERT_NE(known, identities.end());
            EXPECT_EQ(known->second.cqg_client_order_id, "CL-1b");
            // Snapshots are kept per order and not per status: the two statuses of CH-1 share one,
            // the unresolved order has the other, and the skipped statuses left none.
            EXPECT_EQ(session.caches.order_fills.order_snapshots.size(), 2U);

            // No subject: cached, nothing published; then a status the serializer refuses (its
            // snapshot holds a side with no written form) does not stop the next one.
            session.run(
                [] {
                    webapi::ServerMsg m;
                    m.order_statuses.push_back(cqg_order_status(7, "CH-3", "O-3", "CL-3"));
                    return m;
                }(),
                &*session.nats, false);
            EXPECT_EQ(seen_kinds(session.events()), "");
            // The cache is filled whether or not there is a subject: two snapshots before, three
            // now. Later messages build on it.
            EXPECT_EQ(session.caches.order_fills.order_snapshots.size(), 3U);
            // The cached side is overwritten in place, so that the next status of this order
            // starts from a value the serializer refuses.
            for (auto& [key, snapshot] : session.caches.order_fills.order_snapshots) {
                if (key.client_order_id == "CL-3")
                    snapshot.side =
                        static_cast<ozmira_shared::nats::nats_payload::CanonicalOrderSide>(99);
            }
            webapi::ServerMsg bad_then_good;
            webapi::OrderStatus bad = cqg_order_status(7, "CH-3", "O-3", "CL-3");
            // The status must not bring a side of its own: a valid one would replace the 99 in the
            // cache, and the order could then be written.
            bad.order->side.reset();
            bad_then_good.order_statuses.push_back(bad);
            bad_then_good.order_statuses.push_back(cqg_order_status(7, "CH-4", "O-4", "CL-4"));
            session.run(bad_then_good);
            events = session.events();
            // The order that cannot be written comes first in the message, and the one after it
            // still goes out. One failure costs one event, not the rest of the message.
            ASSERT_EQ(seen_kinds(events), "order");
            EXPECT_TRUE(oe_has(events[0].payload, R"("client_order_id":"CL-4")"));
        });
        EXPECT_TRUE(oe_has(log,
                           "CQG order snapshot cached for downstream contract-path hydration "
                           "broker_instance=cqg-oe stable_client_order_id=CL-1 "
                           "contract_id=CME\\ES\\202603 exchange_name=CME contract_name=ES "
                           "contract_date=202603"))
            << log;
        EXPECT_TRUE(oe_has(log, "is_snapshot=true")) << log;
        EXPECT_TRUE(oe_has(log, "is_snapshot=false")) << log;
        EXPECT_TRUE(oe_has(log,
                           "CQG order mapped with placeholder contract id "
                           "broker_instance=cqg-oe stable_client_order_id=CL-2 "
                           "contract_id=CQG\\777 cqg_contract_id=777 chain_order_id=CH-2 "
                           "is_snapshot=false metadata_contract_symbols=[\"F.US.ZNM26\"]"))
            << log;
        // CL-1 has a resolved contract, so the placeholder warning must not appear for it.
        EXPECT_EQ(
            log.find("placeholder contract id broker_instance=cqg-oe stable_client_order_id=CL-1"),
            std::string::npos);
        EXPECT_TRUE(oe_has(log,
                           "CQG trade-order serialization failed broker_instance=cqg-oe "
                           "client_order_id=CL-3 "))
            << log;
        // These ids occur only in skipped statuses, the one without an order and the one with a
        // blank order id, so finding either would mean that a skip was logged.
        EXPECT_FALSE(oe_has(log, "CH-0")) << log;
        EXPECT_FALSE(oe_has(log, "CL-E")) << log;
    });
}

}  // namespace
