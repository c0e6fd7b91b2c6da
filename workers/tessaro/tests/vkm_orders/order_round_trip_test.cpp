// An outright order from the desktop's side to the VKM back end and back: a real nats-server, the
// real worker as a child process and the VKM simulator answering order frames. The test logs in as
// the desktop program does, sends an admitted add, reads its receipt, and sees the simulator's
// order update arrive as the worker's order event.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/operation_bodies.hpp"
#include "../support/vkm_round_trip.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "vkm_sim.hpp"

namespace {
using namespace tessaro_test;
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace orders = ozmira_shared::domain::orders;
namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::nats::nats_client::NatsSubscription;

class VkmOrderRoundTrip : public VkmWorkerRoundTrip {
protected:
    void SetUp() override {
        VkmWorkerRoundTrip::SetUp();
        sim.set_ws_responder(ozmira_sim::vkm::sim_order_responder({}));
    }

    NatsSubscription subscribe(const std::string& subject) {
        auto subscription = nats.client().subscribe(subject);
        EXPECT_TRUE(subscription);
        return std::move(*subscription);
    }

    // The next message's payload, or none when the subject stays quiet for 30 s.
    std::optional<std::string> next(NatsSubscription& subscription) {
        auto message =
            nats.runtime().block_on(async::timeout(std::chrono::seconds(30), subscription.next()));
        if (!(message && *message && **message)) return std::nullopt;
        return (**message)->payload;
    }

    // The first message on `subscription` that holds every text of `needles`, skipping the
    // others; none when the subject stays quiet for 30 s before one comes.
    std::optional<std::string> next_holding(NatsSubscription& subscription,
                                            std::initializer_list<std::string_view> needles) {
        for (;;) {
            auto message = next(subscription);
            if (!message) return std::nullopt;
            if (std::all_of(needles.begin(), needles.end(), [&](std::string_view needle) {
                    return message->find(needle) != std::string::npos;
                }))
                return message;
        }
    }

    // The acknowledgement inside a reply's envelope.
    static std::optional<codec::Value> acknowledgement(const std::string& reply) {
        auto envelope = codec::parse_value(reply);
        if (!envelope) return std::nullopt;
        const codec::Value* ack = envelope->find("payload");
        if (ack == nullptr) return std::nullopt;
        return *ack;
    }

    // An outright operation as the desktop program sends it: its operation identity in front,
    // the payload hash over the request with the worker's route.
    static std::pair<std::string, std::string> outright_body(
        payload::OutrightOrderAction action, std::optional<std::string> routing_account = {}) {
        payload::TargetedOutrightOrderRequest request;
        request.target = payload::AuthDisconnectRequest{"vkm", "c1", 7};
        request.request.routing_account = std::move(routing_account);
        request.request.action = std::move(action);
        auto body = tessaro_test::operation_bodies::operation_body(request, *request.target);
        return {std::move(body.operation_id), std::move(body.text)};
    }

    static payload::NewOutrightOrder new_order(const std::string& client_order_id) {
        payload::NewOutrightOrder add;
        add.trader_account = "A1";
        add.exchange_name = "SHFE";
        add.contract_name = "ag";
        add.contract_date = "202501";
        add.order_type = payload::OrderType::limit;
        add.time_in_force = payload::TimeInForce::gtc;
        add.order_side = payload::CanonicalOrderSide::sell;
        add.lots = 3;
        add.price1 = 6.5;
        add.client_order_id = client_order_id;
        return add;
    }

    static std::pair<std::string, std::string> outright_add(const std::string& client_order_id) {
        return outright_body(payload::OutrightOrderAction{new_order(client_order_id)});
    }

    // A strategy operation as the desktop program sends it, routed through account A1.
    static std::pair<std::string, std::string> strategy_operation(
        payload::StrategyOrderAction action) {
        payload::TargetedStrategyOrderRequest request;
        request.target = payload::AuthDisconnectRequest{"vkm", "c1", 7};
        request.request.routing_account = "A1";
        request.request.action = std::move(action);
        auto body = tessaro_test::operation_bodies::operation_body(request, *request.target);
        return {std::move(body.operation_id), std::move(body.text)};
    }

    // A strategy pause.
    static std::pair<std::string, std::string> strategy_pause(const std::string& order_id) {
        return strategy_operation(payload::StrategyOrderAction{
            payload::ControlStrategyOrder{payload::StrategyControlAction::pause, order_id}});
    }

    // A strategy add with one leg on each of the accounts A1 and A2.
    static std::pair<std::string, std::string> strategy_add(const std::string& client_order_id) {
        payload::NewStrategyOrder add;
        add.contract_name = "SPR";
        add.contract_date = "202503";
        add.order_type = payload::OrderType::limit;
        add.time_in_force = payload::TimeInForce::gtc;
        add.order_side = payload::CanonicalOrderSide::buy;
        add.lots = 2;
        add.client_order_id = client_order_id;
        add.trader_accounts = {"A1", "A2"};
        add.price1 = 10.5;
        add.open_close = {payload::CanonicalOpenClose::open, payload::CanonicalOpenClose::open};
        add.hedge_flag = {payload::CanonicalHedgeFlag::speculate,
                          payload::CanonicalHedgeFlag::speculate};
        return strategy_operation(payload::StrategyOrderAction{add});
    }

