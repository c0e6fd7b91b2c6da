// One provider's reconcile against a real nats-server: the fake worker for the worker's answers
// (acknowledged, refused, undecodable, nobody there), and a responder the test answers by hand
// where the moment of the answer matters (a CTP worker answering late in virtual time, a VKM
// worker that never answers, the sign-in or the provider table changing before the answer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "../adapter_drivers/driver_support.hpp"
#include "adapters/vkm/driver.hpp"
#include "child_capture.hpp"
#include "market_data_cache_states.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/marketdata_services/product_market_data_reconcile.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::test_support::provider_reconcile_tests {
namespace {

namespace async = ozmira_shared::async;
namespace mds = services::marketdata_services;
namespace mdm = state::metadata_state;
using namespace std::chrono_literals;
using ozmira_shared::Result;

// What a worker was sent: subject and payload text.
struct Sent {
    std::string subject, payload;
};

// The fake worker of one VKM connection, answering the price subscription request with `steps`.
struct WorkerApp : DriverApp {
    explicit WorkerApp(std::vector<FakeWorkerStep> steps, bool start_worker = true) {
        if (!ready()) return;
        FakeWorkerScript script;
        script.rules = {rule("mktdata.subscribe.req", std::move(steps)),
                        rule("mktdata-dom.subscribe.req", {reply_step(R"({"ok":true})")})};
        workers.script("vkm", id, script);
        broker.sign_in("alice");
        broker.add_connection(id, TessaroKind::vkm);
        broker.session->store_adapter_login({"vkm", id, "trader"}, {"trader", "vkm-token", {}});
        configure(id, "vkm");
        test.app.manage(providers);
        if (!start_worker) return;
        auto worker = test.block_on(infra::adapters::vkm::vkm_ensure_worker(test.app, id));
        EXPECT_TRUE(worker) << worker.error().error_msg;
        // Started is not yet listening: ask its ready subject until it answers.
        auto probe =
            ozmira_shared::nats::nats_client::NatsClient::connect(server->client_settings());
        EXPECT_TRUE(probe);
        if (!probe) return;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            auto answered =
                test.block_on(probe->request("broker.vkm." + id + ".sys.ready.req", "{}", 1000ms));
            if (answered) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the worker never listened";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    mds::ProviderReconcileInput input(std::set<std::string> symbols, bool depth = false) const {
        mds::ProviderReconcileInput in;
        in.provider = {"vkm", id};
        in.capture = mds::capture_provider_work(test.app).value();
        in.context = {mds::kProviderAckTimeout,
                      mdm::product_market_data_current_revision(*providers), depth};
        in.symbols = std::move(symbols);
        return in;
    }
    Result<void> reconcile(mds::ProviderReconcileInput in) {
        return test.block_on(mds::reconcile_provider_subscriptions(test.app, std::move(in)));
    }
    std::vector<Sent> sent(const std::string& suffix) const {
        std::vector<Sent> out;
        for (const auto& r : workers.requests("vkm", id, suffix))
            out.push_back({r.subject, r.payload});
        return out;
    }

    std::string id = unique_id("md-provider");
    std::shared_ptr<mdm::ProductMarketDataState> providers =
        std::make_shared<mdm::ProductMarketDataState>();
};

// Success, or the error's code, key and message.
std::string outcome(const Result<void>& result) {
    if (result) return "ok";
    return result.error().error_code + " " + result.error().error_key.value_or("") + " " +
           result.error().error_msg;
}

template <class Done>
bool eventually(Done done, std::chrono::seconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void expect_key(const Result<void>& result, const std::string& code, const std::string& key) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, code);
    EXPECT_EQ(result.error().error_key.value_or(""), key) << result.error().error_msg;
}

