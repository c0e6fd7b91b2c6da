// The CQG driver against the fake worker program over a real NATS server: what the worker
// receives at a connect (readiness, endpoints, login), the entry the connect builds, the input
// checks, a worker that does not take its endpoints, the disconnect and the metadata listings.
#include "adapters/cqg/cqg_driver.hpp"

#include "adapters/worker_readiness.hpp"
#include "adapters/worker_requests.hpp"
#include "cqg_sim.hpp"
#include "driver_support.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace ozmira_halvo::infra::adapters::cqg {
namespace {

using namespace std::chrono_literals;
using domain::general_dm::AppEnvironment;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using test_support::DriverApp;
using test_support::FakeWorkerScript;
using test_support::json;
using test_support::reply_step;
using test_support::rule;

BrokerConnectionRecord cqg_record(const std::string& id, std::optional<NetworkEndpoint> endpoint,
                                  AppEnvironment environment = AppEnvironment::production) {
    BrokerConnectionRecord record;
    record.connection_id = id;
    record.adapter_kind = TessaroKind::cqg;
    record.api_endpoint = std::move(endpoint);
    record.environment = environment;
    return record;
}

struct CqgFixture : DriverApp {
    CqgFixture() {
        if (!ready()) return;
        configure(id, "cqg");
    }
    // The fake answers readiness and endpoints, and the login with `login_reply`.
    void script(const std::string& login_reply) const {
        FakeWorkerScript script;
        script.rules = {rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
                        rule("auth.login.req", {reply_step(login_reply)})};
        workers.script("cqg", id, script);
    }
    ozmira_shared::Result<AdapterRuntimeEntry> connect(BrokerConnectionRecord record,
                                                       BrokerLoginCredentials credentials) {
        return test.block_on(driver->connect(std::move(record), std::move(credentials)));
    }

    std::string id = test_support::unique_id("cqg");
    std::shared_ptr<CqgAdapterDriver> driver = std::make_shared<CqgAdapterDriver>(test.app);
};

TEST(CqgDriverConnect, PreparesTheWorkerAndLogsIn) {
    CqgFixture f;
    REQUIRE_NATS(f);
    f.script(
        R"({"ok":true,"data":{"token":"secret-token","userDetails":{"trader_accs":["A2","A1"]},"wsRttMs":12}})");

    auto entry =
        f.connect(cqg_record(f.id, NetworkEndpoint{" 10.0.0.5 ", 443}, AppEnvironment::demo),
                  {" bob ", "pw"});
    ASSERT_TRUE(entry) << entry.error().error_msg;
    EXPECT_EQ(*entry, (AdapterRuntimeEntry{12, f.id, {"A2", "A1"}, TessaroKind::cqg}));

    const auto requests = f.workers.requests("cqg", f.id);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].subject.ends_with(".sys.ready.req"));
    EXPECT_EQ(requests[0].payload, "null");
    EXPECT_TRUE(requests[1].subject.ends_with(".config.endpoints.upd"));
    EXPECT_EQ(
        requests[1].payload,
        R"({"trade":{"ip":"10.0.0.5","port":443},"market_data":{"ip":"10.0.0.5","port":443}})");
    EXPECT_TRUE(requests[2].subject.ends_with(".auth.login.req"));
    EXPECT_EQ(requests[2].payload,
              R"({"username":" bob ","password":"pw","meta":{"appEnv":"demo"}})")
        << "the user name as given; the endpoint only in the update";
    EXPECT_EQ(f.supervisor->find_worker("cqg", f.id)->worker_generation, 1u)
        << "the worker keeps running";
}

TEST(CqgDriverConnect, AReplyWithoutDetailsGivesAnEntryWithoutThem) {
    CqgFixture f;
    REQUIRE_NATS(f);
    f.script(R"({"ok":true,"data":{"token":"t"}})");
    auto entry = f.connect(cqg_record(f.id, NetworkEndpoint{"cqg.example", 443}), {"bob", "pw"});
    ASSERT_TRUE(entry) << entry.error().error_msg;
    EXPECT_EQ(*entry, (AdapterRuntimeEntry{std::nullopt, f.id, {}, TessaroKind::cqg}));
    EXPECT_EQ(f.workers.requests("cqg", f.id, "auth.login.req").at(0).payload,
              R"({"username":"bob","password":"pw","meta":{"appEnv":"production"}})");
}