    // The last frame the simulator received with `event`, waiting for further frames (the
    // worker's receipt may overtake the simulator's read) until none comes for 30 s.
    // The last frame of `event` the back end received; with `request_guid`, the last one of that
    // operation, waited for: a reply can reach the test before the back end has logged its frame,
    // and the frame of an earlier operation of the same event must not stand in for it.
    std::optional<codec::Value> last_frame(const std::string& event,
                                           std::string_view request_guid = {}) const {
        for (;;) {
            std::optional<codec::Value> found;
            const auto frames = sim.ws_frames();
            for (const auto& frame : frames) {
                auto parsed = codec::parse_value(frame.text);
                if (!parsed || !parsed->is_object()) continue;
                const codec::Value* named = parsed->find("event");
                if (named == nullptr || !named->is_string() || named->as_string() != event)
                    continue;
                const codec::Value* guid = parsed->find("request_guid");
                if (!request_guid.empty() &&
                    (guid == nullptr || !guid->is_string() || guid->as_string() != request_guid))
                    continue;
                found = *parsed;
            }
            if (found || !sim.wait_for_ws_frames(frames.size() + 1)) return found;
        }
    }

    // Readiness, the trade endpoint, a login as the desktop program makes it, and the websocket's
    // authentication seen on `statuses`.
    void log_in_and_connect(WorkerRun& worker, NatsSubscription& statuses) {
        ASSERT_NO_FATAL_FAILURE(ready_with_trade_endpoint(worker));
        auto login =
            nats.request(std::string(kPrefix) + "auth.login.req",
                         R"({"username":"trader","password":"s3cret","meta":{"appEnv":"demo"}})",
                         std::chrono::seconds(60));
        ASSERT_TRUE(login) << worker.out();
        auto login_ack = acknowledgement(*login);
        ASSERT_TRUE(login_ack && login_ack->find("ok")->as_bool()) << *login << worker.out();
        for (;;) {
            auto status = next(statuses);
            ASSERT_TRUE(status) << worker.out();
            if (status->find(R"("status":"connected")") != std::string::npos) break;
        }
    }
};

TEST_F(VkmOrderRoundTrip, OrdersReachTheBackEndAndTheirAnswersComeBack) {
    auto worker = start();
    ASSERT_NO_FATAL_FAILURE(ready_with_trade_endpoint(*worker));
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    auto updates = subscribe(std::string(kPrefix) + "trade.order.evt");
    auto results = subscribe(std::string(kPrefix) + "order-operation.result.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));

    // Before any login there is no code table: the add is refused with the mapping error in its
    // receipt and nothing reaches the back end.
    {
        const auto [operation_id, body] = outright_add("C0");
        auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << worker->out();
        auto ack = acknowledgement(*reply);
        ASSERT_TRUE(ack) << *reply;
        EXPECT_TRUE(ack->find("ok")->as_bool()) << *reply;
        EXPECT_NE(reply->find("failed to map canonical order_type 'gtc_limit' to VKM code"),
                  std::string::npos)
            << *reply;
        EXPECT_NE(reply->find(R"("worker":"rejected")"), std::string::npos) << *reply;
        EXPECT_NE(reply->find(operation_id), std::string::npos) << *reply;
        EXPECT_EQ(sim.ws_frames().size(), 0U);
    }

    auto login =
        nats.request(std::string(kPrefix) + "auth.login.req",
                     R"({"username":"trader","password":"s3cret","meta":{"appEnv":"demo"}})",
                     std::chrono::seconds(60));
    ASSERT_TRUE(login) << worker->out();
    auto login_ack = acknowledgement(*login);
    ASSERT_TRUE(login_ack && login_ack->find("ok")->as_bool()) << *login << worker->out();
    // The login answers once its token is there; orders wait for the websocket's authentication.
    for (;;) {
        auto status = next(statuses);
        ASSERT_TRUE(status) << worker->out();
        if (status->find(R"("status":"connected")") != std::string::npos) break;
    }

    const auto [operation_id, body] = outright_add("C1");
    auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                              std::chrono::seconds(20));
    ASSERT_TRUE(reply) << worker->out();
    auto ack = acknowledgement(*reply);
    ASSERT_TRUE(ack) << *reply;
    ASSERT_TRUE(ack->find("ok")->as_bool()) << *reply;
    const codec::Value* receipt = ack->find("data");
    ASSERT_TRUE(receipt != nullptr && receipt->is_object()) << *reply;
    EXPECT_EQ(receipt->find("operation_id")->as_string(), operation_id) << *reply;
    EXPECT_NE(reply->find(R"("worker":"accepted")"), std::string::npos) << *reply;
    EXPECT_TRUE(worker->output_contains("Delivered outright order request to VKM websocket: "))
        << worker->out();

    // The frame the back end received: the built command, its request id the operation's.
    auto command = last_frame("user:trade_order:outright:add");
    ASSERT_TRUE(command) << worker->out();
    EXPECT_EQ(command->find("request_guid")->as_string(), operation_id);
    const codec::Value* data = command->find("data");
    ASSERT_TRUE(data != nullptr);
    EXPECT_EQ(data->find("client_order_id")->as_string(), "C1");
    EXPECT_EQ(codec::value_text(*data->find("order_type")), "5");  // "GtcLimit"
    EXPECT_EQ(codec::value_text(*data->find("order_side")), "2");  // "Sell"

    // The simulator's update comes back as the worker's order event, with the status label's
    // canonical value.
    std::optional<std::string> update;
    for (;;) {
        update = next(updates);
        if (!update || update->find(R"("C1")") != std::string::npos) break;
    }
    ASSERT_TRUE(update) << worker->out();
    EXPECT_NE(update->find("VKM-C1"), std::string::npos) << *update;
    EXPECT_NE(update->find("part_filled"), std::string::npos) << *update;

    // The operation's receipt event, published once its frame was written.
    std::optional<std::string> receipt_event;
    for (;;) {
        receipt_event = next(results);
        if (!receipt_event || receipt_event->find(operation_id) != std::string::npos) break;
    }
    ASSERT_TRUE(receipt_event) << worker->out();
    EXPECT_NE(receipt_event->find(R"("receipt")"), std::string::npos) << *receipt_event;

    // A strategy pause goes out as the control command with the table's code for it and is
    // answered with its receipt too.
    const auto [pause_id, pause_body] = strategy_pause("S1");
    auto paused = nats.request(std::string(kPrefix) + "strategy-order.ops.req", pause_body,
                               std::chrono::seconds(20));
    ASSERT_TRUE(paused) << worker->out();
    EXPECT_NE(paused->find(pause_id), std::string::npos) << *paused;
    EXPECT_NE(paused->find(R"("worker":"accepted")"), std::string::npos) << *paused;
    auto control = last_frame("user:trade_order:strategy:control");
    ASSERT_TRUE(control) << worker->out();
    EXPECT_EQ(codec::value_text(*control),
              R"({"data":{"action":1,"order_id":"S1"},"event":"user:trade_order:strategy:control",)"
              R"("request_guid":")" +
                  pause_id + R"("})");
}