TEST(ProviderReconcile, TheWorkerGetsItsWholeSetAndItsAnswerDecides) {
    WorkerApp f({reply_step(R"({"ok":true})"),
                 reply_step(R"({"ok":false,"error":{"errorCode":"MD1001","errorMsg":"no feed",)"
                            R"("errorAction":null,"errorKey":"MD1001.noFeed","errorFields":[]}})"),
                 reply_step("not json")});
    REQUIRE_NATS(f);

    // Acknowledged: the symbols go ascending, under the program's owner word.
    EXPECT_EQ(outcome(f.reconcile(f.input({"ZN2503", "AL2502", "CU2501"}))), "ok");
    auto sent = f.sent("mktdata.subscribe.req");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "broker.vkm." + f.id + ".mktdata.subscribe.req");
    EXPECT_EQ(sent[0].payload, R"({"service":"halvo","symbols":["AL2502","CU2501","ZN2503"]})");

    // Refused: the worker's own error.
    expect_key(f.reconcile(f.input({"A"})), "MD1001", "MD1001.noFeed");
    // An answer that is no acknowledgement.
    auto undecodable = f.reconcile(f.input({"A"}));
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().error_code, "MD2004");

    // The depth domain has a subject of its own; an empty set is sent as an empty list.
    EXPECT_EQ(outcome(f.reconcile(f.input({}, true))), "ok");
    sent = f.sent("mktdata-dom.subscribe.req");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "broker.vkm." + f.id + ".mktdata-dom.subscribe.req");
    EXPECT_EQ(sent[0].payload, R"({"service":"halvo","symbols":[]})");
}

// Symbols to subscribe afresh (a worker may hold them already and would send nothing new for a
// set that names them again): the set goes first without them, then whole; a refusal of the first
// ends the exchange with the worker's error and the whole set unsent.
TEST(ProviderReconcile, SymbolsToSubscribeAfreshGoFirstWithoutAndThenWithTheRest) {
    WorkerApp f(
        {reply_step(R"({"ok":true})"), reply_step(R"({"ok":true})"),
         reply_step(R"({"ok":false,"error":{"errorCode":"MD1001","errorMsg":"no feed",)"
                    R"("errorAction":null,"errorKey":"MD1001.noFeed","errorFields":[]}})")});
    REQUIRE_NATS(f);
    auto in = f.input({"ZN2503", "AL2502", "CU2501"});
    in.afresh = {"CU2501", "ZN2503"};
    EXPECT_EQ(outcome(f.reconcile(in)), "ok");
    auto sent = f.sent("mktdata.subscribe.req");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, R"({"service":"halvo","symbols":["AL2502"]})");
    EXPECT_EQ(sent[1].payload, R"({"service":"halvo","symbols":["AL2502","CU2501","ZN2503"]})");

    auto all_again = f.input({"CU2501"});
    all_again.afresh = {"CU2501"};
    expect_key(f.reconcile(all_again), "MD1001", "MD1001.noFeed");
    sent = f.sent("mktdata.subscribe.req");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].payload, R"({"service":"halvo","symbols":[]})");
}

TEST(ProviderReconcile, NobodyAnsweringIsMD2003AndAnUnconfiguredProviderNeedsTheLiveSet) {
    WorkerApp f({reply_step(R"({"ok":true})")}, /*start_worker=*/false);
    REQUIRE_NATS(f);
    // Configured, but no worker runs.
    auto nobody = f.reconcile(f.input({"A"}));
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().error_code, "MD2003");

    // A connection the configuration no longer names: refused before any request, unless the
    // plan found it among the providers that may still hold our subscriptions.
    auto removed = f.input({"A"});
    removed.provider = {"vkm", "md-provider-removed"};
    expect_key(f.reconcile(removed), "PC0001", "PC0001.providerUnavailable");
    removed.still_to_reconcile = {removed.provider};
    auto asked = f.reconcile(removed);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().error_code, "MD2003");  // sent: nobody answers on its subject
    // A tt connection is never a market-data provider.
    f.configure("tt-1", "tt");
    auto tt = f.input({"A"});
    tt.provider = {"tt", "tt-1"};
    expect_key(f.reconcile(tt), "PC0001", "PC0001.providerUnavailable");
}

TEST(ProviderReconcile, ALiveProviderWithoutAConfiguredInstanceStillGetsItsRequest) {
    WorkerApp f({reply_step(R"({"ok":true})")});
    REQUIRE_NATS(f);
    f.config->store_config(
        {});  // the instance is gone from the configuration; its worker still runs
    auto in = f.input({});
    in.still_to_reconcile = {in.provider};
    mdm::ProviderSources sent_before{in.provider};
    ASSERT_TRUE(mdm::product_market_data_install_route(*f.providers, "alice", in.context.revision,
                                                       false, {}, sent_before));
    EXPECT_EQ(outcome(f.reconcile(in)), "ok");
    EXPECT_EQ(f.sent("mktdata.subscribe.req").size(), 1u);
    // It acknowledged an empty set at the planned revision: no longer among the live ones.
    EXPECT_TRUE(mdm::product_market_data_snapshot(*f.providers, "alice").price_pending.empty());
}

