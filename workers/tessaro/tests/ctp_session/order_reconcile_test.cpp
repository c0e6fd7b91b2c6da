// The registry rebuilt from the front's order and trade reads over the bridge stand-in: rows
// applied in order, an order the front does not know left unresolved and queued, and a failed read
// leaving the registry unreconciled.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "../support/ctp_account_records.hpp"
#include "../support/ctp_native_session.hpp"
#include "../support/ctp_order_records.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/select.hpp"

namespace ctp_order_reconcile_test {
namespace ctp = tessaro::adapters::ctp;
namespace ctp_orders = ctp::services::orders;
using tessaro_test::ctp_orders::native_instrument;
using tessaro_test::ctp_orders::native_order;
using tessaro_test::ctp_orders::native_trade;
using tessaro_test::ctp_records::hex_of;
using Status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus;

// The stand-in's script: `reads` times the order read answered with `orders` and the trade read
// with `trades` (stand-in event lists).
std::string reads_script(const std::string& orders, const std::string& trades, int reads) {
    std::string calls;
    for (int i = 0; i < reads; ++i)
        calls += std::string(i == 0 ? "" : ", ") +
                 R"({"call": "query_orders", "kind": 21, "events": )" + orders +
                 R"(}, {"call": "query_orders", "kind": 22, "events": )" + trades + "}";
    return R"({"calls": [)" + calls + "]}";
}

// "client-1" (42) and "client-2" (43) sent on the stand-in's session; the front answers `reads`
// reconciliations alike.
struct ReconcileFixture : tessaro_test::StandInNativeSession {
    explicit ReconcileFixture(const std::string& orders, const std::string& trades, int reads = 1)
        : StandInNativeSession(reads_script(orders, trades, reads)) {
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        if (identity) identity_.emplace(std::move(*identity));
        order_session = tessaro_test::ctp_orders::fresh_order_session();
        order_session.registry.investor_id = "00012345";
        EXPECT_TRUE(
            ctp::domain::marketdata::insert_ctp_catalogue_entry(catalogue, native_instrument()));
        for (const char* ref : {"42", "43"})
            EXPECT_TRUE(ctp::domain::orders::register_ctp_order(
                order_session.registry, ref == std::string("42") ? "client-1" : "client-2",
                tessaro_test::ctp_orders::sent_native_order(ref)));
    }

    std::string reconcile() {
        auto done = runtime.block_on(ctp_orders::reconcile_ctp_orders(
            order_session, *session, lanes, catalogue, nats.client(), *identity_));
        if (!done) return "abandoned";
        return *done ? "ok" : done->error().error_key.value_or("");
    }

    const tessaro::WorkerIdentity& identity() const { return *identity_; }