// The back end's answers as the desktop program receives them: the result of every account of an
// operation, each with the worker's route as `target`; inferred results first, the back end's own
// verdict after them; a strategy add acknowledged per account; and a result that could not be
// published while the server was away goes out once it is back.
TEST_F(VkmOrderRoundTrip, OperationResultsReachTheDesktopPerAccount) {
    // Outright adds are answered with a working order (C3: not at all); a strategy add with the
    // back end's acknowledgement, then the strategy order working on both accounts.
    sim.set_ws_responder([orders = ozmira_sim::vkm::sim_order_responder({.order_status = 0})](
                             const std::string& text) -> std::vector<std::string> {
        if (text.find(R"("client_order_id":"C3")") != std::string::npos) return {};
        if (text.find("user:trade_order:strategy:add") == std::string::npos) return orders(text);
        return {
            R"({"type":"pbRspAddCentralSTOrder","response_code":0,)"
            R"("result":{"client_order_id":"S1","order_id":"VKM-S1","is_success":true}})",
            R"({"type":"pbStrategyOrderInfo","response_code":0,"result":{"st_group":"G1",)"
            R"("user_id":"U1","trader_account":"A1|A2","exchange_name":"VKM",)"
            R"("contract_name":"SPR","contract_date":"202503","order_id":"VKM-S1",)"
            R"("order_status":0,"order_type":5,"order_side":1,"lots":2,"amount_filled":0,)"
            R"("price_1":"10.5","average_price":"","non_exec_reason":"","pause_reason":"",)"
            R"("client_order_id":"S1","idb":"","min_vol":0,"is_fixed_price":false,)"
            R"("open_close":[0,0],"hedge_flag":[1,1],"related_order":"","related_order_id":""}})"};
    });
    // No pongs: no back-end message wakes the publisher but those the test sends.
    sim.set_ws_behaviour({.pong = false});
    auto worker = start();
    ASSERT_NO_FATAL_FAILURE(ready_with_trade_endpoint(*worker));
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    auto results = subscribe(std::string(kPrefix) + "order-operation.result.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    auto login =
        nats.request(std::string(kPrefix) + "auth.login.req",
                     R"({"username":"trader","password":"s3cret","meta":{"appEnv":"demo"}})",
                     std::chrono::seconds(60));
    ASSERT_TRUE(login) << worker->out();
    for (;;) {
        auto status = next(statuses);
        ASSERT_TRUE(status) << worker->out();
        if (status->find(R"("status":"connected")") != std::string::npos) break;
    }

    // The next event of `kind` for the operation, read as the desktop program reads it.
    const auto next_event = [&](const std::string& operation_id, const std::string& kind,
                                NatsSubscription& from) -> std::optional<codec::Value> {
        for (;;) {
            auto text = next(from);
            if (!text) return std::nullopt;
            auto event = codec::parse_value(*text);
            if (!event || !event->is_object()) continue;
            const codec::Value* data = event->find("data");
            if (event->find("kind")->as_string() != kind || data == nullptr ||
                data->find("operation_id")->as_string() != operation_id)
                continue;
            EXPECT_EQ(codec::value_text(*event->find("target")),
                      R"({"adapter_type":"vkm","connection_id":"c1","worker_generation":7})");
            auto read = codec::read_text<orders::OrderOperationWorkerEvent>(*text);
            EXPECT_TRUE(read) << *text;
            return *data;
        }
    };
    const auto send = [&](const std::string& subject, const std::string& body) {
        auto reply = nats.request(std::string(kPrefix) + subject, body, std::chrono::seconds(20));
        ASSERT_TRUE(reply) << worker->out();
        EXPECT_NE(reply->find(R"("worker":"accepted")"), std::string::npos) << *reply;
    };

    // Inferred from the working order, then the back end's own rejection of the same command.
    const auto [add_id, add_body] = outright_add("C1");
    send("outright-order.ops.req", add_body);
    auto inferred = next_event(add_id, "provider_result", results);
    ASSERT_TRUE(inferred) << worker->out();
    EXPECT_EQ(codec::value_text(*inferred),
              R"({"accepted":true,"account":"A1","error":null,"inferred":true,"operation_id":")" +
                  add_id + R"("})");
    sim.ws_push(R"({"type":"error","response_code":1,"error_code":"OR7","request_guid":")" +
                add_id + R"(","request_event":"user:trade_order:outright:add"})");
    auto explicit_result = next_event(add_id, "provider_result", results);
    ASSERT_TRUE(explicit_result) << worker->out();
    EXPECT_FALSE(explicit_result->find("accepted")->as_bool());
    EXPECT_FALSE(explicit_result->find("inferred")->as_bool());
    EXPECT_EQ(explicit_result->find("error")->find("errorKey")->as_string(),
              "OR0001.operationRejected");

    // The acknowledged strategy add: received on each account, then each account's result.
    const auto [strategy_id, strategy_body] = strategy_add("S1");
    send("strategy-order.ops.req", strategy_body);
    std::vector<std::string> received;
    for (int i = 0; i < 2; ++i) {
        auto event = next_event(strategy_id, "provider_received", results);
        ASSERT_TRUE(event) << worker->out();
        received.push_back(event->find("account")->as_string());
    }
    EXPECT_EQ(received, (std::vector<std::string>{"A1", "A2"}));
    std::vector<std::string> accepted;
    for (int i = 0; i < 2; ++i) {
        auto event = next_event(strategy_id, "provider_result", results);
        ASSERT_TRUE(event) << worker->out();
        EXPECT_TRUE(event->find("accepted")->as_bool() && event->find("inferred")->as_bool());
        accepted.push_back(event->find("account")->as_string());
    }
    EXPECT_EQ(accepted, (std::vector<std::string>{"A1", "A2"}));

    // A result that becomes known while the server is away is published once it is back. The
    // server stays away for two failed attempts, so the publisher's next attempt comes seconds
    // after the restart, when this test's subscription is surely back.
    const auto [late_id, late_body] = outright_add("C3");
    send("outright-order.ops.req", late_body);
    nats.server().stop();
    sim.ws_push(R"({"type":"pbOrderInfo","response_code":0,"result":{"user_id":"U1",)"
                R"("trader_account":"A1","exchange_name":"SHFE","contract_name":"ag",)"
                R"("contract_date":"202501","order_id":"VKM-C3","client_order_id":"C3",)"
                R"("order_status":0,"order_type":5,"order_side":2,"lots":3,"amount_filled":0,)"
                R"("price_1":"6.5","open_close":0,"hedge_flag":1,"broker_contract_symbol":"",)"
                R"("exchange_update_time":"","insert_time":""}})");
    const auto failed_attempts = [&] {
        const std::string out = worker->out();
        std::size_t count = 0;
        for (auto at = out.find("failed to publish VKM action result"); at != std::string::npos;
             at = out.find("failed to publish VKM action result", at + 1))
            ++count;
        return count;
    };
    EXPECT_TRUE(eventually([&] { return failed_attempts() >= 2; })) << worker->out();
    ASSERT_TRUE(nats.server().restart());
    auto late = next_event(late_id, "provider_result", results);
    ASSERT_TRUE(late) << worker->out();
    EXPECT_TRUE(late->find("accepted")->as_bool());
}

