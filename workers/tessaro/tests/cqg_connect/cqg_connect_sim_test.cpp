// The CQG login against the CQG simulator: every failure of the login's table with what it
// leaves behind (no current session, ids spent, the socket dropped), the success paths (a Ping
// before the logon result, a Ping in the same message, LoggedOff ignored, two accounts, no
// accounts, the market-data restore through an existing actor, verified TLS), the bounded waits
// in virtual time against a silent server, and two logins at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/services/session/cqg_accounts.hpp"
#include "adapters/cqg/services/session/cqg_connect.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "cqg_sim.hpp"
#include "infra/transport/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/testing/refusing_port.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
namespace fs = std::filesystem;
using ozmira_shared::nats::nats_payload::AuthLoginRequest;
using ozmira_shared::nats::nats_payload::LoginSuccess;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using tessaro::Result;

constexpr std::uint64_t kCqcNow = 1'798'545'600'000;

// Stands still; counts its readings (every Pong the runtime writes reads it).
class CqcWallClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override {
        readings.fetch_add(1, std::memory_order_relaxed);
        return kCqcNow;
    }
    mutable std::atomic<std::size_t> readings{0};
};

webapi::ServerMsg cqc_logon_ok(std::optional<std::string> token = std::string("tok-1")) {
    webapi::ServerMsg m;
    webapi::LogonResult& result = m.logon_result.emplace();
    result.result_code = 0;
    result.base_time = "2026-12-29T10:00:00Z";
    result.session_token = std::move(token);
    return m;
}

webapi::ServerMsg cqc_logon_rejected(std::optional<std::string> text) {
    webapi::ServerMsg m;
    webapi::LogonResult& result = m.logon_result.emplace();
    result.result_code = 103;
    result.text_message = std::move(text);
    return m;
}

webapi::ServerMsg cqc_ping(std::int64_t stamp) {
    webapi::ServerMsg m;
    webapi::Ping& ping = m.ping.emplace();
    ping.token = "pt";
    ping.ping_utc_time = stamp;
    return m;
}

webapi::ServerMsg cqc_with_ping(webapi::ServerMsg m, std::int64_t stamp) {
    m.ping = cqc_ping(stamp).ping;
    return m;
}

webapi::ServerMsg cqc_user_message(std::string text) {
    webapi::ServerMsg m;
    m.user_messages.emplace_back().text = std::move(text);
    return m;
}

webapi::ServerMsg cqc_logged_off() {
    webapi::ServerMsg m;
    m.logged_off.emplace().logoff_reason = 1;
    return m;
}

// A report of id 1 with one account per (id, number), each cleared by statements.
webapi::ServerMsg cqc_accounts(const std::vector<std::pair<std::int32_t, std::string>>& accounts) {
    webapi::ServerMsg m;
    webapi::InformationReport& report = m.information_reports.emplace_back();
    report.id = 1;
    webapi::SalesSeries series;
    for (const auto& [id, number] : accounts) {
        webapi::Account account;
        account.account_id = id;
        account.brokerage_account_number = number;
        account.cleared_by_statements = true;
        series.accounts.push_back(account);
    }
    report.accounts_report.emplace().brokerages.emplace_back().sales_series.push_back(series);
    return m;
}

std::vector<sim::SimAction> cqc_sends(std::vector<sim::SimDeed> deeds) {
    std::vector<sim::SimAction> out;
    for (auto& deed : deeds) out.push_back({std::move(deed)});
    return out;
}

// The logon answered by `logon`; the accounts request by `accounts`.
sim::SimScenario cqc_scenario(std::vector<sim::SimDeed> logon, std::vector<sim::SimDeed> accounts) {
    sim::SimConnectionScript script;
    script.rules.push_back(
        {sim::SimClientKind::logon, std::nullopt, std::nullopt, cqc_sends(std::move(logon))});
    script.rules.push_back(
        {sim::SimClientKind::information_request, 1, std::nullopt, cqc_sends(std::move(accounts))});
    return sim::SimScenario{{script}};
}

sim::SimScenario cqc_good_scenario() {
    return cqc_scenario({sim::SimSend{cqc_logon_ok()}},
                        {sim::SimSend{cqc_accounts({{7, "ACC-7"}, {9, "ACC-9"}})}});
}

sim::SimOptions cqc_plain() {
    sim::SimOptions options;
    options.tls = false;
    return options;
}

NetworkEndpoint cqc_endpoint(const sim::CqgSim& server) {
    return NetworkEndpoint{server.url(), 0};
}

AuthLoginRequest cqc_request(std::string username = "ann") {
    AuthLoginRequest request;
    request.username = std::move(username);
    request.password = "secret";
    return request;
}

std::string cqc_key(const ozmira_shared::error::ApiError& error) {
    return error.error_key.value_or("");
}

std::string cqc_detail(const ozmira_shared::error::ApiError& error) {
    for (const auto& field : error.error_fields)
        if (field.key == "detail") return field.value;
    return {};
}

// "<account>:<status> ..." of the store, in its order.
std::string cqc_account_states(tessaro::state::accounts::account_state::AccountStateStore& store) {
    std::string out;
    for (const auto& record : store.lock_account_state().snapshot_account_store().records) {
        if (!out.empty()) out += ' ';
        using Status = ozmira_shared::domain::accounts::AccountDataStatus;
        const std::string_view status = record.status == Status::waiting        ? "waiting"
                                        : record.status == Status::disconnected ? "disconnected"
                                                                                : "other";
        out += record.account_id + ":" + std::string(status);
    }
    return out;
}

// Whether the store's states read `expected` within 30 s of real time.
asio::awaitable<bool> cqc_accounts_become(
    tessaro::state::accounts::account_state::AccountStateStore& store, std::string expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cqc_account_states(store) != expected) {
        if (std::chrono::steady_clock::now() > until) co_return false;
        co_await async::sleep_for(std::chrono::milliseconds(5));
    }
    co_return true;
}