TEST(CqgDriverConnect, TheWorkersRefusalAndUnreadableRepliesAreReturned) {
    CqgFixture f;
    REQUIRE_NATS(f);
    FakeWorkerScript script;
    script.rules = {
        rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
        rule(
            "auth.login.req",
            {reply_step(
                 R"({"ok":false,"error":{"errorCode":"CQ0001","errorMsg":"bad password","errorAction":null}})"),
             reply_step(R"({"ok":true,"data":null})"),
             reply_step(R"({"ok":true,"data":{"token":"t","wsRttMs":-1}})")})};
    f.workers.script("cqg", f.id, script);
    const auto record = cqg_record(f.id, NetworkEndpoint{"cqg.example", 443});

    auto refused = f.connect(record, {"bob", "pw"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "CQ0001");
    EXPECT_EQ(refused.error().error_msg, "bad password");

    auto empty = f.connect(record, {"bob", "pw"});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().error_code, "AU0108");
    EXPECT_EQ(empty.error().error_msg, "adapter returned empty ack payload");

    auto unreadable = f.connect(record, {"bob", "pw"});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().error_code, "AU0108");
    ASSERT_FALSE(unreadable.error().error_fields.empty());
    EXPECT_EQ(unreadable.error().error_fields[0].key, "detail");
}