TEST_F(VkmOrderRoundTrip, AmendCancelAndAnUnreadableBodyThroughTheWorker) {
    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));

    payload::AmendOutrightOrder amend;
    amend.client_order_id = "C1";
    amend.trader_account = "A1";
    amend.lots = 4;
    amend.price1 = 7.5;
    // A member given twice: admission's value tree keeps one (the hash still matches), the
    // request's reader refuses the text.
    auto duplicated = outright_add("C2");
    const auto once = std::string(R"("client_order_id":"C2")");
    duplicated.second.replace(duplicated.second.find(once), once.size(), once + "," + once);

    struct Row {
        const char* name;
        std::pair<std::string, std::string> body;
        const char* event;  // the frame's event; empty: nothing may reach the back end
        std::string data;   // the frame's data, byte for byte
        const char* worker_stage;
        const char* error;  // a text the receipt's error holds; empty: none
    };
    const Row rows[] = {
        {"unreadable body", duplicated, "", "", "rejected",
         R"("errorCode":"OR1001","errorMsg":"invalid outright order request payload")"},
        {"amend", outright_body(payload::OutrightOrderAction{amend}),
         "user:trade_order:outright:amend",
         R"({"c_book":null,"c_strategy":null,"client_order_id":"C1","lots":4,)"
         R"("order_reference":null,"price1":7.5,"price2":null,"remarks":null,)"
         R"("trader_account":"A1"})",
         "accepted", ""},
        {"cancel",
         outright_body(
             payload::OutrightOrderAction{payload::CancelOutrightOrder{"C1", std::nullopt}}, "A1"),
         "user:trade_order:outright:cancel", R"({"client_order_id":"C1"})", "accepted", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& [operation_id, body] = row.body;
        auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << worker->out();
        auto ack = acknowledgement(*reply);
        ASSERT_TRUE(ack) << *reply;
        // An admitted operation is answered with its receipt, failures inside its progress.
        EXPECT_TRUE(ack->find("ok")->as_bool()) << *reply;
        EXPECT_NE(reply->find(operation_id), std::string::npos) << *reply;
        EXPECT_NE(reply->find(std::string(R"("worker":")") + row.worker_stage + "\""),
                  std::string::npos)
            << *reply;
        if (*row.error != '\0') {
            EXPECT_NE(reply->find(row.error), std::string::npos) << *reply;
        }
        if (*row.event == '\0') continue;
        auto frame = last_frame(row.event, operation_id);
        ASSERT_TRUE(frame) << worker->out();
        EXPECT_EQ(codec::value_text(*frame), R"({"data":)" + row.data + R"(,"event":")" +
                                                 row.event + R"(","request_guid":")" +
                                                 operation_id + R"("})");
    }
    // The frames the back end received in order: the amend and the cancel, nothing of the
    // unreadable body.
    for (const auto& frame : sim.ws_frames())
        EXPECT_EQ(frame.text.find(rows[0].body.first), std::string::npos) << frame.text;
}