// A responder standing in for a worker, answering when the test says, with an application on a
// virtual clock that only the test moves.
struct HeldApp {
    explicit HeldApp(std::string adapter = "ctp") : adapter(std::move(adapter)) {
        if (ozmira_shared::testing::nats_server_program().empty()) return;
        auto started = ozmira_shared::testing::NatsTestServer::start();
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        server = std::move(*started);
        test.manage_nats(*server);
        test.app.manage(config);
        test.app.manage(providers);
        manage_market_data_cache_states(test.app);
        domain::config_dm::RuntimeConfig runtime;
        domain::config_dm::AdapterInstanceConfig instance;
        instance.connection_id = id;
        instance.adapter_type = this->adapter;
        runtime.adapter_instances = {instance};
        config->store_config(runtime);
        broker.sign_in("alice", "token-1");
        // The provider's connection, connected (a VKM one with its broker session).
        if (const auto kind = domain::broker_connection_dm::adapter_type_kind(this->adapter)) {
            broker.add_connection(id, *kind);
            if (*kind == TessaroKind::vkm)
                broker.session->store_adapter_login({"vkm", id, "trader"},
                                                    {"trader", "vkm-token", {}});
        }
        auto connected =
            ozmira_shared::nats::nats_client::NatsClient::connect(server->client_settings());
        EXPECT_TRUE(connected);
        if (!connected) return;
        client.emplace(std::move(*connected));
        auto sub =
            client->subscribe("broker." + this->adapter + "." + id + ".mktdata.subscribe.req");
        EXPECT_TRUE(sub);
        if (sub) subscription.emplace(std::move(*sub));
        EXPECT_TRUE(client->flush(5s));
    }
    ~HeldApp() { responder.shutdown(); }
    bool ready() const { return subscription.has_value(); }

    // Starts the provider's reconcile of `symbols` and returns once its request has arrived.
    async::TaskHandle<Result<void>> start(std::set<std::string> symbols) {
        mds::ProviderReconcileInput in;
        in.provider = {adapter, id};
        in.capture = mds::capture_provider_work(test.app).value();
        in.context = {mds::kProviderAckTimeout,
                      mdm::product_market_data_current_revision(*providers), false};
        in.symbols = std::move(symbols);
        auto task = async::spawn(test.runtime.executor(),
                                 mds::reconcile_provider_subscriptions(test.app, std::move(in)));
        auto arrived = responder.block_on(async::timeout(30s, subscription->next()));
        EXPECT_TRUE(arrived && *arrived && **arrived) << "no request reached the responder";
        if (arrived && *arrived && **arrived) request = std::move(***arrived);
        return task;
    }
    void answer(const std::string& ack) {
        ASSERT_TRUE(request);
        ASSERT_TRUE(client->publish(request->reply, ack));
        ASSERT_TRUE(client->flush(5s));
    }
    Result<void> finish(async::TaskHandle<Result<void>>& task) {
        auto joined = test.block_on(task.join());
        EXPECT_TRUE(joined);
        if (!joined) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MD2003"));
        return std::move(*joined);
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start_time);
    }

    std::string adapter;
    std::string id = unique_id("md-held");
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Clock::time_point start_time = clock->now();
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    TestApp test{async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .clock = clock}};
    BrokerApp broker{test};
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<mdm::ProductMarketDataState> providers =
        std::make_shared<mdm::ProductMarketDataState>();
    async::Runtime responder{{.worker_threads = 1, .blocking_threads = 1}};
    std::optional<ozmira_shared::nats::nats_client::NatsClient> client;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> subscription;
    std::optional<ozmira_shared::nats::nats_client::NatsMessage> request;
};

TEST(ProviderReconcile, ACtpWorkerMayAnswerAfterAMinute) {
    HeldApp f("ctp");
    if (!f.server) GTEST_SKIP() << "nats-server is not installed";
    ASSERT_TRUE(f.ready());
    auto task = f.start({"cu2501"});
    f.clock->advance(90s);  // past every other provider's wait, short of the CTP worker's 95 s
    f.answer(R"({"ok":true})");
    EXPECT_EQ(outcome(f.finish(task)), "ok");
    EXPECT_EQ(f.elapsed(), 90s);
}

