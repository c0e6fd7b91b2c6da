// The router's dispatch and authentication outcome, the heartbeat's statistics, and the ordered
// publication of statuses and statistics through a real nats-server.
#include <gtest/gtest.h>

#include "../support/worker_harness.hpp"
#include "adapters/vkm/api/connection/ws_conn_status.hpp"
#include "adapters/vkm/api/connection/ws_ping.hpp"
#include "adapters/vkm/api/connection/ws_router.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace conn = tessaro::adapters::vkm::api::connection;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::codec::Value;
using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;
using tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState;
using tessaro::infra::transport::bounded_sink::WsFrame;
using namespace std::chrono_literals;

// A router whose every slot records the kind it was called as.
struct RouterRig {
    // The handlers built here capture this rig's address, so a rig has to stay where it was
    // constructed for as long as its router is used; copying or moving one would leave the
    // handlers writing into the old object.
    explicit RouterRig(VkmWsSessionState& session) {
        conn::VkmWsRouterHandlers handlers;
        // Makes a handler that notes its own name and succeeds. The inner lambda copies the
        // pointer, not the text, so names must outlive the router; the string literals below do.
        const auto slot = [this](const char* name) {
            return [this, name](const Value&) -> Result<void> {
                calls.emplace_back(name);
                return Ok;
            };
        };
        // The count goes up before the refusal is looked at, so a message the tap turns away is
        // counted too.
        handlers.provider_result_tap = [this](const Value& message) -> Result<void> {
            ++tapped;
            // Read on each call, which lets a test switch refusal on and off after the router has
            // taken the handlers.
            if (tap_refuses) return Err(ozmira_shared::error::api_error_from_code("OR0001"));
            (void)message;
            return Ok;
        };
        handlers.device_data = slot("device_data");
        handlers.pong = slot("pong");
        handlers.price = slot("price");
        handlers.depth = slot("depth");
        handlers.fill = slot("fill");
        handlers.order_update = slot("order_update");
        handlers.positions = slot("positions");
        handlers.queue_status = [this](ConnectionStatus s, std::optional<ConnectionReasonCode> r) {
            statuses.emplace_back(s, r);
        };
        handlers.subscriptions_authenticated = [this]() -> Result<void> {
            ++resubscribed;
            return Ok;
        };
        // The router takes its handlers at construction, so it can only be made once every slot is
        // filled; until then the optional is empty.
        router.emplace(std::move(handlers), session);
    }
    // Routes one text frame and hands back the router's own result, so a test can check both the
    // error and what the handlers recorded.
    Result<void> text(std::string payload) {
        return router->route(WsFrame{WsFrame::Kind::text, std::move(payload)});
    }

    std::optional<conn::VkmWsRouter> router;
    std::vector<std::string> calls;
    std::vector<std::pair<ConnectionStatus, std::optional<ConnectionReasonCode>>> statuses;
    int tapped = 0;
    int resubscribed = 0;
    bool tap_refuses = false;
};