// The last step of a runtime's end: it marks the session's accounts disconnected.
asio::awaitable<bool> cqc_runtime_tail_done(
    tessaro::state::accounts::account_state::AccountStateStore& store) {
    co_return co_await cqc_accounts_become(store, "ACC-7:disconnected ACC-9:disconnected");
}

// What a login gave and what it left.
struct CqcLogin {
    Result<LoginSuccess> result = tessaro::Err(ozmira_shared::error::api_error_from_code("IN0001"));
    std::uint32_t next_request_id = 0;
    bool current_session = false;
};

// The worker's parts of one login, the runtime stopped again before they go.
struct CqcWorker {
    explicit CqcWorker(const asio::any_io_executor& executor) : context(executor) {}
    session::CqgSessionContext context;
    CqcWallClock clock;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    tessaro::adapters::cqg::api::connection::NoCqgServerMsgPublishers publishers;
    const ozmira_shared::nats::nats_client::NatsClient* nats = nullptr;
    const ozmira_shared::nats::BrokerSubjectScope* scope = nullptr;
    session::CqgConnectServices services() {
        return session::CqgConnectServices{context, clock, publishers, feed, store, nats, scope};
    }

    // With `server`, the runtime is stopped only once the server has read `frames` client
    // frames: the stop closes the socket, and the server may not have read the last ones yet.
    asio::awaitable<CqcLogin> login(NetworkEndpoint endpoint, AuthLoginRequest request,
                                    const sim::CqgSim* server = nullptr, std::size_t frames = 0) {
        CqcLogin out;
        out.result = co_await session::connect_cqg_session(services(), request, endpoint, "cqg-1");
        if (server != nullptr) (void)server->wait_for_client_frames(frames);
        co_return co_await leave(std::move(out));
    }

    asio::awaitable<CqcLogin> leave(CqcLogin out) {
        out.next_request_id = session::cqg_request_id_counter(context).load();
        auto current = co_await session::current_cqg_session_handles(context);
        out.current_session = current.has_value();
        if (current) co_await session::stop_cqg_runtime_generation(context, current->generation);
        co_return out;
    }
};

CqcLogin cqc_login(NetworkEndpoint endpoint, AuthLoginRequest request = cqc_request(),
                   const sim::CqgSim* server = nullptr, std::size_t frames = 0) {
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<CqcLogin> {
        CqcWorker worker(co_await asio::this_coro::executor);
        co_return co_await worker.login(std::move(endpoint), std::move(request), server, frames);
    }));
    if (!ran) return {};
    return std::move(*ran);
}

// The decoded client messages the server read, in order.
std::vector<webapi::ClientMsg> cqc_client_messages(const sim::CqgSim& server) {
    std::vector<webapi::ClientMsg> out;
    for (const auto& frame : server.client_frames())
        if (frame.message) out.push_back(*frame.message);
    return out;
}

// A server text with a NUL and a right-to-left override, and how the user is shown it.
const std::string kCqcHostileText = std::string("bad\0pass\u202eword", 15);
const std::string kCqcHostileEscaped = "bad\\0pass\\u{202e}word";

struct CqcFailureRow {
    std::string name;
    std::vector<sim::SimDeed> logon;
    std::vector<sim::SimDeed> accounts;
    std::string code;
    std::string key;
    std::string message;  // empty: not compared (catalogue text with a detail)
    std::uint32_t next_request_id = 100;
};

