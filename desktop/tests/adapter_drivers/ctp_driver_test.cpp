// The CTP driver against the fake worker program over a real NATS server: the login built from
// the adapter instance, the checks before a worker starts, the session watch that abandons a
// connect, the deadlines, and the metadata requests.
#include "adapters/ctp/driver.hpp"
#include "driver_support.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/config_state/packaged_resources_state.hpp"

namespace ozmira_halvo::infra::adapters::ctp {
namespace {

using namespace std::chrono_literals;
using test_support::DriverApp;
using test_support::FakeWorkerScript;
using test_support::reply_step;
using test_support::rule;
using test_support::silent_step;

struct CtpFixture : DriverApp {
    // `native`: what the start-up check of the CTP bundle recorded; none when it has not run.
    explicit CtpFixture(std::optional<bool> native = true, CtpDriverTimings timings = {}) {
        if (!ready()) return;
        test.app.manage(resources);
        if (native) resources->record_ctp_resources_verified(*native);
        identity = broker.sign_in();
        revision = broker.add_connection(id, TessaroKind::ctp);
        driver = std::make_shared<CtpAdapterDriver>(test.app, timings);
    }
    void configure_instance() {
        configure(id, "cqg");  // another kind under the same id is not the one used
        configure(id, "ctp", [](auto& instance) {
            instance.endpoint =
                domain::config_dm::AdapterEndpointConfig{"tcp://180.168.146.187", 10201};
            instance.configuration = {{"broker_profile_id", "simnow"},
                                      {"notice_version", "ctp-6.7.13-terminal-info-v1"}};
        });
    }
    void script(std::vector<test_support::FakeWorkerRule> rules,
                std::uint64_t start_delay_ms = 0) const {
        FakeWorkerScript script;
        script.rules = std::move(rules);
        script.start_delay_ms = start_delay_ms;
        workers.script("ctp", id, script);
    }
    BrokerConnectionRecord record() const {
        BrokerConnectionRecord r;
        r.connection_id = id;
        r.adapter_kind = TessaroKind::ctp;
        return r;
    }
    ozmira_shared::Result<AdapterRuntimeEntry> connect(BrokerLoginCredentials credentials = {
                                                           "investor", "pw"}) {
        return test.block_on(driver->connect(record(), std::move(credentials)));
    }
    static std::string key(const ozmira_shared::Result<AdapterRuntimeEntry>& result) {
        return result ? std::string("ok")
                      : result.error().error_key.value_or(result.error().error_code);
    }

