// The price and depth request branches answering over a real nats-server when the session cannot
// take the request: its queue is full behind a replay, or it has stopped.
#include <gtest/gtest.h>

#include "../support/worker_harness.hpp"
#include "adapters/vkm/api/marketdata/market_data_subscription.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "vkm_market_support.hpp"

namespace {
using namespace vkm_market_test;
using namespace std::chrono_literals;
namespace branch = tessaro::adapters::vkm::api::marketdata::market_data_subscription;
namespace codec = ozmira_shared::codec;

// Runs both request branches against a real nats-server and a session whose replay is scripted, so
// a test decides how long the session stays busy.
class MdSubscriptionBranches : public ::testing::Test {
protected:
    MdSubscriptionBranches() {
        handle = md_session::start_vkm_subscription_session(nats.runtime().executor(),
                                                            fake_replay_of(script), {0ms});
    }
    // The script is released before the shutdown is awaited, so a replay still on hold cannot keep
    // the blocking call waiting. The test may already have done both, so both have to bear a
    // second call.
    ~MdSubscriptionBranches() override {
        script->release();
        (void)nats.runtime().block_on(md_session::shutdown_vkm_subscription_session(handle));
    }

    // The acknowledgement the branch of `dom` publishes for `body`, as compact text.
    std::string answer(bool dom, const std::string& body) {
        const std::string inbox = "test.md.reply";
        auto replies = nats.client().subscribe(inbox);
        EXPECT_TRUE(replies);
        if (!replies) return "";
        // The flush makes sure the server has the subscription before the branch publishes: core
        // NATS keeps nothing for a subscriber that comes late.
        EXPECT_TRUE(nats.client().flush(10s));
        tessaro::adapters::vkm::api::request_support::VkmRestRequestContext request{nats.client()};
        ozmira_shared::nats::nats_client::NatsMessage message{
            dom ? "mktdata-dom.subscribe.req" : "mktdata.subscribe.req", inbox, body};
        auto served = dom ? nats.runtime().block_on(branch::vkm_market_data_dom_subscribe_handler(
                                std::move(request), std::move(message), handle, websocket))
                          : nats.runtime().block_on(branch::vkm_market_data_subscribe_handler(
                                std::move(request), std::move(message), handle, websocket));
        // The outer result is the runtime's, the inner one the branch's. A refusal still counts as
        // served, since it went out as an answer.
        EXPECT_TRUE(served && *served);
        auto reply = nats.runtime().block_on(async::timeout(10s, replies->next()));
        if (!(reply && *reply && **reply)) return "<no answer>";
        auto envelope = codec::parse_value((**reply)->payload);
        if (!envelope || envelope->find("payload") == nullptr) return (**reply)->payload;
        return codec::value_text(*envelope->find("payload"));
    }

    tessaro_test::NatsFixture nats;
    // Declared before the script, which is built from it: members are initialised in this order.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>(*clock);
    tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState websocket;
    md_session::VkmSubscriptionSessionHandle handle;
};

TEST_F(MdSubscriptionBranches, AFullQueueAndAStoppedSessionAreRefusedAtOnce) {
    ASSERT_TRUE(nats.ready());
    script->hold(true);
    ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
    // Waits until the replay has reached the script, so its command has left the queue. Otherwise
    // that command could still take a slot, and the last of the kSessionQueueCapacity commands
    // below would not fit.
    ASSERT_TRUE(script->wait_calls_blocking(1));
    for (std::size_t i = 0; i < md_session::kSessionQueueCapacity; ++i)
        ASSERT_TRUE(queue_reconcile(handle, script, false, SubscriptionOwner::halvo, {"S"}));
    const std::string full =
        R"({"error":{"errorAction":null,"errorCode":"MD1002","errorFields":[],"errorMsg":"VKM subscription session queue is full"},"ok":false})";
    EXPECT_EQ(answer(false, R"({"service":"halvo","symbols":["A"]})"), full);
    // An empty symbol list is refused as well: it needs a place in the queue like any other
    // request.
    EXPECT_EQ(answer(true, R"({"service":"spreader","symbols":[]})"), full);

    script->release();
    (void)nats.runtime().block_on(md_session::shutdown_vkm_subscription_session(handle));
    // Same code as for the full queue, MD1002; only the message tells the two states apart.
    const std::string unavailable =
        R"({"error":{"errorAction":null,"errorCode":"MD1002","errorFields":[],"errorMsg":"VKM subscription session is unavailable"},"ok":false})";
    EXPECT_EQ(answer(false, R"({"service":"halvo","symbols":["A"]})"), unavailable);
    EXPECT_EQ(answer(true, R"({"service":"halvo","symbols":["A"]})"), unavailable);
}

}  // namespace