// All rows run through one rig whose session never authenticates, since no row carries an "auth"
// message. That is what makes the final check of the tap's count meaningful.
TEST(VkmWsRouter, DispatchesByTypeAndLetsTheRestThrough) {
    VkmWsSessionState session;
    RouterRig rig(session);
    struct Row {
        const char* name;
        WsFrame frame;
        const char* handler;  // empty: no handler called
        // Null means that routing has to succeed; otherwise this is the code the returned error
        // must carry.
        const char* error_code;
    };
    // Rows that differ in one field show which field decides. With the same event and type, the
    // device data request goes to device_data, but adding "response_code":0 sends it to
    // order_update. A pong with code 0 reaches its handler, while one with code 3 becomes an error
    // and reaches none.
    const Row rows[] = {
        {"binary", {WsFrame::Kind::binary, "\x01\x02"}, "", nullptr},
        {"ping", {WsFrame::Kind::ping, ""}, "", nullptr},
        {"close", {WsFrame::Kind::close, ""}, "", nullptr},
        {"not JSON", {WsFrame::Kind::text, "{not json"}, "", "VKM0003"},
        {"numeric type", {WsFrame::Kind::text, R"({"type":5})"}, "", nullptr},
        {"empty object", {WsFrame::Kind::text, "{}"}, "", nullptr},
        {"unknown type", {WsFrame::Kind::text, R"({"type":"somethingNew"})"}, "", nullptr},
        {"order", {WsFrame::Kind::text, R"({"type":"pbOrderInfo"})"}, "order_update", nullptr},
        {"strategy order",
         {WsFrame::Kind::text, R"({"type":"pbStrategyOrderInfo"})"},
         "order_update",
         nullptr},
        {"fill", {WsFrame::Kind::text, R"({"type":"pbFillInfo"})"}, "fill", nullptr},
        {"positions",
         {WsFrame::Kind::text, R"({"type":"pbTraderAccountPositionPacket"})"},
         "positions",
         nullptr},
        {"price", {WsFrame::Kind::text, R"({"type":"MarketDataPrice"})"}, "price", nullptr},
        {"depth", {WsFrame::Kind::text, R"({"type":"MarketDataDOMPrice"})"}, "depth", nullptr},
        {"pong", {WsFrame::Kind::text, R"({"type":"pong","response_code":0})"}, "pong", nullptr},
        {"refused pong",
         {WsFrame::Kind::text,
          R"({"type":"pong","response_code":3,"error_code":"SOCKET0001","error_message":"x"})"},
         "",
         "SOCKET0001"},
        {"device data request beats the type",
         {WsFrame::Kind::text, R"({"event":"server:request_device_data","type":"pbOrderInfo"})"},
         "device_data",
         nullptr},
        {"a reply to it is not a request",
         {WsFrame::Kind::text,
          R"({"event":"server:request_device_data","type":"pbOrderInfo","response_code":0})"},
         "order_update",
         nullptr},
        {"rejection record, accepted",
         {WsFrame::Kind::text, R"({"type":"OrderRejectionDto","response_code":0})"},
         "",
         nullptr},
        {"rejection record, refused",
         {WsFrame::Kind::text,
          R"({"type":"pbRspAddCentralSTOrder","response_code":2,"error_code":"ORDER0001",)"
          R"("error_message":"no"})"},
         "",
         "ORDER0001"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rig is shared, so names left by the previous row would otherwise be counted against
        // this one.
        rig.calls.clear();
        // Calls the router directly because the rows include binary, ping and close frames, which
        // the rig's text helper cannot build.
        const auto routed = rig.router->route(row.frame);
        if (row.error_code == nullptr) {
            // The message is streamed only when the expectation fails, so the error is never read
            // from a successful result.
            EXPECT_TRUE(routed) << routed.error().error_msg;
        } else {
            // Leaves the whole test on an unexpected success, since the next line reads an error
            // that would not exist.
            ASSERT_FALSE(routed);
            EXPECT_EQ(routed.error().error_code, row.error_code);
        }
        // Compares the whole list, so a second handler being called, or the same one twice, fails
        // as surely as none. For the "fill" row the list must be exactly {"fill"}.
        EXPECT_EQ(rig.calls, std::string(row.handler).empty()
                                 ? std::vector<std::string>{}
                                 : std::vector<std::string>{row.handler});
    }
    // Before authentication nothing reaches the provider-result tap.
    EXPECT_EQ(rig.tapped, 0);
}

// The steps build on one another: session, statuses and counters carry over from one message to
// the next, so reordering or inserting a message changes the numbers expected further down.
TEST(VkmWsRouter, AuthenticationOutcomes) {
    VkmWsSessionState session;
    RouterRig rig(session);
    using S = ConnectionStatus;
    using R = ConnectionReasonCode;

    // Refused without a code of its own: AU0110, the session withdrawn, (failed, auth_failed).
    const auto refused = rig.text(R"({"type":"auth","response_code":1,"error_message":"bad"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "AU0110");
    EXPECT_TRUE(refused.error().error_msg.starts_with("VKM websocket auth failed: "));
    EXPECT_EQ(refused.error().error_key, std::nullopt);
    EXPECT_FALSE(session.read().authenticated);

    // An "error" before authentication is an authentication failure under the back end's code.
    const auto early = rig.text(
        R"({"type":"error","response_code":1,"error_code":"SOCKET0009","error_message":"expired"})");
    // The session is still unauthenticated after the first refusal, which is why this "error"
    // takes the authentication path and adds a second failed status.
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().error_code, "SOCKET0009");
    EXPECT_TRUE(early.error().error_msg.starts_with("VKM websocket auth failed: "));

    // Two successes on one connection authenticate once.
    ASSERT_TRUE(rig.text(R"({"type":"auth","response_code":0})"));
    // Succeeds like the first but changes nothing: the generation stays 1, the subscriptions are
    // not requested again and no second connected status is queued.
    ASSERT_TRUE(rig.text(R"({"type":"auth","response_code":0})"));
    EXPECT_EQ(session.read().generation, 1U);
    EXPECT_EQ(rig.resubscribed, 1);
    EXPECT_EQ(rig.statuses,
              (std::vector<std::pair<S, std::optional<R>>>{
                  {S::failed, R::auth_failed}, {S::failed, R::auth_failed}, {S::connected, {}}}));

    // After it: an "error" is the back end's own, no status; every message passes the tap first.
    rig.statuses.clear();
    const auto later = rig.text(
        R"({"type":"error","response_code":1,"error_code":"ORDER0042","error_message":"late"})");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().error_code, "ORDER0042");
    // The same kind of message as the early one, told apart only by the session now being
    // authenticated: no prefix is added to its text.
    EXPECT_FALSE(later.error().error_msg.starts_with("VKM websocket auth failed"));
    EXPECT_TRUE(rig.statuses.empty());
    EXPECT_EQ(rig.tapped, 2);  // the second "auth" and the "error"

    rig.tap_refuses = true;
    rig.calls.clear();
    // The tap's error becomes the result of routing, and the order handler, which this type would
    // otherwise reach, is not called.
    const auto tapped = rig.text(R"({"type":"pbOrderInfo"})");
    ASSERT_FALSE(tapped);
    EXPECT_EQ(tapped.error().error_code, "OR0001");
    EXPECT_TRUE(rig.calls.empty());

    // A new connection authenticates again under the next generation.
    rig.tap_refuses = false;
    // Without this call the next success would count as a repeat, like the second one above, and
    // the generation would stay at 1.
    rig.router->connected();
    ASSERT_TRUE(rig.text(R"({"type":"auth","response_code":0})"));
    EXPECT_EQ(session.read().generation, 2U);
}

