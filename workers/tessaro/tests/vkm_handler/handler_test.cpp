// The request handler in-process over a real nats-server: what it does with subjects it does not
// serve, requests nobody can be answered for, a configuration or identity it cannot build, the
// endpoints update, and the branches plugged in from other modules.
#include "adapters/vkm/api/messaging/handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "infra/time/unix_time.hpp"
#include "main/config_cache.hpp"
#include "main/config_watch.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "state/configuration/endpoints_state.hpp"
#include "vkm_handler_support.hpp"

namespace {
namespace asio = boost::asio;
namespace codec = ozmira_shared::codec;
namespace handler = tessaro::adapters::vkm::api::messaging::handler;
namespace endpoints_state = tessaro::state::configuration::endpoints_state;
using handler::BranchResult;
using handler::NatsClient;
using handler::NatsMessage;
using handler::VkmHandlerOptions;
using handler::VkmRestRequestContext;
using ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using vkm_handler_test::error_field;
using vkm_handler_test::HandlerAnswer;
using vkm_handler_test::read_handler_answer;

constexpr const char* kSentinel = "sentinel";

tessaro::AppConfig worker_config(std::string instance = "c1") {
    tessaro::AppConfig config;
    config.tessaro = "vkm";
    config.broker_instance = std::move(instance);
    return config;
}

class VkmHandler : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
        auto client = NatsClient::connect(server_->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        client_ = *client;
        options.config = [] { return tessaro::AppConfig(worker_config()); };
    }

    // Handles one message; `reply` false sends it without a reply subject. The answer is what
    // reached the reply subject before the handler ended (nothing: no answer was sent).
    struct Handled {
        BranchResult result = tessaro::Ok;
        std::optional<std::string> answer;
    };
    Handled handle(std::string subject, std::string payload, bool reply = true) {
        const std::string inbox = client_->new_inbox();
        auto subscription = client_->subscribe(inbox);
        EXPECT_TRUE(subscription);
        NatsMessage message{std::move(subject), reply ? inbox : std::string(), std::move(payload)};
        auto ended =
            rt.block_on(handler::handle_vkm_adapter_message(options, *client_, std::move(message)));
        Handled out;
        if (!ended) {
            ADD_FAILURE() << "the handler did not end";
            return out;
        }
        out.result = std::move(*ended);
        // The same connection carries the handler's answer and then the sentinel, in that order.
        EXPECT_TRUE(client_->publish(inbox, kSentinel));
        for (;;) {
            auto next = subscription->next();
            auto received = rt.block_on(
                ozmira_shared::async::timeout(std::chrono::seconds(20), std::move(next)));
            if (!received || !*received || !**received) {
                ADD_FAILURE() << "the sentinel never came back";
                return out;
            }
            if ((***received).payload == kSentinel) return out;
            EXPECT_FALSE(out.answer) << "a second answer: " << (***received).payload;
            out.answer = (***received).payload;
        }
    }

    static HandlerAnswer answer_of(const Handled& handled) {
        if (!handled.answer) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto answer = read_handler_answer(*handled.answer);
        if (!answer) {
            ADD_FAILURE() << "not an acknowledgement: " << *handled.answer;
            return {};
        }
        return *answer;
    }

    ozmira_shared::async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server_;
    std::optional<NatsClient> client_;
    VkmHandlerOptions options;
};

TEST_F(VkmHandler, SubjectsOutsideTheTableAreLeftUnansweredWithSuccess) {
    for (const char* subject : {
             "broker.vkm.c1.SYS.ready.req",              // letter case differs
             "broker.vkm.C1.sys.ready.req",              // the instance as typed, not as a token
             "broker.vkm.c1.sys.ready.req.extra",        // one segment more
             "broker.vkm.c1.sys.ready",                  // one segment fewer
             "broker.vkm.c2.sys.ready.req",              // another connection
             "broker.cqg.c1.sys.ready.req",              // another adapter
             "broker.vkm.c1.metadata.product_list.req",  // the action before normalisation
             "broker.vkm.c1.auth.disconnect.req",        // served by the runner, not here
             "",
         }) {
        SCOPED_TRACE(subject);
        const Handled handled = handle(subject, "{}");
        EXPECT_TRUE(handled.result) << handled.result.error();
        EXPECT_FALSE(handled.answer) << *handled.answer;
    }
}

