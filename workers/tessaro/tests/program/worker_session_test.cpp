// A worker run for real against a real nats-server: readiness, replies, the account snapshot, the
// shared disconnect, termination signals and the loss of the server.
#include <gtest/gtest.h>

#include <thread>

#include "../support/ctp_login_scenario.hpp"
#include "../support/worker_harness.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "ozmira_shared/wire/ack_decode.hpp"

namespace {
using namespace tessaro_test;
namespace codec = ozmira_shared::codec;
namespace nats = ozmira_shared::nats;

std::string subject(const std::string& kind, const std::string& instance, const std::string& tail) {
    return "broker." + kind + "." + instance + "." + tail;
}

std::string disconnect_body(const std::string& kind, const std::string& instance,
                            std::uint64_t generation) {
    return R"({"adapter_type":")" + kind + R"(","connection_id":")" + instance +
           R"(","worker_generation":)" + std::to_string(generation) + "}";
}

class WorkerSession : public ::testing::TestWithParam<const char*> {
protected:
    std::string kind() const { return GetParam(); }

    std::unique_ptr<WorkerRun> start(const std::string& instance,
                                     std::optional<std::string> generation = "7") {
        auto worker = std::make_unique<WorkerRun>(
            WorkerOptions{{"--tessaro", kind(), "--broker-instance", instance},
                          nats.worker_environment(generation)});
        EXPECT_TRUE(worker->started());
        return worker;
    }

    NatsFixture nats;
};

TEST_P(WorkerSession, AnswersReadinessOnceItsSubjectsStandAndStopsOnAMatchingDisconnect) {
    auto worker = start("Desk 1");
    auto ready = nats.request_until_answered(subject(kind(), "desk-1", "sys.ready.req"), "");
    ASSERT_TRUE(ready) << worker->out();
    // VKM and CQG answer inside an envelope, the CTP runner bare; the desktop program reads both.
    auto decoded = nats::decode_adapter_ack<nats::EmptyData>(*ready, "BW0001");
    EXPECT_TRUE(decoded) << *ready;
    if (kind() == "ctp") {
        EXPECT_EQ(*ready, R"({"ok":true,"data":null})");
    } else {
        EXPECT_EQ(ready->rfind(R"({"payload":{"ok":true,"data":null},"timestamp":")", 0), 0u)
            << *ready;
        EXPECT_NE(ready->find(R"(,"version":"1"})"), std::string::npos) << *ready;
    }

    const std::string disconnect = subject(kind(), "desk-1", "auth.disconnect.req");
    struct Refused {
        const char* name;
        std::string body;
    };
    const Refused refused[] = {
        {"another generation", disconnect_body(kind(), "Desk 1", 8)},
        {"the connection id in another case", disconnect_body(kind(), "desk 1", 7)},
        {"the kind in capitals", disconnect_body(kind() == "vkm"   ? "VKM"
                                                 : kind() == "cqg" ? "CQG"
                                                                   : "CTP",
                                                 "Desk 1", 7)},
        {"a fourth member", R"({"adapter_type":")" + kind() +
                                R"(","connection_id":"Desk 1","worker_generation":7,"x":1})"},
        {"the generation as text", R"({"adapter_type":")" + kind() +
                                       R"(","connection_id":"Desk 1","worker_generation":"7"})"},
        {"not JSON", "stop"},
    };
    for (const Refused& r : refused) {
        auto reply = nats.request(disconnect, r.body);
        ASSERT_TRUE(reply) << r.name;
        EXPECT_EQ(
            *reply,
            R"({"ok":false,"error":{"errorCode":"BW0001","errorMsg":"Failed to launch broker worker {worker}: {detail}",)"
            R"("errorAction":"CONTACT_SUPPORT","errorKey":"BW0001.tessaroRuntimeNotConfigured","errorFields":[]}})")
            << r.name;
    }
    // A matching request without a reply subject is ignored.
    ASSERT_TRUE(nats.client().publish(disconnect, disconnect_body(kind(), "Desk 1", 7)));
    EXPECT_TRUE(nats.request(subject(kind(), "desk-1", "sys.ready.req"), "")) << "still serving";
    EXPECT_TRUE(worker->running());

    auto accepted = nats.request(disconnect, disconnect_body(kind(), "Desk 1", 7));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, R"({"ok":true,"data":null})");
    EXPECT_EQ(worker->wait_exit(), 0) << worker->out();
    const std::string out = worker->out();
    EXPECT_NE(out.find("INFO Worker accepted shared disconnect request adapter_type=" + kind() +
                       " connection_id=Desk 1"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// An accepted disconnect ends the run even while other commands wait to be served: the request
// arrives behind and ahead of a burst of readiness requests, so commands are pending while the
// worker flushes its acknowledgement.
TEST_P(WorkerSession, AnAcceptedDisconnectEndsTheRunAmidOtherCommands) {
    auto worker = start("Desk 1");
    const std::string ready = subject(kind(), "desk-1", "sys.ready.req");
    ASSERT_TRUE(nats.request_until_answered(ready, "")) << worker->out();

    const std::string inbox = nats.client().new_inbox();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(nats.client().publish(ready, "", inbox));
    auto accepted = nats.request(subject(kind(), "desk-1", "auth.disconnect.req"),
                                 disconnect_body(kind(), "Desk 1", 7));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(nats.client().publish(ready, "", inbox));
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(5)));

    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, R"({"ok":true,"data":null})");
    EXPECT_EQ(worker->wait_exit(), 0) << worker->out();
}

