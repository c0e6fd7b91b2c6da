// A VKM login from the request to a live websocket: the login request handler over a real
// nats-server, the worker context's task service and session, the simulator's REST and
// websocket. Statuses are read where the desktop reads them, on the session's sys.conn.evt.
#include "adapters/vkm/services/session/ws_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/vkm/api/session/login.hpp"
#include "adapters/vkm/infra/rest/pin_cache.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "sim_market_stream.hpp"
#include "vkm_sim.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace login = tessaro::adapters::vkm::api::session::login;
namespace request_support = tessaro::adapters::vkm::api::request_support;
namespace ws = tessaro::adapters::vkm::services::session::ws;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_client::NatsSubscription;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using namespace std::chrono_literals;

namespace codec = ozmira_shared::codec;
using ozmira_shared::error::ApiError;

// What a login request was answered: `ok`, the data's token, or the error.
struct LoginAnswer {
    bool ok = false;
    bool data = false;
    std::string token;
    bool has_rtt = false;
    std::optional<ApiError> error;
};

constexpr const char* kConnSubject = "broker.vkm.e2e.sys.conn.evt";
constexpr const char* kErrorSubject = "broker.vkm.e2e.sys.error.evt";

class VkmWsSessionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root = ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-ws-e2e-")
                   .value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        sim.set_user("trader", {"s3cret", {"A1"}});
        sim.set_user("other", {"pa55", {"B1"}});
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto client = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        nats.emplace(std::move(*client));
        auto conn = nats->subscribe(kConnSubject);
        auto errors = nats->subscribe(kErrorSubject);
        auto replies = nats->subscribe("_INBOX.vkm-login.>");
        ASSERT_TRUE(conn && errors && replies);
        statuses.emplace(std::move(*conn));
        error_events.emplace(std::move(*errors));
        login_replies.emplace(std::move(*replies));
        ASSERT_TRUE(nats->flush(10s));

        context = ws::new_vkm_worker_context(e2e_options());
    }

    static ws::VkmWsSessionOptions e2e_options() {
        ws::VkmWsSessionOptions options;
        options.load_config = [] {
            tessaro::AppConfig config;
            config.tessaro = "vkm";
            config.broker_instance = "e2e";
            return ozmira_shared::Result<tessaro::AppConfig, tessaro::ConfigError>(config);
        };
        // Only to keep the test short: the reconnect after a re-login is not what is measured.
        options.reconnect_delay = 50ms;
        return options;
    }

    void TearDown() override {
        if (context) {
            EXPECT_TRUE(rt.block_on(context->task_service.stop()));
        }
        rt.shutdown();
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        std::filesystem::remove_all(root);
    }

    request_support::VkmRestRequestContext request_context() {
        request_support::VkmRestRequestContext out{*nats};
        out.trade_endpoint = [this]() -> std::optional<NetworkEndpoint> { return trade_endpoint; };
        return out;
    }

    // Sends one login request through the handler and reads the acknowledgement it published.
    LoginAnswer log_in(const std::string& payload) {
        const std::string reply = "_INBOX.vkm-login." + std::to_string(++requests);
        auto handled = rt.block_on(
            login::handle_vkm_login(*context, request_context(),
                                    NatsMessage{"broker.vkm.e2e.auth.login.req", reply, payload}));
        EXPECT_TRUE(handled);
        LoginAnswer answer;
        auto message = rt.block_on(async::timeout(30s, login_replies->next()));
        if (!(message && *message && **message)) {
            ADD_FAILURE() << "no reply";
            return answer;
        }
        EXPECT_EQ((**message)->subject, reply);
        auto envelope = codec::parse_value((**message)->payload);
        const codec::Value* ack = envelope ? envelope->find("payload") : nullptr;
        if (ack == nullptr) {
            ADD_FAILURE() << "no acknowledgement in " << (**message)->payload;
            return answer;
        }
        answer.ok = ack->find("ok") != nullptr && ack->find("ok")->as_bool();
        if (const codec::Value* data = ack->find("data"); data != nullptr && data->is_object()) {
            answer.data = true;
            if (const codec::Value* token = data->find("token")) answer.token = token->as_string();
            answer.has_rtt = data->find("wsRttMs") != nullptr;
        }
        if (const codec::Value* error = ack->find("error"); error != nullptr && !error->is_null()) {
            auto read = codec::read_value<ApiError>(*error);
            EXPECT_TRUE(read);
            if (read) answer.error = *read;
        }
        return answer;
    }

    // The next status published on sys.conn.evt, by its text.
    std::string next_status() {
        auto message = rt.block_on(async::timeout(30s, statuses->next()));
        if (!(message && *message && **message)) return "(none within 30 s)";
        return (**message)->payload;
    }

    // Reads statuses until `wanted` arrives; false if the subscription stays quiet for 30 s.
    bool wait_for_status(const std::string& wanted) {
        for (;;) {
            const auto status = next_status();
            if (status == wanted) return true;
            if (status == "(none within 30 s)") return false;
        }
    }

    template <class Predicate>
    static bool wait_until(Predicate done) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // The token of the last authentication frame the simulator received.
    std::string last_auth_token() const {
        std::string token;
        for (const auto& frame : sim.ws_frames()) {
            auto parsed = ozmira_shared::codec::parse_value(frame.text);
            if (!parsed || !parsed->is_object()) continue;
            const auto* event = parsed->find("event");
            if (event == nullptr || event->as_string() != "session:authenticate") continue;
            token = parsed->find("token")->as_string();
        }
        return token;
    }

    std::filesystem::path root;
    ozmira_sim::vkm::VkmSim sim;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> nats;
    std::optional<NatsSubscription> statuses;
    std::optional<NatsSubscription> error_events;
    std::optional<NatsSubscription> login_replies;
    std::optional<NetworkEndpoint> trade_endpoint;
    std::unique_ptr<tessaro::adapters::vkm::services::context::VkmWorkerContext> context;
    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    int requests = 0;
};

