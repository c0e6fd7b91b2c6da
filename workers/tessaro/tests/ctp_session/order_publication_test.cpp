// The order session's publication step against a real nats-server, with subscribers on both event
// subjects: orders in reference order, then fills in the order applied, under the callback state's
// checks; a failure keeps both pending lists whole for the next call; after the native side is gone
// only the order updates go out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/ctp_order_records.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/testing/process_stop.hpp"

namespace ctp_order_publication_session_test {
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace ctp_orders = ctp::services::orders;
namespace payload = ozmira_shared::nats::nats_payload;
using namespace std::chrono_literals;
using ozmira_shared::nats::nats_client::NatsSubscription;
using tessaro_test::NatsFixture;
using tessaro_test::ctp_orders::fill_of;
using tessaro_test::ctp_orders::hold_sent_order;
using tessaro_test::ctp_orders::reported;

class PublicationFixture {
public:
    PublicationFixture() {
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        if (identity) identity_.emplace(std::move(*identity));
        auto state = ctp::native::new_ctp_callback_state(5, ctp::native::kExpectedPayloadSizes, 16);
        if (state) callbacks = std::move(*state);
        auto order_events = nats.client().subscribe("broker.ctp.c1.trade.order.evt");
        auto fill_events = nats.client().subscribe("broker.ctp.c1.trade.fill.evt");
        if (order_events) orders.emplace(std::move(*order_events));
        if (fill_events) fills.emplace(std::move(*fill_events));
        // Three orders sent ("a-9" after "a-10" by bytes, whatever their native numbers), one
        // numbered and filled twice.
        session = tessaro_test::ctp_orders::fresh_order_session();
        hold_sent_order(session.registry, "a-9", "42");
        hold_sent_order(session.registry, "a-10", "43");
        hold_sent_order(session.registry, "b-1", "44");
        EXPECT_TRUE(ctp::domain::orders::apply_ctp_order_event(session.registry, reported('1', 1)));
        session.registry.changed_orders = {"b-1", "a-9", "a-10"};
        session.registry.pending_fills = {{"a-9", fill_of("T2", 1)}, {"a-9", fill_of("T1", 1)}};
    }

    bool ready() const { return identity_ && callbacks && orders && fills && nats.ready(); }

    tessaro::Result<void> publish(const ozmira_shared::nats::nats_client::NatsClient& client) {
        return *nats.runtime().block_on(
            ctp_orders::publish_ctp_order(session, client, *identity_, *callbacks));
    }
    tessaro::Result<void> publish() { return publish(nats.client()); }
    tessaro::Result<void> connection_lost() {
        return *nats.runtime().block_on(
            ctp_orders::publish_ctp_connection_lost(session, nats.client(), *identity_));
    }

    // The order references and fill ids received, orders then fills, within a short wait each.
    std::vector<std::string> received() {
        std::vector<std::string> seen;
        for (NatsSubscription* from : {&*orders, &*fills}) {
            for (;;) {
                auto got = nats.runtime().block_on(async::timeout(300ms, from->next()));
                if (!got || !*got || !**got) break;
                const std::string& body = (**got)->payload;
                if (from == &*orders) {
                    auto order = ozmira_shared::codec::read_text<payload::OrderEvent>(body);
                    seen.push_back(order ? order->payload.client_order_id.value_or("?") : body);
                } else {
                    auto fill = ozmira_shared::codec::read_text<payload::TradeFillEvent>(body);
                    seen.push_back(fill ? "fill " + fill->payload.broker_fill_id.value_or("?")
                                        : body);
                }
            }
        }
        return seen;
    }