TEST_F(VkmHandler, SubjectsAreBuiltFromTheConfigurationOfEachMessage) {
    // The identity is normalised before subjects are compared.
    options.config = [] { return tessaro::AppConfig(worker_config("Desk 1")); };
    const Handled ready = handle("broker.vkm.desk-1.sys.ready.req", "");
    ASSERT_TRUE(ready.result) << ready.result.error();
    EXPECT_TRUE(answer_of(ready).ok);
    EXPECT_EQ(answer_of(ready).data, "null");

    // The next message's configuration names another connection: the subjects are its own, and
    // the earlier connection's are no longer served.
    options.config = [] { return tessaro::AppConfig(worker_config("c2")); };
    const Handled earlier = handle("broker.vkm.desk-1.sys.ready.req", "");
    EXPECT_TRUE(earlier.result) << earlier.result.error();
    EXPECT_FALSE(earlier.answer) << *earlier.answer;
    const Handled now = handle("broker.vkm.c2.sys.ready.req", "");
    ASSERT_TRUE(now.result) << now.result.error();
    EXPECT_TRUE(answer_of(now).ok);

    struct Row {
        const char* name;
        handler::VkmConfigSource config;
        const char* error;  // the start of the message's error
    };
    const Row rows[] = {
        {"unreadable configuration",
         [] {
             return tessaro::Result<tessaro::AppConfig, tessaro::ConfigError>(
                 tessaro::Err(tessaro::ConfigError{"config.yaml: bad indentation"}));
         },
         "configuration error: config.yaml: bad indentation"},
        {"no instance", [] { return tessaro::AppConfig(worker_config("")); }, "[NT01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        options.config = row.config;
        const Handled handled = handle("broker.vkm.c1.sys.ready.req", "");
        ASSERT_FALSE(handled.result);
        EXPECT_EQ(handled.result.error().rfind(row.error, 0), 0U) << handled.result.error();
        EXPECT_FALSE(handled.answer) << *handled.answer;
    }
}

TEST_F(VkmHandler, ReadinessWithoutAReplySubjectIsIgnored) {
    const Handled handled = handle("broker.vkm.c1.sys.ready.req", "", false);
    EXPECT_TRUE(handled.result);
    EXPECT_FALSE(handled.answer);
}

TEST_F(VkmHandler, EndpointsAreStoredOnlyWhenTheUpdateReadsAndAnUnreadableOneIsRefused) {
    // The endpoints store lives as long as the process: the rows change it in a process of their
    // own, so that later tests start with nothing stored.
    ozmira_shared::testing::in_fresh_process([&] {
        const BrokerEndpointsUpdate before{{"10.0.0.1", 1}, {"10.0.0.2", 2}};
        const std::string subject = "broker.vkm.c1.config.endpoints.upd";
        const std::string good =
            R"({"trade":{"ip":"192.0.2.7","port":443},"market_data":["h",444]})";
        struct Row {
            const char* name;
            std::string body;
            bool reply;
            bool succeeds;
            bool stored;
        };
        const Row rows[] = {
            {"no reply subject", good, false, true, false},
            {"not JSON", "trade=1", true, false, false},
            {"text after the value", good + " x", true, false, false},
            {"port out of range",
             R"({"trade":{"ip":"h","port":65536},"market_data":{"ip":"h","port":1}})", true, false,
             false},
            {"market data missing", R"({"trade":{"ip":"h","port":1}})", true, false, false},
            {"a line feed in the trade address",
             R"({"trade":{"ip":"192.0.2.7/x\nX-Injected: yes","port":443},"market_data":["h",1]})",
             true, false, false},
            {"white space after the value", good + " \n\t", true, true, true},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            endpoints_state::store_broker_endpoints(before);
            const Handled handled = handle(subject, row.body, row.reply);
            EXPECT_EQ(static_cast<bool>(handled.result), row.succeeds);
            const auto trade = endpoints_state::read_broker_endpoints();
            ASSERT_TRUE(trade);
            EXPECT_EQ(*trade, (row.stored ? NetworkEndpoint{"192.0.2.7", 443} : before.trade));
            if (!row.reply) {
                EXPECT_FALSE(handled.answer) << *handled.answer;
            } else if (row.succeeds) {
                const HandlerAnswer answer = answer_of(handled);
                EXPECT_TRUE(answer.ok);
                EXPECT_EQ(answer.data, "null");
            } else {
                // The requester learns at once that nothing was stored, instead of waiting out its
                // deadline; the handler still ends with the reader's error, which is logged.
                const HandlerAnswer answer = answer_of(handled);
                EXPECT_FALSE(answer.ok);
                EXPECT_EQ(answer.error.error_code, "IN0001");
                EXPECT_EQ(error_field(answer.error, "detail"),
                          "invalid endpoints update: " + handled.result.error());
            }
        }
    });
}

TEST_F(VkmHandler, TheConfigurationIsReadOnceAndAgainAfterAnEndpointsUpdate) {
    // The endpoints update changes the process's endpoints store: run in a process of its own.
    ozmira_shared::testing::in_fresh_process([&] {
        std::atomic<int> reads{0};
        std::string instance = "c1";
        tessaro::ConfigCache cache([&] {
            ++reads;
            return tessaro::Result<tessaro::AppConfig, tessaro::ConfigError>(
                worker_config(instance));
        });
        options.config = [&cache] { return cache.current(); };
        options.config_changed = [&cache] { cache.invalidate(); };

        for (int message = 0; message < 3; ++message) {
            const Handled ready = handle("broker.vkm.c1.sys.ready.req", "");
            ASSERT_TRUE(ready.result) << ready.result.error();
            EXPECT_TRUE(answer_of(ready).ok);
        }
        EXPECT_EQ(reads.load(), 1);

        // The settings change on disk; the worker learns of it with the next endpoints update.
        instance = "c2";
        EXPECT_TRUE(handle("broker.vkm.c1.sys.ready.req", "").answer) << "still the kept reading";
        const Handled update = handle("broker.vkm.c1.config.endpoints.upd",
                                      R"({"trade":{"ip":"h","port":1},"market_data":["h",2]})");
        ASSERT_TRUE(update.result) << update.result.error();
        EXPECT_EQ(reads.load(), 1);

        const Handled moved = handle("broker.vkm.c2.sys.ready.req", "");
        ASSERT_TRUE(moved.result) << moved.result.error();
        EXPECT_TRUE(answer_of(moved).ok);
        EXPECT_FALSE(handle("broker.vkm.c1.sys.ready.req", "").answer);
        EXPECT_EQ(reads.load(), 2);
    });
}

TEST(VkmConfigCache, AFailedReadIsNotKeptAndAReadOverlappingAChangeIsNotKept) {
    int reads = 0;
    bool failing = true;
    tessaro::ConfigCache* self = nullptr;
    bool invalidate_during_read = false;
    tessaro::ConfigCache cache([&]() -> tessaro::Result<tessaro::AppConfig, tessaro::ConfigError> {
        ++reads;
        if (invalidate_during_read) self->invalidate();
        if (failing) return tessaro::Err(tessaro::ConfigError{"config.yaml: unreadable"});
        return worker_config();
    });
    self = &cache;
    EXPECT_FALSE(cache.current());
    EXPECT_FALSE(cache.current());
    EXPECT_EQ(reads, 2);

    failing = false;
    invalidate_during_read = true;
    EXPECT_TRUE(cache.current());
    EXPECT_EQ(reads, 3);
    invalidate_during_read = false;
    EXPECT_TRUE(cache.current());  // the overlapped read was not kept
    EXPECT_EQ(reads, 4);
    EXPECT_TRUE(cache.current());
    EXPECT_EQ(reads, 4);
}

// The worker watches "config.yaml" itself: an edit in place, a save that renames a new file over
// it, a removal and a new file each reach the next reading, while a quiet file is read once.
TEST(VkmConfigCache, TheWatchedFileIsReadOnceAndAgainAfterEachChange) {
    const std::filesystem::path folder =
        ozmira_shared::platform::private_folder::make_private_temp_folder("config-watch-").value();
    const std::filesystem::path file = folder / "config.yaml";
    const auto write = [](const std::filesystem::path& path, std::string_view text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    };
    write(file, "c1");

    std::atomic<int> reads{0};
    tessaro::ConfigCache cache([&]() -> tessaro::Result<tessaro::AppConfig, tessaro::ConfigError> {
        ++reads;
        std::ifstream in(file, std::ios::binary);
        if (!in) return tessaro::Err(tessaro::ConfigError{"config.yaml: absent"});
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return worker_config(std::move(text));
    });
    {
        auto watch = tessaro::ConfigFileWatch::start(file, [&cache] { cache.invalidate(); });
        ASSERT_TRUE(watch) << watch.error();

        // Reads until the kept reading names `instance` (or fails, for an empty one), within a
        // deadline: the watching thread is told by the kernel and runs when it is scheduled.
        const auto reads_as = [&](std::string_view instance) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                auto now = cache.current();
                if (instance.empty() ? !now : (now && now->broker_instance == instance))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };

        ASSERT_TRUE(reads_as("c1"));
        EXPECT_TRUE(cache.current());
        EXPECT_EQ(reads.load(), 1) << "a kept reading costs no file read";

        // Another file of the folder changes nothing; the edit after it is still seen.
        write(folder / "other.txt", "x");
        write(file, "c2");
        EXPECT_TRUE(reads_as("c2")) << "an edit in place";

        write(folder / "config.yaml.new", "c3");
        std::filesystem::rename(folder / "config.yaml.new", file);
        EXPECT_TRUE(reads_as("c3")) << "a new file renamed over the old one";

        std::filesystem::remove(file);
        EXPECT_TRUE(reads_as("")) << "a removal";

        write(file, "c4");
        EXPECT_TRUE(reads_as("c4")) << "a file created again";
    }
    std::filesystem::remove_all(folder);
}