    std::string id = test_support::unique_id("ctp");
    std::string identity;
    std::uint64_t revision = 0;
    std::shared_ptr<CtpAdapterDriver> driver;
    std::shared_ptr<state::config_state::PackagedResourcesState> resources =
        std::make_shared<state::config_state::PackagedResourcesState>();
};

TEST(CtpDriverConnect, LogsInWithTheInstancesFrontsAndSettings) {
    CtpFixture f;
    REQUIRE_NATS(f);
    f.configure_instance();
    f.script({rule("auth.login.req",
                   {reply_step(R"({"ok":true,"data":{"trader_accs":["T2","T1"]}})")})});

    auto entry = f.connect({" investor ", ""});
    ASSERT_TRUE(entry) << entry.error().error_msg;
    EXPECT_EQ(*entry, (AdapterRuntimeEntry{std::nullopt, f.id, {"T2", "T1"}, TessaroKind::ctp}));
    const auto logins = f.workers.requests("ctp", f.id, "auth.login.req");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(
        logins[0].payload,
        R"({"target":{"adapter_type":"ctp","connection_id":")" + f.id +
            R"(","worker_generation":1},"login":{"username":" investor ","password":"","meta":{"instance":{"endpoint":)"
            R"({"ip":"tcp://180.168.146.187","port":10201},"market_data_endpoint":null,"configuration":)"
            R"({"broker_profile_id":"simnow","notice_version":"ctp-6.7.13-terminal-info-v1"}}}}})");
}

TEST(CtpDriverConnect, TheRealWorkerRefusesALoginWhoseTradingFrontIsNotConnected) {
    CtpFixture f;
    REQUIRE_NATS(f);
    // An instance the worker accepts: both fronts, as host and port.
    f.configure(f.id, "ctp", [](auto& instance) {
        instance.endpoint = domain::config_dm::AdapterEndpointConfig{"127.0.0.1", 10201};
        instance.market_data_endpoint =
            domain::config_dm::AdapterEndpointConfig{"127.0.0.1", 10211};
        instance.configuration = {{"broker_profile_id", "simnow"},
                                  {"notice_version", "ctp-6.7.13-terminal-info-v1"}};
    });
    // The real worker program in place of the fake one: the login the driver builds is read by the
    // worker's own reader and checked against its route, its generation and the consent.
    const auto program = f.workers.workers() / "tessaro";
    std::filesystem::remove(program);
    std::filesystem::create_symlink(OZMIRA_TESSARO_PROGRAM, program);

    auto refused = f.connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "CT0001") << refused.error().error_msg;
    // The login stages run over the bridge stand-in, and nothing answers at the trading front, so
    // the first request of the login is refused by the bridge as disconnected.
    EXPECT_EQ(CtpFixture::key(refused), "CT0001.requestDisconnected") << refused.error().error_msg;
    // A worker serves one validated login: after this refusal it releases its native session and
    // ends, so a new connect needs a new worker.
}

TEST(CtpDriverConnect, ChecksBeforeAnyWorkerStarts) {
    {
        CtpFixture f(std::nullopt);
        REQUIRE_NATS(f);
        f.configure_instance();
        EXPECT_EQ(CtpFixture::key(f.connect()), "CT0001.nativeUnavailable")
            << "the runtime check has not run";
        CtpFixture g(false);
        g.configure_instance();
        auto refused = g.connect();
        EXPECT_EQ(CtpFixture::key(refused), "CT0001.nativeUnavailable");
        EXPECT_EQ(refused.error().error_msg, "CTP native runtime is unavailable or failed");
        EXPECT_EQ(refused.error().error_action, "CONTACT_SUPPORT");
        EXPECT_TRUE(refused.error().error_fields.empty());
        // A check that said what it found passes the file it names on to the user.
        CtpFixture h(std::nullopt);
        h.resources->record_ctp_resources_verified(false,
                                                   "/opt/halvo/ctp/manifest.json is not a file");
        h.configure_instance();
        auto named = h.connect();
        EXPECT_EQ(CtpFixture::key(named), "CT0001.nativeUnavailable");
        EXPECT_EQ(named.error().error_fields,
                  (std::vector<ozmira_shared::error::ApiErrorField>{
                      {"detail", "/opt/halvo/ctp/manifest.json is not a file"}}));
    }
    {
        CtpFixture f;
        f.configure(f.id, "cqg");
        EXPECT_EQ(CtpFixture::key(f.connect()), "CT0001.invalidConfiguration");
        EXPECT_TRUE(f.workers.records("ctp", f.id).empty());
    }
    {
        CtpFixture f;
        f.configure_instance();
        BrokerConnectionRecord record = f.record();
        record.connection_id = "never-connected";
        auto stale = f.test.block_on(f.driver->connect(record, {"investor", "pw"}));
        EXPECT_EQ(CtpFixture::key(stale), "CT0001.staleSession")
            << "no adapter revision for the connection";
    }
    {
        CtpFixture f;
        f.configure_instance();
        f.broker.session->end_for_logout();
        EXPECT_EQ(CtpFixture::key(f.connect()), "US0002");
        EXPECT_TRUE(f.workers.records("ctp", f.id).empty());
    }
}

TEST(CtpDriverConnect, ALogoutWhileTheWorkerIsProbedAbandonsTheConnect) {
    CtpFixture f;
    REQUIRE_NATS(f);
    f.configure_instance();
    f.script({}, /*start_delay_ms=*/60'000);  // never answers
    std::thread logout([&] {
        std::this_thread::sleep_for(1s);
        f.broker.session->end_for_logout();
    });
    const auto before = std::chrono::steady_clock::now();
    auto abandoned = f.connect();
    const auto took = std::chrono::steady_clock::now() - before;
    logout.join();
    EXPECT_EQ(CtpFixture::key(abandoned), "CT0001.staleSession");
    EXPECT_LT(took, 5s) << "not after the probe's 7.25 s";
    EXPECT_TRUE(f.workers.requests("ctp", f.id, "auth.login.req").empty());
}

TEST(CtpDriverConnect, ALoginReplyForAChangedConnectionIsDiscarded) {
    CtpFixture f;
    REQUIRE_NATS(f);
    f.configure_instance();
    f.script({rule("auth.login.req",
                   {reply_step(R"({"ok":true,"data":{"trader_accs":[]}})", /*delay_ms=*/800)})});
    std::thread change([&] {
        ASSERT_TRUE(f.workers.wait_for("ctp", f.id, [](const auto& lines) {
            for (const auto& line : lines)
                if (line.subject.ends_with("auth.login.req")) return true;
            return false;
        }));
        (void)f.broker.revisions->begin_adapter_revision(f.id);
    });
    auto abandoned = f.connect();
    change.join();
    EXPECT_EQ(CtpFixture::key(abandoned), "CT0001.staleSession");
}

TEST(CtpDriverConnect, AWorkerThatDoesNotAnswerTheLoginTimesOut) {
    CtpFixture f(true, CtpDriverTimings{50ms, 300ms, 200ms});
    REQUIRE_NATS(f);
    f.configure_instance();
    f.script({rule("auth.login.req", {silent_step()})});
    EXPECT_EQ(CtpFixture::key(f.connect()), "CT0001.loginTimeout");
}

TEST(CtpDriverConnect, AWorkerThatNeverBecomesReadyIsReportedWithoutItsCause) {
    CtpFixture f;
    REQUIRE_NATS(f);
    f.configure_instance();
    FakeWorkerScript script;
    script.exit_at_start = 1;
    f.workers.script("ctp", f.id, script);
    // The probe fails either way; a short one spares the 7.25 s of the real one.
    f.driver = std::make_shared<CtpAdapterDriver>(
        f.test.app, CtpDriverTimings{.readiness = ReadinessTiming{3, 200ms, 10ms}});
    auto refused = f.connect();
    EXPECT_EQ(CtpFixture::key(refused), "CT0001.workerNotReady");
    EXPECT_EQ(refused.error().error_msg, "CTP native runtime is unavailable or failed");
}

TEST(CtpDriverMetadata, SendsEveryProductListAlikeAndTheContractIds) {
    CtpFixture f(true, CtpDriverTimings{50ms, 300ms, 300ms});
    REQUIRE_NATS(f);
    f.configure_instance();
    f.script(
        {rule("auth.login.req", {reply_step(R"({"ok":true,"data":{"trader_accs":[]}})")}),
         rule("metadata.product-list.req", {reply_step(R"({"ok":true,"data":[]})")}),
         rule("metadata.contract-list.req",
              {reply_step(R"({"ok":true,"data":{"contracts_by_product":{}}})"), silent_step()})});
    auto entry = f.connect();
    ASSERT_TRUE(entry) << entry.error().error_msg;

    EXPECT_TRUE(f.test.block_on(f.driver->product_list(*entry)));
    EXPECT_TRUE(f.test.block_on(
        f.driver->query_product_list(*entry, std::vector<std::string>{"ag", "au"})));
    EXPECT_TRUE(f.test.block_on(f.driver->contract_list(*entry, {"SHFE\\ag", "SHFE\\au"})));
    auto late = f.test.block_on(f.driver->contract_list(*entry, {}));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().error_key, "CT0001.queryTimeout");

    std::vector<std::string> payloads;
    for (const auto& request : f.workers.requests("ctp", f.id, "-list.req"))
        payloads.push_back(request.payload);
    const std::string products = R"({"data_type":"product_list","query":null,"token":""})";
    EXPECT_EQ(
        payloads,
        (std::vector<std::string>{
            products, products,
            R"({"data_type":"contract_list","query":"[\"SHFE\\\\ag\",\"SHFE\\\\au\"]","token":""})",
            R"({"data_type":"contract_list","query":null,"token":""})"}));
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters::ctp