TEST(CqgConnectSim, EachFailureEndsTheLoginWithItsErrorAndLeavesNoSession) {
    const std::vector<std::byte> junk = {std::byte{0xff}, std::byte{0xff}, std::byte{0x01}};
    const std::vector<CqcFailureRow> rows = {
        {"close with reason",
         {sim::SimClose{1008, "user locked"}},
         {},
         "AU0110",
         "AU0110.logonWebsocketClosed",
         "user locked"},
        {"close without reason",
         {sim::SimClose{}},
         {},
         "AU0110",
         "AU0110.logonWebsocketClosed",
         "CQG WebAPI closed the connection during logon"},
        {"connection reset", {sim::SimDrop{}}, {}, "WS0002", "WS0002", ""},
        {"undecodable frame", {sim::SimSendBytes{junk}}, {}, "AU0108", "AU0108", ""},
        {"rejected with text",
         {sim::SimSend{cqc_logon_rejected("bad password")}},
         {},
         "AU0110",
         "",
         "bad password"},
        {"rejected without text",
         {sim::SimSend{cqc_logon_rejected(std::nullopt)}},
         {},
         "AU0110",
         "AU0110.logonFailed",
         "CQG logon failed"},
        {"rejected with empty text",
         {sim::SimSend{cqc_logon_rejected("")}},
         {},
         "AU0110",
         "AU0110.logonFailed",
         "CQG logon failed"},
        {"user message",
         {sim::SimSend{cqc_user_message("password expired")}},
         {},
         "AU0110",
         "",
         "password expired"},
        {"accounts close",
         {sim::SimSend{cqc_logon_ok()}},
         {sim::SimClose{1000, "gone"}},
         "AU0110",
         "AU0110.accountsWebsocketClosed",
         "gone"},
        // The server's texts reach the user (and the log) with their controls and
        // direction-changing characters escaped.
        {"rejected with a NUL and a right-to-left override",
         {sim::SimSend{cqc_logon_rejected(kCqcHostileText)}},
         {},
         "AU0110",
         "",
         kCqcHostileEscaped},
        {"user message with a NUL and a right-to-left override",
         {sim::SimSend{cqc_user_message(kCqcHostileText)}},
         {},
         "AU0110",
         "",
         kCqcHostileEscaped},
        {"close with a right-to-left override",
         {sim::SimClose{1008, "locked\u202eexe.txt"}},
         {},
         "AU0110",
         "AU0110.logonWebsocketClosed",
         "locked\\u{202e}exe.txt"},
        {"accounts close with a right-to-left override",
         {sim::SimSend{cqc_logon_ok()}},
         {sim::SimClose{1000, "gone\u202eenog"}},
         "AU0110",
         "AU0110.accountsWebsocketClosed",
         "gone\\u{202e}enog"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim::CqgSim server(cqc_scenario(row.logon, row.accounts), cqc_plain());
        const CqcLogin login = cqc_login(cqc_endpoint(server));
        ASSERT_FALSE(login.result);
        EXPECT_EQ(login.result.error().error_code, row.code);
        EXPECT_EQ(cqc_key(login.result.error()), row.key);
        if (!row.message.empty()) {
            EXPECT_EQ(login.result.error().error_msg, row.message);
        }
        EXPECT_FALSE(login.current_session);
        EXPECT_EQ(login.next_request_id, row.next_request_id);
        // The login's socket is released, whoever ended it.
        EXPECT_TRUE(server.wait_for_open_connections(0));
        // The password went out once, inside the logon.
        const auto messages = cqc_client_messages(server);
        ASSERT_FALSE(messages.empty());
        ASSERT_TRUE(messages[0].logon);
        EXPECT_EQ(messages[0].logon->password, "secret");
    }
}

TEST(CqgConnectSim, FailuresBeforeAnyFrameNameTheirCause) {
    const ozmira_shared::testing::RefusingPort refusing;
    struct Row {
        std::string name;
        NetworkEndpoint endpoint;
        AuthLoginRequest request;
        std::string code;
        std::string detail_part;
    };
    const std::vector<Row> rows = {
        {"blank user name", {"ws://127.0.0.1", 1}, cqc_request("  "), "US0001", ""},
        {"connect refused",
         {"ws://127.0.0.1", refusing.port()},
         cqc_request(),
         "WS0001",
         "connect failed"},
        {"plain ws off loopback",
         {"ws://192.0.2.10", 80},
         cqc_request(),
         "WS0001",
         "plain ws:// is allowed only to a loopback address"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CqcLogin login = cqc_login(row.endpoint, row.request);
        ASSERT_FALSE(login.result);
        EXPECT_EQ(login.result.error().error_code, row.code);
        if (!row.detail_part.empty()) {
            const std::string detail = cqc_detail(login.result.error());
            EXPECT_NE(detail.find(row.detail_part), std::string::npos) << detail;
        }
        EXPECT_FALSE(login.current_session);
        EXPECT_EQ(login.next_request_id, 100U);
    }
}

// A temporary file holding the simulator's authority, named by SSL_CERT_FILE while it lives.
class CqcTrustedAuthority {
public:
    explicit CqcTrustedAuthority(const std::string& pem)
        : root_(ozmira_shared::platform::private_folder::make_private_temp_folder("cqg-login-ca-")
                    .value()) {
        std::ofstream(root_ / "authority.pem") << pem;
        if (const char* before = ::getenv("SSL_CERT_FILE")) before_ = before;
        ::setenv("SSL_CERT_FILE", (root_ / "authority.pem").c_str(), 1);
    }
    ~CqcTrustedAuthority() {
        if (before_)
            ::setenv("SSL_CERT_FILE", before_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    CqcTrustedAuthority(const CqcTrustedAuthority&) = delete;
    CqcTrustedAuthority& operator=(const CqcTrustedAuthority&) = delete;

private:
    fs::path root_;
    std::optional<std::string> before_;
};

TEST(CqgConnectSim, TlsIsVerifiedAgainstTheDefaultTrustStore) {
    sim::CqgSim server(cqc_good_scenario());
    ASSERT_TRUE(server.url().starts_with("wss://localhost:"));
    {
        // The test authority is no root of the machine: the handshake is refused.
        const CqcLogin refused = cqc_login(cqc_endpoint(server));
        ASSERT_FALSE(refused.result);
        EXPECT_EQ(refused.result.error().error_code, "WS0001");
        const std::string detail = cqc_detail(refused.result.error());
        EXPECT_NE(detail.find("TLS handshake failed"), std::string::npos) << detail;
        EXPECT_NE(detail.find("unable to get local issuer certificate"), std::string::npos)
            << detail;
    }
    const CqcTrustedAuthority trusted(server.certificates().authority.pem);
    {
        // Trusted, but the name in the certificate is not the one asked for.
        const CqcLogin misnamed =
            cqc_login(NetworkEndpoint{"wss://127.0.0.2:" + std::to_string(server.port()), 0});
        ASSERT_FALSE(misnamed.result);
        EXPECT_EQ(misnamed.result.error().error_code, "WS0001");
    }
    const CqcLogin login = cqc_login(cqc_endpoint(server));
    ASSERT_TRUE(login.result) << login.result.error().error_msg;
    EXPECT_EQ(login.result->token, "tok-1");
}

TEST(CqgConnectSim, SuccessfulLoginsAnswerPingsSubscribeAndBecomeCurrent) {
    struct Row {
        std::string name;
        std::vector<sim::SimDeed> logon;
        std::optional<std::string> token;
        std::uint64_t pongs = 0;
        std::optional<std::uint64_t> ws_rtt_ms;  // unset: the whole login's time, not compared
    };
    const std::vector<Row> rows = {
        {"plain", {sim::SimSend{cqc_logon_ok()}}, "tok-1", 0, std::nullopt},
        {"ping first",
         {sim::SimSend{cqc_ping(kCqcNow - 40)}, sim::SimSend{cqc_logon_ok()}},
         "tok-1",
         1,
         40},
        {"ping in the same message",
         {sim::SimSend{cqc_with_ping(cqc_logon_ok(), kCqcNow - 25)}},
         "tok-1",
         1,
         25},
        {"logged off ignored, no token",
         {sim::SimSend{cqc_logged_off()}, sim::SimSend{cqc_logon_ok(std::nullopt)}},
         "cqg:ann",
         0,
         std::nullopt},
        {"empty token kept", {sim::SimSend{cqc_logon_ok(std::string())}}, "", 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim::CqgSim server(
            cqc_scenario(row.logon, {sim::SimSend{cqc_accounts({{7, "ACC-7"}, {9, "ACC-9"}})}}),
            cqc_plain());
        const CqcLogin login =
            cqc_login(cqc_endpoint(server), cqc_request(), &server, 3 + row.pongs);
        ASSERT_TRUE(login.result) << login.result.error().error_msg;
        EXPECT_EQ(login.result->token, row.token);
        ASSERT_TRUE(login.result->user_details);
        EXPECT_EQ(login.result->user_details->trader_accs,
                  (std::vector<std::string>{"ACC-7", "ACC-9"}));
        ASSERT_TRUE(login.result->ws_rtt_ms);
        if (row.ws_rtt_ms) {
            EXPECT_EQ(*login.result->ws_rtt_ms, *row.ws_rtt_ms);
        }
        EXPECT_TRUE(login.current_session);
        EXPECT_EQ(login.next_request_id, 102U);

        const auto messages = cqc_client_messages(server);
        ASSERT_EQ(messages.size(), 3 + row.pongs);
        EXPECT_TRUE(messages[0].logon);
        for (std::uint64_t i = 0; i < row.pongs; ++i) EXPECT_TRUE(messages[1 + i].pong);
        EXPECT_EQ(messages[1 + row.pongs].information_requests.size(), 1U);
        const auto& subscriptions = messages[2 + row.pongs].trade_subscriptions;
        ASSERT_EQ(subscriptions.size(), 2U);
        // Orders first with the second id, the account summaries second with the first.
        EXPECT_EQ(subscriptions[0].id, 101U);
        EXPECT_EQ(subscriptions[0].subscription_scopes, (std::vector<std::uint32_t>{1}));
        EXPECT_EQ(subscriptions[1].id, 100U);
        EXPECT_EQ(subscriptions[1].subscription_scopes, (std::vector<std::uint32_t>{4}));
        EXPECT_EQ(subscriptions[1].account_ids, (std::vector<std::uint32_t>{7, 9}));
    }
}

TEST(CqgConnectSim, AUserWithoutAccountsSpendsOneIdAndStillGetsASession) {
    sim::CqgSim server(
        cqc_scenario({sim::SimSend{cqc_logon_ok()}}, {sim::SimSend{cqc_accounts({})}}),
        cqc_plain());
    const CqcLogin login = cqc_login(cqc_endpoint(server), cqc_request(), &server, 2);
    ASSERT_TRUE(login.result) << login.result.error().error_msg;
    EXPECT_TRUE(login.result->user_details->trader_accs.empty());
    EXPECT_TRUE(login.current_session);
    EXPECT_EQ(login.next_request_id, 101U);
    EXPECT_EQ(cqc_client_messages(server).size(), 2U);  // the logon and the accounts request
}

TEST(CqgConnectSim, AnExistingPriceActorRestoresThroughTheNewSession) {
    sim::CqgSim server(cqc_good_scenario(), cqc_plain());
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<CqcLogin> {
        CqcWorker worker(co_await asio::this_coro::executor);
        // The actor exists (a request of its kind came before); it holds nothing yet, so its
        // restore is one empty change the new session's runtime answers.
        (void)session::cqg_reconciliation_actor(worker.context, session::CqgMarketDataKind::price);
        auto out = co_await worker.login(cqc_endpoint(server), cqc_request());
        co_await session::shutdown_cqg_reconciliation_actors(worker.context,
                                                             std::chrono::seconds(2));
        co_return out;
    }));
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->result) << ran->result.error().error_msg;
    EXPECT_TRUE(ran->current_session);
}

TEST(CqgConnectSim, TheRuntimeAnswersPingsAndEndsWithTheConnection) {
    sim::CqgSim server(cqc_good_scenario(), cqc_plain());
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
        CqcWorker worker(co_await asio::this_coro::executor);
        auto login = co_await session::connect_cqg_session(worker.services(), cqc_request(),
                                                           cqc_endpoint(server), "cqg-1");
        if (!login) co_return login.error().error_msg;
        // Once active, the runtime registers the session's accounts (both cleared by
        // statements: waiting for their summaries).
        if (!co_await cqc_accounts_become(worker.store, "ACC-7:waiting ACC-9:waiting"))
            co_return "accounts " + cqc_account_states(worker.store);
        // After the hand-over the runtime reads the socket: a Ping gets its Pong.
        server.push({{sim::SimSend{cqc_ping(kCqcNow - 5)}}});
        if (!server.wait_for_client_frames(4)) co_return "no pong";
        // The server closes: the runtime ends and takes its registry entry with it.
        server.push({{sim::SimClose{1000, "bye"}}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (co_await session::current_cqg_session_handles(worker.context)) {
            if (std::chrono::steady_clock::now() > deadline)
                co_return "still current, open " + std::to_string(server.open_connections());
            co_await async::sleep_for(std::chrono::milliseconds(5));
        }
        // Its end marks them disconnected (the registry entry goes just before).
        if (!co_await cqc_accounts_become(worker.store, "ACC-7:disconnected ACC-9:disconnected"))
            co_return "accounts " + cqc_account_states(worker.store);
        co_return std::nullopt;
    }));
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, std::nullopt);
    const auto messages = cqc_client_messages(server);
    ASSERT_EQ(messages.size(), 4U);
    ASSERT_TRUE(messages[3].pong);
    EXPECT_EQ(messages[3].pong->ping_utc_time, static_cast<std::int64_t>(kCqcNow - 5));
    EXPECT_EQ(messages[3].pong->pong_utc_time, static_cast<std::int64_t>(kCqcNow));
}