TEST_P(WorkerSession, AWorkerWithoutGenerationAcceptsOnlyGenerationZero) {
    auto worker = start("d", std::nullopt);
    ASSERT_TRUE(nats.request_until_answered(subject(kind(), "d", "sys.ready.req"), ""));
    const std::string disconnect = subject(kind(), "d", "auth.disconnect.req");
    auto refused = nats.request(disconnect, disconnect_body(kind(), "d", 1));
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(R"("ok":false)"), std::string::npos);
    auto accepted = nats.request(disconnect, R"([")" + kind() + R"(","d",0])");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, R"({"ok":true,"data":null})");
    EXPECT_EQ(worker->wait_exit(), 0);
}

TEST_P(WorkerSession, AnswersTheAccountSnapshotBare) {
    auto worker = start("acc");
    ASSERT_TRUE(nats.request_until_answered(subject(kind(), "acc", "sys.ready.req"), ""));
    auto snapshot = nats.request(subject(kind(), "acc", "account.snapshot.req"), "anything at all");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->rfind(R"({"session_id":")", 0), 0u) << *snapshot;
    auto read = codec::read_text<ozmira_shared::dtos::accounts::AdapterAccountSnapshot>(*snapshot);
    ASSERT_TRUE(read) << *snapshot;
    EXPECT_TRUE(read->records.empty());
}

TEST_P(WorkerSession, ATerminationSignalStopsTheWorkerInOrder) {
    for (const int signal : {SIGTERM, SIGINT}) {
        auto worker = start("sig");
        ASSERT_TRUE(nats.request_until_answered(subject(kind(), "sig", "sys.ready.req"), ""));
        worker->signal(signal);
        EXPECT_EQ(worker->wait_exit(), 0) << worker->out();
        if (kind() != "ctp") {
            const std::string line = kind() == "vkm" ? "VKM adapter received shutdown signal"
                                                     : "CQG adapter received shutdown signal";
            EXPECT_NE(worker->out().find(line), std::string::npos) << worker->out();
        }
    }
}

TEST_P(WorkerSession, KeepsServingAcrossALostServer) {
    auto worker = start("re");
    const std::string ready = subject(kind(), "re", "sys.ready.req");
    ASSERT_TRUE(nats.request_until_answered(ready, ""));
    nats.server().stop();
    ASSERT_TRUE(nats.server().restart());
    // Both the test's client and the worker reconnect on their own; the worker never gives up.
    EXPECT_TRUE(nats.request_until_answered(ready, "")) << worker->out();
    EXPECT_TRUE(worker->running());
}

INSTANTIATE_TEST_SUITE_P(AdapterKinds, WorkerSession, ::testing::Values("vkm", "cqg", "ctp"));

TEST(WorkerCommands, SessionCommandsBeforeALoginAreRefusedAtOnce) {
    NatsFixture nats;
    // A CQG worker without a session answers a product list at once instead of letting it wait.
    WorkerRun worker(
        WorkerOptions{{"--tessaro", "cqg", "--broker-instance", "x"}, nats.worker_environment()});
    ASSERT_TRUE(nats.request_until_answered("broker.cqg.x.sys.ready.req", ""));
    auto refused = nats.request("broker.cqg.x.metadata.product-list.req",
                                R"({"data_type":"product_list","token":"t"})");
    ASSERT_TRUE(refused);
    auto decoded = nats::decode_adapter_ack<nats::EmptyData>(*refused, "MD0001");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().error_code, "MD2111");
}