// Each change between the plan and the answer makes the answered work stale.
TEST(ProviderReconcile, ChangesBeforeTheAnswerMakeTheWorkStale) {
    struct Case {
        std::string name;
        std::function<void(HeldApp&)> change;
        std::string code, key;
    };
    const std::vector<Case> cases = {
        {"logout", [](HeldApp& f) { f.broker.session->end_for_logout(); }, "US0002", ""},
        {"another user",
         [](HeldApp& f) {
             f.broker.session->end_for_logout();
             f.broker.sign_in("bob", "token-2");
         },
         "PC0001", "PC0001.staleEdit"},
        {"the same user signed in again",
         [](HeldApp& f) {
             f.broker.session->end_for_logout();
             f.broker.sign_in("alice", "token-3");
         },
         "PC0001", "PC0001.staleEdit"},
        {"the provider table",
         [](HeldApp& f) {
             mdm::product_market_data_set_adapter_providers(*f.providers, "alice",
                                                            {{"ctp", "other"}}, f.test.app);
         },
         "PC0001", "PC0001.staleEdit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldApp f("vkm");
        if (!f.server) GTEST_SKIP() << "nats-server is not installed";
        ASSERT_TRUE(f.ready());
        auto task = f.start({"A"});
        c.change(f);
        f.answer(R"({"ok":true})");
        const auto result = f.finish(task);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, c.code);
        if (!c.key.empty()) {
            EXPECT_EQ(result.error().error_key, c.key);
        }
    }
}

// A VKM worker silent for its 3 s: the warning, then "PC0001.providerUnavailable". Logging is
// installed once per process, and the NATS library does not survive a fork of a process that has
// used it, so the scenario runs in a fresh run of this program (the disabled test below).
constexpr const char* kSilentWorkerRun = "OZMIRA_TEST_SILENT_PROVIDER_RUN";

