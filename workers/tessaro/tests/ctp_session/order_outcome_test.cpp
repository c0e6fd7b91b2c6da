// The orders whose outcome a CTP session never established: the sweep of orders awaited too long,
// and the outcome step at the session's end, published for real on a nats-server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/ctp_order_records.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/services/lifecycle/authenticated_session.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/process_stop.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace ctp_orders = ctp::services::orders;
namespace ctp_authenticated = ctp::services::lifecycle::authenticated_session;
using tessaro_test::NatsFixture;
using namespace std::chrono_literals;

// An order session whose registry holds the orders "key-<ref>" sent under the native `refs`.
ctp_orders::CtpOrderSession session_with(const std::vector<std::string>& refs) {
    auto order_session = tessaro_test::ctp_orders::fresh_order_session();
    for (const auto& ref : refs)
        tessaro_test::ctp_orders::hold_sent_order(order_session.registry, "key-" + ref, ref);
    return order_session;
}

// The insert of "key-<ref>" in flight since `sent_at`, under request id <ref>.
void await_outcome(ctp_orders::CtpOrderSession& order_session, const std::string& ref,
                   std::chrono::steady_clock::time_point sent_at = {}) {
    // The reference is parsed as the request id, so references used with this helper must be
    // decimal numbers: "8" gives request id 8 for "key-8". Without a `sent_at`, the send time is
    // the clock's epoch, which suits the outcome tests because the flush takes no time argument.
    tessaro_test::ctp_orders::put_in_flight(order_session.registry, std::stoi(ref), "key-" + ref,
                                            sent_at);
}

// Tells three cases apart: "(none)" when the order holds no error, an empty string when its error
// has no key, otherwise the key itself. `at` throws if the order is not held, which fails the
// calling test.
std::string stored_key(const ctp_orders::CtpOrderSession& order_session, const std::string& ref) {
    const auto& error = order_session.registry.orders.at("key-" + ref).last_error;
    return error ? error->error_key.value_or("") : std::string("(none)");
}

TEST(CtpStaleOrderSweep, AnOrderAwaitedFifteenSecondsIsResolvedAndEndsTheSession) {
    // One captured instant serves both the send times and the sweeps, so the ages are exactly 14.9
    // s and 15 s however slowly the test runs.
    const auto now = std::chrono::steady_clock::now();
    auto order_session = session_with({"7", "8"});
    await_outcome(order_session, "7", now - 14900ms);
    EXPECT_TRUE(ctp_authenticated::sweep_stale_ctp_orders(order_session, now))
        << "14.9 s is left alone";
    EXPECT_TRUE(order_session.registry.changed_orders.empty());

    // Exactly 15 s, so the limit is inclusive. Order 7 is still in flight at 14.9 s, and this
    // second sweep has to pick out 8 without touching it.
    await_outcome(order_session, "8", now - 15s);
    auto swept = ctp_authenticated::sweep_stale_ctp_orders(order_session, now);
    ASSERT_FALSE(swept);
    EXPECT_EQ(swept.error().error_key, "CT0001.orderUnresolved");
    EXPECT_EQ(stored_key(order_session, "8"), "CT0001.orderUnresolved");
    EXPECT_TRUE(order_session.registry.orders.at("key-8").unresolved);
    EXPECT_EQ(stored_key(order_session, "7"), "(none)");
    EXPECT_EQ(order_session.registry.changed_orders.size(), 1u);
    // The sweep records the verdict and queues the order but leaves the in-flight table alone; the
    // outcome step is what empties it.
    EXPECT_EQ(order_session.registry.in_flight_requests.size(), 2u) << "the records stay awaited";

    // A request past the limit whose order the registry lacks gives a different error, since there
    // is no order to mark unresolved.
    auto unknown = session_with({});
    await_outcome(unknown, "9", now - 20s);
    EXPECT_EQ(ctp_authenticated::sweep_stale_ctp_orders(unknown, now).error().error_key,
              "CT0001.invalidOrder");
}