// The back end's answers never come: 1,024 adds stay pending, and the next is refused before
// anything is sent, with its receipt.
TEST_F(VkmOrderRoundTrip, TheThousandAndTwentyFifthPendingOrderIsRefused) {
    sim.set_ws_responder({});
    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));
    const auto frames_before = sim.ws_frames().size();

    constexpr std::size_t kPending = 1024;
    for (std::size_t i = 0; i < kPending; ++i) {
        const auto [operation_id, body] = outright_add("P" + std::to_string(i));
        auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << i << worker->out();
        ASSERT_NE(reply->find(R"("worker":"accepted")"), std::string::npos) << i << *reply;
    }
    ASSERT_TRUE(sim.wait_for_ws_frames(frames_before + kPending));

    const auto [refused_id, refused_body] = outright_add("P-over");
    auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", refused_body,
                              std::chrono::seconds(20));
    ASSERT_TRUE(reply) << worker->out();
    EXPECT_NE(reply->find(refused_id), std::string::npos) << *reply;
    EXPECT_NE(reply->find("OR0001.operationBacklogFull"), std::string::npos) << *reply;
    EXPECT_EQ(reply->find(R"("worker":"accepted")"), std::string::npos) << *reply;
    // Nothing of it reached the back end (the refusal comes before the queue).
    for (const auto& frame : sim.ws_frames())
        EXPECT_EQ(frame.text.find(refused_id), std::string::npos);
}

// A busy session: 3,000 adds one after another, each answered by the back end. The bound on what
// the worker keeps of its operations limits what is in flight, never how many orders a session
// sends: every add is accepted and every one's result reaches the desktop's side.
TEST_F(VkmOrderRoundTrip, ThreeThousandOrdersInOneSessionAreEachAnswered) {
    sim.set_ws_responder(ozmira_sim::vkm::sim_order_responder({.order_status = 0}));
    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    auto results = subscribe(std::string(kPrefix) + "order-operation.result.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));

    constexpr std::size_t kOrders = 3000;
    std::set<std::string> unanswered;
    const auto take_results = [&](std::chrono::milliseconds wait) {
        for (;;) {
            auto message = nats.runtime().block_on(async::timeout(wait, results.next()));
            if (!(message && *message && **message)) return;
            const std::string& text = (**message)->payload;
            if (text.find(R"("kind":"provider_result")") == std::string::npos) continue;
            auto event = codec::parse_value(text);
            ASSERT_TRUE(event) << text;
            const codec::Value* data = event->find("data");
            ASSERT_TRUE(data != nullptr && data->find("accepted")->as_bool()) << text;
            unanswered.erase(data->find("operation_id")->as_string());
            wait = std::chrono::milliseconds(0);
        }
    };
    for (std::size_t i = 0; i < kOrders; ++i) {
        const auto [operation_id, body] = outright_add("M" + std::to_string(i));
        unanswered.insert(operation_id);
        auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << i << worker->out();
        ASSERT_NE(reply->find(R"("worker":"accepted")"), std::string::npos) << i << ": " << *reply;
        if (i % 100 == 99) {
            ASSERT_NO_FATAL_FAILURE(take_results(std::chrono::milliseconds(0)));
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!unanswered.empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_NO_FATAL_FAILURE(take_results(std::chrono::seconds(1)));
    }
    EXPECT_TRUE(unanswered.empty())
        << unanswered.size() << " of " << kOrders << " adds without their result";
}

// The back end stops reading: the socket's buffers fill, and the order whose write cannot
// finish is answered after its 5 s deadline, its outcome unknown, instead of hanging.
TEST_F(VkmOrderRoundTrip, AStalledWriterAnswersTheOrderWithTheDeliveryError) {
    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));
    sim.set_ws_behaviour({.stop_reading = true});

    // Adds of about 120 kB each (a long remark of random letters and digits, so the socket's
    // compression cannot shrink it much) until one cannot be written; the loopback buffers may
    // hold some tens of megabytes.
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::optional<std::string> failed;
    std::minstd_rand letters(7);
    for (std::size_t i = 0; i < 1000 && !failed; ++i) {
        auto add = new_order("S" + std::to_string(i));
        add.remarks.emplace(120'000, ' ');
        for (char& c : *add.remarks) c = kAlphabet[letters() % kAlphabet.size()];
        const auto [operation_id, body] = outright_body(payload::OutrightOrderAction{add});
        auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << i << worker->out();
        ASSERT_NE(reply->find(operation_id), std::string::npos) << *reply;
        if (reply->find(R"("error":null)") == std::string::npos) failed = reply;
    }
    ASSERT_TRUE(failed) << "every write finished";
    // The command may have reached the socket in part: the receipt says the outcome is unknown
    // (the back end may still act on it), and the log names the cause.
    EXPECT_NE(failed->find(R"("errorKey":"OR0001.outcomeUnknown")"), std::string::npos) << *failed;
    EXPECT_NE(failed->find(R"("worker":"accepted","provider":"unknown")"), std::string::npos)
        << *failed;
    EXPECT_TRUE(eventually([&worker] {
        const auto log = worker->out();
        return log.find("websocket command deadline expired before acknowledgement") !=
                   std::string::npos ||
               log.find("broker websocket write timed out after ") != std::string::npos;
    })) << worker->out();
}

// The back end's table numbers resume 0 and pause 1 and lists no cancel: a cancel may not go out
// as its position 0, which the back end reads as a resume. It is refused before anything is sent;
// the verbs the table lists go out under their own codes.
TEST_F(VkmOrderRoundTrip, AControlVerbWhosePositionAnotherVerbHoldsIsRefused) {
    auto tables = codec::parse_value(ozmira_sim::vkm::sim_enum_mappings_json());
    ASSERT_TRUE(tables);
    codec::Value control_codes = codec::Value::object();
    control_codes.set("0", codec::Value(std::string("Resume")));
    control_codes.set("1", codec::Value(std::string("Pause")));
    tables->set("strategy_control_action", std::move(control_codes));
    sim.set_enum_mappings(codec::value_text(*tables));

    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));

    using payload::StrategyControlAction;
    struct Row {
        StrategyControlAction action;
        const char* order_id;
        const char* worker_stage;
        const char* sent;  // the frame's data; nullptr: nothing may reach the back end
    };
    const Row rows[] = {
        {StrategyControlAction::cancel, "S-cancel", "rejected", nullptr},
        {StrategyControlAction::pause, "S-pause", "accepted",
         R"({"action":1,"order_id":"S-pause"})"},
        {StrategyControlAction::resume, "S-resume", "accepted",
         R"({"action":0,"order_id":"S-resume"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.order_id);
        const auto [operation_id, body] = strategy_operation(
            payload::StrategyOrderAction{payload::ControlStrategyOrder{row.action, row.order_id}});
        auto reply = nats.request(std::string(kPrefix) + "strategy-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << worker->out();
        EXPECT_NE(reply->find(operation_id), std::string::npos) << *reply;
        EXPECT_NE(reply->find(std::string(R"("worker":")") + row.worker_stage + "\""),
                  std::string::npos)
            << *reply;
        if (row.sent == nullptr) {
            EXPECT_NE(reply->find(R"("errorCode":"OR1102")"), std::string::npos) << *reply;
            EXPECT_NE(reply->find("failed to map canonical strategy_control_action 'cancel' to "
                                  "VKM code"),
                      std::string::npos)
                << *reply;
            continue;
        }
        auto frame = last_frame("user:trade_order:strategy:control", operation_id);
        ASSERT_TRUE(frame) << worker->out();
        EXPECT_EQ(codec::value_text(*frame->find("data")), row.sent);
    }
    for (const auto& frame : sim.ws_frames())
        EXPECT_EQ(frame.text.find("S-cancel"), std::string::npos) << frame.text;
}

}  // namespace

