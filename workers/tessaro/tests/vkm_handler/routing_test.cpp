// A real VKM worker, a real nats-server and the VKM simulator as the back end: the test sends every
// command subject as the desktop program does and sees which branch answered.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/worker_harness.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "vkm_handler_support.hpp"
#include "vkm_sim.hpp"

namespace {
using namespace tessaro_test;
using vkm_handler_test::error_field;
using vkm_handler_test::read_handler_answer;

constexpr const char* kPrefix = "broker.vkm.c1.";

const std::string kStrategyContract =
    R"({"contract_name":"SPR1","contract_date":"202501","price_formula":"p1 - p2","tick_size":0.5,)"
    R"("min_active_vol":5.0,"max_vol":"10","leg_contracts":[{"leg_id":1,"exchange_name":"SHFE",)"
    R"("contract_name":"ag","contract_date":"202501","side":0,"lots_multiplier":1.5,)"
    R"("support_multiplier":-1,"mode":1,"safe_depth":3,"active_region":"-1","min_move":1,)"
    R"("tolerance":2,"time_al":30,"stop_al":40,"hedge_flag":0}]})";

class VkmWorkerRouting : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nats.ready());
        cache_ =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-route-").value();
    }
    void TearDown() override { std::filesystem::remove_all(cache_); }

    // `log` the worker's log filter.
    std::unique_ptr<WorkerRun> start(std::string folder = {}, std::string log = "info") {
        auto environment = nats.worker_environment();
        environment.push_back({"OZMIRA_VKM_TLS_CERT_CACHE_DIR", (cache_ / "pins").string()});
        environment.push_back({"RUST_LOG", std::move(log)});
        auto worker = std::make_unique<WorkerRun>(
            WorkerOptions{{"--tessaro", "vkm", "--broker-instance", "c1"},
                          std::move(environment),
                          TESSARO_PROGRAM,
                          std::move(folder)});
        EXPECT_TRUE(worker->started());
        return worker;
    }

    NatsFixture nats;
    ozmira_sim::vkm::VkmSim sim;
    std::filesystem::path cache_;
};