TEST(ProviderReconcile, AWorkerSilentForItsWaitIsLoggedAndUnavailable) {
    if (ozmira_shared::testing::nats_server_program().empty())
        GTEST_SKIP() << "nats-server is not installed";
    ozmira_test::ChildOptions options;
    options.env = {{"RUST_LOG", "info"}, {"NO_COLOR", "1"}, {kSilentWorkerRun, "1"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            ::execl("/proc/self/exe", "/proc/self/exe",
                    "--gtest_filter=ProviderReconcileRun.DISABLED_SilentWorker",
                    "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            return 127;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const auto output = child.out + child.err;
    EXPECT_NE(output.find("elapsed=3000 key=PC0001.providerUnavailable"), std::string::npos)
        << output;
    const auto id_at = output.find("id=");
    ASSERT_NE(id_at, std::string::npos) << output;
    const auto id = output.substr(id_at + 3, output.find(' ', id_at) - id_at - 3);
    EXPECT_NE(output.find("WARN Provider reconciliation acknowledgement timed out adapter=vkm "
                          "connection_id=" +
                          id + " depth=false revision=0 timeout_ms=3000"),
              std::string::npos)
        << output;
}

// Run only by the test above, in a process of its own.
TEST(ProviderReconcileRun, DISABLED_SilentWorker) {
    if (std::getenv(kSilentWorkerRun) == nullptr) GTEST_SKIP() << "run by its parent test only";
    static const auto guard = ozmira_shared::utils::logging::init_logging("info");
    HeldApp f("vkm");
    ASSERT_TRUE(f.ready());
    auto task = f.start({"A"});
    f.clock->advance(3s);
    const auto result = f.finish(task);
    std::printf("id=%s elapsed=%lld key=%s\n", f.id.c_str(),
                static_cast<long long>(f.elapsed().count()),
                result ? "none" : result.error().error_key.value_or("").c_str());
    std::fflush(stdout);
}

// The whole road: a wanted set in the price state, one request to the coordinator, the product
// market-data reconcile of its attempt, the connected worker's request.
TEST(ProductMarketDataReconcile, TheWantedSetReachesTheConnectedWorkerThroughTheCoordinator) {
    WorkerApp f({reply_step(R"({"ok":true})")});
    REQUIRE_NATS(f);
    auto prices = std::make_shared<state::marketdata_state::MarketDataSubState>();
    f.test.app.manage(prices);
    f.test.app.manage(std::make_shared<state::marketdata_state::MarketDataDomSubState>());
    f.test.app.manage(std::make_shared<state::broker_state::MarketDataDomBookState>());
    auto coordinator = std::make_shared<mds::MarketDataServiceCoordinator>(
        mds::start_marketdata_coordinator(f.test.app, mds::MarketDataServiceDomain::Price));

    const state::marketdata_state::MarketDataSourceId task{
        state::marketdata_state::MarketDataSourceType::task, "monitoring", "central", std::nullopt};
    const auto generation =
        state::marketdata_state::market_data_acquire_source(*prices, task, {}).value();
    const std::vector<std::string> wanted{"CU2501", "AL2502"};
    ASSERT_TRUE(state::marketdata_state::market_data_reconcile_symbols(*prices, task, generation, 1,
                                                                       wanted));
    ASSERT_TRUE(mds::request_market_data_reconcile(*coordinator));
    EXPECT_TRUE(f.workers.wait_for("vkm", f.id, [](const std::vector<FakeWorkerRecord>& lines) {
        for (const auto& line : lines)
            if (line.payload == R"({"service":"halvo","symbols":["AL2502","CU2501"]})") return true;
        return false;
    }));
    EXPECT_TRUE(
        eventually([&] { return !state::marketdata_state::market_data_has_pending(*prices); }));
    coordinator->request_shutdown();
}

// Every provider of a run is asked, also after others failed; the run's result is the error of
// the last failed provider in provider order.
TEST(ProductMarketDataReconcile, EveryProviderIsAskedAndTheLastFailureInOrderIsTheResult) {
    WorkerApp f({reply_step(R"({"ok":true})")});
    REQUIRE_NATS(f);
    // Two providers that served this program before and have no worker now: one with no
    // responder (before the connected worker in order), one whose subject cannot be made (after).
    const mdm::ProviderSource gone{"ctp", "md-gone"};
    const mdm::ProviderSource unnamed{"zz*", "md-unnamed"};
    ASSERT_TRUE(mdm::product_market_data_install_route(*f.providers, "alice", 0, false, {},
                                                       {gone, unnamed}));

    auto result = f.test.block_on(
        mds::reconcile_product_market_data(f.test.app, {"CU2501"}, {}, /*depth=*/false));
    const auto unnamed_error = ozmira_shared::nats::broker_subject_scope(
        "broker", unnamed.adapter_type, unnamed.connection_id);
    ASSERT_FALSE(unnamed_error);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), unnamed_error.error());
    const auto sent = f.sent("mktdata.subscribe.req");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, R"({"service":"halvo","symbols":["CU2501"]})");
    // The pending providers keep their place: none acknowledged an empty set.
    EXPECT_EQ(mdm::product_market_data_snapshot(*f.providers, "alice").price_pending.size(), 3u);
}

// Without a session nothing is planned.
TEST(ProductMarketDataReconcile, NothingRunsWithoutASession) {
    WorkerApp f({reply_step(R"({"ok":true})")}, /*start_worker=*/false);
    REQUIRE_NATS(f);
    f.broker.session->end_for_logout();
    auto result = f.test.block_on(mds::reconcile_product_market_data(f.test.app, {"A"}, {}, false));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "US0002");
}