TEST_F(VkmHandler, PluggedBranchesServeTheirSubjectsAndEmptyOnesRefuse) {
    // Each plugged branch ends with its own error, so the result names the branch that ran.
    std::vector<std::string> seen;
    auto spy = [&seen](std::string name) -> handler::VkmBranch {
        return [&seen, name](VkmRestRequestContext,
                             NatsMessage message) -> asio::awaitable<BranchResult> {
            seen.push_back(name + " " + message.payload);
            co_return tessaro::Err(name + " ran");
        };
    };
    struct Row {
        const char* tail;
        handler::VkmBranch handler::VkmRequestBranches::*slot;
        const char* name;
    };
    const Row rows[] = {
        {"auth.login.req", &handler::VkmRequestBranches::login, "login"},
        {"metadata.enum-mappings.req", &handler::VkmRequestBranches::enum_mappings, "enum"},
        {"mktdata.subscribe.req", &handler::VkmRequestBranches::market_data_subscribe, "price"},
        {"mktdata-dom.subscribe.req", &handler::VkmRequestBranches::market_data_dom_subscribe,
         "depth"},
        {"outright-order.ops.req", &handler::VkmRequestBranches::outright_order_ops, "outright"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tail);
        const std::string subject = std::string("broker.vkm.c1.") + row.tail;
        options.branches = {};
        const Handled refused = handle(subject, "{}");
        EXPECT_TRUE(refused.result);
        const HandlerAnswer refusal = answer_of(refused);
        EXPECT_FALSE(refusal.ok);
        EXPECT_EQ(refusal.error.error_code, "IN0001");
        EXPECT_EQ(error_field(refusal.error, "detail"),
                  "the vkm adapter does not serve " + subject);
        EXPECT_TRUE(handle(subject, "{}", false).result);

        options.branches.*row.slot = spy(row.name);
        seen.clear();
        const Handled served = handle(subject, "body");
        ASSERT_FALSE(served.result);
        EXPECT_EQ(served.result.error(), std::string(row.name) + " ran");
        EXPECT_FALSE(served.answer);
        EXPECT_EQ(seen, (std::vector<std::string>{std::string(row.name) + " body"}));
    }
}