// The back end answers an add the moment its frame arrives, while the worker publishes the add's
// receipt only once that frame is written: the answers race the receipt. The desktop program's
// journal takes an operation's receipt before anything the back end says of it, so on one
// subscription to all the worker's subjects (the server keeps one connection's order there) the
// receipt of each add comes before its order update and before its result.
TEST_F(VkmOrderRoundTrip, TheBackEndsQuickestAnswerNeverOvertakesTheReceipt) {
    // An update and an inferred result for every add, written back at once.
    sim.set_ws_responder(ozmira_sim::vkm::sim_order_responder({.order_status = 0}));
    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    auto everything = subscribe(std::string(kPrefix) + ">");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));

    struct RacedAdd {
        const char* client_order_id;
        std::string operation_id;
    };
    std::vector<RacedAdd> adds = {{"R1", {}}, {"R2", {}}, {"R3", {}}, {"R4", {}}, {"R5", {}}};
    for (auto& add : adds) {
        auto [operation_id, body] = outright_add(add.client_order_id);
        add.operation_id = operation_id;
        auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << worker->out();
        EXPECT_NE(reply->find(R"("worker":"accepted")"), std::string::npos) << *reply;
    }

    // What the subscription saw of each add, in order: "receipt", "update", "result".
    std::map<std::string, std::vector<std::string>> seen;
    const auto complete = [&] {
        return std::all_of(adds.begin(), adds.end(), [&](const RacedAdd& add) {
            const auto& kinds = seen[add.client_order_id];
            return std::count(kinds.begin(), kinds.end(), "update") >= 1 &&
                   std::count(kinds.begin(), kinds.end(), "result") >= 1;
        });
    };
    const std::string updates = std::string(kPrefix) + "trade.order.evt";
    const std::string results = std::string(kPrefix) + "order-operation.result.evt";
    while (!complete()) {
        auto message =
            nats.runtime().block_on(async::timeout(std::chrono::seconds(30), everything.next()));
        ASSERT_TRUE(message && *message && **message) << worker->out();
        const std::string& subject = (**message)->subject;
        const std::string& text = (**message)->payload;
        for (const auto& add : adds) {
            if (subject == results && text.find(add.operation_id) != std::string::npos) {
                const bool receipt = text.find(R"("kind":"receipt")") != std::string::npos;
                seen[add.client_order_id].push_back(receipt ? "receipt" : "result");
            }
            if (subject == updates &&
                text.find(R"("client_order_id":")" + std::string(add.client_order_id) + "\"") !=
                    std::string::npos)
                seen[add.client_order_id].push_back("update");
        }
    }
    for (const auto& add : adds) {
        const auto& kinds = seen[add.client_order_id];
        ASSERT_FALSE(kinds.empty()) << add.client_order_id;
        EXPECT_EQ(kinds.front(), "receipt") << add.client_order_id << ": " << [&] {
            std::string all;
            for (const auto& kind : kinds) all += kind + " ";
            return all;
        }();
    }
}