TEST(WorkerCommands, TheRunSequenceLogsItsStepsAndSubscribesEveryCommandSubject) {
    NatsFixture nats;
    WorkerRun worker(
        WorkerOptions{{"--tessaro", "vkm", "--broker-instance", "log"}, nats.worker_environment()});
    ASSERT_TRUE(nats.request_until_answered("broker.vkm.log.sys.ready.req", ""));
    const auto subscriptions_logged = [](const std::string& text) {
        std::size_t count = 0;
        for (auto at = text.find("Subscribing to subject"); at != std::string::npos;
             at = text.find("Subscribing to subject", at + 1)) {
            ++count;
        }
        return count;
    };
    // The log writer thread writes in its own time: wait for the lines rather than assume them.
    eventually([&] { return subscriptions_logged(worker.out()) >= 14; });
    const std::string out = worker.out();
    const auto starting = out.find(
        "INFO starting tessaro tessaro=vkm broker_instance=log nats_url=" + nats.server().url());
    const auto connected = out.find("INFO connected to NATS");
    ASSERT_NE(starting, std::string::npos) << out;
    ASSERT_NE(connected, std::string::npos) << out;
    EXPECT_LT(starting, connected);
    EXPECT_EQ(subscriptions_logged(out), 14u) << out;
    EXPECT_EQ(out.find(nats.server().password()), std::string::npos)
        << "the secret is never logged";
}

TEST(WorkerCommands, AnUnknownAdapterKindConnectsAndThenFails) {
    NatsFixture nats;
    WorkerRun worker(
        WorkerOptions{{"--tessaro", "CQG", "--broker-instance", "u"}, nats.worker_environment()});
    EXPECT_EQ(worker.wait_exit(), 1);
    const std::string out = worker.out();
    EXPECT_NE(out.find("connected to NATS"), std::string::npos) << out;
    EXPECT_NE(out.find("WARN no adapter registered for broker tessaro=CQG"), std::string::npos)
        << out;
    // A worker that serves nothing did not do its work: the run fails with an error line.
    EXPECT_NE(out.find("ERROR tessaro terminated with error error=configuration error: no adapter "
                       "registered for broker \"CQG\""),
              std::string::npos)
        << out;
}

TEST(WorkerCommands, AnEmptyAdapterKindFailsOnItsSubjectIdentity) {
    NatsFixture nats;
    WorkerRun worker(WorkerOptions{{"--broker-instance", "u"}, nats.worker_environment()});
    EXPECT_EQ(worker.wait_exit(), 1);
    EXPECT_NE(worker.out().find("error=NATS client error: [NT0101]"), std::string::npos)
        << worker.out();
}

}  // namespace

