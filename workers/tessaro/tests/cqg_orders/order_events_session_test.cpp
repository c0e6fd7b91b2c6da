// Outright orders answered by CQG through a real session on the simulator, with the session's
// publishers on a real nats-server: the order command writes its request, the simulator's order
// play answers it as CQG does (in transit, working and filled with one trade for the first order,
// a request reject for the second), and the desktop program's subjects see "provider_received"
// and "provider_result" for each operation beside the canonical orders and the fill, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/services/session/cqg_connect.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "cqg_sim.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders/operation_registry.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
namespace payload = ozmira_shared::nats::nats_payload;
namespace registry = tessaro::services::orders::operation_registry;
using ozmira_shared::domain::orders::OperationAction;
using ozmira_shared::domain::orders::OperationIdentity;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsSubscription;

// Fixed moment, in Unix milliseconds, that the session's wall clock and the operations' times
// share. Operations are made with a deadline 29 s after it, so slow runs cannot push one past its
// deadline on this clock.
constexpr std::uint64_t kOesNow = 1'798'545'600'123;

// A wall clock that stands still. Waiting has to be measured on another clock, which is why the
// helpers below use the steady clock or a timeout.
class OesClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return kOesNow; }
};

// The n-th client frame (from 0) of `kind` other than the accounts request, within 30 s.
asio::awaitable<std::optional<sim::SimClientFrame>> oes_frame(const sim::CqgSim& server,
                                                              sim::SimClientKind kind,
                                                              std::size_t n = 0) {
    // Measured on the real steady clock: OesClock does not advance, so a limit based on it would
    // never be reached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Every pass rescans the frames from the start, so the count starts again at zero. Kept
        // across passes, it would count the same frames again and return a wrong one.
        std::size_t seen = 0;
        for (const auto& frame : server.client_frames()) {
            // A frame without a decoded message has no head to read, and the dereference below
            // needs one.
            if (!frame.message) continue;
            const sim::SimClientHead head = sim::sim_client_head(*frame.message);
            // An absent request id compares unequal to 1, so a frame of the wanted kind without an
            // id still counts.
            if (head.kind != kind || head.request_id == 1U) continue;
            // The comparison uses the count before this frame. With n = 1 the first match compares
            // 0 with 1 and is passed over, and the second compares 1 with 1 and is returned, as a
            // copy.
            if (seen++ == n) co_return frame;
        }
        if (std::chrono::steady_clock::now() > deadline) co_return std::nullopt;
        // Suspends between scans so that other work on the runtime, the session's included, can
        // run and produce the frame.
        co_await async::sleep_for(std::chrono::milliseconds(5));
    }
}

// Resolves CME\ES\202703 as CQG contract 4711 through a price subscription, as CQG answers it.
asio::awaitable<std::optional<std::string>> oes_resolve(sim::CqgSim& server,
                                                        const session::CqgSessionHandles& handles) {
    std::vector<std::string> symbols;
    symbols.emplace_back("CME\\ES\\202703");
    std::vector<std::string> none;
    auto subscribing =
        session::apply_cqg_market_data_command(handles, std::move(symbols), std::move(none));
    // Spawned rather than awaited here, because this coroutine itself must push the answer to the
    // request that the subscription sends. The result is collected by the join further down.
    auto subscribed = async::spawn(co_await asio::this_coro::executor, std::move(subscribing));
    auto asked = co_await oes_frame(server, sim::SimClientKind::information_request);
    // The returned string describes a failure and nullopt means success, the convention the test
    // body uses too.
    if (!asked) co_return "no resolution request";
    webapi::ServerMsg answer;
    webapi::InformationReport& report = answer.information_reports.emplace_back();
    // The report repeats the id of the request it answers, read from the captured frame, so the
    // session can match the two.
    report.id = static_cast<std::uint32_t>(*sim::sim_client_head(*asked->message).request_id);
    auto& metadata = report.symbol_resolution_report.emplace().contract_metadata;
    metadata.contract_id = 4711;
    metadata.contract_symbol = "F.US.EPH27";
    // With a scale of 0.25 the test's price of 4500.25 is 18001 whole units, and with an equal
    // tick size it is also on a tick.
    metadata.correct_price_scale = 0.25;
    metadata.tick_size = 0.25;
    server.push({{sim::SimSend{answer}}});
    auto done = co_await subscribed.join();
    // Two layers are checked: the join of the spawned task, then the outcome of the subscription
    // it carries.
    if (!done || !*done) co_return "subscription failed";
    co_return std::nullopt;
}