// The outcome step against a real server, the updates read back from trade.order.evt.
class OutcomeFixture {
public:
    OutcomeFixture() {
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        if (identity) identity_.emplace(std::move(*identity));
    }
    tessaro::Result<void> flush(ctp_orders::CtpOrderSession& order_session) {
        // The star unwraps what `block_on` returns, leaving the step's own result for the test to
        // check.
        return *nats.runtime().block_on(
            ctp_orders::flush_ctp_order_outcomes(order_session, nats.client(), *identity_));
    }
    // The client order ids and error keys published, in order, within a short wait.
    std::vector<std::string> published(ozmira_shared::nats::nats_client::NatsSubscription& from) {
        // Messages are consumed as they are read, so a later call on the same subscription sees
        // just what arrived since. The read ends at the first 500 ms gap, which an empty result
        // has to wait out.
        std::vector<std::string> seen;
        for (;;) {
            auto got = nats.runtime().block_on(async::timeout(500ms, from.next()));
            if (!got || !*got || !**got) return seen;
            const std::string& body = (**got)->payload;
            // The opening quote of the value is part of the pattern, so a null or absent field
            // does not match and shows as "?".
            const auto id = body.find(R"("client_order_id":")");
            const auto key = body.find(R"("errorKey":")");
            // The pattern is 19 characters long. With a match at 0 and the value key-10, the value
            // starts at 19, its closing quote is at 25, and 25 - 19 - 0 leaves 6 characters.
            std::string line = id == std::string::npos
                                   ? "?"
                                   : body.substr(id + 19, body.find('"', id + 19) - id - 19);
            line += " ";
            // Same slicing with the 12 characters of the error key's pattern.
            line += key == std::string::npos
                        ? "?"
                        : body.substr(key + 12, body.find('"', key + 12) - key - 12);
            seen.push_back(line);
        }
    }

    NatsFixture nats;

private:
    std::optional<tessaro::WorkerIdentity> identity_;
};

TEST(CtpOrderOutcomes, OnlyOrdersNeverEstablishedBecomeUnknownAndEachIsPublishedOnce) {
    using Status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus;
    OutcomeFixture f;
    // Subscribe before the flush: core NATS does not replay messages to a subscriber that comes
    // later.
    auto updates = f.nats.client().subscribe("broker.ctp.c1.trade.order.evt");
    ASSERT_TRUE(updates);

    // 10 rejected and queued; 11 awaiting; 12 rejected, awaiting and queued; 13 working, queued
    // and flagged as not known; 14 rejected, queued and flagged; 15 filled and awaiting.
    auto order_session = session_with({"10", "11", "12", "13", "14", "15"});
    // A reference into the session's registry, so the checks after the flush read what the flush
    // changed.
    auto& orders = order_session.registry.orders;
    for (const char* ref : {"10", "12", "14"}) {
        const std::string key = std::string("key-") + ref;
        orders.at(key).last_error = ctp::ctp_error("orderRejected");
        orders.at(key).progress.status = Status::rejected;
    }
    orders.at("key-13").progress.status = Status::working;
    // Order 13 has the flag but no stored error, so its published key has to come from the flag.
    // Order 14 has both, and there the rejection wins.
    orders.at("key-13").unresolved = true;
    orders.at("key-14").unresolved = true;
    orders.at("key-15").progress.status = Status::filled;
    // Order 11 is left out and reaches publication through its in-flight request alone; 12 is in
    // both places and must still go out once.
    order_session.registry.changed_orders = {"key-10", "key-12", "key-13", "key-14"};
    for (const char* ref : {"11", "12", "15"}) await_outcome(order_session, ref);
    // Both flags start true so that the checks below can show the flush clears them.
    order_session.registry.orders_reconciled = true;
    order_session.outcomes_queued = true;
    ASSERT_TRUE(f.flush(order_session));
    // Five lines for six orders, in key order: 15 is filled, so its request is dropped without an
    // update.
    const std::vector<std::string> expected = {
        "key-10 CT0001.orderRejected", "key-11 CT0001.orderUnresolved",
        "key-12 CT0001.orderRejected", "key-13 CT0001.orderUnresolved",
        "key-14 CT0001.orderRejected"};
    EXPECT_EQ(f.published(*updates), expected);
    EXPECT_TRUE(order_session.registry.in_flight_requests.empty());
    EXPECT_TRUE(order_session.registry.changed_orders.empty());
    EXPECT_FALSE(order_session.outcomes_queued);
    EXPECT_FALSE(order_session.registry.orders_reconciled);
    EXPECT_TRUE(orders.at("key-11").unresolved);
    EXPECT_FALSE(orders.at("key-12").unresolved) << "a known rejection is not made unknown";
    EXPECT_EQ(stored_key(order_session, "15"), "(none)") << "a fill keeps its outcome";

    // A second run publishes nothing.
    ASSERT_TRUE(f.flush(order_session));
    EXPECT_TRUE(f.published(*updates).empty());

    // A request whose order the registry does not hold names nothing to publish.
    auto stray = session_with({"20"});
    // The sweep reports such a request as an error; the flush instead succeeds, drops it and still
    // publishes order 20.
    await_outcome(stray, "19");
    await_outcome(stray, "20");
    ASSERT_TRUE(f.flush(stray));
    EXPECT_EQ(f.published(*updates), std::vector<std::string>{"key-20 CT0001.orderUnresolved"});
    EXPECT_TRUE(stray.registry.in_flight_requests.empty());

    // No order session: nothing to do.
    ctp::services::lifecycle::CtpSessionContext no_orders;
    auto identity = tessaro::build_worker_identity("ctp", "c1");
    ASSERT_TRUE(identity);
    EXPECT_TRUE(*f.nats.runtime().block_on(
        ctp_authenticated::publish_ctp_order_outcome(no_orders, f.nats.client(), *identity)));
}