// Frames always win the runtime's select; without the burst rule a subscription command would
// wait behind a flood of frames until the flood ends.
TEST(CqgConnectSim, ASubscriptionCommandIsServedDuringAFloodOfFrames) {
    constexpr std::size_t kFlood = 20'000;
    sim::CqgSim server(cqc_good_scenario(), cqc_plain());
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
        CqcWorker worker(co_await asio::this_coro::executor);
        auto login = co_await session::connect_cqg_session(worker.services(), cqc_request(),
                                                           cqc_endpoint(server), "cqg-1");
        if (!login) co_return login.error().error_msg;
        auto handles = co_await session::current_cqg_session_handles(worker.context);
        if (!handles) co_return "no session";
        std::vector<sim::SimAction> flood(kFlood, sim::SimAction{sim::SimSend{cqc_ping(kCqcNow)}});
        const std::size_t before = worker.clock.readings.load();
        server.push(std::move(flood));
        // Once the runtime is answering the flood, the command goes on the other lane.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (worker.clock.readings.load() == before) {
            if (std::chrono::steady_clock::now() > deadline) co_return "flood not answered";
            co_await async::sleep_for(std::chrono::milliseconds(1));
        }
        auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
        session::CqgSessionBusEntry entry{
            session::CqgMarketDataCommand{{std::move(reply_tx), {}, {}}}, handles->generation};
        if (!co_await handles->second_lane.send(std::move(entry))) co_return "lane closed";
        auto reply = co_await async::timeout(std::chrono::seconds(30), reply_rx.recv());
        const std::size_t answered = worker.clock.readings.load() - before;
        if (!reply || !*reply || !**reply) co_return "no reply";
        if (answered >= kFlood)
            co_return "served after the flood (" + std::to_string(answered) + " readings)";
        CqcLogin left;
        (void)co_await worker.leave(std::move(left));
        co_return std::nullopt;
    }));
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, std::nullopt);
}

