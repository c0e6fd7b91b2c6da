// The order lane into the registry: the market side's set-aside events, then at most 1,024 events
// of the callback state's order lane per call, each applied in order; the first refused one stops
// the call, and one whose outcome is open is published before it is answered; and the replay of
// what a read query set aside, the order lane routed and published ahead of each price (a real
// nats-server).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../support/ctp_account_records.hpp"
#include "../support/ctp_depth_records.hpp"
#include "../support/ctp_instrument_records.hpp"
#include "../support/ctp_order_records.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/orders/order_events.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/select.hpp"

namespace ctp_order_route_test {
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace ctp_orders = ctp::services::orders;
using namespace std::chrono_literals;
using tessaro_test::NatsFixture;
using tessaro_test::ctp_orders::NativeRecord;
using tessaro_test::ctp_records::put_i32;
using tessaro_test::ctp_records::put_text;

// The callback state is built with this token and deliver stamps the same one on its events, so
// the two agree throughout the tests.
constexpr std::uint64_t kRouteToken = 41;

// A 96-byte record: 9 bytes of exchange, 81 of instrument, then the status at 92. The text ends at
// 90, so bytes 90 and 91 stay zero. The exchange is fixed to SHFE, which leaves the instrument to
// tell one registry key from another. These tests use '0', '2' and '6' as statuses the registry
// takes and '9' as one it refuses.
NativeRecord status_of(const std::string& instrument, std::int32_t status = '2') {
    NativeRecord record(96, 0);
    put_text(record, 0, 9, "SHFE");
    put_text(record, 9, 81, instrument);
    put_i32(record, 92, status);
    return record;
}

tessaro_test::ctp_records::InstrumentFields gold_fields() {
    tessaro_test::ctp_records::InstrumentFields fields;
    fields.product = "au";
    fields.instrument = "au2501";
    return fields;
}

// Names the same instrument as gold_fields, so the price belongs to a contract the fixture has put
// in the market catalogue and subscribed.
tessaro_test::ctp_records::DepthFields gold_depth() {
    tessaro_test::ctp_records::DepthFields fields;
    fields.instrument = "au2501";
    return fields;
}

// Holds both ways into one order session: route takes the callback state's lane, replay takes
// `lanes`, and the two share the registry, the deferred list and the callback state. Tests put
// events in through deliver, `deferred` or `lanes` and then read the registry or the wire.
class RouteFixture {
public:
    // A failed identity or callback state leaves its member empty for ready() to report; a failed
    // catalogue entry is reported here by EXPECT_TRUE.
    RouteFixture() {
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        if (identity) identity_.emplace(std::move(*identity));
        auto state = ctp::native::new_ctp_callback_state(kRouteToken,
                                                         ctp::native::kExpectedPayloadSizes, 2048);
        if (state) callbacks = std::move(*state);
        session = tessaro_test::ctp_orders::fresh_order_session();
        // Starts out true so that a test can see a refused event turn it false.
        session.registry.orders_reconciled = true;
        EXPECT_TRUE(ctp::domain::marketdata::insert_ctp_catalogue_entry(
            catalogue, tessaro_test::ctp_orders::native_instrument()));
        // The market side knows the order's instrument and quotes gold 2501.
        EXPECT_TRUE(ctp::domain::marketdata::insert_ctp_catalogue_entry(
            market.catalogue, tessaro_test::ctp_orders::native_instrument()));
        auto quoted = ctp::domain::marketdata::decode_ctp_instrument_record(
            tessaro_test::ctp_records::instrument_record(gold_fields()));
        EXPECT_TRUE(quoted && *quoted);
        if (quoted && *quoted) {
            // The key is taken before the entry is moved into the catalogue below; after the move
            // it would be read from a moved-from record.
            market.native_subscriptions.insert((*quoted)->contract_key);
            EXPECT_TRUE(ctp::domain::marketdata::insert_ctp_catalogue_entry(market.catalogue,
                                                                            std::move(**quoted)));
        }
        market.catalogue_loaded = true;
    }

    // Tests assert this first, because deliver, route and replay dereference the callbacks and
    // route and replay the identity without checking them.
    bool ready() const { return identity_ && callbacks && nats.ready(); }

    // An event of `kind` as the bridge hands it over.
    void deliver(std::int32_t kind, const NativeRecord& payload, std::int32_t request_id = 0) {
        // The event points at the caller's bytes instead of owning them. A temporary record passed
        // by a test lives until deliver returns, which covers the on_event call.
        const ctp::native::CtpBridgeEvent event{kRouteToken,
                                                kind,
                                                0,
                                                request_id,
                                                1,
                                                payload.data(),
                                                static_cast<std::uint32_t>(payload.size()),
                                                0};
        callbacks->on_event(&event);
    }

