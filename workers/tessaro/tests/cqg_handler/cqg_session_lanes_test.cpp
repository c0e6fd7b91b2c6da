// The CQG request handler against a session whose lanes the test holds: a stand-in runtime made
// current through the real supervisor, replies read back from a real nats-server. What the
// handler answers when a lane is full, when the session stops while a command waits, and when a
// subject is none of its eight. Each case runs in a process of its own (the order-operation
// registry and the logging facility are installed once per process).
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/cqg/api/connection/runtime_task.hpp"
#include "adapters/cqg/api/messaging/handler.hpp"
#include "adapters/cqg/services/lifecycle/runner.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "services/orders/operation_registry.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {
using namespace tessaro_test;
using nlohmann::json;
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace orders = ozmira_shared::domain::orders;
namespace payload = ozmira_shared::nats::nats_payload;
namespace session = tessaro::adapters::cqg::services::session;
namespace handler = tessaro::adapters::cqg::api::messaging::handler;
using ozmira_shared::nats::nats_client::NatsMessage;

const std::string kCqlPrefix = "broker.cqg.h1.";

// How the stand-in runtime treats its lanes.
enum class CqlLanes : std::uint8_t {
    hold,    // takes every command and keeps it unanswered until it is stopped
    ignore,  // never reads them
};

// Waits for activation, then until it is told to stop; what it took goes with it, unanswered.
asio::awaitable<void> cql_stand_in(session::CqgRuntimeStateReceiver state_rx,
                                   async::Receiver<session::CqgSessionBusEntry> first,
                                   async::Receiver<session::CqgSessionBusEntry> second,
                                   CqlLanes lanes, std::atomic<std::size_t>& held) {
    std::vector<session::CqgSessionBusEntry> kept;
    for (;;) {
        const session::CqgRuntimeState now = *state_rx.borrow_and_update();
        if (now == session::CqgRuntimeState::Stopped) co_return;
        if (lanes == CqlLanes::hold) {
            bool took = false;
            for (auto* lane : {&first, &second}) {
                while (auto entry = lane->try_recv()) {
                    kept.push_back(std::move(*entry));
                    took = true;
                }
            }
            if (took) held.store(kept.size());
        }
        // Woken by a state change; the lanes are looked at again every few milliseconds.
        auto changed = co_await async::timeout(std::chrono::milliseconds(2), state_rx.changed());
        if (changed && !*changed) co_return;  // the state is gone with its owner
    }
}

// One CQG worker "h1" in this process: its session context with a current stand-in session.
struct CqlWorker {
    explicit CqlWorker(const asio::any_io_executor& executor) : context(executor) {
        options.config = [] {
            tessaro::AppConfig config;
            config.tessaro = "cqg";
            config.broker_instance = "h1";
            return tessaro::Result<tessaro::AppConfig, tessaro::ConfigError>(std::move(config));
        };
        options.config_changed = [] {};
        options.trade_endpoint = [] { return std::optional<session::NetworkEndpoint>(); };
        handler.emplace(options, services);
    }
    CqlWorker(const CqlWorker&) = delete;
    CqlWorker& operator=(const CqlWorker&) = delete;

    asio::awaitable<bool> start_session(CqlLanes lanes) {
        auto [first_tx, first_rx] =
            async::bounded<session::CqgSessionBusEntry>(session::kCqgLaneCapacity);
        auto [second_tx, second_rx] =
            async::bounded<session::CqgSessionBusEntry>(session::kCqgLaneCapacity);
        auto prepared = co_await session::prepare_cqg_runtime(context, first_tx, second_tx);
        if (!prepared) co_return false;
        auto guard = session::take_cqg_runtime_owner_guard(*prepared);
        if (!guard) co_return false;
        asio::awaitable<void> body = cql_stand_in(
            std::move(prepared->state_rx), std::move(first_rx), std::move(second_rx), lanes, held);
        asio::awaitable<void> task =
            tessaro::adapters::cqg::api::connection::cqg_session_runtime_task(
                std::move(body), std::move(prepared->exit_tx));
        auto runtime = async::spawn(co_await asio::this_coro::executor, std::move(task));
        auto activated = co_await session::activate_cqg_runtime(context, *guard, runtime);
        runtime.detach();
        generation = prepared->generation;
        co_return static_cast<bool>(activated);
    }

    session::CqgSessionContext context;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    tessaro::adapters::cqg::api::connection::NoCqgServerMsgPublishers publishers;
    handler::CqgHandlerOptions options;
    // The handler borrows these for as long as a message is served.
    const session::CqgConnectServices services{
        context, async::SystemWallClock::instance(), publishers, feed, store, nullptr, nullptr};
    // As the runner serves every message: each holds a ticket of the context while served.
    std::optional<handler::CqgRequestHandler> handler;
    std::atomic<std::size_t> held{0};
    std::uint64_t generation = 0;
};