// How a runtime is made to end, and the WARN line it ends with.
struct CqcEndingRow {
    std::string name;
    std::optional<sim::SimDeed> deed;  // the server's; none: the test's own act below
    bool foreign_command = false;      // a command issued for another runtime
    std::string message;
    std::string field;  // an extra field the line carries
};

TEST(CqgConnectSim, EachEndingOfTheRuntimeLogsItsCause) {
    const std::vector<CqcEndingRow> rows = {
        {"close with reason", sim::SimClose{1000, "bye"}, false, "CQG keepalive loop closed",
         "detail=bye"},
        {"close without reason", sim::SimClose{}, false, "CQG keepalive loop closed",
         "detail=peer closed CQG websocket"},
        {"reset", sim::SimDrop{}, false, "CQG keepalive loop websocket error", "error="},
        {"replaced", std::nullopt, false, "CQG session replaced", ""},
        {"command for another runtime", std::nullopt, true,
         "CQG session command rejected after session ownership changed", "session_token="},
    };
    for (const CqcEndingRow& row : rows) {
        SCOPED_TRACE(row.name);
        ozmira_shared::testing::in_fresh_process([&row] {
            std::optional<std::string> outcome = "not run";
            const std::string log = tessaro_test::capture_log_lines("warn", [&] {
                auto nats_server = ozmira_shared::testing::NatsTestServer::start();
                ASSERT_TRUE(nats_server) << nats_server.error();
                auto client = ozmira_shared::nats::nats_client::NatsClient::connect(
                    (*nats_server)->client_settings());
                ASSERT_TRUE(client) << client.error().text;
                auto scope = ozmira_shared::nats::broker_subject_scope("ozmira", "cqg", "cqc");
                ASSERT_TRUE(scope);
                const auto ping_subject = ozmira_shared::nats::sys_ping_evt_subject(*scope);
                ASSERT_TRUE(ping_subject);
                auto pings = client->subscribe(*ping_subject);
                ASSERT_TRUE(pings);
                ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
                sim::CqgSim server(cqc_good_scenario(), cqc_plain());
                async::Runtime rt;
                auto ran = rt.block_on(
                    async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
                        CqcWorker worker(co_await asio::this_coro::executor);
                        worker.nats = &*client;
                        worker.scope = &*scope;
                        auto login = co_await session::connect_cqg_session(
                            worker.services(), cqc_request(), cqc_endpoint(server), "cqg-1");
                        if (!login) co_return login.error().error_msg;
                        // The first keepalive ping has had its pong: the next one is 5 s away,
                        // so no ping write races the ending below.
                        auto stats =
                            co_await async::timeout(std::chrono::seconds(30), pings->next());
                        if (!stats || !*stats) co_return "no keepalive round trip";
                        auto handles =
                            co_await session::current_cqg_session_handles(worker.context);
                        if (!handles) co_return "no session";
                        std::optional<async::OneshotReceiver<Result<void>>> reply;
                        if (row.deed) {
                            server.push({{*row.deed}});
                        } else if (row.foreign_command) {
                            auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
                            reply.emplace(std::move(reply_rx));
                            session::CqgSessionBusEntry entry{
                                session::CqgMarketDataCommand{{std::move(reply_tx), {}, {}}},
                                handles->generation + 1};
                            if (!co_await handles->second_lane.send(std::move(entry)))
                                co_return "lane closed";
                        } else {
                            (void)co_await session::stop_cqg_runtime_generation(
                                worker.context, handles->generation);
                        }
                        const auto deadline =
                            std::chrono::steady_clock::now() + std::chrono::seconds(30);
                        while (co_await session::current_cqg_session_handles(worker.context)) {
                            if (std::chrono::steady_clock::now() > deadline) co_return "current";
                            co_await async::sleep_for(std::chrono::milliseconds(5));
                        }
                        // The runtime still runs its tail after its registry entry goes; the
                        // worker's parts it borrows outlive it only once its last step is done.
                        if (!co_await cqc_runtime_tail_done(worker.store))
                            co_return "accounts " + cqc_account_states(worker.store);
                        // A rejected command is dropped unexecuted: its reply channel closes.
                        if (reply) {
                            auto answer =
                                co_await async::timeout(std::chrono::seconds(30), reply->recv());
                            if (!answer || *answer) co_return "the command was answered";
                        }
                        co_return std::nullopt;
                    }));
                outcome = ran ? *ran : std::optional<std::string>("runtime failed");
            });
            EXPECT_EQ(outcome, std::nullopt);
            const auto at = log.find(row.message + " broker_instance=cqg-1 username=\"ann\"");
            ASSERT_NE(at, std::string::npos) << log;
            const std::string line = log.substr(at, log.find('\n', at) - at);
            EXPECT_NE(line.find(row.field), std::string::npos) << line;
        });
    }
}