TEST(CtpOrderOutcomes, APublicationPastItsDeadlineKeepsTheOutcomesForASecondRun) {
    OutcomeFixture f;
    auto updates = f.nats.client().subscribe("broker.ctp.c1.trade.order.evt");
    ASSERT_TRUE(updates);
    // The flush gets a connection of its own, while the subscription stays on the fixture's
    // client.
    auto worker_client =
        ozmira_shared::nats::nats_client::NatsClient::connect(f.nats.server().client_settings());
    ASSERT_TRUE(worker_client);
    auto identity = tessaro::build_worker_identity("ctp", "c1");
    ASSERT_TRUE(identity);

    auto order_session = session_with({"30", "31"});
    order_session.registry.orders.at("key-30").last_error = ctp::ctp_error("orderRejected");
    // One outcome is already queued and the other is still awaited, so the failure is tried on
    // both routes into the pending list.
    order_session.registry.changed_orders = {"key-30"};
    await_outcome(order_session, "31");
    const auto flush = [&] {
        return *f.nats.runtime().block_on(
            ctp_orders::flush_ctp_order_outcomes(order_session, *worker_client, *identity));
    };

    // The server holds still: the updates leave the client, their flush is never answered.
    ASSERT_TRUE(ozmira_shared::testing::stop_process(f.nats.server().pid()));
    // The result is kept and checked after the server is resumed. A failed assertion leaves the
    // test at once, and here that would leave the server stopped.
    auto stalled = flush();
    ASSERT_EQ(::kill(static_cast<pid_t>(f.nats.server().pid()), SIGCONT), 0);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().error_key, "CT0001.nativeTimeout");
    // Order 31 was not queued beforehand, so the count of 2 shows it was added before the
    // publication failed.
    EXPECT_EQ(order_session.registry.changed_orders.size(), 2u) << "both outcomes are kept";
    EXPECT_EQ(stored_key(order_session, "30"), "CT0001.orderRejected") << "its rejection stays";
    EXPECT_EQ(stored_key(order_session, "31"), "CT0001.orderUnresolved");

    // The second run sends both again (an update may come twice, none is lost), then nothing.
    ASSERT_TRUE(flush());
    const auto seen = f.published(*updates);
    // The stalled run's copies may arrive as well, so the total is not fixed and the last two
    // lines are checked. This guard also keeps the unsigned `size() - 2` below from wrapping.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "key-30 CT0001.orderRejected");
    EXPECT_EQ(seen.back(), "key-31 CT0001.orderUnresolved");
    EXPECT_TRUE(order_session.registry.changed_orders.empty());
    EXPECT_TRUE(order_session.registry.in_flight_requests.empty());
    ASSERT_TRUE(flush());
    EXPECT_TRUE(f.published(*updates).empty());
}

}  // namespace
