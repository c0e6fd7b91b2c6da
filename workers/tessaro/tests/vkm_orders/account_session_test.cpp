// The VKM back end's account figures in the worker's account store: the record made of one
// "pbAccountInfo" message, the account session every connection opens (`VkmSessionTag`), and a
// live session against the simulator whose connection drops: its accounts are marked
// disconnected, and a new session starts from an empty store.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "adapters/vkm/api/accounts/account_info.hpp"
#include "adapters/vkm/api/session/login.hpp"
#include "adapters/vkm/services/session/ws_session.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "vkm_orders_support.hpp"
#include "vkm_sim.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace account_info = tessaro::adapters::vkm::api::accounts::account_info;
namespace session_ws = tessaro::adapters::vkm::services::session::ws;
using ozmira_shared::domain::accounts::AccountDataStatus;
using ozmira_shared::domain::accounts::AccountRecord;
using ozmira_shared::domain::accounts::AccountValues;
using tessaro::adapters::vkm::dtos::accounts::account_dto::VkmAccount;
using tessaro::state::accounts::account_state::AccountStateStore;
using namespace std::chrono_literals;

constexpr double kAccountNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kAccountInf = std::numeric_limits<double>::infinity();

TEST(VkmAccountRecord, FromTheBackEndsFigures) {
    struct Case {
        const char* name;
        VkmAccount account;
        std::optional<AccountRecord> expected;
    };
    AccountValues all;
    all.balance = 100.5;
    all.equity = 101;
    all.cash = 50;
    all.used_margin = 7.25;
    all.reported_closed_pl = -3;
    all.unrealized_pl = 4;
    all.commission = 0.5;
    AccountValues some;
    some.equity = 101;
    some.commission = 0;
    const Case cases[] = {
        {"every figure, id and currency trimmed",
         {" \u00a0A1\t", " CNY ", 100.5, 101, 50, 7.25, -3, 4, 0.5},
         AccountRecord{"A1", "CNY", all, AccountDataStatus::ready, 1234.0, false}},
        {"blank currency, figures missing or not finite",
         {"A1", "  ", kAccountNan, 101, kAccountInf, -kAccountInf, std::nullopt, std::nullopt, 0},
         AccountRecord{"A1", std::nullopt, some, AccountDataStatus::ready, 1234.0, false}},
        {"no currency at all",
         {"A2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt},
         AccountRecord{"A2", std::nullopt, {}, AccountDataStatus::ready, 1234.0, false}},
        {"an id of blanks makes no record",
         {" \u3000 ", "CNY", 1.0, 1, 1, 1, 1, 1, 1},
         std::nullopt},
        {"an empty id makes no record", {"", "CNY", 1.0, 1, 1, 1, 1, 1, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(account_info::build_vkm_account_record(c.account, 1234.0), c.expected);
    }
}

// One "pbAccountInfo" frame with the given `result` members.
std::string account_frame(const std::string& members, int response_code = 0) {
    return R"({"type":"pbAccountInfo","response_code":)" + std::to_string(response_code) +
           R"(,"result":{)" + members + "}}";
}

class VkmAccountHandler : public ::testing::Test {
protected:
    std::vector<AccountRecord> entries() {
        return store.lock_account_state().snapshot_account_store().records;
    }
    tessaro::Result<void, ozmira_shared::error::ApiError> handle(const std::string& frame) {
        return account_info::handle_vkm_account_info(vkm_orders_test::parsed_frame(frame), *tag,
                                                     store);
    }

    async::VirtualClock clock;
    AccountStateStore store{clock};
    std::shared_ptr<account_info::VkmSessionTag> tag = account_info::new_vkm_session_tag(store);
};

TEST_F(VkmAccountHandler, MessagesChangeOnlyTheirConnectionsAccounts) {
    // Each row is one message after the rows before it; `after` is the store's list afterwards,
    // as "account/currency/balance/status".
    struct Row {
        const char* name;
        std::string frame;
        const char* error_code;  // empty: success
        std::vector<std::string> after;
    };
    const Row rows[] = {
        {"a first account",
         account_frame(R"("TraderAccount":" A1 ","Currency":"CNY","Balance":5)"),
         "",
         {"A1/CNY/5.0/ready"}},
        {"a second account",
         account_frame(R"("TraderAccount":"A2","Balance":1)"),
         "",
         {"A1/CNY/5.0/ready", "A2/-/1.0/ready"}},
        {"the same account and currency: in place",
         account_frame(R"("TraderAccount":"A1","Currency":"CNY","Balance":6)"),
         "",
         {"A1/CNY/6.0/ready", "A2/-/1.0/ready"}},
        {"another currency replaces the account's entry",
         account_frame(R"("TraderAccount":"A1","Currency":"USD","Balance":7)"),
         "",
         {"A2/-/1.0/ready", "A1/USD/7.0/ready"}},
        {"an id of blanks is ignored",
         account_frame(R"("TraderAccount":"  ","Balance":9)"),
         "",
         {"A2/-/1.0/ready", "A1/USD/7.0/ready"}},
        {"a back-end error reply",
         account_frame(R"("TraderAccount":"A3")", 1),
         "VKM0002",
         {"A2/-/1.0/ready", "A1/USD/7.0/ready"}},
        {"no account id",
         account_frame(R"("Balance":9)"),
         "VKM0002",
         {"A2/-/1.0/ready", "A1/USD/7.0/ready"}},
        {"a figure of the wrong type",
         account_frame(R"("TraderAccount":"A1","Currency":"USD","Balance":"x")"),
         "VKM0002",
         {"A2/-/1.0/ready", "A1/USD/7.0/ready"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto handled = handle(row.frame);
        if (*row.error_code == '\0') {
            EXPECT_TRUE(handled) << handled.error().error_msg;
        } else {
            ASSERT_FALSE(handled);
            EXPECT_EQ(handled.error().error_code, row.error_code);
        }
        std::vector<std::string> seen;
        for (const auto& entry : entries()) {
            seen.push_back(
                entry.account_id + "/" + entry.currency.value_or("-") + "/" +
                codec::value_text(codec::Value(entry.values.balance.value_or(-1))) + "/" +
                std::string(entry.status == AccountDataStatus::ready ? "ready" : "other"));
        }
        EXPECT_EQ(seen, row.after);
    }
}

TEST_F(VkmAccountHandler, EachConnectionOpensItsOwnAccountSession) {
    ASSERT_TRUE(handle(account_frame(R"("TraderAccount":"A1","Balance":5)")));
    const auto first = tag->read();
    EXPECT_EQ(first, store.lock_account_state().generation());
    const auto first_session = store.lock_account_state().session_id();

    // The next connection: a greater generation, a new session id, the earlier figures gone.
    account_info::reset_vkm_account_session(*tag, store);
    const auto second = tag->read();
    EXPECT_GT(second, first);
    EXPECT_EQ(second, store.lock_account_state().generation());
    EXPECT_NE(store.lock_account_state().session_id(), first_session);
    EXPECT_TRUE(entries().empty());
    ASSERT_TRUE(handle(account_frame(R"("TraderAccount":"A1","Balance":6)")));
    ASSERT_EQ(entries().size(), 1u);

    // Once another session owns the store (here: the accounts marked disconnected moved its
    // generation on), a late message of this connection lands nowhere.
    store.lock_account_state().mark_accounts_disconnected(second);
    ASSERT_TRUE(handle(account_frame(R"("TraderAccount":"A2","Balance":1)")));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].status, AccountDataStatus::disconnected);
    EXPECT_EQ(entries()[0].values.balance, 6);
}

// A live session: the login request handler over a real nats-server, the context's session
// against the simulator's websocket, the context's own account store.
class VkmAccountSession : public ::testing::Test {
protected:
    void SetUp() override {
        root = ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-accounts-")
                   .value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        sim.set_user("trader", {"s3cret", {"A1"}});
        sim.set_user("other", {"pa55", {"B1"}});
        sim.set_enum_mappings(ozmira_sim::vkm::sim_enum_mappings_json());
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto client =
            ozmira_shared::nats::nats_client::NatsClient::connect(server->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        nats.emplace(std::move(*client));
        auto conn = nats->subscribe("broker.vkm.acc.sys.conn.evt");
        auto replies = nats->subscribe("_INBOX.vkm-accounts.>");
        ASSERT_TRUE(conn && replies);
        statuses.emplace(std::move(*conn));
        login_replies.emplace(std::move(*replies));
        ASSERT_TRUE(nats->flush(10s));

        session_ws::VkmWsSessionOptions options;
        options.load_config = [] {
            tessaro::AppConfig config;
            config.tessaro = "vkm";
            config.broker_instance = "acc";
            return ozmira_shared::Result<tessaro::AppConfig, tessaro::ConfigError>(config);
        };
        // A dropped connection stays down for the rest of the test: what the drop left in the
        // store is what the test reads.
        options.reconnect_delay = 1h;
        context = session_ws::new_vkm_worker_context(std::move(options));
        context->accounts = &store;
    }

    void TearDown() override {
        if (context) {
            EXPECT_TRUE(rt.block_on(context->task_service.stop()));
        }
        rt.shutdown();
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        std::filesystem::remove_all(root);
    }

    // One login through the request handler; true when it was answered with success.
    bool log_in(const std::string& payload) {
        tessaro::adapters::vkm::api::request_support::VkmRestRequestContext request{*nats};
        request.trade_endpoint = [port = sim.port()] {
            return std::optional(
                ozmira_shared::nats::nats_payload::NetworkEndpoint{"127.0.0.1", port});
        };
        const std::string reply = "_INBOX.vkm-accounts." + std::to_string(++logins);
        auto handled = rt.block_on(tessaro::adapters::vkm::api::session::login::handle_vkm_login(
            *context, request,
            ozmira_shared::nats::nats_client::NatsMessage{"broker.vkm.acc.auth.login.req", reply,
                                                          payload}));
        if (!handled) return false;
        auto message = rt.block_on(async::timeout(30s, login_replies->next()));
        if (!(message && *message && **message)) return false;
        return (**message)->payload.find(R"("ok":true)") != std::string::npos;
    }

    // Reads statuses until one containing `wanted` arrives; false after 30 s of quiet.
    bool wait_for_status(const std::string& wanted) {
        for (;;) {
            auto message = rt.block_on(async::timeout(30s, statuses->next()));
            if (!(message && *message && **message)) return false;
            if ((**message)->payload.find(wanted) != std::string::npos) return true;
        }
    }

    std::vector<AccountRecord> entries() {
        return store.lock_account_state().snapshot_account_store().records;
    }

    // Waits until the store's entries satisfy `done`, for at most 30 s.
    template <class Predicate>
    bool wait_for_entries(Predicate done) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (!done(entries())) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::filesystem::path root;
    ozmira_sim::vkm::VkmSim sim;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<ozmira_shared::nats::nats_client::NatsClient> nats;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> statuses;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> login_replies;
    async::VirtualClock store_clock;
    AccountStateStore store{store_clock};
    std::unique_ptr<tessaro::adapters::vkm::services::context::VkmWorkerContext> context;
    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    int logins = 0;
};

TEST_F(VkmAccountSession, AccountsAreMarkedDisconnectedWhenTheConnectionDrops) {
    // Figures the store held before any session are not the back end's: the session starts
    // from an empty store.
    {
        auto guard = store.lock_account_state();
        const auto generation = guard.reset_account_store({});
        guard.upsert_account_entry(
            generation,
            AccountRecord{"OLD", std::nullopt, {}, AccountDataStatus::ready, 1.0, false});
    }
    ASSERT_TRUE(log_in(R"({"username":"trader","password":"s3cret","meta":{}})"));
    ASSERT_TRUE(wait_for_status(R"("status":"connected")"));
    EXPECT_TRUE(entries().empty());
    const auto connected_generation = store.lock_account_state().generation();

    sim.ws_push(account_frame(R"("TraderAccount":"A1","Currency":"CNY","Balance":10)"));
    ASSERT_TRUE(wait_for_entries([](const std::vector<AccountRecord>& e) {
        return e.size() == 1 && e[0].account_id == "A1" && e[0].status == AccountDataStatus::ready;
    }));
    EXPECT_EQ(store.lock_account_state().generation(), connected_generation);

    // The back end closes the socket: the status goes out only after the accounts were marked,
    // so they are disconnected by the time the desktop sees it; the figures stay.
    sim.ws_close();
    ASSERT_TRUE(wait_for_status(R"("status":"disconnected")"));
    auto after_drop = entries();
    ASSERT_EQ(after_drop.size(), 1u);
    EXPECT_EQ(after_drop[0].status, AccountDataStatus::disconnected);
    EXPECT_EQ(after_drop[0].values.balance, 10);
    EXPECT_GT(store.lock_account_state().generation(), connected_generation);

    // Another login replaces the session: its connection starts from an empty store, and its own
    // figures land.
    ASSERT_TRUE(log_in(R"({"username":"other","password":"pa55","meta":{}})"));
    ASSERT_TRUE(wait_for_status(R"("status":"connected")"));
    EXPECT_TRUE(entries().empty());
    sim.ws_push(account_frame(R"("TraderAccount":"B1","Balance":3)"));
    ASSERT_TRUE(wait_for_entries([](const std::vector<AccountRecord>& e) {
        return e.size() == 1 && e[0].account_id == "B1" && e[0].status == AccountDataStatus::ready;
    }));
}

}  // namespace