TEST(CqgConnectSim, TheRuntimePublishesItsPingRoundTripAndOnlyTheCurrentOneItsEnd) {
    auto started = ozmira_shared::testing::NatsTestServer::start();
    ASSERT_TRUE(started) << started.error();
    auto client =
        ozmira_shared::nats::nats_client::NatsClient::connect((*started)->client_settings());
    ASSERT_TRUE(client) << client.error().text;
    auto scope = ozmira_shared::nats::broker_subject_scope("ozmira", "cqg", "cqc");
    ASSERT_TRUE(scope);
    const auto subject = ozmira_shared::nats::sys_conn_evt_subject(*scope);
    ASSERT_TRUE(subject);
    auto statuses = client->subscribe(*subject);
    ASSERT_TRUE(statuses);
    const auto ping_subject = ozmira_shared::nats::sys_ping_evt_subject(*scope);
    ASSERT_TRUE(ping_subject);
    auto pings = client->subscribe(*ping_subject);
    ASSERT_TRUE(pings);
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));

    sim::CqgSim server(cqc_good_scenario(), cqc_plain());
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::vector<std::string>> {
        CqcWorker worker(co_await asio::this_coro::executor);
        worker.nats = &*client;
        worker.scope = &*scope;
        std::vector<std::string> out;
        // The second login replaces the first: the first runtime ends no longer current.
        for (int i = 0; i < 2; ++i) {
            auto login = co_await session::connect_cqg_session(worker.services(), cqc_request(),
                                                               cqc_endpoint(server), "cqg-1");
            if (!login) co_return std::vector<std::string>{login.error().error_msg};
        }
        if (!server.wait_for_open_connections(1)) co_return std::vector<std::string>{"two open"};
        // Each runtime pings at once; the server's pong gives the round trip (the test's clock
        // stands still: 0 ms).
        auto stats = co_await async::timeout(std::chrono::seconds(30), pings->next());
        out.push_back(stats && *stats ? (*stats)->payload : "(none)");
        // The current one ends with its connection.
        server.push({{sim::SimClose{}}});
        auto first = co_await async::timeout(std::chrono::seconds(30), statuses->next());
        out.push_back(first && *first ? (*first)->payload : "(none)");
        // A status of the replaced runtime would have been published before this one.
        (void)client->publish(*subject, "end");
        auto second = co_await async::timeout(std::chrono::seconds(30), statuses->next());
        out.push_back(second && *second ? (*second)->payload : "(none)");
        while (co_await session::current_cqg_session_handles(worker.context))
            co_await async::sleep_for(std::chrono::milliseconds(5));
        if (!co_await cqc_runtime_tail_done(worker.store))
            out.push_back("accounts " + cqc_account_states(worker.store));
        co_return out;
    }));
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, (std::vector<std::string>{R"({"rtt_ms":0,"missed_pongs":0})",
                                              R"({"status":"disconnected"})", "end"}));
}

TEST(CqgConnectSim, TwoLoginsAtOnceLeaveOneCurrentSession) {
    sim::CqgSim server(cqc_good_scenario(), cqc_plain());
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::vector<CqcLogin>> {
        CqcWorker worker(co_await asio::this_coro::executor);
        auto executor = co_await asio::this_coro::executor;
        auto one = [&]() -> asio::awaitable<Result<LoginSuccess>> {
            co_return co_await session::connect_cqg_session(worker.services(), cqc_request(),
                                                            cqc_endpoint(server), "cqg-1");
        };
        auto first = async::spawn(executor, async::co_invoke(one));
        auto second = async::spawn(executor, async::co_invoke(one));
        std::vector<CqcLogin> out(2);
        auto a = co_await first.join();
        auto b = co_await second.join();
        if (a) out[0].result = std::move(*a);
        if (b) out[1].result = std::move(*b);
        // One runtime is left: the earlier one was stopped by the later preparation.
        out[1].current_session = server.wait_for_open_connections(1);
        out[0] = co_await worker.leave(std::move(out[0]));
        co_return out;
    }));
    ASSERT_TRUE(ran);
    const auto& logins = *ran;
    const int succeeded = (logins[0].result ? 1 : 0) + (logins[1].result ? 1 : 0);
    // The later preparation supersedes the earlier: its activation is refused as stale (AU0110),
    // or, activated already, its runtime is stopped before it finds itself current (MD2102);
    // when the two never overlap in the supervisor, both succeed.
    EXPECT_GE(succeeded, 1);
    for (const auto& login : logins) {
        if (!login.result) {
            const std::string code = login.result.error().error_code;
            EXPECT_TRUE(code == "AU0110" || code == "MD2102") << code;
        }
    }
    EXPECT_TRUE(logins[1].current_session);
    EXPECT_TRUE(logins[0].current_session);
    // One runtime was current at the end and has been stopped; every socket is released.
    EXPECT_TRUE(server.wait_for_open_connections(0));
}

