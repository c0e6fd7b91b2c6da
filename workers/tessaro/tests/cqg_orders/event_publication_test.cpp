// The one publication step of a CQG session's events, against a real nats-server: an order or a
// fill goes out as one compact object with the worker's route first and the sending time stamped;
// any other record as it is; no client or no subject sends and logs nothing; a record without a
// written form and a refusing client each give their WARN line with the caller's fields.
#include "adapters/cqg/services/session/event_publication.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "../support/log_capture.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders/operation_registry.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace payload = ozmira_shared::nats::nats_payload;
namespace session = tessaro::adapters::cqg::services::session;
using ozmira_shared::nats::nats_client::NatsClient;
using namespace std::chrono_literals;

// Stamping reads the time from a clock handed in, so a fixed value can be compared exactly: the
// same number is expected in the caller's order and in the text the server delivers.
class EpFixedClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'123; }
};

// The last two texts differ, so the log search at the end can tell a record that could not be
// written from one that could not be sent.
constexpr session::CqgEventFailureLines kEpLines{"tessaro::adapters::cqg::test_events",
                                                 "test event serialization failed",
                                                 "test event publish failed"};

TEST(CqgEventPublication, RecordsGoOutOnceWithTheirEnvelopeAndFailuresAreLogged) {
    ozmira_shared::testing::in_fresh_process([] {
        // The route in the received payloads comes from this registration: no publishing call
        // below is given generation 3, yet the order and the fill must carry it. It therefore has
        // to stand before the first publication.
        ASSERT_TRUE(tessaro::services::orders::operation_registry::new_operation_registry(
            {"cqg", "cqg-ep", 3}));
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        auto client = NatsClient::connect((*started)->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        auto subscription = client->subscribe("ep.events");
        ASSERT_TRUE(subscription);
        // Core NATS keeps nothing for a subscriber that comes later, so the server must know the
        // subscription before the first record goes out.
        ASSERT_TRUE(client->flush(10s));
        auto closed = NatsClient::connect((*started)->client_settings());
        ASSERT_TRUE(closed);
        // This second connection is closed so that it refuses to publish, while the first stays
        // open to receive and to show that nothing more came.
        closed->close();

        const EpFixedClock clock;
        const logging::LogField fields[] = {{"broker_instance", "cqg-ep"}, {"order_id", "O-1"}};
        const session::CqgEventRoute route{&*client, "ep.events"};
        // Sent messages wait in the subscription, so the capture can end before the first of them
        // is read.
        std::string log = tessaro_test::capture_log_lines("warn", [&] {
            payload::Order order;
            order.contract_id = "CME\\ES\\202603";
            order.order_id = "O-1";
            EXPECT_EQ(session::publish_cqg_stamped_event(route, order, clock, kEpLines, fields),
                      session::CqgEventOutcome::published);
            EXPECT_EQ(order.latency.sent_to_nats_ms,
                      std::optional<std::uint64_t>(1'798'545'600'123));

            payload::TradeFill fill;
            fill.contract_id = "CME\\ES\\202603";
            fill.qty = 2;
            // Stamped without a client: the caller's copy keeps the stamp, nothing is sent.
            EXPECT_EQ(session::publish_cqg_stamped_event({nullptr, "ep.events"}, fill, clock,
                                                         kEpLines, fields),
                      session::CqgEventOutcome::skipped);
            EXPECT_TRUE(fill.latency.sent_to_nats_ms);
            EXPECT_EQ(session::publish_cqg_event({&*client, std::nullopt}, fill, kEpLines, fields),
                      session::CqgEventOutcome::skipped);
            // This call takes no clock and so adds no stamp; the fill still has the one from the
            // skipped call above.
            EXPECT_EQ(session::publish_cqg_event(route, fill, kEpLines, fields),
                      session::CqgEventOutcome::published);

            payload::ProductBatchEvent batch;
            batch.is_complete = true;
            EXPECT_EQ(session::publish_cqg_event(route, batch, kEpLines, fields),
                      session::CqgEventOutcome::published);

            payload::Order unwritable = order;
            // The number 99 names no side. The client given here is open, so the failure comes
            // from writing the record and not from sending it.
            unwritable.side = static_cast<payload::CanonicalOrderSide>(99);
            EXPECT_EQ(session::publish_cqg_event(route, unwritable, kEpLines, fields),
                      session::CqgEventOutcome::failed);
            EXPECT_EQ(session::publish_cqg_event({&*closed, "ep.events"}, order, kEpLines, fields),
                      session::CqgEventOutcome::failed);
        });

        async::Runtime rt;
        std::vector<std::string> received;
        // Of the seven calls above three published: the order, the fill and the batch, expected in
        // that order. The bounded wait makes a lost message fail the test instead of hanging it.
        for (int i = 0; i < 3; ++i) {
            auto message = rt.block_on(async::timeout(30s, subscription->next()));
            ASSERT_TRUE(message && *message && **message);
            received.push_back((**message)->payload);
        }
        const std::string target =
            R"({"target":{"adapter_type":"cqg","connection_id":"cqg-ep","worker_generation":3},)";
        // With position 0, rfind can match only at the start, so this is a prefix test. The raw
        // literal holds two backslashes where the contract id has one, because JSON escapes it.
        EXPECT_EQ(received[0].rfind(target + R"("contract_id":"CME\\ES\\202603",)", 0), 0U)
            << received[0];
        EXPECT_NE(received[0].find(R"("sent_to_nats_ms":1798545600123)"), std::string::npos);
        EXPECT_EQ(received[1].rfind(target + R"("contract_id":"CME\\ES\\202603",)", 0), 0U)
            << received[1];
        EXPECT_NE(received[1].find(R"("qty":2)"), std::string::npos);
        EXPECT_EQ(received[2].rfind(R"({"products":[])", 0), 0U) << received[2];
        // Nothing else came: the skipped and failed records never reached the server.
        ASSERT_TRUE(client->flush(10s));
        // With nothing left to deliver the wait has to run into its timeout, which is the outcome
        // wanted here.
        auto extra = rt.block_on(async::timeout(300ms, subscription->next()));
        EXPECT_FALSE(extra && *extra && **extra);

        EXPECT_NE(log.find("test event serialization failed"), std::string::npos) << log;
        EXPECT_NE(log.find("test event publish failed"), std::string::npos) << log;
        // This pins the layout of the line: the text, then the caller's fields in the order given,
        // then the error.
        EXPECT_NE(log.find("test event publish failed broker_instance=cqg-ep order_id=O-1 error="),
                  std::string::npos)
            << log;
    });
}

}  // namespace