// The tick and the pong handler work together only through the state they share. Time comes from
// the virtual clock, so the intervals below are exact and take no real waiting.
TEST(VkmWsPing, MissedPongsAndRoundTripTimes) {
    async::VirtualClock clock;
    std::vector<std::string> published;
    auto state = conn::new_vkm_ping_state();
    auto tick = conn::new_vkm_ping_tick(
        state, [&](std::string s) { published.push_back(s); }, clock);
    auto pong = conn::new_vkm_pong_handler(
        state, [&](std::string s) { published.push_back(s); }, clock);

    // A pong before any ping: success, nothing published.
    ASSERT_TRUE(pong(Value(nullptr)));
    EXPECT_TRUE(published.empty());

    // The tick returns the ping's text for its caller to send. The first one has no earlier ping
    // to report on, so it publishes no statistics.
    const auto first = tick();
    EXPECT_TRUE(published.empty());
    const auto parsed = ozmira_shared::codec::parse_value(first).value();
    EXPECT_TRUE(parsed.find("data")->is_null());
    EXPECT_EQ(parsed.find("event")->as_string(), "ping");
    clock.advance(250ms);
    ASSERT_TRUE(pong(Value(nullptr)));
    // Each tick reports on the ping before it. The first ping was answered after 250 ms, so the
    // first beat gives 0 missed; the pings of the first and second beats get no pong, so the next
    // two give 1 and 2. The last measured round trip is kept throughout.
    for (int beat = 0; beat < 3; ++beat) {
        clock.advance(10s);
        (void)tick();
    }
    EXPECT_EQ(published, (std::vector<std::string>{R"({"rtt_ms":250,"missed_pongs":0})",
                                                   R"({"rtt_ms":250,"missed_pongs":1})",
                                                   R"({"rtt_ms":250,"missed_pongs":2})"}));
    // Never measured: rtt 0.
    published.clear();
    // A state of its own, so the 250 ms measured above cannot show up in these statistics.
    auto fresh = conn::new_vkm_ping_state();
    auto fresh_tick = conn::new_vkm_ping_tick(
        fresh, [&](std::string s) { published.push_back(s); }, clock);
    (void)fresh_tick();
    clock.advance(10s);
    (void)fresh_tick();
    EXPECT_EQ(published, (std::vector<std::string>{R"({"rtt_ms":0,"missed_pongs":1})"}));
}