// A strategy contract's key only to the connection that serves strategy contracts (a VKM one): no
// other broker can resolve it, and while VKM is off it goes nowhere; the other symbols are planned
// and served as ever.
TEST(ProductMarketDataReconcile, AStrategyContractGoesOnlyToTheConnectionServingStrategies) {
    HeldApp f("cqg");
    if (!f.server) GTEST_SKIP() << "nats-server is not installed";
    ASSERT_TRUE(f.ready());
    const std::string vkm = unique_id("md-strategies");
    f.broker.add_connection(vkm, TessaroKind::vkm);
    f.broker.configure_instance(vkm, "vkm");
    f.test.app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
    std::vector<std::unique_ptr<ozmira_shared::testing::FakeResponder>> workers;
    for (const auto& [adapter, id] :
         {std::pair{std::string("cqg"), f.id}, std::pair{std::string("vkm"), vkm}}) {
        auto worker = ozmira_shared::testing::FakeResponder::start(
            f.server->url(), f.server->password(),
            "broker." + adapter + "." + id + ".mktdata.subscribe.req",
            [](const std::string&) { return ozmira_shared::testing::FakeReply{R"({"ok":true})"}; });
        ASSERT_TRUE(worker) << worker.error();
        workers.push_back(std::move(*worker));
    }
    // The held responder of the fixture stays silent: the CQG connection's requests go to it as
    // well, so it is the fake one that answers.
    const std::vector<std::string> wanted = {"STRATEGY\\AGSPR\\202606", "CME\\ES\\202703"};
    const auto run = [&] {
        return f.test.block_on(
            async::timeout(30s, mds::reconcile_product_market_data(f.test.app, wanted, {}, false)));
    };

    // VKM off: the strategy contract goes nowhere, ES to CQG.
    auto off = run();
    ASSERT_TRUE(off);
    EXPECT_EQ(outcome(*off), "ok");
    EXPECT_EQ(workers[0]->received(),
              std::vector<std::string>{R"({"service":"halvo","symbols":["CME\\ES\\202703"]})"});
    EXPECT_TRUE(workers[1]->received().empty());

    // VKM signed in: it takes the strategy contract, and ES with it, since no loaded products
    // list ES and VKM serves the plain symbols first; CQG is told it serves nothing now.
    f.broker.session->store_adapter_login({"vkm", vkm, "trader"}, {"trader", "vkm-token", {}});
    auto on = run();
    ASSERT_TRUE(on);
    EXPECT_EQ(outcome(*on), "ok");
    EXPECT_EQ(workers[0]->received().back(), R"({"service":"halvo","symbols":[]})");
    EXPECT_EQ(
        workers[1]->received(),
        std::vector<std::string>{
            R"({"service":"halvo","symbols":["CME\\ES\\202703","STRATEGY\\AGSPR\\202606"]})"});
}

// A contract path that no connected connection's products list goes to the connection that serves
// plain symbols only while that one's products are not stored or list it: a CQG worker refuses
// the whole set for one contract it does not know, ES with it. Other plain symbols go as ever.
TEST(ProductMarketDataReconcile,
     AnUnlistedPathGoesToThePlainProviderOnlyWhileItsProductsMayHoldIt) {
    HeldApp f("cqg");
    if (!f.server) GTEST_SKIP() << "nats-server is not installed";
    ASSERT_TRUE(f.ready());
    auto metadata = std::make_shared<state::broker_state::BrokerMetadataState>();
    f.test.app.manage(metadata);
    auto worker = ozmira_shared::testing::FakeResponder::start(
        f.server->url(), f.server->password(), "broker.cqg." + f.id + ".mktdata.subscribe.req",
        [](const std::string&) { return ozmira_shared::testing::FakeReply{R"({"ok":true})"}; });
    ASSERT_TRUE(worker) << worker.error();
    const std::vector<std::string> wanted = {"SHFE\\ag\\202606", "CME\\ES\\202703", "CU2501"};
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> stored;  // the products of the stored catalogue
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"no catalogue stored", std::nullopt,
         R"({"service":"halvo","symbols":["CME\\ES\\202703","CU2501","SHFE\\ag\\202606"]})"},
        {"its catalogue lists ES", std::vector<std::string>{"CME", "ES"},
         R"({"service":"halvo","symbols":["CME\\ES\\202703","CU2501"]})"},
        {"its catalogue lists neither", std::vector<std::string>{"CME", "NQ"},
         R"({"service":"halvo","symbols":["CU2501"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        metadata->broker_metadata_remove_catalogue("cqg", f.id);
        if (c.stored) {
            domain::metadata_dm::MetadataSnapshot snapshot;
            snapshot.adapter_type = "cqg";
            snapshot.connection_id = f.id;
            snapshot.loading_complete = true;
            ozmira_shared::nats::nats_payload::Product product;
            product.exchange_name = (*c.stored)[0];
            product.product_name = (*c.stored)[1];
            snapshot.products = {product};
            ASSERT_TRUE(metadata->broker_metadata_store_catalogue(std::move(snapshot)));
        }
        auto run = f.test.block_on(
            async::timeout(30s, mds::reconcile_product_market_data(f.test.app, wanted, {}, false)));
        ASSERT_TRUE(run);
        EXPECT_EQ(outcome(*run), "ok");
        ASSERT_FALSE((*worker)->received().empty());
        EXPECT_EQ((*worker)->received().back(), c.sent);
    }
}

}  // namespace
}  // namespace ozmira_halvo::test_support::provider_reconcile_tests