    NatsFixture nats;
    std::shared_ptr<ctp::native::CtpCallbackState> callbacks;
    ctp_orders::CtpOrderSession session;
    std::optional<NatsSubscription> orders;
    std::optional<NatsSubscription> fills;

private:
    std::optional<tessaro::WorkerIdentity> identity_;
};

TEST(CtpOrderPublicationStep, OrdersInReferenceOrderThenFillsAsApplied) {
    PublicationFixture f;
    ASSERT_TRUE(f.ready());
    ASSERT_TRUE(f.publish());
    EXPECT_EQ(f.received(), (std::vector<std::string>{"a-10", "a-9", "b-1", "fill T2", "fill T1"}));
    EXPECT_TRUE(f.session.registry.changed_orders.empty());
    EXPECT_TRUE(f.session.registry.pending_fills.empty());

    // Nothing pending: nothing goes out, only the lane is looked at.
    ASSERT_TRUE(f.publish());
    EXPECT_TRUE(f.received().empty());
    f.callbacks->mark_fault(ctp::native::CtpFault::NativeFailure);
    EXPECT_EQ(f.publish().error().error_key, "CT0001.nativeFailure");
}

TEST(CtpOrderPublicationStep, AFailureKeepsBothListsForTheNextCall) {
    PublicationFixture f;
    ASSERT_TRUE(f.ready());
    const auto changed = f.session.registry.changed_orders;
    const auto fills = f.session.registry.pending_fills;

    // An overflowed callback state: nothing at all goes out.
    {
        PublicationFixture overflowed;
        ASSERT_TRUE(overflowed.ready());
        overflowed.callbacks->mark_fault(ctp::native::CtpFault::CallbackOverflow);
        EXPECT_EQ(overflowed.publish().error().error_key, "CT0001.callbackOverflow");
        EXPECT_TRUE(overflowed.received().empty());
        EXPECT_EQ(overflowed.session.registry.changed_orders, changed);
    }

    // A fill that cannot be named stops the step after the orders went out.
    f.session.registry.pending_fills.push_back({"a-9", fill_of("T3", 1, 5000, "  77", "12a")});
    EXPECT_EQ(f.publish().error().error_key, "CT0001.invalidOrder");
    EXPECT_EQ(f.received(), (std::vector<std::string>{"a-10", "a-9", "b-1", "fill T2", "fill T1"}));
    EXPECT_EQ(f.session.registry.changed_orders, changed);
    EXPECT_EQ(f.session.registry.pending_fills.size(), fills.size() + 1);

    // A client whose connection is gone: CT0001.connectionLost, both lists whole.
    f.session.registry.pending_fills.pop_back();
    auto closed =
        ozmira_shared::nats::nats_client::NatsClient::connect(f.nats.server().client_settings());
    ASSERT_TRUE(closed);
    closed->close();
    EXPECT_EQ(f.publish(*closed).error().error_key, "CT0001.connectionLost");
    EXPECT_EQ(f.session.registry.changed_orders, changed);
    EXPECT_EQ(f.session.registry.pending_fills, fills);

    // The next call publishes them again.
    ASSERT_TRUE(f.publish());
    EXPECT_EQ(f.received(), (std::vector<std::string>{"a-10", "a-9", "b-1", "fill T2", "fill T1"}));
}

TEST(CtpOrderPublicationStep, AfterTheNativeSideIsGoneOnlyOrderUpdatesGoOut) {
    PublicationFixture f;
    ASSERT_TRUE(f.ready());
    // The native session was released: its callback state no longer matters.
    f.callbacks->mark_fault(ctp::native::CtpFault::NativeFailure);
    ASSERT_TRUE(f.connection_lost());
    EXPECT_EQ(f.received(), (std::vector<std::string>{"a-10", "a-9", "b-1"}));
    EXPECT_EQ(f.session.registry.changed_orders.size(), 3u) << "nothing is removed";
    EXPECT_EQ(f.session.registry.pending_fills.size(), 2u);
}

// A server that stops answering for longer than the stage's 5 s (on the session's clock): the
// step ends CT0001.nativeTimeout with both lists whole, and once the server answers again the next
// call publishes everything again (the first copies arrive too: an update may go out twice).
TEST(CtpOrderPublicationStep, AServerPausedPastTheStageTimesOutAndTheNextCallRepublishes) {
    PublicationFixture f;
    ASSERT_TRUE(f.ready());
    const auto changed = f.session.registry.changed_orders;
    const auto fills = f.session.registry.pending_fills;
    auto clock = std::make_shared<async::VirtualClock>();
    std::optional<tessaro::Result<void>> outcome;
    {
        async::Runtime session_runtime{async::RuntimeOptions{1, 1, clock, {}}};
        const auto pid = static_cast<pid_t>(f.nats.server().pid());
        // Whatever happens below, the server answers again once this block is left.
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{pid};
        ASSERT_TRUE(ozmira_shared::testing::stop_process(f.nats.server().pid()));
        const auto started = clock->now();
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        ASSERT_TRUE(identity);
        auto task = session_runtime.spawn(
            ctp_orders::publish_ctp_order(f.session, f.nats.client(), *identity, *f.callbacks));
        const bool waiting = clock->wait_for_sleeper_until(started + 5s);
        clock->advance(5s);
        auto joined = session_runtime.block_on(task.join());
        ASSERT_TRUE(waiting) << "the stage's deadline was never set";
        ASSERT_TRUE(joined && *joined);
        outcome = std::move(**joined);
    }
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().error_key, "CT0001.nativeTimeout");
    EXPECT_EQ(f.session.registry.changed_orders, changed);
    EXPECT_EQ(f.session.registry.pending_fills, fills);

    ASSERT_TRUE(f.publish());
    // The first call's copies were on their way when the server stopped: each update twice.
    EXPECT_EQ(f.received(), (std::vector<std::string>{"a-10", "a-9", "b-1", "a-10", "a-9", "b-1",
                                                      "fill T2", "fill T1", "fill T2", "fill T1"}));
    EXPECT_TRUE(f.session.registry.changed_orders.empty());
}

}  // namespace ctp_order_publication_session_test