// A back end that trades (the simulator's book at 5000), through the worker as the desktop program
// sees it: a buy at 5000 and a market sell fill at once, each as its updates, its fill and the
// account's position; a sell above the market rests working until its cancel, and a cancel of an
// order no longer working is refused by the back end, which the desktop learns as the account's
// result.
TEST_F(VkmOrderRoundTrip, ATradingBackEndFillsMarketableOrdersAndRestsAnotherUntilItsCancel) {
    // The back end lists one contract, SHFE\ag\202606.
    ASSERT_TRUE(sim.set_instruments(
        R"([{"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":true,)"
        R"("product_name":"ag","product_type":1,"tick_size":1,"underlying_product_name":""}])",
        R"({"SHFE\\ag":[{"contract_date":"202606","tick_size":1}]})"));
    sim.trade({.price = 5000});
    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    auto errors = subscribe(std::string(kPrefix) + "sys.error.evt");
    auto updates = subscribe(std::string(kPrefix) + "trade.order.evt");
    auto fills = subscribe(std::string(kPrefix) + "trade.fill.evt");
    auto positions = subscribe(std::string(kPrefix) + "trade.position.evt");
    auto results = subscribe(std::string(kPrefix) + "order-operation.result.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));

    using payload::CanonicalOrderSide;
    using payload::OrderType;
    const auto order = [](const std::string& id, OrderType type, CanonicalOrderSide side,
                          std::int32_t lots, double price) {
        auto add = new_order(id);
        add.contract_date = "202606";
        add.order_type = type;
        add.time_in_force = payload::TimeInForce::day;
        add.order_side = side;
        add.lots = lots;
        add.price1 = price;
        add.open_close = payload::CanonicalOpenClose::open;
        return add;
    };
    struct Row {
        const char* name;
        payload::NewOutrightOrder add;
        const char* position;  // what the account's position row then holds; empty: resting
    };
    const Row rows[] = {
        {"a buy at the market", order("B1", OrderType::limit, CanonicalOrderSide::buy, 2, 5000),
         R"("buys":2,)"},
        {"a market sell", order("S1", OrderType::market, CanonicalOrderSide::sell, 1, 0),
         R"("sells":1,)"},
        {"a sell above the market",
         order("S2", OrderType::limit, CanonicalOrderSide::sell, 1, 5100), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string quoted = "\"" + row.add.client_order_id + "\"";
        const auto [operation_id, body] = outright_body(payload::OutrightOrderAction{row.add});
        auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                  std::chrono::seconds(20));
        ASSERT_TRUE(reply) << worker->out();
        EXPECT_NE(reply->find(R"("worker":"accepted")"), std::string::npos) << *reply;
        ASSERT_TRUE(next_holding(updates, {quoted, R"("status":"working")"})) << worker->out();
        if (*row.position == '\0') continue;
        auto filled = next_holding(updates, {quoted, R"("status":"filled")"});
        ASSERT_TRUE(filled) << worker->out();
        EXPECT_NE(filled->find(R"("remaining_qty":0)"), std::string::npos) << *filled;
        EXPECT_NE(filled->find(R"("average_price":5000)"), std::string::npos) << *filled;
        auto fill = next_holding(fills, {quoted});
        ASSERT_TRUE(fill) << worker->out();
        EXPECT_NE(fill->find(R"("price":5000)"), std::string::npos) << *fill;
        EXPECT_NE(fill->find(R"("contract_id":"SHFE\\ag\\202606")"), std::string::npos) << *fill;
        auto position = next_holding(positions, {row.position});
        ASSERT_TRUE(position) << worker->out();
        EXPECT_NE(position->find(R"("trader_account":"A1")"), std::string::npos) << *position;
    }

    // The resting sell is cancelled; a second cancel finds nothing working.
    const auto cancel = [] {
        return outright_body(
            payload::OutrightOrderAction{payload::CancelOutrightOrder{"S2", std::nullopt}}, "A1");
    };
    const auto [cancel_id, cancel_body] = cancel();
    ASSERT_TRUE(nats.request(std::string(kPrefix) + "outright-order.ops.req", cancel_body,
                             std::chrono::seconds(20)))
        << worker->out();
    // Cancelled, the sell keeps its one lot as ordered and has none left working.
    auto cancelled = next_holding(updates, {R"("S2")", R"("status":"cancelled")"});
    ASSERT_TRUE(cancelled) << worker->out();
    EXPECT_NE(cancelled->find(R"("lots":1,)"), std::string::npos) << *cancelled;
    EXPECT_NE(cancelled->find(R"("remaining_qty":0)"), std::string::npos) << *cancelled;
    const auto [again_id, again_body] = cancel();
    ASSERT_TRUE(nats.request(std::string(kPrefix) + "outright-order.ops.req", again_body,
                             std::chrono::seconds(20)))
        << worker->out();
    auto refused = next_holding(results, {again_id, "provider_result"});
    ASSERT_TRUE(refused) << worker->out();
    EXPECT_NE(refused->find(R"("accepted":false)"), std::string::npos) << *refused;

    // TWAP and POV orders go to the back end's algorithm engine and work there, as orders of
    // their own type, until they are cancelled.
    {
        auto twap = order("T1", OrderType::twap, CanonicalOrderSide::buy, 10, 0);
        twap.twap = payload::TwapOrderParams{.total_time_seconds = 600,
                                             .slice_time_seconds = 60,
                                             .order_size_variation_percent = 30,
                                             .fak_fill = true,
                                             .initial_offset = 1,
                                             .fak_retry_time = 1,
                                             .fak_offset = 1,
                                             .soft_reject_limit = 1,
                                             .reject_wait_time_seconds = 5};
        twap.order_reference = "T1";
        auto pov = order("P1", OrderType::pov, CanonicalOrderSide::sell, 4, 0);
        pov.pov = payload::PovOrderParams{.participation_rate = 0.1, .check_interval_seconds = 10};
        for (const auto& [add, type] :
             {std::pair{twap, R"("order_type":"twap")"}, std::pair{pov, R"("order_type":"pov")"}}) {
            SCOPED_TRACE(add.client_order_id);
            const std::string quoted = "\"" + add.client_order_id + "\"";
            const auto [operation_id, body] = outright_body(payload::OutrightOrderAction{add});
            auto reply = nats.request(std::string(kPrefix) + "outright-order.ops.req", body,
                                      std::chrono::seconds(20));
            ASSERT_TRUE(reply) << worker->out();
            EXPECT_NE(reply->find(R"("worker":"accepted")"), std::string::npos) << *reply;
            auto working = next_holding(updates, {quoted, R"("status":"working")"});
            ASSERT_TRUE(working) << worker->out();
            EXPECT_NE(working->find(type), std::string::npos) << *working;
            EXPECT_NE(working->find("\"lots\":" + std::to_string(add.lots)), std::string::npos)
                << *working;
            const auto [cancel_id, cancel_body] =
                outright_body(payload::OutrightOrderAction{payload::CancelOutrightOrder{
                                  add.client_order_id, std::nullopt}},
                              "A1");
            ASSERT_TRUE(nats.request(std::string(kPrefix) + "outright-order.ops.req", cancel_body,
                                     std::chrono::seconds(20)))
                << worker->out();
            ASSERT_TRUE(next_holding(updates, {quoted, R"("status":"cancelled")"}))
                << worker->out();
        }
    }

    // An order for a contract the back end does not list is refused, and the refusal reaches the
    // desktop program as the back end's error.
    auto unknown = order("U1", OrderType::limit, CanonicalOrderSide::buy, 1, 5000);
    unknown.contract_date = "2606";
    const auto [unknown_id, unknown_body] = outright_body(payload::OutrightOrderAction{unknown});
    ASSERT_TRUE(nats.request(std::string(kPrefix) + "outright-order.ops.req", unknown_body,
                             std::chrono::seconds(20)))
        << worker->out();
    auto unlisted = next_holding(results, {unknown_id, "provider_result"});
    ASSERT_TRUE(unlisted) << worker->out();
    EXPECT_NE(unlisted->find(R"("accepted":false)"), std::string::npos) << *unlisted;
    auto told = next_holding(errors, {"OR0402"});
    ASSERT_TRUE(told) << worker->out();
    EXPECT_NE(told->find(R"(unknown contract SHFE\\ag\\2606)"), std::string::npos) << *told;

    // The topic subscriptions of the login drew no error from the back end.
    for (const auto& frame : sim.ws_frames()) {
        if (frame.text.find("subscribe") == std::string::npos) continue;
        for (const auto& answer : frame.answers)
            EXPECT_EQ(answer.find(R"("type":"error")"), std::string::npos) << frame.text << answer;
    }

    // A sell above the market rests; the worker then ends, and a new one logs in to the same back
    // end, which answers its order, fill and position subscriptions with what it holds: the day's
    // orders, the filled and cancelled ones as they ended and the resting one working at the times
    // it was entered, the day's two fills and the account's position they made, as the desktop
    // program sees them after a restart.
    const auto [rest_id, rest_body] = outright_body(payload::OutrightOrderAction{
        order("S3", OrderType::limit, CanonicalOrderSide::sell, 1, 5100)});
    ASSERT_TRUE(nats.request(std::string(kPrefix) + "outright-order.ops.req", rest_body,
                             std::chrono::seconds(20)))
        << worker->out();
    auto entered = next_holding(updates, {R"("S3")", R"("status":"working")"});
    ASSERT_TRUE(entered) << worker->out();
    worker.reset();
    auto again = start();
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*again, statuses));
    const auto time_of = [](const std::string& event, const std::string& member) {
        const std::string key = "\"" + member + "\":\"";
        const auto at = event.find(key);
        if (at == std::string::npos) return std::string();
        const auto from = at + key.size();
        return event.substr(from, event.find('"', from) - from);
    };
    // Read as they come: the ended orders, then the resting one.
    std::map<std::string, std::string> ended;
    std::optional<std::string> resting;
    while (!resting) {
        auto update = next(updates);
        ASSERT_TRUE(update) << again->out();
        if (update->find(R"("S3")") != std::string::npos) {
            if (update->find(R"("status":"working")") != std::string::npos) resting = update;
            continue;
        }
        for (const char* id : {"B1", "S1", "S2", "T1", "P1"})
            if (update->find("\"" + std::string(id) + "\"") != std::string::npos)
                ended[id] = *update;
    }
    const std::pair<const char*, const char*> day[] = {{"B1", R"("status":"filled")"},
                                                       {"S1", R"("status":"filled")"},
                                                       {"S2", R"("status":"cancelled")"},
                                                       {"T1", R"("status":"cancelled")"},
                                                       {"P1", R"("status":"cancelled")"}};
    for (const auto& [id, status] : day) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(ended.contains(id)) << again->out();
        EXPECT_NE(ended[id].find(status), std::string::npos) << ended[id];
        EXPECT_NE(ended[id].find(R"("remaining_qty":0)"), std::string::npos) << ended[id];
    }
    EXPECT_NE(ended["B1"].find(R"("amount_filled":2,)"), std::string::npos) << ended["B1"];
    EXPECT_NE(ended["S2"].find(R"("amount_filled":0,)"), std::string::npos) << ended["S2"];
    // The cancelled sell at the time of its cancel, as the first worker saw it.
    for (const char* member : {"last_updated_time", "exchange_update_time", "insert_time"})
        EXPECT_EQ(time_of(ended["S2"], member), time_of(*cancelled, member)) << member;
    EXPECT_NE(resting->find(R"("order_id":"VKM-S3")"), std::string::npos) << *resting;
    for (const char* member : {"last_updated_time", "exchange_update_time", "insert_time"}) {
        EXPECT_NE(time_of(*entered, member), "") << member << ": " << *entered;
        EXPECT_EQ(time_of(*resting, member), time_of(*entered, member)) << member;
    }
    std::set<std::string> filled;
    while (filled.size() < 2) {
        auto fill = next(fills);
        ASSERT_TRUE(fill) << again->out();
        for (const char* id : {"B1", "S1"})
            if (fill->find("\"" + std::string(id) + "\"") != std::string::npos) filled.insert(id);
    }
    auto held =
        next_holding(positions, {R"("trader_account":"A1")", R"("buys":2,)", R"("sells":1,)"});
    ASSERT_TRUE(held) << again->out();
}

// A back end whose table has no order type codes: the login still succeeds, and the worker's log
// names the back end that served it, so that the orders refused afterwards can be traced to it.
TEST_F(VkmOrderRoundTrip, AnEmptyCodeTableAtLoginIsLoggedWithItsBackEnd) {
    sim.set_enum_mappings("{}");
    auto worker = start();
    auto statuses = subscribe(std::string(kPrefix) + "sys.conn.evt");
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(log_in_and_connect(*worker, statuses));
    EXPECT_TRUE(worker->output_contains(
        "VKM back end served an enum table without order type codes; every order will be refused "
        "(OR1002) backend=127.0.0.1:" +
        std::to_string(sim.port())))
        << worker->out();
}