    std::string route() {
        auto routed = *nats.runtime().block_on(ctp_orders::route_ctp_order_event(
            session, deferred, *callbacks, catalogue, nats.client(), *identity_));
        // An error that carries no key comes back as an empty string, so it cannot be mistaken for
        // "ok".
        return routed ? "ok" : routed.error().error_key.value_or("");
    }

    // The replay of what a read query set aside in `lanes`.
    std::string replay() {
        // Unlike route, this hands over the whole market state, whose own catalogue knows the gold
        // contract as well as the order's instrument.
        auto replayed = *nats.runtime().block_on(ctp_orders::poll_ctp_order_event(
            session, lanes, market, deferred, *callbacks, nats.client(), *identity_));
        return replayed ? "ok" : replayed.error().error_key.value_or("");
    }

    // Declared first and so destroyed last: the client and runtime used by the calls outlive the
    // other members.
    NatsFixture nats;
    std::shared_ptr<ctp::native::CtpCallbackState> callbacks;
    ctp::native::CtpEventLanes lanes = ctp::native::new_ctp_event_lanes();
    ctp::services::marketdata::CtpMarketState market;
    ctp_orders::CtpOrderSession session;
    std::vector<ctp::native::CtpNativeEvent> deferred;
    ctp::domain::marketdata::CtpInstrumentCatalogue catalogue;

private:
    std::optional<tessaro::WorkerIdentity> identity_;
};

TEST(CtpOrderRoute, TheLaneIsTakenInBoundedCallsAfterWhatTheMarketSideSetAside) {
    RouteFixture f;
    ASSERT_TRUE(f.ready());
    // A copy, not a reference, so the comparison after the call is against the registry as it was
    // before.
    const auto untouched = f.session.registry;
    EXPECT_EQ(f.route(), "ok") << "an empty lane";
    EXPECT_EQ(f.session.registry, untouched);

    // Distinct instruments i0 to i1499, more than the 1,024 events one call takes, so a second
    // call is needed.
    for (int i = 0; i < 1'500; ++i) f.deliver(23, status_of("i" + std::to_string(i), '0'));
    // Set aside before the lane's events, so applied first: the lane's later status wins.
    f.deferred.push_back({status_of("i0", '6'), 23, 0, 0, true});
    f.deferred.push_back({status_of("i1499", '6'), 23, 0, 0, true});
    EXPECT_EQ(f.route(), "ok");
    EXPECT_TRUE(f.deferred.empty());
    // The lane gives i0 to i1023, and i1499 comes from the deferred list. i0 was in both and
    // counts once: 1,024 + 1 = 1,025.
    EXPECT_EQ(f.session.registry.instrument_statuses.size(), 1'025u)
        << "1,024 popped, one set aside";
    EXPECT_EQ(f.session.registry.instrument_statuses.at({"SHFE", "i0"}), '0');
    // Its lane event is the last of the 1,500 and has not been reached yet, so the set-aside
    // status still stands.
    EXPECT_EQ(f.session.registry.instrument_statuses.at({"SHFE", "i1499"}), '6');
    EXPECT_EQ(f.route(), "ok");
    // The second call takes i1024 to i1499. Of those 476, i1499 is already a key and is
    // overwritten, so 475 are new: 1,025 + 475 = 1,500.
    EXPECT_EQ(f.session.registry.instrument_statuses.size(), 1'500u) << "the other 476";
    EXPECT_EQ(f.session.registry.instrument_statuses.at({"SHFE", "i1499"}), '0');
    // Reaching the bound with events still queued is not a failure and does not cost the registry
    // its reconciled state.
    EXPECT_TRUE(f.session.registry.orders_reconciled);
}

// The bad status sits between two good ones, so the test can tell what was applied before the
// refusal from what was dropped after it.
TEST(CtpOrderRoute, AFailureStopsTheCallAndTheRegistryMustBeReconciled) {
    RouteFixture f;
    ASSERT_TRUE(f.ready());
    f.deliver(23, status_of("a"));
    f.deliver(23, status_of("b", '9'));
    f.deliver(23, status_of("c"));
    EXPECT_EQ(f.route(), "CT0001.reconciliationRequired");
    EXPECT_TRUE(f.session.registry.instrument_statuses.contains({"SHFE", "a"}));
    EXPECT_FALSE(f.session.registry.instrument_statuses.contains({"SHFE", "c"}))
        << "the events after the refused one are dropped";
    EXPECT_FALSE(f.session.registry.orders_reconciled);
    // An "ok" answers for this call alone: the flag went false above, and nothing in this test
    // reconciles the registry again.
    EXPECT_EQ(f.route(), "ok") << "the lane is empty again";

    // With the lane empty, the error can come only from the fault marked on the callback state,
    // and it carries the fault's own key.
    f.callbacks->mark_fault(ctp::native::CtpFault::CallbackOverflow);
    EXPECT_EQ(f.route(), "CT0001.callbackOverflow");
}

TEST(CtpOrderRoute, AnOpenOutcomeIsPublishedBeforeItIsReturned) {
    RouteFixture f;
    ASSERT_TRUE(f.ready());
    // Subscribed before routing, since NATS does not hand a plain subscriber what was published
    // before it subscribed.
    auto updates = f.nats.client().subscribe("broker.ctp.c1.trade.order.evt");
    ASSERT_TRUE(updates);
    // "client-1" working (42, numbered "  77"), a cancel of it in flight as request 6.
    f.session.registry.broker_id = "9999";
    f.session.registry.investor_id = "00012345";
    ASSERT_TRUE(ctp::domain::orders::register_ctp_order(
        f.session.registry, "client-1", tessaro_test::ctp_orders::sent_native_order()));
    f.session.registry.in_flight_requests[6] = {"client-1", std::nullopt, true, {}};
    // This 6 is the event kind, not the in-flight request 6 above. The request id is left at its
    // default 0 here and for the refusal, so neither event points to that request.
    f.deliver(6, tessaro_test::ctp_orders::native_order("42", "  77", '3', 0));
    // The front refuses a cancel without saying which.
    NativeRecord refusal(72, 0);
    // The refusal carries the registry's broker, the order's 42 and the exchange; the bytes not
    // set here stay zero.
    put_text(refusal, 0, 11, "9999");
    put_text(refusal, 24, 13, "42");
    put_text(refusal, 37, 9, "SHFE");
    put_i32(refusal, 68, 26);
    f.deliver(20, refusal);

    EXPECT_EQ(f.route(), "CT0001.orderUnresolved");
    auto got = f.nats.runtime().block_on(async::timeout(5s, updates->next()));
    // The value is nested, so each layer is tested before the next is dereferenced; && stops at
    // the first empty one, such as a timeout.
    ASSERT_TRUE(got && *got && **got) << "published before the answer";
    EXPECT_NE((**got)->payload.find(R"("errorKey":"CT0001.orderUnresolved")"), std::string::npos)
        << (**got)->payload;
    EXPECT_TRUE(f.session.registry.changed_orders.empty()) << "the publication went through";
    EXPECT_FALSE(f.session.registry.orders_reconciled);
}

// "client-1" sent as 42 on a registry of broker 9999.
void hold_client_order(ctp_orders::CtpOrderSession& session) {
    session.registry.broker_id = "9999";
    session.registry.investor_id = "00012345";
    // ASSERT_TRUE leaves the function by a bare return, which is why this helper returns void.
    ASSERT_TRUE(ctp::domain::orders::register_ctp_order(
        session.registry, "client-1", tessaro_test::ctp_orders::sent_native_order()));
}

// The subjects received on `wire` up to the marker the test publishes last: everything published
// before the marker, in order, with nothing waited for that never comes.
std::vector<std::string> subjects_before_marker(
    NatsFixture& nats, ozmira_shared::nats::nats_client::NatsSubscription& wire) {
    // Sent through the same client as the updates, so it arrives behind them. `wire` must cover
    // this subject too, as "broker.ctp.c1.>" does; otherwise the loop ends in the timeout.
    EXPECT_TRUE(nats.client().publish("broker.ctp.c1.test.marker", "{}"));
    std::vector<std::string> subjects;
    for (;;) {
        auto got = nats.runtime().block_on(async::timeout(5s, wire.next()));
        if (!got || !*got || !**got) {
            // ADD_FAILURE does not return, so the subjects gathered so far go back to the caller
            // and show up in its comparison.
            ADD_FAILURE() << "the marker never came";
            return subjects;
        }
        if ((**got)->subject == "broker.ctp.c1.test.marker") return subjects;
        subjects.push_back((**got)->subject);
    }
}

TEST(CtpOrderReplay, SetAsideEventsReplayInArrivalOrderTheOrderLaneAheadOfEachPrice) {
    const auto working = tessaro_test::ctp_orders::native_order("42", "  77", '3', 0);
    // One depth record gives two price publications, and the order update must come before both.
    const std::vector<std::string> order_then_prices{"broker.ctp.c1.trade.order.evt",
                                                     "broker.ctp.c1.mktdata.price.evt",
                                                     "broker.ctp.c1.mktdata-dom.price.evt"};
    // `left_pending` says whether "client-1" is still in changed_orders after the replay, that is,
    // changed but not yet published.
    struct Case {
        const char* name;
        bool depth_set_aside;
        std::vector<std::string> published;
        bool left_pending;
    };
    const Case cases[] = {
        {"an order event alone is applied, not published", false, {}, true},
        {"a price behind it publishes the order first", true, order_then_prices, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, so an order left pending by the first cannot be published in the
        // second.
        RouteFixture f;
        ASSERT_TRUE(f.ready());
        auto wire = f.nats.client().subscribe("broker.ctp.c1.>");
        ASSERT_TRUE(wire);
        hold_client_order(f.session);
        ASSERT_TRUE(ctp::native::requeue_ctp_native_event(f.lanes, {working, 6, 0, 0, true}));
        // The price is requeued after the order event, so publishing the order first also keeps
        // the arrival order.
        if (c.depth_set_aside)
            ASSERT_TRUE(ctp::native::requeue_ctp_native_event(
                f.lanes, {tessaro_test::ctp_records::depth_record(gold_depth()), 5, 1, 0, true}));
        EXPECT_EQ(f.replay(), "ok");
        EXPECT_EQ(f.session.registry.orders.at("client-1").progress.status,
                  ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working);
        EXPECT_EQ(f.session.registry.changed_orders.contains("client-1"), c.left_pending);
        EXPECT_EQ(subjects_before_marker(f.nats, *wire), c.published);
        // Both pops must come back empty; the second is tried only when the first finds nothing.
        EXPECT_FALSE(f.lanes.trade_control.pop() || f.lanes.quote.pop()) << "both lanes replayed";
        EXPECT_TRUE(f.deferred.empty());
    }
}

// 1,000 events already deferred and 1,024 set aside make 2,024, too many to gather in one list
// before routing; the replay must still apply them all, in order.
TEST(CtpOrderReplay, AFullSetAsideListIsRoutedBeforeItOverflows) {
    RouteFixture f;
    ASSERT_TRUE(f.ready());
    // The market side already holds 1,000 events; the read query set aside 1,024 more, the first
    // a newer status of the market side's first instrument.
    for (int i = 0; i < 1'000; ++i)
        f.deferred.push_back({status_of("m" + std::to_string(i), '0'), 23, 0, 0, true});
    ASSERT_TRUE(
        ctp::native::requeue_ctp_native_event(f.lanes, {status_of("m0", '6'), 23, 0, 0, true}));
    // Starts at 1 because the newer m0 above is the first of the 1,024.
    for (int i = 1; i < 1'024; ++i)
        ASSERT_TRUE(ctp::native::requeue_ctp_native_event(
            f.lanes, {status_of("q" + std::to_string(i)), 23, 0, 0, true}));
    EXPECT_EQ(f.replay(), "ok");
    // m0 to m999 are 1,000 keys and q1 to q1023 are 1,023; the second m0 overwrites the first, so
    // 2,024 events leave 2,023 entries.
    EXPECT_EQ(f.session.registry.instrument_statuses.size(), 2'023u) << "none lost";
    // The deferred m0 said '0'. Seeing '6' shows that the market side's older events went in
    // before the read query's.
    EXPECT_EQ(f.session.registry.instrument_statuses.at({"SHFE", "m0"}), '6') << "in order";
    EXPECT_TRUE(f.deferred.empty());
    EXPECT_TRUE(f.session.registry.orders_reconciled);
}

// The replay follows the same rule as route: what came before the refused event stays applied,
// what came after it is not.
TEST(CtpOrderReplay, ARefusedEventEndsTheReplayAndTheRegistryMustBeReconciled) {
    RouteFixture f;
    ASSERT_TRUE(f.ready());
    for (const auto& [instrument, status] :
         std::vector<std::pair<std::string, std::int32_t>>{{"a", '2'}, {"b", '9'}, {"c", '2'}})
        ASSERT_TRUE(ctp::native::requeue_ctp_native_event(
            f.lanes, {status_of(instrument, status), 23, 0, 0, true}));
    EXPECT_EQ(f.replay(), "CT0001.reconciliationRequired");
    EXPECT_TRUE(f.session.registry.instrument_statuses.contains({"SHFE", "a"}));
    EXPECT_FALSE(f.session.registry.instrument_statuses.contains({"SHFE", "c"}));
    EXPECT_FALSE(f.session.registry.orders_reconciled);

    // The fault is marked on the callback state and not in `lanes`; replay reports it because it
    // is handed those callbacks as well.
    f.callbacks->mark_fault(ctp::native::CtpFault::CallbackOverflow);
    EXPECT_EQ(f.replay(), "CT0001.callbackOverflow") << "the lane's fault ends the replay";
}

}  // namespace ctp_order_route_test