TEST(VkmWsConnStatus, StatusesArePublishedInOrderAndAFullQueueRefuses) {
    tessaro_test::NatsFixture nats;
    ASSERT_TRUE(nats.ready());
    const std::string subject = "broker.vkm.1.sys.conn.evt";
    auto subscription = nats.client().subscribe(subject);
    ASSERT_TRUE(subscription);
    // Waits until the server has handled the subscription. Core NATS keeps nothing for late
    // subscribers, so a status published earlier would be lost and the first read below would time
    // out.
    ASSERT_TRUE(nats.client().flush(10s));

    auto& rt = nats.runtime();
    auto queue = conn::spawn_vkm_conn_status_publisher(rt.executor(), nats.client(), subject);
    const std::pair<ConnectionStatus, std::optional<ConnectionReasonCode>> sent[] = {
        {ConnectionStatus::connecting, std::nullopt},
        {ConnectionStatus::connected, std::nullopt},
        {ConnectionStatus::failed, ConnectionReasonCode::auth_failed},
        {ConnectionStatus::disconnected, ConnectionReasonCode::local_shutdown},
    };
    for (const auto& [status, reason] : sent) ASSERT_TRUE(queue(status, reason));
    queue = {};  // the last sender: what is queued is still published, then the task ends
    const char* expected[] = {R"({"status":"connecting"})", R"({"status":"connected"})",
                              R"({"status":"failed","reason_code":"auth_failed"})",
                              R"({"status":"disconnected","reason_code":"local_shutdown"})"};
    for (const char* text : expected) {
        // The time limit turns a status that never arrives into a failed check instead of a test
        // that hangs.
        auto message = rt.block_on(async::timeout(30s, subscription->next()));
        // Checked from the outside in, because each layer may be dereferenced only once the one
        // around it is known to hold a value; the outermost is the outcome of the timeout.
        ASSERT_TRUE(message && *message && **message);
        // Comparing in sending order proves the ordering as well as the text. A status without a
        // reason has no reason_code member at all, rather than a null one.
        EXPECT_EQ((**message)->payload, text);
    }

    // A queue whose publisher cannot keep up: the 65th is refused with VKM0004.
    auto stuck = async::bounded<std::string>(conn::kVkmEventQueueCapacity);
    conn::VkmOrderedPublisher publisher(std::make_shared<conn::VkmOrderedPublisher::Queue>(
        conn::VkmOrderedPublisher::Queue{std::move(stuck.first)}));
    for (std::size_t i = 0; i < conn::kVkmEventQueueCapacity; ++i)
        ASSERT_TRUE(conn::queue_vkm_conn_status(publisher, ConnectionStatus::connecting, {}));
    const auto refused = conn::queue_vkm_conn_status(publisher, ConnectionStatus::connecting, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "VKM0004");
    // The refused status was neither added nor put in place of an older one that would have
    // changed the count: the queue still holds exactly its capacity.
    EXPECT_EQ(stuck.second.len(), conn::kVkmEventQueueCapacity);
}

}  // namespace