constexpr const char* kTraderLogin =
    R"({"username":"trader","password":"s3cret","meta":{"appEnv":"demo"}})";

TEST_F(VkmWsSessionEndToEnd, RequestsRefusedBeforeAnyBackEndWork) {
    struct Case {
        const char* name;
        const char* payload;
        bool endpoint;
        const char* code;
        const char* key;
        const char* action;
    };
    const Case cases[] = {
        {"trailing text", R"({"username":"u","password":"p","meta":{}} x)", true, "AU0110",
         "AU0110.invalidLoginPayload", "RETRY"},
        {"not an object", "[]", true, "AU0110", "AU0110.invalidLoginPayload", "RETRY"},
        {"meta null", R"({"username":"u","password":"p","meta":null})", true, "AU0110",
         "AU0110.missingMetadata", "RETRY"},
        {"meta absent", R"({"username":"u","password":"p"})", true, "AU0110",
         "AU0110.missingMetadata", "RETRY"},
        {"no trade endpoint", R"({"username":"u","password":"p","meta":{}})", false, "AU0111",
         "AU0111.missingTradeEndpoint", "UPDATE_NETWORK_SETTINGS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trade_endpoint =
            c.endpoint ? std::optional(NetworkEndpoint{"127.0.0.1", sim.port()}) : std::nullopt;
        const auto ack = log_in(c.payload);
        ASSERT_FALSE(ack.ok);
        EXPECT_FALSE(ack.data);
        ASSERT_TRUE(ack.error);
        EXPECT_EQ(ack.error->error_code, c.code);
        EXPECT_EQ(ack.error->error_key, c.key);
        EXPECT_EQ(ack.error->error_action, c.action);
    }
    EXPECT_EQ(sim.request_count("/user/login"), 0u);
    EXPECT_EQ(sim.ws_connections(), 0u);

    // Without a reply subject nothing is decoded and nothing is answered.
    auto handled = rt.block_on(login::handle_vkm_login(
        *context, request_context(), NatsMessage{"broker.vkm.e2e.auth.login.req", "", "x"}));
    EXPECT_TRUE(handled);
    // The next reply on the inbox is the next request's own (`log_in` checks its subject).
    trade_endpoint.reset();
    EXPECT_EQ(log_in(kTraderLogin).error->error_code, "AU0111");
}

TEST_F(VkmWsSessionEndToEnd, LoginRecoveryReplacementAndAFailedLogin) {
    trade_endpoint = NetworkEndpoint{"127.0.0.1", sim.port()};

    // A login: the reply carries the token, the websocket authenticates with it.
    const auto first = log_in(kTraderLogin);
    ASSERT_TRUE(first.ok) << (first.error ? first.error->error_msg : std::string());
    ASSERT_TRUE(first.data);
    EXPECT_FALSE(first.has_rtt);
    EXPECT_EQ(next_status(), R"({"status":"connecting"})");
    EXPECT_EQ(next_status(), R"({"status":"connected"})");
    EXPECT_TRUE(context->ws_session.read().authenticated);
    EXPECT_EQ(last_auth_token(), first.token);

    // The token expires: the back end says so on the socket, the session refreshes its token and
    // authenticates again with the new one.
    sim.expire_tokens();
    const auto refreshes = sim.request_count("/user/refresh_token");
    sim.ws_push(
        R"({"type":"error","response_code":1,"error_code":"SOCKET0009","error_message":"expired"})");
    ASSERT_TRUE(wait_for_status(R"({"status":"connected"})"));
    EXPECT_GT(sim.request_count("/user/refresh_token"), refreshes);
    const auto refreshed = last_auth_token();
    EXPECT_NE(refreshed, first.token);
    EXPECT_TRUE(context->ws_session.read().authenticated);
    ASSERT_TRUE(sim.wait_for_ws_open(1));

    // A login with a wrong password fails and leaves the running session alone.
    const auto connections = sim.ws_connections();
    const auto refused =
        log_in(R"({"username":"trader","password":"wrong","meta":{"appEnv":"demo"}})");
    ASSERT_FALSE(refused.ok);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->error_code, "VKM0001");
    EXPECT_EQ(sim.ws_connections(), connections);
    EXPECT_TRUE(wait_until([&] { return sim.ws_open() == 1; }));
    EXPECT_TRUE(context->ws_session.read().authenticated);

    // Another user's login replaces the session: the old websocket is gone before the new one
    // authenticates, and never two are open.
    const auto second = log_in(R"({"username":"other","password":"pa55","meta":{}})");
    ASSERT_TRUE(second.ok) << (second.error ? second.error->error_msg : std::string());
    ASSERT_TRUE(second.data);
    ASSERT_TRUE(wait_for_status(R"({"status":"connected"})"));
    EXPECT_EQ(last_auth_token(), second.token);
    EXPECT_EQ(sim.ws_connections(), connections + 1);
    EXPECT_TRUE(wait_until([&] { return sim.ws_open() == 1; }));

    // Nothing in this run was an error worth an event: the first message on the error subject
    // is a marker published now.
    ASSERT_TRUE(nats->publish(kErrorSubject, "marker"));
    auto event = rt.block_on(async::timeout(30s, error_events->next()));
    ASSERT_TRUE(event && *event && **event);
    EXPECT_EQ((**event)->payload, "marker");
}