TEST_F(VkmHandler, StrategyOperationsReachTheirBranchOnlyOnceAdmitted) {
    // Admission needs the process's order-operation registry, which is installed once and never
    // replaced: the test runs in a process of its own, so that later tests find none.
    ozmira_shared::testing::in_fresh_process([&] {
        const std::string subject = "broker.vkm.c1.strategy-order.ops.req";
        // Without the branch nothing is admitted: the request is refused as unserved.
        const HandlerAnswer unserved = answer_of(handle(subject, R"({"operation":{}})"));
        EXPECT_EQ(unserved.error.error_code, "IN0001");

        std::atomic<int> calls = 0;
        options.branches.strategy_order_ops =
            [&calls](
                VkmRestRequestContext, NatsMessage,
                std::shared_ptr<tessaro::services::orders::operation_registry::OperationRecord>)
            -> asio::awaitable<BranchResult> {
            ++calls;
            co_return tessaro::Ok;
        };
        for (const char* body : {"{}", "[]", "not json", R"({"operation":{"operation_id":"x"}})"}) {
            SCOPED_TRACE(body);
            const Handled handled = handle(subject, body);
            EXPECT_TRUE(handled.result) << handled.result.error();
            const HandlerAnswer answer = answer_of(handled);
            EXPECT_FALSE(answer.ok && answer.data == "null") << *handled.answer;
            EXPECT_NE(handled.answer->find("OR0001"), std::string::npos) << *handled.answer;
        }
        EXPECT_EQ(calls, 0);

        // An admitted operation reaches the branch with its registered record.
        namespace orders = ozmira_shared::domain::orders;
        namespace payload = ozmira_shared::nats::nats_payload;
        namespace registry = tessaro::services::orders::operation_registry;
        ASSERT_TRUE(
            registry::new_operation_registry(tessaro::WorkerRuntimeIdentity{"vkm", "c1", 7}));
        std::optional<std::string> admitted_id;
        options.branches.strategy_order_ops =
            [&admitted_id](
                VkmRestRequestContext context, NatsMessage message,
                std::shared_ptr<tessaro::services::orders::operation_registry::OperationRecord>
                    record) -> asio::awaitable<BranchResult> {
            admitted_id = record->identity().operation_id;
            (void)context.client.publish(message.reply, "served");
            co_return tessaro::Ok;
        };
        payload::TargetedStrategyOrderRequest strategy;
        strategy.target = payload::AuthDisconnectRequest{"vkm", "c1", 7};
        strategy.request.routing_account = "A1";
        strategy.request.action = payload::StrategyOrderAction{
            payload::ControlStrategyOrder{payload::StrategyControlAction::pause, "S1"}};
        const auto scope = orders::strategy_operation_scope(strategy.request);
        orders::OperationIdentity identity;
        identity.operation_id = ozmira_shared::platform::os_random::uuid_v4().value();
        identity.owner_profile = std::string(64, 'c');
        identity.target = *strategy.target;
        identity.accounts = scope.accounts;
        identity.order_ids = scope.order_ids;
        identity.action = scope.action;
        identity.created_ms = tessaro::infra::time::now_unix_ms() - 1'000;
        identity.deadline_ms = orders::operation_deadline_ms(identity.created_ms);
        identity.payload_hash = *orders::operation_payload_hash(strategy);
        const Handled served = handle(
            subject, *codec::write_text(orders::StrategyOrderOperationBody{identity, strategy}));
        EXPECT_TRUE(served.result) << served.result.error();
        EXPECT_EQ(served.answer, "served");
        EXPECT_EQ(admitted_id, identity.operation_id);
    });
}

}  // namespace
