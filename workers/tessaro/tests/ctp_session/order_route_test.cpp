// The order lane into the registry: the market side's set-aside events, then at most 1,024 events
// of the callback state's order lane per call, each applied in order; the first refused one stops
// the call, and one whose outcome is open is published before it is answered (a real nats-server).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../support/ctp_account_records.hpp"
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

constexpr std::uint64_t kRouteToken = 41;

NativeRecord status_of(const std::string& instrument, std::int32_t status = '2') {
    NativeRecord record(96, 0);
    put_text(record, 0, 9, "SHFE");
    put_text(record, 9, 81, instrument);
    put_i32(record, 92, status);
    return record;
}

class RouteFixture {
public:
    RouteFixture() {
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        if (identity) identity_.emplace(std::move(*identity));
        auto state = ctp::native::new_ctp_callback_state(kRouteToken,
                                                         ctp::native::kExpectedPayloadSizes, 2048);
        if (state) callbacks = std::move(*state);
        session = tessaro_test::ctp_orders::fresh_order_session();
        session.registry.orders_reconciled = true;
        EXPECT_TRUE(ctp::domain::marketdata::insert_ctp_catalogue_entry(
            catalogue, tessaro_test::ctp_orders::native_instrument()));
    }

    bool ready() const { return identity_ && callbacks && nats.ready(); }

    // An event of `kind` as the bridge hands it over.
    void deliver(std::int32_t kind, const NativeRecord& payload, std::int32_t request_id = 0) {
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
        return routed ? "ok" : routed.error().error_key.value_or("");
    }

    NatsFixture nats;
    std::shared_ptr<ctp::native::CtpCallbackState> callbacks;
    ctp_orders::CtpOrderSession session;
    std::vector<ctp::native::CtpNativeEvent> deferred;
    ctp::domain::marketdata::CtpInstrumentCatalogue catalogue;

private:
    std::optional<tessaro::WorkerIdentity> identity_;
};

TEST(CtpOrderRoute, TheLaneIsTakenInBoundedCallsAfterWhatTheMarketSideSetAside) {
    RouteFixture f;
    ASSERT_TRUE(f.ready());
    const auto untouched = f.session.registry;
    EXPECT_EQ(f.route(), "ok") << "an empty lane";
    EXPECT_EQ(f.session.registry, untouched);

    for (int i = 0; i < 1'500; ++i) f.deliver(23, status_of("i" + std::to_string(i), '0'));
    // Set aside before the lane's events, so applied first: the lane's later status wins.
    f.deferred.push_back({status_of("i0", '6'), 23, 0, 0, true});
    f.deferred.push_back({status_of("i1499", '6'), 23, 0, 0, true});
    EXPECT_EQ(f.route(), "ok");
    EXPECT_TRUE(f.deferred.empty());
    EXPECT_EQ(f.session.registry.instrument_statuses.size(), 1'025u)
        << "1,024 popped, one set aside";
    EXPECT_EQ(f.session.registry.instrument_statuses.at({"SHFE", "i0"}), '0');
    EXPECT_EQ(f.session.registry.instrument_statuses.at({"SHFE", "i1499"}), '6');
    EXPECT_EQ(f.route(), "ok");
    EXPECT_EQ(f.session.registry.instrument_statuses.size(), 1'500u) << "the other 476";
    EXPECT_EQ(f.session.registry.instrument_statuses.at({"SHFE", "i1499"}), '0');
    EXPECT_TRUE(f.session.registry.orders_reconciled);
}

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
    EXPECT_EQ(f.route(), "ok") << "the lane is empty again";

    f.callbacks->mark_fault(ctp::native::CtpFault::CallbackOverflow);
    EXPECT_EQ(f.route(), "CT0001.callbackOverflow");
}

TEST(CtpOrderRoute, AnOpenOutcomeIsPublishedBeforeItIsReturned) {
    RouteFixture f;
    ASSERT_TRUE(f.ready());
    auto updates = f.nats.client().subscribe("broker.ctp.c1.trade.order.evt");
    ASSERT_TRUE(updates);
    // "client-1" working (42, numbered "  77"), a cancel of it in flight as request 6.
    f.session.registry.broker_id = "9999";
    f.session.registry.investor_id = "00012345";
    ASSERT_TRUE(ctp::domain::orders::register_ctp_order(
        f.session.registry, "client-1", tessaro_test::ctp_orders::sent_native_order()));
    f.session.registry.in_flight_requests[6] = {"client-1", std::nullopt, true, {}};
    f.deliver(6, tessaro_test::ctp_orders::native_order("42", "  77", '3', 0));
    // The front refuses a cancel without saying which.
    NativeRecord refusal(72, 0);
    put_text(refusal, 0, 11, "9999");
    put_text(refusal, 24, 13, "42");
    put_text(refusal, 37, 9, "SHFE");
    put_i32(refusal, 68, 26);
    f.deliver(20, refusal);

    EXPECT_EQ(f.route(), "CT0001.orderUnresolved");
    auto got = f.nats.runtime().block_on(async::timeout(5s, updates->next()));
    ASSERT_TRUE(got && *got && **got) << "published before the answer";
    EXPECT_NE((**got)->payload.find(R"("errorKey":"CT0001.orderUnresolved")"), std::string::npos)
        << (**got)->payload;
    EXPECT_TRUE(f.session.registry.changed_orders.empty()) << "the publication went through";
    EXPECT_FALSE(f.session.registry.orders_reconciled);
}

}  // namespace ctp_order_route_test