// Prices and depth the back end streams at the benchmark's rate, for two contracts nobody
// subscribed to, reach a NATS subscriber through the live session: every one, in the order sent,
// each price with the simulator's send stamp as its `timestamp`.
TEST_F(VkmWsSessionEndToEnd, StreamedTicksReachNatsInOrderNoneLost) {
    trade_endpoint = NetworkEndpoint{"127.0.0.1", sim.port()};
    auto prices = nats->subscribe("broker.vkm.e2e.mktdata.price.evt");
    auto depth = nats->subscribe("broker.vkm.e2e.mktdata-dom.price.evt");
    ASSERT_TRUE(prices && depth);
    ASSERT_TRUE(nats->flush(10s));
    ASSERT_TRUE(log_in(kTraderLogin).ok);
    ASSERT_TRUE(wait_for_status(R"({"status":"connected"})"));

    constexpr std::uint64_t kTicks = 5000;
    ozmira_sim::vkm::SimMarketStreamer streamer(sim);
    streamer.start(
        {.contracts = {"C1", "C2"}, .prices = kTicks, .per_second = 10000, .depth = true});
    ASSERT_TRUE(streamer.wait_until_sent());
    std::uint64_t last_stamp = 0;
    for (std::uint64_t sequence = 1; sequence <= kTicks; ++sequence) {
        auto message = rt.block_on(async::timeout(30s, prices->next()));
        ASSERT_TRUE(message && *message && **message) << "price " << sequence << " missing";
        const auto envelope =
            ozmira_shared::nats::nats_payload::decode_price_message((**message)->payload);
        ASSERT_TRUE(envelope) << (**message)->payload;
        ASSERT_EQ(envelope->price.volume, sequence);
        ASSERT_EQ(envelope->price.contract_id, sequence % 2 == 1 ? "C1" : "C2");
        ASSERT_TRUE(envelope->price.timestamp);
        const std::uint64_t stamp = std::stoull(*envelope->price.timestamp);
        ASSERT_GT(stamp, last_stamp);
        last_stamp = stamp;
    }
    for (std::uint64_t sequence = 1; sequence <= kTicks; ++sequence) {
        auto message = rt.block_on(async::timeout(30s, depth->next()));
        ASSERT_TRUE(message && *message && **message) << "depth " << sequence << " missing";
        auto snapshot = codec::read_text<ozmira_shared::nats::nats_payload::MarketDataDomPrice>(
            (**message)->payload);
        ASSERT_TRUE(snapshot) << (**message)->payload;
        ASSERT_EQ(snapshot->incremental_price_id, sequence);
        ASSERT_EQ(snapshot->bid_dom.size(), 5U);
    }
    EXPECT_EQ(prices->dropped(), 0U);
    EXPECT_EQ(depth->dropped(), 0U);
}