    tessaro_test::NatsFixture nats;
    ctp_orders::CtpOrderSession order_session;
    ctp::native::CtpEventLanes lanes = ctp::native::new_ctp_event_lanes();
    ctp::domain::marketdata::CtpInstrumentCatalogue catalogue;

private:
    std::optional<tessaro::WorkerIdentity> identity_;
};

std::string row(std::int32_t kind, const std::vector<std::uint8_t>& payload, bool last) {
    return R"({"kind": )" + std::to_string(kind) + R"(, "last": )" + (last ? "1" : "0") +
           R"(, "payload": ")" + hex_of(payload) + R"("})";
}

TEST(CtpOrderReconcile, TheFrontsOrdersAndTradesRebuildTheRegistry) {
    // The front knows 42, part traded by one lot, and that lot's trade; 43 never reached it.
    ReconcileFixture f("[" + row(21, native_order("42", "  77", '1', 1), true) + "]",
                       "[" + row(22, native_trade("  901", 1), true) + "]");
    ASSERT_TRUE(f.session && f.nats.ready());
    ASSERT_EQ(f.reconcile(), "ok");
    const auto& registry = f.order_session.registry;
    EXPECT_TRUE(registry.orders_reconciled);
    const auto& known = registry.orders.at("client-1");
    EXPECT_EQ(known.progress.status, Status::part_filled);
    EXPECT_EQ(known.progress.fill_volume, 1);
    EXPECT_FALSE(known.unresolved);
    ASSERT_EQ(registry.pending_fills.size(), 1u);
    const auto& lost = registry.orders.at("client-2");
    EXPECT_TRUE(lost.unresolved);
    ASSERT_TRUE(lost.last_error);
    EXPECT_EQ(lost.last_error->error_key, "CT0001.orderUnresolved");
    EXPECT_EQ(registry.changed_orders,
              (std::set<std::string, std::less<>>{"client-1", "client-2"}));
    EXPECT_EQ(f.calls_starting("query_orders").size(), 2u) << "orders, then trades";

    // The caller's publication carries both orders, the lost one with its open outcome.
    auto updates = f.nats.client().subscribe("broker.ctp.c1.trade.order.evt");
    ASSERT_TRUE(updates);
    ASSERT_TRUE(f.session->callback_state);
    auto published = f.nats.runtime().block_on(ctp_orders::publish_ctp_order(
        f.order_session, f.nats.client(), f.identity(), *f.session->callback_state));
    ASSERT_TRUE(published && *published);
    EXPECT_TRUE(registry.changed_orders.empty());
    std::map<std::string, std::string> seen;
    for (int i = 0; i < 2; ++i) {
        auto got = f.nats.runtime().block_on(
            ozmira_shared::async::timeout(std::chrono::seconds(5), updates->next()));
        ASSERT_TRUE(got && *got && **got) << "update " << i;
        const std::string& body = (**got)->payload;
        for (const char* id : {"client-1", "client-2"}) {
            if (body.find(std::string(R"("client_order_id":")") + id + '"') != std::string::npos)
                seen[id] = body;
        }
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen["client-2"].find(R"("errorKey":"CT0001.orderUnresolved")"), std::string::npos)
        << seen["client-2"];
    EXPECT_EQ(seen["client-1"].find("CT0001.orderUnresolved"), std::string::npos)
        << seen["client-1"];
}

// The bodies of the order updates the next publication sends, by client order id.
std::map<std::string, std::string> published_updates(ReconcileFixture& f, std::size_t count) {
    std::map<std::string, std::string> seen;
    auto updates = f.nats.client().subscribe("broker.ctp.c1.trade.order.evt");
    EXPECT_TRUE(updates && f.session->callback_state);
    if (!updates || !f.session->callback_state) return seen;
    auto published = f.nats.runtime().block_on(ctp_orders::publish_ctp_order(
        f.order_session, f.nats.client(), f.identity(), *f.session->callback_state));
    EXPECT_TRUE(published && *published);
    for (std::size_t i = 0; i < count; ++i) {
        auto got = f.nats.runtime().block_on(
            ozmira_shared::async::timeout(std::chrono::seconds(5), updates->next()));
        if (!got || !*got || !**got) {
            ADD_FAILURE() << "update " << i << " never came";
            break;
        }
        const std::string& body = (**got)->payload;
        const auto at = body.find(R"("client_order_id":")");
        if (at == std::string::npos) continue;
        const auto from = at + std::string(R"("client_order_id":")").size();
        seen[body.substr(from, body.find('"', from) - from)] = body;
    }
    return seen;
}

TEST(CtpOrderReconcile, AnOrderKeepsTheTimeOfItsOwnChangeAndWhatTheReadFirstNamesHasNone) {
    // 42 ("client-1") works; 44, placed by another session, is filled, with its trade; 43 never
    // reached the front. An amendment's check reads them all again, unchanged.
    ReconcileFixture f("[" + row(21, native_order("42", "  77", '3', 0), false) + ", " +
                           row(21, native_order("44", "  79", '0', 3), true) + "]",
                       "[" + row(22, native_trade("  902", 3, "44", "  79"), true) + "]", 2);
    ASSERT_TRUE(f.session && f.nats.ready());
    auto fills = f.nats.client().subscribe("broker.ctp.c1.trade.fill.evt");
    ASSERT_TRUE(fills);
    ASSERT_EQ(f.reconcile(), "ok");
    const auto& registry = f.order_session.registry;
    ASSERT_EQ(registry.changed_orders.size(), 3u);
    const auto first = published_updates(f, 3);
    ASSERT_EQ(first.size(), 3u);
    const auto time_of = [](const std::string& body) {
        return body.find(R"("last_updated_time":")") != std::string::npos;
    };
    // The worker saw its own orders change (sent, then taken or lost); of the other session's
    // order it knows no moment: the read's is none of that order's.
    EXPECT_TRUE(time_of(first.at("client-1"))) << first.at("client-1");
    EXPECT_TRUE(time_of(first.at("client-2"))) << first.at("client-2");
    const auto other = std::find_if(first.begin(), first.end(), [](const auto& item) {
        return item.first.starts_with("ctp:");
    });
    ASSERT_NE(other, first.end());
    EXPECT_FALSE(time_of(other->second)) << other->second;
    // Nor of its trade, which the read names: the fill goes without a time rather than the read's.
    auto fill = f.nats.runtime().block_on(
        ozmira_shared::async::timeout(std::chrono::seconds(5), fills->next()));
    ASSERT_TRUE(fill && *fill && **fill) << "the trade's fill never came";
    EXPECT_EQ((**fill)->payload.find(R"("timestamp")"), std::string::npos) << (**fill)->payload;

    // The second read finds each order as the desktop program already holds it: nothing is
    // published again, so no order takes the moment of that read as its time.
    ASSERT_EQ(f.reconcile(), "ok");
    EXPECT_TRUE(registry.orders_reconciled);
    EXPECT_TRUE(registry.orders.at("client-2").unresolved);
    EXPECT_EQ(registry.changed_orders, (std::set<std::string, std::less<>>{}));
}

TEST(CtpOrderReconcile, ARowTheRegistryRefusesLeavesItUnreconciled) {
    // A trade of 5 lots for an order of 3.
    ReconcileFixture f("[" + row(21, native_order("42", "  77", '1', 1), true) + "]",
                       "[" + row(22, native_trade("  901", 5), true) + "]");
    ASSERT_TRUE(f.session && f.nats.ready());
    f.order_session.registry.orders_reconciled = true;
    EXPECT_EQ(f.reconcile(), "CT0001.reconciliationRequired");
    EXPECT_FALSE(f.order_session.registry.orders_reconciled);
    EXPECT_FALSE(f.order_session.registry.orders.at("client-2").unresolved)
        << "nothing is marked after a failure";
}

TEST(CtpOrderReconcile, TheSessionsStepsReplayWhatTheReadsSetAside) {
    // An instrument status pushed while the order read waits is another owner's event.
    std::vector<std::uint8_t> status(96, 0);
    tessaro_test::ctp_records::put_text(status, 0, 9, "SHFE");
    tessaro_test::ctp_records::put_text(status, 9, 81, "ag2502");
    tessaro_test::ctp_records::put_i32(status, 92, '2');
    ReconcileFixture f("[" + row(23, status, true) + ", " +
                           row(21, native_order("42", "  77", '1', 1), true) + "]",
                       "[" + row(22, native_trade("  901", 1), true) + "]");
    ASSERT_TRUE(f.session && f.nats.ready());
    ctp::services::lifecycle::CtpSessionContext context;
    context.market.catalogue = f.catalogue;
    const auto& steps = ctp::services::lifecycle::program_ctp_session_steps();
    const auto& registry = f.order_session.registry;

    auto reconciled = f.runtime.block_on(steps.poll_ctp_order_outcome(
        f.order_session, f.lanes, context, f.nats.client(), f.identity(), *f.session));
    ASSERT_TRUE(reconciled && *reconciled) << "the reconciliation is the start-up step";
    EXPECT_TRUE(registry.orders_reconciled);
    EXPECT_TRUE(registry.orders.at("client-2").unresolved);
    EXPECT_TRUE(registry.instrument_statuses.empty()) << "set aside, not applied yet";

    auto replayed = f.runtime.block_on(steps.poll_ctp_order_event(
        f.order_session, f.lanes, context, f.nats.client(), f.identity(), *f.session));
    ASSERT_TRUE(replayed && *replayed);
    const std::pair<std::string, std::string> key{"SHFE", "ag2502"};
    ASSERT_TRUE(registry.instrument_statuses.contains(key)) << "nothing set aside is lost";
    EXPECT_EQ(registry.instrument_statuses.at(key), '2');
    EXPECT_TRUE(registry.orders_reconciled);
}

}  // namespace ctp_order_reconcile_test