TEST_F(VkmWorkerRouting, EverySubjectReachesItsBranch) {
    // Every line of a message's arrival is in the log at DEBUG.
    auto worker = start({}, "debug");
    ASSERT_TRUE(nats.request_until_answered(std::string(kPrefix) + "sys.ready.req", ""))
        << worker->out();
    const std::string endpoints = R"({"trade":{"ip":"127.0.0.1","port":)" +
                                  std::to_string(sim.port()) +
                                  R"(},"market_data":{"ip":"127.0.0.2","port":9}})";
    auto stored = nats.request(std::string(kPrefix) + "config.endpoints.upd", endpoints, 10s);
    ASSERT_TRUE(stored) << worker->out();
    auto stored_answer = read_handler_answer(*stored);
    ASSERT_TRUE(stored_answer) << *stored;
    EXPECT_TRUE(stored_answer->ok);
    EXPECT_EQ(stored_answer->data, "null");
    EXPECT_TRUE(
        worker->output_contains("received BrokerEndpointsUpdate (trade_ip=127.0.0.1, trade_port=" +
                                std::to_string(sim.port()) + ", mkt_ip=127.0.0.2, mkt_port=9)"));

    // How a row is answered: the acknowledgement of this worker's own branch, a REST branch that
    // asked the back end at `path`, the login branch's own answer to a body it cannot read, the
    // market-data subscription branches' answer to one (`line` is then the refusal's message), the
    // order branches' admission refusing a body without its operation, or the refusal of a branch
    // this worker does not serve yet.
    enum class By { Ack, Backend, UnreadableLogin, UnreadableSubscription, NotAdmitted, Refusal };
    struct Row {
        const char* tail;
        std::string body;
        By by;
        const char* path;  // the back end's path asked by a REST branch
        const char* line;  // the routing line, when the subject has one
    };
    const Row rows[] = {
        {"sys.ready.req", "", By::Ack, nullptr,
         "vkm adapter ready probe received; responding with ack tessaro=vkm broker_instance=c1"},
        {"auth.login.req", "{}", By::UnreadableLogin, nullptr, "routing vkm auth_login message"},
        {"metadata.product-list.req", R"({"data_type":"product_list","token":"t1"})", By::Backend,
         "/user/metadata/product_list", "routing vkm product_list message"},
        {"metadata.contract-list.req",
         R"({"data_type":"contract_list","token":"t1","query":"[\"ag\"]"})", By::Backend,
         "/user/metadata/contract_list", nullptr},
        {"metadata.enum-mappings.req", R"({"data_type":"enum_mappings","token":"t1"})", By::Backend,
         "/user/metadata/enum_mappings", nullptr},
        {"strategy.contract-list.req", R"({"token":"t1"})", By::Backend,
         "/user/strategy/contract_list", "routing vkm strategy contract_list message"},
        {"strategy.contract-create.req",
         R"({"token":"t1","strategy_contract":)" + kStrategyContract + "}", By::Backend,
         "/user/strategy/contract/create", "routing vkm strategy contract_create message"},
        {"strategy.contract-update.req",
         R"({"token":"t1","original_contract_name":"SPR1","original_contract_date":"202501",)"
         R"("modified_strategy_contract":)" +
             kStrategyContract + "}",
         By::Backend, "/user/strategy/contract/update",
         "routing vkm strategy contract_update message"},
        {"strategy.contract-delete.req",
         R"({"token":"t1","strategy_contracts":["STRATEGY\\SPR1\\202501"]})", By::Backend,
         "/user/strategy/contract/delete", "routing vkm strategy contract_delete message"},
        {"mktdata.subscribe.req", "{}", By::UnreadableSubscription, nullptr,
         "invalid market data subscription payload"},
        {"mktdata-dom.subscribe.req", "{}", By::UnreadableSubscription, nullptr,
         "invalid DOM market data subscription payload"},
        {"outright-order.ops.req", "{}", By::NotAdmitted, nullptr,
         "routing vkm outright_order_ops message"},
        {"strategy-order.ops.req", "{}", By::NotAdmitted, nullptr,
         "routing vkm strategy_order_ops message"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tail);
        const std::string subject = std::string(kPrefix) + row.tail;
        auto reply = nats.request(subject, row.body, 20s);
        ASSERT_TRUE(reply) << worker->out();
        auto answer = read_handler_answer(*reply);
        ASSERT_TRUE(answer) << *reply;
        switch (row.by) {
            case By::Ack:
                EXPECT_TRUE(answer->ok);
                EXPECT_EQ(answer->data, "null");
                break;
            case By::Backend:
                EXPECT_EQ(sim.request_count(row.path), 1U) << worker->out();
                break;
            case By::UnreadableLogin:
                EXPECT_FALSE(answer->ok);
                EXPECT_EQ(answer->error.error_code, "AU0110");
                EXPECT_EQ(answer->error.error_key, "AU0110.invalidLoginPayload");
                EXPECT_TRUE(worker->output_contains("received invalid login payload"));
                break;
            case By::UnreadableSubscription:
                EXPECT_FALSE(answer->ok);
                EXPECT_EQ(answer->error.error_code, "MD1001");
                EXPECT_EQ(answer->error.error_msg, row.line);
                break;
            case By::NotAdmitted:
                EXPECT_FALSE(answer->ok);
                EXPECT_EQ(answer->error.error_code, "OR0001");
                EXPECT_EQ(answer->error.error_key, "OR0001.operationInvalid");
                break;
            case By::Refusal:
                EXPECT_FALSE(answer->ok);
                EXPECT_EQ(answer->error.error_code, "IN0001");
                EXPECT_EQ(error_field(answer->error, "detail"),
                          "the vkm adapter does not serve " + subject);
                break;
        }
        EXPECT_TRUE(worker->output_contains("vkm handler invoked: subject=" + subject +
                                            ", has_reply=true"));
        EXPECT_TRUE(worker->output_contains("DEBUG vkm adapter received message subject=" +
                                            subject + " tessaro=vkm broker_instance=c1"));
        if (row.line) {
            EXPECT_TRUE(worker->output_contains(row.line));
        }
    }
    // A login that could not be read asks nothing of the back end.
    EXPECT_EQ(sim.request_count("/user/login"), 0U);
}

TEST_F(VkmWorkerRouting, AnEditOfTheConfigurationIsReadByTheNextMessageAndItsArrivalIsNotLogged) {
    TempFolder folder;
    auto worker = start(folder.path().string());
    const std::string ready = std::string(kPrefix) + "sys.ready.req";
    ASSERT_TRUE(nats.request_until_answered(ready, "")) << worker->out();

    // The worker watches its configuration file: one that no longer reads is read by a message
    // soon after, which ends with that error, unanswered. No endpoints update is needed.
    { std::ofstream(folder.path() / "config.yaml") << "broker_instance: [unclosed\n"; }
    EXPECT_TRUE(eventually([&] { return !nats.request(ready, "", 1s); })) << worker->out();
    EXPECT_TRUE(worker->output_contains("WARN Failed to process request on subject " + ready))
        << worker->out();
    EXPECT_TRUE(worker->output_contains("configuration error: ")) << worker->out();

    // A failed reading is not kept: mended, the next message is answered again.
    { std::ofstream(folder.path() / "config.yaml") << "broker_instance: c1\n"; }
    auto answered = nats.request_until_answered(ready, "");
    ASSERT_TRUE(answered) << worker->out();
    EXPECT_TRUE(read_handler_answer(*answered)->ok);

    // At INFO a message's arrival leaves no line.
    EXPECT_FALSE(worker->output_contains("vkm adapter received message")) << worker->out();
    EXPECT_FALSE(worker->output_contains("vkm handler invoked")) << worker->out();
}

}  // namespace