// A buy of 2 lots at a limit of 4500.25. Exchange, contract name and date together give the symbol
// CME\ES\202703, so oes_resolve has to have run before this order can be built.
payload::NewOutrightOrder oes_order(std::string client_order_id) {
    payload::NewOutrightOrder order;
    order.trader_account = "ACC-7";
    order.exchange_name = "CME";
    order.contract_name = "ES";
    order.contract_date = "202703";
    order.order_type = payload::OrderType::limit;
    order.time_in_force = payload::TimeInForce::day;
    order.order_side = payload::CanonicalOrderSide::buy;
    order.lots = 2;
    order.price1 = 4500.25;
    order.client_order_id = std::move(client_order_id);
    return order;
}

// Makes the operation record that travels with an order. Its account and action have to agree with
// the order, since registering a pending result refuses an identity for another account or action.
std::shared_ptr<registry::OperationRecord> oes_operation(std::string operation_id,
                                                         std::string order_id) {
    OperationIdentity identity;
    identity.operation_id = std::move(operation_id);
    identity.owner_profile = std::string(64, 'a');
    // The same adapter, connection and generation that the test gives the registry. They come back
    // as the target at the head of the fill event.
    identity.target = {"cqg", "cqg-1", 3};
    identity.accounts = {"ACC-7"};
    identity.order_ids = {std::move(order_id)};
    identity.action = OperationAction::submit;
    // Created one second before the fixed time and due 30 s after creation, so the deadline lies
    // 29 s ahead of the session's clock.
    identity.created_ms = kOesNow - 1'000;
    identity.deadline_ms = identity.created_ms + 30'000;
    identity.payload_hash = std::string(64, 'b');
    return std::make_shared<registry::OperationRecord>(identity);
}

asio::awaitable<tessaro::Result<void>> oes_send(
    const session::CqgSessionHandles& handles, payload::NewOutrightOrder order,
    std::shared_ptr<registry::OperationRecord> operation) {
    // The sending half goes into the command and the receiving half stays here, so the session's
    // reply comes back to this coroutine.
    auto [reply_tx, reply_rx] = async::oneshot<tessaro::Result<void>>();
    auto work = std::make_unique<session::CqgOutrightOrderWork>();
    work->request.action = std::move(order);
    work->operation = std::move(operation);
    session::CqgSessionCommand command(
        session::CqgOutrightOrderCommand{std::move(reply_tx), std::move(work)});
    // The command could not be handed to the session, so no reply would come and waiting for one
    // would only use up the timeout.
    if (!session::send_cqg_session_command(handles, std::move(command)))
        co_return tessaro::Err(ozmira_shared::error::api_error_from_code("IN0001"));
    auto replied = co_await async::timeout(std::chrono::seconds(30), reply_rx.recv());
    // The first test covers the timeout and the second a reply channel that gave no value. Both
    // become IN0001, while a reply that did arrive is returned unchanged below, error or not.
    if (!replied || !*replied)
        co_return tessaro::Err(ozmira_shared::error::api_error_from_code("IN0001"));
    co_return std::move(**replied);
}

// The events on the worker's subjects until one whose payload holds `last`, as "<kind>" lines:
// "received", "result", "order" or "fill" (receipts are passed over).
asio::awaitable<std::vector<std::string>> oes_events_until(NatsSubscription& events,
                                                           std::string_view last,
                                                           std::vector<std::string>& payloads) {
    std::vector<std::string> kinds;
    for (;;) {
        // The 30 s limit applies to each message, not to the whole wait, so a steady flow of other
        // events extends it.
        auto message = co_await async::timeout(std::chrono::seconds(30), events.next());
        if (!(message && *message)) {
            // A non-fatal failure, because the ASSERT macros contain a plain return, which a
            // coroutine may not have. The kinds gathered so far are returned, so callers check the
            // size before indexing the payloads.
            ADD_FAILURE() << "no event holding " << last;
            co_return kinds;
        }
        const auto& received = **message;
        const std::string& text = received.payload;
        std::string kind;
        // Orders and fills are told apart by the end of their subject. The two provider events are
        // recognised by the kind written in their payload.
        if (received.subject.ends_with("trade.order.evt")) {
            kind = "order";
        } else if (received.subject.ends_with("trade.fill.evt")) {
            kind = "fill";
        } else if (text.find(R"("kind":"provider_received")") != std::string::npos) {
            kind = "received";
        } else if (text.find(R"("kind":"provider_result")") != std::string::npos) {
            kind = "result";
        }
        // Kinds and payloads grow together, so payloads[i] belongs to kinds[i] as long as the
        // caller passes in an empty vector.
        if (!kind.empty()) {
            kinds.push_back(kind);
            payloads.push_back(text);
        }
        // Tested after the event is recorded, so the event that ends the wait is the last entry.
        // Events of no recognised kind are tested too.
        if (text.find(last) != std::string::npos) co_return kinds;
    }
}