// A request handled in a task of its own, as the worker's subscriptions run it; its reply comes
// on an inbox of its own.
struct CqlRequest {
    std::string route;
    std::string body;
    std::string reply;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> inbox;
    async::TaskHandle<tessaro::Result<void, std::string>> task;
};

asio::awaitable<CqlRequest> cql_start(CqlWorker& worker, const NatsClient& client,
                                      std::string route, std::string body) {
    const std::string reply = "_INBOX.cql." + ozmira_shared::platform::os_random::uuid_v4().value();
    CqlRequest request{std::move(route), std::move(body), reply, std::nullopt, {}};
    auto inbox = client.subscribe(reply);
    EXPECT_TRUE(inbox);
    if (inbox) request.inbox.emplace(std::move(*inbox));
    NatsMessage message;
    message.subject = kCqlPrefix + request.route;
    message.reply = reply;
    message.payload = request.body;
    asio::awaitable<tessaro::Result<void, std::string>> handled =
        worker.handler->handle(client, std::move(message));
    request.task = async::spawn(co_await asio::this_coro::executor, std::move(handled));
    co_return request;
}

// The reply's envelope, or null when none came in time.
asio::awaitable<json> cql_reply(CqlRequest& request) {
    if (!request.inbox) co_return nullptr;
    auto next = co_await async::timeout(std::chrono::seconds(30), request.inbox->next());
    if (!next || !*next) co_return nullptr;
    co_return json::parse((*next)->payload, nullptr, false);
}

std::string cql_order() {
    payload::NewOutrightOrder add;
    add.trader_account = "ACC-7";
    add.exchange_name = "CME";
    add.contract_name = "ES";
    add.contract_date = "202503";
    add.lots = 1;
    add.price1 = 5012.25;
    add.client_order_id = "C1";
    payload::TargetedOutrightOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"cqg", "h1", 7};
    request.request.action = payload::OutrightOrderAction{add};
    const auto scope = orders::outright_operation_scope(request.request);
    orders::OperationIdentity identity;
    identity.operation_id = ozmira_shared::platform::os_random::uuid_v4().value();
    identity.owner_profile = std::string(64, 'c');
    identity.target = *request.target;
    identity.accounts = scope.accounts;
    identity.order_ids = scope.order_ids;
    identity.action = scope.action;
    identity.created_ms = tessaro::infra::time::now_unix_ms();
    identity.deadline_ms = orders::operation_deadline_ms(identity.created_ms);
    identity.payload_hash = *orders::operation_payload_hash(request);
    return *codec::write_text(orders::OutrightOrderOperationBody{identity, request});
}

// The error the reply carries: the acknowledgement's own, or the one in the order's receipt.
std::string cql_key(const json& envelope) {
    if (!envelope.is_object()) return "(no reply)";
    const json& ack = envelope["payload"];
    if (ack.contains("error") && ack["error"].is_object())
        return ack["error"].value("errorKey", "");
    if (ack.contains("data") && ack["data"].is_object() && ack["data"].contains("progress"))
        return ack["data"]["progress"]["error"].value("errorKey", "");
    return "(no error)";
}

struct CqlRoute {
    std::string route;
    std::string body;
    std::string key;
    std::optional<std::string> failure;  // the handler's failure text, none: success
};

std::vector<CqlRoute> cql_dropped_routes(bool lane_refused) {
    const std::optional<std::string> closed =
        lane_refused ? std::optional<std::string>("CQG metadata session command channel is closed")
                     : std::nullopt;
    return {
        {"metadata.product-list.req", R"({"data_type":"product_list","token":"t"})",
         "MD2112.requestDropped", closed},
        {"metadata.contract-list.req", R"({"data_type":"contract_list","token":"t"})",
         "MD2116.requestDropped", closed},
        {"outright-order.ops.req", cql_order(), "OR2103.requestDropped", std::nullopt},
    };
}

void cql_in_own_process(
    const std::function<asio::awaitable<void>(CqlWorker&, NatsFixture&)>& body) {
    auto run = [&body] {
        ASSERT_TRUE(tessaro::services::orders::operation_registry::new_operation_registry(
            {"cqg", "h1", 7}));
        NatsFixture nats;
        ASSERT_TRUE(nats.ready());
        auto ran = nats.runtime().block_on(async::co_invoke([&]() -> asio::awaitable<void> {
            CqlWorker worker(co_await asio::this_coro::executor);
            co_await body(worker, nats);
        }));
        EXPECT_TRUE(ran);
    };
    ozmira_shared::testing::in_fresh_process(run);
}