struct InputCase {
    const char* name;
    std::string username;
    std::string password;
    std::optional<NetworkEndpoint> endpoint;
    const char* key;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class CqgDriverInputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(CqgDriverInputs, AreCheckedBeforeAnyWorkerStarts) {
    const auto& c = GetParam();
    CqgFixture f;
    REQUIRE_NATS(f);
    auto refused = f.connect(cqg_record(f.id, c.endpoint), {c.username, c.password});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, c.key);
    EXPECT_FALSE(refused.error().error_action) << "not a catalogue code";
    EXPECT_TRUE(f.workers.records("cqg", f.id).empty()) << "no worker was started";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CqgDriverInputs,
    ::testing::Values(InputCase{"blank_user", "   ", "pw", NetworkEndpoint{"h", 1},
                                "KQ0014.credentialsRequiredForConnect"},
                      InputCase{"blank_password", "bob", " \t", NetworkEndpoint{"h", 1},
                                "KQ0014.credentialsRequiredForConnect"},
                      InputCase{"blank_user_and_no_endpoint", "", "pw", std::nullopt,
                                "KQ0014.credentialsRequiredForConnect"},
                      InputCase{"no_endpoint", "bob", "pw", std::nullopt,
                                "KQ0016.hostPortRequiredForConnect"},
                      InputCase{"blank_host", "bob", "pw", NetworkEndpoint{"  ", 443},
                                "KQ0016.hostPortRequiredForConnect"},
                      InputCase{"port_zero", "bob", "pw", NetworkEndpoint{"h", 0},
                                "KQ0016.hostPortRequiredForConnect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CqgDriver, WithoutAnApplicationEveryOperationFails) {
    CqgFixture f;
    REQUIRE_NATS(f);
    CqgAdapterDriver driver(std::nullopt);
    EXPECT_EQ(driver.kind(), TessaroKind::cqg);
    const AdapterRuntimeEntry entry{std::nullopt, f.id, {}, TessaroKind::cqg};
    const auto key = [](const auto& result) {
        return result ? std::string("ok") : result.error().error_key.value_or("");
    };
    EXPECT_EQ(key(f.test.block_on(
                  driver.connect(cqg_record(f.id, NetworkEndpoint{"h", 1}), {"bob", "pw"}))),
              "KQ0010.missingAppContext");
    EXPECT_EQ(key(f.test.block_on(driver.disconnect(entry))), "KQ0010.missingAppContext");
    EXPECT_EQ(key(f.test.block_on(driver.product_list(entry))), "KQ0010.missingAppContext");
    EXPECT_EQ(key(f.test.block_on(driver.contract_list(entry, {"A"}))), "KQ0010.missingAppContext");
}

TEST(CqgDriverConnect, AWorkerThatNeverTakesItsEndpointsIsNotLoggedIn) {
    CqgFixture f;
    REQUIRE_NATS(f);
    FakeWorkerScript script;
    script.rules = {rule("config.endpoints.upd", {test_support::silent_step()})};
    f.workers.script("cqg", f.id, script);
    // Three short endpoint attempts instead of ten of half a second; the probe keeps its own.
    f.driver = std::make_shared<CqgAdapterDriver>(
        f.test.app, WorkerStartTiming{.endpoints = ReadinessTiming{3, 200ms, 10ms}});
    auto refused = f.connect(cqg_record(f.id, NetworkEndpoint{"h", 443}), {"bob", "pw"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "MD0001");
    EXPECT_EQ(refused.error().error_msg, "CQG adapter service is not ready yet. Please retry.");
    EXPECT_FALSE(refused.error().error_key);
    EXPECT_EQ(f.workers.requests("cqg", f.id, "config.endpoints.upd").size(), 3u);
    EXPECT_TRUE(f.workers.requests("cqg", f.id, "auth.login.req").empty());
}

TEST(CqgDriver, DisconnectEndsTheWorker) {
    CqgFixture f;
    REQUIRE_NATS(f);
    f.script(R"({"ok":true,"data":{"token":"t"}})");
    auto entry = f.connect(cqg_record(f.id, NetworkEndpoint{"h", 443}), {"bob", "pw"});
    ASSERT_TRUE(entry);
    EXPECT_TRUE(f.test.block_on(f.driver->disconnect(*entry)));
    EXPECT_FALSE(f.supervisor->find_worker("cqg", f.id));
    const auto disconnects = f.workers.requests("cqg", f.id, "auth.disconnect.req");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].payload,
              R"({"adapter_type":"cqg","connection_id":")" + f.id + R"(","worker_generation":1})");
}

TEST(CqgDriverMetadata, SendsTheQueryAndReadsTheLists) {
    CqgFixture f;
    REQUIRE_NATS(f);
    FakeWorkerScript script;
    script.rules = {
        rule(
            "metadata.product-list.req",
            {reply_step(R"({"ok":true,"data":[]})"),
             reply_step(
                 R"({"ok":true,"data":[{"contract_multiplier":50,"exchange_name":"CBOT","gtc_enabled":true,)"
                 R"("option_type":null,"product_name":"ZC","product_type":1,"tick_size":0.25,"underlying_product_name":""}]})"),
             reply_step(R"({"ok":true,"data":null})")}),
        rule(
            "metadata.contract-list.req",
            {reply_step(R"({"ok":true,"data":{"contracts_by_product":{}}})"),
             reply_step(
                 R"({"ok":false,"error":{"errorCode":"CQ0002","errorMsg":"no such product","errorAction":null}})")})};
    f.workers.script("cqg", f.id, script);
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::cqg, f.id,
                                           {f.server->url(), f.server->password()}));
    const AdapterRuntimeEntry entry{std::nullopt, f.id, {}, TessaroKind::cqg};
    auto ready_subject =
        connection_subject(TessaroKind::cqg, f.id, &ozmira_shared::nats::sys_ready_req_subject);
    ASSERT_TRUE(f.test.block_on(await_tessaro_ready(f.test.app, *ready_subject,
                                                    {"MD0001", "MD0002", "MD0001", "not ready"})));

    auto empty = f.test.block_on(f.driver->product_list(entry));
    ASSERT_TRUE(empty) << empty.error().error_msg;
    EXPECT_TRUE(empty->empty()) << "an empty list is a list";
    auto one =
        f.test.block_on(f.driver->query_product_list(entry, std::vector<std::string>{"ZC", "ZS"}));
    ASSERT_TRUE(one) << one.error().error_msg;
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].product_name, "ZC");
    auto null_data =
        f.test.block_on(f.driver->query_product_list(entry, std::vector<std::string>{}));
    ASSERT_FALSE(null_data);
    EXPECT_EQ(null_data.error().error_code, "MD2113");

    EXPECT_TRUE(f.test.block_on(f.driver->contract_list(entry, {})));
    auto refused = f.test.block_on(f.driver->contract_list(entry, {"A", "B\"\\"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "CQ0002");

    std::vector<std::string> payloads;
    for (const auto& request : f.workers.requests("cqg", f.id, "-list.req"))
        payloads.push_back(request.payload);
    const std::string products = R"({"data_type":"product_list","query":null,"token":""})";
    EXPECT_EQ(payloads,
              (std::vector<std::string>{
                  products, R"({"data_type":"product_list","query":"[\"ZC\",\"ZS\"]","token":""})",
                  products, R"({"data_type":"contract_list","query":null,"token":""})",
                  R"({"data_type":"contract_list","query":"[\"A\",\"B\\\"\\\\\"]","token":""})"}));
}

TEST(CqgDriverMetadata, AConnectionWithoutAWorkerFailsWithTheCause) {
    CqgFixture f;
    REQUIRE_NATS(f);
    const AdapterRuntimeEntry entry{std::nullopt, f.id, {}, TessaroKind::cqg};
    auto failed = f.test.block_on(f.driver->product_list(entry));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "MD2110");
    EXPECT_EQ(failed.error().error_msg, "Unknown error");
    ASSERT_EQ(failed.error().error_fields.size(), 1u);
    EXPECT_EQ(failed.error().error_fields[0].value, "no responders");
    EXPECT_EQ(f.test.block_on(f.driver->contract_list(entry, {"A"})).error().error_code, "MD2114");
}

// The CQG simulator on 127.0.0.1 (plain websocket, which the worker allows only to this
// machine): every connection logs on and gets account "ACC-7".
ozmira_sim::cqg::SimScenario cqg_logon_scenario() {
    return ozmira_sim::cqg::logon_scenario("tok-d", {{7, "ACC-7"}});
}

TEST(CqgDriverConnect, TheRealWorkerLogsOnToTheSimulatorAndServesTheSession) {
    CqgFixture f;
    REQUIRE_NATS(f);
    ozmira_sim::cqg::SimOptions options;
    options.tls = false;
    ozmira_sim::cqg::CqgSim server(cqg_logon_scenario(), options);
    // The real worker program in place of the fake one.
    const auto program = f.workers.workers() / "tessaro";
    std::filesystem::remove(program);
    std::filesystem::create_symlink(OZMIRA_TESSARO_PROGRAM, program);

    auto entry = f.connect(cqg_record(f.id, NetworkEndpoint{"ws://127.0.0.1", server.port()}),
                           {"ann", "s3cret"});
    ASSERT_TRUE(entry) << ozmira_shared::error::to_debug_string(entry.error());
    EXPECT_EQ(entry->trader_accs, std::vector<std::string>{"ACC-7"});
    // The worker logged on with the given name and fetched the accounts before it answered.
    const auto frames = server.client_frames();
    ASSERT_GE(frames.size(), 2u);
    ASSERT_TRUE(frames[0].message && frames[0].message->logon);
    EXPECT_EQ(frames[0].message->logon->user_name, "ann");
    ASSERT_TRUE(frames[1].message);
    EXPECT_FALSE(frames[1].message->information_requests.empty());

    // The listings reach the live session, which answers them itself (it does not load products
    // yet) rather than the worker refusing them for want of a session.
    auto products = f.test.block_on(f.driver->product_list(*entry));
    ASSERT_FALSE(products);
    EXPECT_EQ(products.error().error_key, "MD2113.commandUnavailable")
        << ozmira_shared::error::to_debug_string(products.error());
    // A price subscription set reaches the session through the worker's reconciliation. The
    // session resolves its symbol with the simulator, which never answers: the reply comes after
    // the session's 10 s round.
    auto client =
        ozmira_shared::nats::nats_client::NatsClient::connect(f.server->client_settings());
    ASSERT_TRUE(client);
    auto subject = connection_subject(TessaroKind::cqg, f.id,
                                      &ozmira_shared::nats::mktdata_subscribe_req_subject);
    ASSERT_TRUE(subject);
    auto answered = f.test.block_on(
        client->request(*subject, R"({"service":"halvo","symbols":["F.US.EPH25"]})", 30s));
    ASSERT_TRUE(answered);
    const std::string reply = answered->payload;
    EXPECT_EQ(reply.find("sessionNotConnected"), std::string::npos) << reply;
    EXPECT_TRUE(f.test.block_on(f.driver->disconnect(*entry)));
    EXPECT_TRUE(server.wait_for_open_connections(0));
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters::cqg