TEST(CqgOrderEventsSession, AnsweredOrdersReachTheDesktopsSubjectsInOrder) {
    // The registry is set up for the process as a whole and no handle to it is kept here, so the
    // test runs in a process of its own.
    ozmira_shared::testing::in_fresh_process([] {
        ASSERT_TRUE(registry::new_operation_registry({"cqg", "cqg-1", 3}));
        auto nats_server = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(nats_server) << nats_server.error();
        auto client = NatsClient::connect((*nats_server)->client_settings());
        ASSERT_TRUE(client);
        auto scope = tessaro::build_worker_identity("cqg", "cqg-1");
        ASSERT_TRUE(scope);
        // The trailing wildcard takes in every subject below this connection, so one subscription
        // receives orders, fills and provider events in a single sequence.
        auto subscribed = client->subscribe("broker.cqg.cqg-1.>");
        ASSERT_TRUE(subscribed);
        NatsSubscription events = std::move(*subscribed);
        // Makes sure the server has handled the subscription before the session publishes
        // anything. Core NATS does not replay, so an event published earlier would be lost to this
        // test.
        ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
        sim::SimOptions options;
        options.tls = false;
        sim::SimScenario scenario = sim::logon_scenario("tok-1", {{7, "ACC-7"}});
        scenario.connections.front().orders =
            sim::SimOrderPlay{{sim::SimOrderOutcome::fill, sim::SimOrderOutcome::reject}, 0.25};
        // The contract the symbol resolves to, known to the server that trades it.
        scenario.connections.front().contract_metadata.emplace()[4711].contract_id = 4711;
        // The scenario is moved in, so its order play and contract have to be complete by now. The
        // server is declared before the runtime and is therefore destroyed after it.
        sim::CqgSim server(std::move(scenario), options);
        async::Runtime rt;
        auto ran = rt.block_on(async::co_invoke([&]()
                                                    -> asio::awaitable<std::optional<std::string>> {
            session::CqgSessionContext context(co_await asio::this_coro::executor);
            OesClock clock;
            async::SteadyClock steady;
            tessaro::state::accounts::account_state::AccountStateStore store{steady};
            tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
            session::CqgSessionPublishers publishers;
            // Gathers the objects declared above and pointers to the NATS client and the worker's
            // scope. All of them have to outlive the session, which is why the body stops it and
            // waits before returning.
            const session::CqgConnectServices services{context, clock,    publishers, feed,
                                                       store,   &*client, &*scope};
            payload::AuthLoginRequest login;
            login.username = "ann";
            login.password = "secret";
            const payload::NetworkEndpoint endpoint{server.url(), 0};
            auto logged_on =
                co_await session::connect_cqg_session(services, login, endpoint, "cqg-1");
            if (!logged_on) co_return logged_on.error().error_msg;
            auto handles = co_await session::current_cqg_session_handles(context);
            if (!handles) co_return "no session";
            // Has to come before the first order: the order builder takes contracts from the
            // session's cache and refuses a symbol that was not resolved.
            if (auto failed = co_await oes_resolve(server, *handles)) co_return failed;

            // Filled: the simulator's order play answers in transit, working, then filled.
            auto sent =
                co_await oes_send(*handles, oes_order("A1"),
                                  oes_operation("0b3f0c52-8d43-4c8e-9f7b-4c3a2c1d0e91", "A1"));
            if (!sent) co_return "order: " + sent.error().error_code;
            auto frame = co_await oes_frame(server, sim::SimClientKind::order_request);
            if (!frame) co_return "no order request";
            // The client order id as it went over the wire. Each order event below has to carry
            // the same one.
            const std::string cl =
                frame->message->order_requests.at(0).new_order->order.cl_order_id;
            std::vector<std::string> payloads;
            auto kinds = co_await oes_events_until(events, R"("fill_id":"SIM-M-0")", payloads);
            // The first "order" is the sent state, which comes before the accepted result. The
            // working and filled states follow, and the fill comes last.
            EXPECT_EQ(kinds, (std::vector<std::string>{"received", "order", "result", "order",
                                                       "order", "fill"}));
            // Guards the fixed indexes below when an event is missing or extra, after the
            // comparison above has reported it.
            if (kinds.size() == 6) {
                EXPECT_NE(payloads[2].find(R"("accepted":true)"), std::string::npos) << payloads[2];
                const char* statuses[] = {R"("status":"sent")", R"("status":"working")",
                                          R"("status":"filled")"};
                // Positions of the three "order" entries in the sequence above: 0 is the received
                // event, 2 the result and 5 the fill.
                const std::size_t orders[] = {1, 3, 4};
                for (std::size_t i = 0; i < 3; ++i) {
                    const std::string& order = payloads[orders[i]];
                    EXPECT_NE(order.find(statuses[i]), std::string::npos) << order;
                    EXPECT_NE(order.find(R"("broker_order_id":"SIM-O-0")"), std::string::npos)
                        << order;
                    // The doubled backslashes are literal in a raw string. JSON escapes each
                    // backslash, so the symbol CME\ES\202703 appears this way in the payload.
                    EXPECT_NE(order.find(R"("contract_id":"CME\\ES\\202703")"), std::string::npos)
                        << order;
                    EXPECT_NE(order.find(R"("client_order_id":")" + cl + "\""), std::string::npos)
                        << order;
                }
                // Filled by its one trade: the average price is the trade's.
                EXPECT_NE(payloads[4].find(R"("average_price":4500.25)"), std::string::npos)
                    << payloads[4];
                EXPECT_NE(payloads[5].find(R"("contract_id":"CME\\ES\\202703")"), std::string::npos)
                    << payloads[5];
                EXPECT_NE(payloads[5].find(R"("qty":2)"), std::string::npos) << payloads[5];
                EXPECT_NE(payloads[5].find(R"("price":4500.25)"), std::string::npos) << payloads[5];
                // Searching backwards from position 0 can match only at the very start, so a
                // result of 0 means the payload begins with this target.
                EXPECT_EQ(
                    payloads[5].rfind(
                        R"({"target":{"adapter_type":"cqg","connection_id":"cqg-1","worker_generation":3},)",
                        0),
                    0U)
                    << payloads[5];
            }

            // Rejected by request id: the play's second outcome.
            auto second =
                co_await oes_send(*handles, oes_order("A2"),
                                  oes_operation("0b3f0c52-8d43-4c8e-9f7b-4c3a2c1d0e92", "A2"));
            if (!second) co_return "second order: " + second.error().error_code;
            // The helper appends, so the first order's payloads have to go for the indexes below
            // to start at 0.
            payloads.clear();
            kinds = co_await oes_events_until(events, "provider_error_code", payloads);
            // No "order" event comes between the two, so a rejected request publishes no order
            // state before its result.
            EXPECT_EQ(kinds, (std::vector<std::string>{"received", "result"}));
            if (kinds.size() == 2) {
                // The id ending in 92 ties the rejection to the second operation. The first one's
                // id ends in 91.
                EXPECT_NE(payloads[1].find("0b3f0c52-8d43-4c8e-9f7b-4c3a2c1d0e92"),
                          std::string::npos);
                EXPECT_NE(payloads[1].find(R"("accepted":false)"), std::string::npos);
                EXPECT_NE(payloads[1].find("OR0001.operationRejected"), std::string::npos);
                EXPECT_NE(payloads[1].find(R"({"key":"provider_error_code","value":"1"})"),
                          std::string::npos)
                    << payloads[1];
            }
            // Stops the generation the handles belong to and then waits for its end, because the
            // runtime works with the context, feed, store and publishers that are destroyed when
            // this coroutine returns.
            co_await session::stop_cqg_runtime_generation(context, handles->generation);
            if (!co_await session::wait_cqg_runtimes_ended(context, std::chrono::seconds(30)))
                co_return "the runtime did not end";
            co_return std::nullopt;
        }));
        // Checks that the runtime ran the body to its end. The next line checks what the body
        // reported, where nullopt means success.
        ASSERT_TRUE(ran);
        EXPECT_EQ(*ran, std::nullopt);
    });
}

}  // namespace