TEST(CqgSessionLanes, ASessionStoppedWhileCommandsWaitAnswersEachDropped) {
    cql_in_own_process([](CqlWorker& worker, NatsFixture& nats) -> asio::awaitable<void> {
        EXPECT_TRUE(co_await worker.start_session(CqlLanes::hold));
        std::vector<CqlRoute> routes = cql_dropped_routes(false);
        std::vector<CqlRequest> requests;
        for (const auto& route : routes)
            requests.push_back(co_await cql_start(worker, nats.client(), route.route, route.body));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (worker.held.load() < routes.size() && std::chrono::steady_clock::now() < until)
            co_await async::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(worker.held.load(), routes.size());
        // The worker's stop, with the requests in flight: the session goes, each is answered,
        // and the stop does not run out its time waiting for them.
        EXPECT_TRUE(
            co_await tessaro::adapters::cqg::services::lifecycle::runner::stop_cqg_adapter_sessions(
                worker.context));
        for (std::size_t i = 0; i < routes.size(); ++i) {
            // No SCOPED_TRACE across a co_await: the task may resume on another thread.
            const json reply = co_await cql_reply(requests[i]);
            EXPECT_EQ(cql_key(reply), routes[i].key) << routes[i].route << ": " << reply.dump();
            auto handled = co_await requests[i].task.join();
            EXPECT_TRUE(handled && *handled) << routes[i].route;
        }
    });
}

TEST(CqgSessionLanes, AFullLaneIsAnsweredAtOnce) {
    cql_in_own_process([](CqlWorker& worker, NatsFixture& nats) -> asio::awaitable<void> {
        EXPECT_TRUE(co_await worker.start_session(CqlLanes::ignore));
        auto handles = co_await session::current_cqg_session_handles(worker.context);
        EXPECT_TRUE(handles);
        if (!handles) co_return;
        // Both lanes full: the runtime takes nothing from them.
        for (std::size_t i = 0; i < session::kCqgLaneCapacity; ++i) {
            EXPECT_TRUE(session::send_cqg_session_command(
                *handles, session::CqgSessionCommand{session::CqgProductListCommand{}}));
            EXPECT_TRUE(session::send_cqg_session_command(
                *handles, session::CqgSessionCommand{session::CqgOutrightOrderCommand{}}));
        }
        const std::vector<CqlRoute> routes = cql_dropped_routes(true);
        for (const auto& route : routes) {
            CqlRequest request = co_await cql_start(worker, nats.client(), route.route, route.body);
            const json reply = co_await cql_reply(request);
            EXPECT_EQ(cql_key(reply), route.key) << route.route << ": " << reply.dump();
            auto handled = co_await request.task.join();
            EXPECT_TRUE(handled) << route.route;
            if (!handled) continue;
            if (route.failure) {
                EXPECT_FALSE(*handled) << route.route;
                if (!*handled) {
                    EXPECT_EQ(handled->error(), *route.failure);
                }
            } else {
                EXPECT_TRUE(*handled) << route.route;
            }
        }
        co_await session::stop_cqg_runtime_generation(worker.context, worker.generation);
    });
}

TEST(CqgSessionLanes, AnUnknownSubjectIsLoggedAndNotAnswered) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string lines = capture_log_lines("info", [] {
            NatsFixture nats;
            ASSERT_TRUE(nats.ready());
            auto ran = nats.runtime().block_on(async::co_invoke([&]() -> asio::awaitable<void> {
                CqlWorker worker(co_await asio::this_coro::executor);
                CqlRequest unknown = co_await cql_start(worker, nats.client(), "sys.nope.req", "");
                auto handled = co_await unknown.task.join();
                EXPECT_TRUE(handled && *handled);
                // The same inbox then gets the probe's answer first: the unknown got none.
                NatsMessage probe;
                probe.subject = kCqlPrefix + "sys.ready.req";
                probe.reply = unknown.reply;
                auto ready = co_await handler::handle_cqg_adapter_message(
                    worker.options, worker.services, nats.client(), std::move(probe));
                EXPECT_TRUE(ready);
                const json reply = co_await cql_reply(unknown);
                EXPECT_TRUE(reply.is_object() && reply["payload"]["ok"] == true) << reply.dump();
                EXPECT_TRUE(reply["payload"]["data"].is_null());
            }));
            EXPECT_TRUE(ran);
        });
        EXPECT_NE(lines.find("WARN unhandled CQG message received on subject: "
                             "broker.cqg.h1.sys.nope.req"),
                  std::string::npos)
            << lines;
        EXPECT_NE(lines.find("INFO cqg adapter received message subject=broker.cqg.h1.sys.nope.req "
                             "tessaro=cqg broker_instance=h1"),
                  std::string::npos)
            << lines;
        EXPECT_NE(lines.find("INFO cqg adapter ready probe received; responding with ack "
                             "tessaro=cqg broker_instance=h1"),
                  std::string::npos)
            << lines;
    });
}

}  // namespace