// A device-data request whose collection never ends by itself: the stop of the session (a newer
// login, the worker's end) still ends it at once; the library's late answer goes nowhere.
TEST_F(VkmWsSessionEndToEnd, AStopDuringADeviceDataCollectionEndsTheSession) {
    const auto log_root =
        ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-ws-dd-").value();
    ::setenv("OZMIRA_VKM_DEVICE_DATA_LOG", (log_root / "dd.log").c_str(), 1);
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int started = 0;
        int finished = 0;
    };
    auto gate = std::make_shared<Gate>();
    auto options = e2e_options();
    options.collect_device_data = [gate](tessaro::adapters::vkm::infra::device_info::DeviceDataKind)
        -> ozmira_shared::Result<std::string> {
        std::unique_lock lock(gate->mutex);
        ++gate->started;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        ++gate->finished;
        gate->changed.notify_all();
        return std::string("late");
    };
    context = ws::new_vkm_worker_context(std::move(options));
    sim.set_enum_mappings(R"({"server_request_device_data_type":{"1":"CTP"}})");
    trade_endpoint = NetworkEndpoint{"127.0.0.1", sim.port()};
    ASSERT_TRUE(log_in(kTraderLogin).ok);
    ASSERT_TRUE(wait_for_status(R"({"status":"connected"})"));

    sim.ws_push(
        R"({"event":"server:request_device_data","data":{"device_data_type":1,"request_id":9}})");
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 30s, [&] { return gate->started == 1; }));
    }
    EXPECT_TRUE(rt.block_on(context->task_service.stop()));
    // The session's connection is closed while the library still holds the call.
    EXPECT_TRUE(wait_until([&] { return sim.ws_open() == 0; }));
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->finished, 0);
        gate->open = true;
        gate->changed.notify_all();
    }
    {
        std::unique_lock lock(gate->mutex);
        EXPECT_TRUE(gate->changed.wait_for(lock, 30s, [&] { return gate->finished == 1; }));
    }
    for (const auto& frame : sim.ws_frames())
        EXPECT_EQ(frame.text.find("server:request_device_data"), std::string::npos) << frame.text;
    ::unsetenv("OZMIRA_VKM_DEVICE_DATA_LOG");
    std::filesystem::remove_all(log_root);
}

}  // namespace