// Whether, within 30 s of real time, exactly `count` sleepers are parked and none of them is a
// write's deadline (2 s at most).
bool cqc_only_long_waits_parked(const async::VirtualClock& clock, std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        const auto next = clock.next_deadline();
        if (clock.sleepers() == count && next && *next - clock.now() > std::chrono::seconds(5))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Decision rows in virtual time: the server answers nothing, the clock is moved past the wait.
struct CqcSilentRow {
    std::string name;
    bool answer_logon = false;
    std::size_t frames_before_silence = 1;
    std::chrono::seconds advance;
    std::string key;
};

TEST(CqgConnectSim, ASilentServerEndsTheLoginWhenItsWaitRunsOut) {
    const std::vector<CqcSilentRow> rows = {
        {"logon result", false, 1, session::kCqgLogonWait, "AU0110.logonTimedOut"},
        {"accounts", true, 2, session::kCqgAccountsFrameWait, "AU0110.accountsRequestTimedOut"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<sim::SimDeed> logon;
        if (row.answer_logon) logon.push_back(sim::SimSend{cqc_logon_ok()});
        sim::CqgSim server(cqc_scenario(std::move(logon), {}), cqc_plain());
        auto clock = std::make_shared<async::VirtualClock>();
        async::Runtime rt({.worker_threads = 2, .clock = clock});
        std::optional<CqcLogin> login;
        std::atomic<bool> done{false};
        auto task = rt.spawn(async::co_invoke([&]() -> asio::awaitable<void> {
            CqcWorker worker(co_await asio::this_coro::executor);
            login = co_await worker.login(cqc_endpoint(server), cqc_request());
            done = true;
        }));
        ASSERT_TRUE(server.wait_for_client_frames(row.frames_before_silence));
        // Only the login's own wait is parked (with the accounts, the fetch's whole wait too):
        // the deadline of the write before it has gone.
        ASSERT_TRUE(cqc_only_long_waits_parked(*clock, row.answer_logon ? 2 : 1));
        clock->advance(row.advance);
        auto joined = rt.block_on(task.join());
        ASSERT_TRUE(joined);
        ASSERT_TRUE(done.load());
        ASSERT_FALSE(login->result);
        EXPECT_EQ(login->result.error().error_code, "AU0110");
        EXPECT_EQ(cqc_key(login->result.error()), row.key);
        EXPECT_FALSE(login->current_session);
    }
}

TEST(CqgConnectSim, APeerThatNeverUpgradesTimesTheConnectOut) {
    // A listener whose backlog completes the TCP handshake but that never answers the upgrade.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    const NetworkEndpoint endpoint{"ws://127.0.0.1", acceptor.local_endpoint().port()};
    auto clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt({.worker_threads = 2, .clock = clock});
    std::optional<CqcLogin> login;
    auto task = rt.spawn(async::co_invoke([&]() -> asio::awaitable<void> {
        CqcWorker worker(co_await asio::this_coro::executor);
        login = co_await worker.login(endpoint, cqc_request());
    }));
    ASSERT_TRUE(cqc_only_long_waits_parked(*clock, 1));
    clock->advance(session::kCqgConnectWait);
    ASSERT_TRUE(rt.block_on(task.join()));
    ASSERT_TRUE(login);
    ASSERT_FALSE(login->result);
    EXPECT_EQ(login->result.error().error_code, "WS0001");
    EXPECT_EQ(cqc_detail(login->result.error()), "timed out");
}

// A websocket server of raw bytes: it accepts the upgrade, reads the logon, writes `wire` as it is
// (no framing of its own) and then neither writes nor closes, holding its end until the client
// closes or the test ends.
class CqcRawWsServer {
public:
    explicit CqcRawWsServer(std::string wire)
        : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}),
          socket_(io_),
          thread_([this, wire = std::move(wire)] { serve(wire); }) {}
    ~CqcRawWsServer() {
        boost::system::error_code ignored;
        if (!accepted_.load()) {
            // A connection of our own ends the accept still waiting; it closes at once, so the
            // upgrade that follows fails.
            asio::ip::tcp::socket poke(io_);
            poke.connect(acceptor_.local_endpoint(), ignored);
            poke.close(ignored);
        } else {
            hang_up();
        }
        thread_.join();
    }
    CqcRawWsServer(const CqcRawWsServer&) = delete;
    CqcRawWsServer& operator=(const CqcRawWsServer&) = delete;

    NetworkEndpoint endpoint() const {
        return {"ws://127.0.0.1", acceptor_.local_endpoint().port()};
    }
    // Whether the client closed its end; whether the logon was read.
    bool client_closed() const { return client_closed_.load(); }
    bool logon_read() const { return logon_read_.load(); }
    // Whether the bytes after the logon have been written; the client's port (0 before the accept).
    bool wire_written() const { return wire_written_.load(); }
    std::uint16_t client_port() const { return client_port_.load(); }
    // Closes the server's end after the upgrade, ending the silence (the shutdown only reads the
    // socket's state, as the server's read does).
    void hang_up() {
        boost::system::error_code ignored;
        if (accepted_.load()) socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }

private:
    void serve(const std::string& wire) {
        boost::system::error_code error;
        acceptor_.accept(socket_, error);
        if (!error) {
            boost::system::error_code ignored;
            client_port_ = socket_.remote_endpoint(ignored).port();
        }
        accepted_ = true;
        if (error) return;
        boost::beast::websocket::stream<asio::ip::tcp::socket&> ws(socket_);
        ws.accept(error);
        if (error) return;
        boost::beast::flat_buffer logon;
        ws.read(logon, error);
        if (error) return;
        logon_read_ = true;
        asio::write(socket_, asio::buffer(wire), error);
        wire_written_ = true;
        // Silence: read (and drop) whatever comes until the client's end closes.
        std::array<char, 512> sink{};
        while (!error) socket_.read_some(asio::buffer(sink), error);
        client_closed_ = true;
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_;
    std::atomic<bool> accepted_{false};
    std::atomic<std::uint16_t> client_port_{0};
    std::atomic<bool> client_closed_{false};
    std::atomic<bool> logon_read_{false};
    std::atomic<bool> wire_written_{false};
    std::thread thread_;
};

// A frame the worker refuses ends the logon at once with the refusal as its reason (the clock is
// never moved); a frame cut off mid-header leaves the read waiting, and the logon's own deadline
// ends it as a timeout.
TEST(CqgConnectSim, ARefusedFrameEndsTheLogonAtOnceAndTheLogonDeadlineHolds) {
    namespace ws = boost::beast::websocket;
    struct Row {
        const char* what;
        std::string wire;
        std::optional<ws::error> refusal;  // none: only the deadline ends it
    };
    const Row rows[] = {
        {"a length of 2^62", std::string("\x82\x7f\x40\0\0\0\0\0\0\0", 10),
         ws::error::message_too_big},
        {"a length of 2^63", std::string("\x82\x7f\x80\0\0\0\0\0\0\0", 10),
         ws::error::message_too_big},
        {"masked, with reserved bits", std::string("\xf2\x81\x01\x02\x03\x04\x05", 7),
         ws::error::bad_reserved_bits},
        {"masked", std::string("\x82\x81\x01\x02\x03\x04\x05", 7), ws::error::bad_masked_frame},
        {"a header cut off", std::string("\x82\x7f\x00\x00", 4), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CqcRawWsServer server(row.wire);
        auto clock = std::make_shared<async::VirtualClock>();
        async::Runtime rt({.worker_threads = 2, .clock = clock});
        std::optional<CqcLogin> login;
        std::atomic<bool> done{false};
        auto task = rt.spawn(async::co_invoke([&]() -> asio::awaitable<void> {
            CqcWorker worker(co_await asio::this_coro::executor);
            login = co_await worker.login(server.endpoint(), cqc_request());
            done = true;
        }));
        if (!row.refusal) {
            // The logon is out (the connect's wait has gone): only the logon's wait is parked.
            const auto read_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!server.logon_read() && std::chrono::steady_clock::now() < read_by)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(server.logon_read());
            ASSERT_TRUE(cqc_only_long_waits_parked(*clock, 1));
            EXPECT_FALSE(done.load());
            clock->advance(session::kCqgLogonWait);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done.load()) {
            ADD_FAILURE() << "the logon did not end";
            server.hang_up();  // whatever waits for the server's close ends
            clock->advance(std::chrono::hours(1));
        }
        ASSERT_TRUE(rt.block_on(task.join()));
        ASSERT_TRUE(login);
        ASSERT_FALSE(login->result);
        EXPECT_FALSE(login->current_session);
        if (row.refusal) {
            EXPECT_EQ(login->result.error().error_code, "WS0002");
            EXPECT_EQ(cqc_detail(login->result.error()),
                      ws::make_error_code(*row.refusal).message());
        } else {
            EXPECT_EQ(cqc_key(login->result.error()), "AU0110.logonTimedOut");
        }
        // The worker closed its end: nothing of the connection is left behind.
        const auto closed_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server.client_closed() && std::chrono::steady_clock::now() < closed_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(server.client_closed());
    }
}

// The queues of this machine's IPv4 TCP connection from `local_port` to `remote_port`
// (/proc/net/tcp): the bytes sent and not yet acknowledged, and those received and not yet read.
struct CqcTcpQueues {
    unsigned long unacknowledged = 0;
    unsigned long unread = 0;
};
std::optional<CqcTcpQueues> cqc_tcp_queues(std::uint16_t local_port, std::uint16_t remote_port) {
    const auto port_of = [](const std::string& address) -> unsigned long {
        const auto colon = address.find(':');
        return colon == std::string::npos ? 0 : std::stoul(address.substr(colon + 1), nullptr, 16);
    };
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto colon = queues.find(':');
        if (colon == std::string::npos || port_of(local) != local_port ||
            port_of(remote) != remote_port)
            continue;
        return CqcTcpQueues{std::stoul(queues.substr(0, colon), nullptr, 16),
                            std::stoul(queues.substr(colon + 1), nullptr, 16)};
    }
    return std::nullopt;
}