namespace {
using namespace tessaro_test;

TEST(WorkerCommands, EndpointUpdatesAreKeptAndAcknowledged) {
    for (const std::string kind : {"vkm", "cqg"}) {
        NatsFixture nats;
        WorkerRun worker(WorkerOptions{{"--tessaro", kind, "--broker-instance", "e"},
                                       nats.worker_environment()});
        const std::string prefix = "broker." + kind + ".e.";
        ASSERT_TRUE(nats.request_until_answered(prefix + "sys.ready.req", ""));
        auto stored = nats.request(
            prefix + "config.endpoints.upd",
            R"({"trade":{"ip":"10.0.0.1","port":443},"market_data":["10.0.0.2",444]})");
        ASSERT_TRUE(stored) << kind;
        EXPECT_TRUE(ozmira_shared::nats::decode_adapter_ack<ozmira_shared::nats::EmptyData>(
            *stored, "MD0001"))
            << *stored;
        EXPECT_TRUE(
            worker.output_contains("received BrokerEndpointsUpdate (trade_ip=10.0.0.1, "
                                   "trade_port=443, mkt_ip=10.0.0.2, mkt_port=444)"));

        // An update that does not read is refused at once by either kind, and logged.
        auto refused = nats.request(prefix + "config.endpoints.upd",
                                    R"({"trade":[{"ip":"h","port":1}],"market_data":["h",2]})");
        ASSERT_TRUE(refused) << kind;
        auto refusal = ozmira_shared::nats::decode_adapter_ack<ozmira_shared::nats::EmptyData>(
            *refused, "MD0001");
        ASSERT_FALSE(refusal) << kind;
        EXPECT_EQ(refusal.error().error_code, "IN0001") << kind;
        EXPECT_TRUE(worker.output_contains("WARN Failed to process request on subject " + prefix +
                                           "config.endpoints.upd"));
    }
}

TEST(WorkerCommands, ACtpWorkerValidatesLoginsBeforeAnythingNativeAndServesOneValidLogin) {
    NatsFixture nats;
    TempFolder calls_folder;
    const auto calls_file = calls_folder.path() / "calls.txt";
    // The bring-up's first native call refuses: the trading day it names has passed.
    std::ofstream(calls_folder.path() / "scenario.json")
        << ctp_login_scenario(R"(,{"call": "check_day", "result": -5})");
    auto environment = nats.worker_environment();
    environment.push_back({"OZMIRA_CTP_STAND_IN_CALLS", calls_file.string()});
    environment.push_back(
        {"OZMIRA_CTP_STAND_IN_SCENARIO", (calls_folder.path() / "scenario.json").string()});
    WorkerRun worker(WorkerOptions{{"--tessaro", "ctp", "--broker-instance", "c1"}, environment});
    ASSERT_TRUE(nats.request_until_answered("broker.ctp.c1.sys.ready.req", ""));
    auto login_body = [&](std::uint64_t generation, const std::string& configuration) {
        return R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":)" +
               std::to_string(generation) + R"(},"login":{"username":"u1","password":")" +
               kCtpPassword +
               R"(","meta":{"instance":{"endpoint":{"ip":"127.0.0.1","port":10201},)"
               R"("market_data_endpoint":{"ip":"127.0.0.1","port":10211},"configuration":{)" +
               configuration + "}}}}}";
    };
    auto login = [&](std::uint64_t generation, const std::string& configuration) {
        return nats.request("broker.ctp.c1.auth.login.req", login_body(generation, configuration));
    };
    const std::string consent =
        R"("broker_profile_id":"simnow","notice_version":"ctp-6.7.13-terminal-info-v1")";
    struct Case {
        const char* name;
        std::optional<std::string> reply;
        const char* key;
    };
    // Refusals before anything native: the worker stays idle, and no session was created.
    const Case refused[] = {
        {"another generation", login(8, consent), "CT0001.staleSession"},
        {"no consent", login(7, R"("broker_profile_id":"simnow")"), "CT0001.consentRequired"},
        {"a trailing space in the notice version",
         login(7,
               R"("broker_profile_id":"simnow","notice_version":"ctp-6.7.13-terminal-info-v1 ")"),
         "CT0001.consentRequired"},
        {"a body that is no login", nats.request("broker.ctp.c1.auth.login.req", R"({"login":7})"),
         "CT0001."},
    };
    const auto expect_refusal = [](const Case& c) {
        ASSERT_TRUE(c.reply) << c.name;
        EXPECT_EQ(c.reply->rfind(R"({"ok":false,"error":{"errorCode":"CT0001")", 0), 0u)
            << c.name << ": " << *c.reply;
        EXPECT_NE(c.reply->find(std::string(R"("errorKey":")") + c.key), std::string::npos)
            << c.name << ": " << *c.reply;
    };
    for (const Case& c : refused) expect_refusal(c);
    EXPECT_TRUE(worker.running()) << "a refused login leaves the worker idle";
    EXPECT_EQ(read_file(calls_file).find("create"), std::string::npos);

    // A consented login starts the native session and logs in to both fronts; the bring-up then
    // checks the decoded trading day, which the stand-in refuses, and the worker ends, its session
    // released.
    expect_refusal({"a consented login", login(7, consent), "CT0001.tradingDayChanged"});
    EXPECT_EQ(worker.wait_exit(), 0) << worker.out();
    const std::string calls = read_file(calls_file);
    const auto created = calls.find("create mode=1");
    ASSERT_NE(created, std::string::npos) << calls;
    std::size_t at = created;
    for (const char* call :
         {"init api=0 front=tcp://127.0.0.1:10201", "authenticate broker=9999 user=u1",
          "login api=0 broker=9999 user=u1 request=2", "init api=1 front=tcp://127.0.0.1:10211",
          "login api=1 broker=9999 user=u1 request=3", "check_day day=20260105", "destroy"}) {
        at = calls.find(call, at);
        ASSERT_NE(at, std::string::npos) << call << " in order\n" << calls;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(worker.folder(), ec))
        EXPECT_NE(entry.path().filename().string().rfind("ozmira-ctp-", 0), 0u)
            << "a flow folder was left: " << entry.path();
    EXPECT_EQ(worker.out().find(kCtpPassword), std::string::npos) << "the password is never logged";
    // The connect said, at INFO, that no broker was on the other side, and which scenario played
    // one.
    const std::string said =
        "CTP bridge is the bundled stand-in, not a broker's; it plays the scenario's broker";
    ASSERT_TRUE(worker.output_contains(said)) << worker.out();
    const std::string out = worker.out();
    const auto said_at = out.find(said);
    const auto line_start = out.rfind('\n', said_at) + 1;  // npos + 1 is 0: the first line
    const std::string line = out.substr(line_start, out.find('\n', said_at) - line_start);
    EXPECT_NE(line.find("INFO"), std::string::npos) << line;
    EXPECT_NE(line.find((calls_folder.path() / "scenario.json").string()), std::string::npos)
        << line;
}

TEST(WorkerCommands, ADisconnectDuringTheTradingLoginEndsTheCtpWorkerBeforeTheMarketDataFront) {
    NatsFixture nats;
    TempFolder calls_folder;
    const auto calls_file = calls_folder.path() / "calls.txt";
    // The trading login is never answered: its stage waits.
    std::ofstream(calls_folder.path() / "scenario.json")
        << R"({"calls": [{"call": "init", "api": 0, "events": [{"kind": 1}]},)"
           R"({"call": "authenticate", "events": [{"kind": 8}]}, {"call": "login", "api": 0}]})";
    auto environment = nats.worker_environment();
    environment.push_back({"OZMIRA_CTP_STAND_IN_CALLS", calls_file.string()});
    environment.push_back(
        {"OZMIRA_CTP_STAND_IN_SCENARIO", (calls_folder.path() / "scenario.json").string()});
    WorkerRun worker(WorkerOptions{{"--tessaro", "ctp", "--broker-instance", "c1"}, environment});
    ASSERT_TRUE(nats.request_until_answered("broker.ctp.c1.sys.ready.req", ""));
    std::optional<std::string> reply = "(none yet)";
    std::thread login([&] { reply = nats.request("broker.ctp.c1.auth.login.req", kCtpLogin, 4s); });
    EXPECT_TRUE(
        eventually([&] { return read_file(calls_file).find("login api=0") != std::string::npos; }));
    auto accepted =
        nats.request("broker.ctp.c1.auth.disconnect.req",
                     R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":7})");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, R"({"ok":true,"data":null})");
    EXPECT_EQ(worker.wait_exit(), 0) << worker.out();
    login.join();
    const std::string calls = read_file(calls_file);
    EXPECT_EQ(calls.find("init api=1"), std::string::npos) << calls;
    EXPECT_NE(calls.find("destroy"), std::string::npos) << calls;
    EXPECT_EQ(reply, std::nullopt) << "the login is left unanswered";
}

TEST(WorkerCommands, ASignalDuringTheNativeStartUpEndsTheCtpWorkerWithoutAReply) {
    NatsFixture nats;
    TempFolder calls_folder;
    const auto calls_file = calls_folder.path() / "calls.txt";
    auto environment = nats.worker_environment();
    environment.push_back({"OZMIRA_CTP_STAND_IN_CALLS", calls_file.string()});
    environment.push_back({"OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS", "3000"});
    WorkerRun worker(WorkerOptions{{"--tessaro", "ctp", "--broker-instance", "c1"}, environment});
    ASSERT_TRUE(nats.request_until_answered("broker.ctp.c1.sys.ready.req", ""));
    std::optional<std::string> reply = "(none yet)";
    std::thread login([&] { reply = nats.request("broker.ctp.c1.auth.login.req", kCtpLogin, 4s); });
    EXPECT_TRUE(
        eventually([&] { return read_file(calls_file).find("create") != std::string::npos; }));
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait_exit(), 0) << worker.out();
    login.join();
    EXPECT_EQ(reply, std::nullopt) << "the login is left unanswered";
}

}  // namespace