namespace {

// A session run directly, as the task service runs it; what reached sys.error.evt until it
// returned, read up to a marker published afterwards.
class VkmWsSessionSetup : public VkmWsSessionEndToEnd {
protected:
    // The events are published from tasks of their own, so the `expected` ones are awaited
    // first; anything beyond them arrives before the marker published next.
    std::vector<std::string> run_session(ws::VkmWsSessionOptions options, std::string token,
                                         std::size_t expected) {
        tessaro::adapters::vkm::services::context::VkmWsSessionInputs inputs{
            *nats, NetworkEndpoint{"127.0.0.1", sim.port()}};
        EXPECT_TRUE(rt.block_on(ws::run_vkm_ws_session(*context, std::move(options),
                                                       std::move(inputs), std::move(token), 1)));
        std::vector<std::string> events;
        bool marked = false;
        for (;;) {
            if (!marked && events.size() >= expected) {
                EXPECT_TRUE(nats->publish(kErrorSubject, "marker"));
                marked = true;
            }
            auto event = rt.block_on(async::timeout(30s, error_events->next()));
            if (!(event && *event && **event)) {
                ADD_FAILURE() << "no event within 30 s";
                return events;
            }
            if ((**event)->payload == "marker") return events;
            events.push_back((**event)->payload);
        }
    }