// A read's cancellation that comes while the read is between two socket reads of one frame (the
// first has taken the start of a header, the next is not yet asked for) still ends the read. The
// reader's strand is held until the start of the header has reached the client's socket (the
// server's is acknowledged) and left it again: the first socket read has then completed, its
// completion waits behind the strand, and the cancellation is emitted before the read can ask for
// the rest.
TEST(CqgConnectSim, AReadCancelledBetweenTwoSocketReadsOfAFrameEnds) {
    namespace transport = tessaro::infra::transport::ws_client;
    CqcRawWsServer server(std::string("\x82\x7f\x00\x00", 4));
    async::Runtime rt({.worker_threads = 2});
    asio::cancellation_signal cancel;
    std::optional<Result<std::optional<transport::WsFrame>, std::string>> read;
    std::atomic<bool> done{false};
    auto task = rt.spawn(async::co_invoke([&]() -> asio::awaitable<void> {
        const NetworkEndpoint at = server.endpoint();
        auto connected =
            co_await transport::connect_ws_client(at.ip + ":" + std::to_string(at.port));
        EXPECT_TRUE(connected) << connected.error();
        if (!connected) {
            done = true;
            co_return;
        }
        auto& connection = **connected;
        auto sent = co_await connection.sink().send({transport::WsFrame::Kind::binary, "logon"});
        EXPECT_TRUE(sent);
        const auto strand = co_await asio::this_coro::executor;
        // Runs on the reader's strand once the read below waits on the socket.
        asio::post(strand, [&] {
            // The other worker thread's reactor takes the four bytes meanwhile.
            const auto taken = [&] {
                if (!server.wire_written()) return false;
                const std::uint16_t client = server.client_port();
                const auto sent = cqc_tcp_queues(at.port, client);
                const auto received = cqc_tcp_queues(client, at.port);
                return sent && sent->unacknowledged == 0 && received && received->unread == 0;
            };
            const auto taken_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!taken() && std::chrono::steady_clock::now() < taken_by)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(taken()) << "the start of the header was not read";
            cancel.emit(asio::cancellation_type::terminal);
        });
        read = co_await asio::co_spawn(
            strand, connection.read_frame(),
            asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable));
        done = true;
    }));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done.load()) {
        ADD_FAILURE() << "the cancelled read did not end";
        server.hang_up();  // the read ends as the server's end closes
    }
    ASSERT_TRUE(rt.block_on(task.join()));
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read) << "the read did not end as cancelled";
}

}  // namespace