    static ws::VkmWsSessionOptions options_for(std::string instance) {
        ws::VkmWsSessionOptions options;
        options.load_config = [instance] {
            tessaro::AppConfig config;
            config.tessaro = "vkm";
            config.broker_instance = instance;
            return ozmira_shared::Result<tessaro::AppConfig, tessaro::ConfigError>(config);
        };
        return options;
    }
};

std::string error_code_of(const std::string& event) {
    auto read = codec::read_text<ApiError>(event);
    return read ? read->error_code : "(unreadable) " + event;
}

TEST_F(VkmWsSessionSetup, SetupFailuresEndTheSessionBeforeTheClient) {
    // The configuration cannot be read, or names an instance no subject can carry: nothing is
    // published and no connection is made.
    auto unreadable = options_for("e2e");
    unreadable.load_config = [] {
        return ozmira_shared::Result<tessaro::AppConfig, tessaro::ConfigError>(
            ozmira_shared::Err(tessaro::ConfigError{"broken"}));
    };
    EXPECT_TRUE(run_session(std::move(unreadable), "t", 0).empty());
    EXPECT_TRUE(run_session(options_for("e2e/*"), "t", 0).empty());
    EXPECT_EQ(sim.ws_connections(), 0u);
    EXPECT_EQ(sim.request_count("/tls/certificate"), 0u);

    // No pin cached and the certificate cannot be downloaded: one error event, no client.
    sim.set_certificate_reply(ozmira_sim::vkm::SimCertificateReply::not_found);
    const auto events = run_session(options_for("e2e"), "t", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(error_code_of(events[0]), "(unreadable) " + events[0]);
    EXPECT_EQ(sim.ws_connections(), 0u);
    EXPECT_FALSE(context->ws_session.read().authenticated);
}

TEST_F(VkmWsSessionSetup, AFatalBackEndErrorEndsTheSessionWithOneEvent) {
    ozmira_sim::vkm::SimWsBehaviour behaviour;
    behaviour.auth = ozmira_sim::vkm::SimWsAuth::error;
    behaviour.auth_error_code = "AU0110";
    sim.set_ws_behaviour(behaviour);
    const auto events = run_session(options_for("e2e"), "t", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(error_code_of(events[0]), "AU0110");
    EXPECT_EQ(sim.ws_connections(), 1u);
    EXPECT_FALSE(context->ws_session.read().authenticated);
    EXPECT_EQ(next_status(), R"({"status":"connecting"})");
}

}  // namespace

namespace {

namespace rest = tessaro::adapters::vkm::infra::rest;

std::string whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class VkmWsSessionPinning : public VkmWsSessionSetup {
protected:
    void SetUp() override {
        VkmWsSessionSetup::SetUp();
        ::unsetenv(rest::kVkmCertRefreshVariable);
    }
    void TearDown() override {
        ::unsetenv(rest::kVkmCertRefreshVariable);
        VkmWsSessionSetup::TearDown();
    }
    // The back end ends every session at its authentication with a fatal code, so that each
    // session connects once and returns.
    void end_at_authentication() {
        ozmira_sim::vkm::SimWsBehaviour behaviour;
        behaviour.auth = ozmira_sim::vkm::SimWsAuth::error;
        behaviour.auth_error_code = "AU0110";
        sim.set_ws_behaviour(behaviour);
    }
};

TEST_F(VkmWsSessionPinning, AHostNameEndpointIsNeitherPreparedNorRebuilt) {
    // The system's roots do not trust the simulator, so every attempt fails in the handshake;
    // an IP endpoint's session would download the certificate to rebuild its connector then.
    auto options = options_for("e2e");
    options.reconnect_delay = 50ms;
    tessaro::adapters::vkm::services::context::VkmWsSessionInputs inputs{
        *nats, NetworkEndpoint{"https://localhost:" + std::to_string(sim.port()), 0}};
    auto session =
        rt.spawn(ws::run_vkm_ws_session(*context, std::move(options), std::move(inputs), "t", 1));
    ASSERT_TRUE(sim.wait_for_tcp_accepts(3));
    session.abort();
    (void)rt.block_on(session.join());
    EXPECT_EQ(sim.request_count("/tls/certificate"), 0u);
    EXPECT_FALSE(std::filesystem::exists(root / "cache"));
    EXPECT_EQ(sim.ws_connections(), 0u);
    EXPECT_EQ(next_status(), R"({"status":"connecting"})");
    EXPECT_EQ(next_status(), R"({"status":"failed","reason_code":"connect_error"})");
}

TEST_F(VkmWsSessionPinning, ACachedPinIsConfirmedAndTheRefreshFlagPinsAfresh) {
    end_at_authentication();
    const NetworkEndpoint by_ip{"127.0.0.1", sim.port()};
    ASSERT_TRUE(rt.block_on(rest::build_vkm_ws_tls_connector(by_ip)));
    const auto paths = rest::vkm_cert_cache_paths(by_ip, root / "cache");
    const std::string thumbprint = whole_file(paths.thumbprint_path);
    const auto pinned_at = std::filesystem::last_write_time(paths.certificate_path);
    sim.clear_requests();

    // A cached pin the server confirms: one confirmation, nothing saved, the client connects.
    auto confirmed = run_session(options_for("e2e"), "t", 1);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(error_code_of(confirmed[0]), "AU0110");
    EXPECT_EQ(sim.ws_connections(), 1u);
    EXPECT_EQ(sim.request_count("/tls/certificate"), 1u);
    EXPECT_EQ(whole_file(paths.thumbprint_path), thumbprint);
    EXPECT_EQ(std::filesystem::last_write_time(paths.certificate_path), pinned_at);

    // The server changed its certificate: the pin is not confirmed and nothing new is trusted;
    // the session ends before its client.
    sim.swap_certificate(ozmira_sim::vkm::make_sim_certificate());
    auto refused = run_session(options_for("e2e"), "t", 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(error_code_of(refused[0]), "VKM1205");
    EXPECT_EQ(sim.ws_connections(), 1u);
    EXPECT_EQ(whole_file(paths.thumbprint_path), thumbprint);

    // With the refresh flag on the cache is not read: the new certificate is pinned and used.
    ::setenv(rest::kVkmCertRefreshVariable, "1", 1);
    auto refreshed = run_session(options_for("e2e"), "t", 1);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(error_code_of(refreshed[0]), "AU0110");
    EXPECT_EQ(sim.ws_connections(), 2u);
    EXPECT_NE(whole_file(paths.thumbprint_path), thumbprint);
    EXPECT_EQ(whole_file(paths.certificate_path), sim.certificate().der);
}

}  // namespace
