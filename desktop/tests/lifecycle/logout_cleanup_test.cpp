// The logout's clean-up against the real state objects, queue and registry, with broker drivers
// and the connection coordinator standing in for the connection services: what it clears, in
// what order it reports, and that nothing it meets stops it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "../common/virtual_time.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_emit_queue_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::auth_services {
namespace {

using namespace std::chrono_literals;
using broker_connection_services::AdapterConnectionCoordinator;
using broker_connection_services::AdapterListenerMap;
using broker_services::TessaroRuntimeSupervisor;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using dtos::broker_connection_dtos::AdapterConnectionReply;
using dtos::broker_connection_dtos::AdapterConnectionRequest;
using ozmira_shared::Err;
using state::trading_account_state::AccountOwnerKey;
using test_support::VirtualRuntime;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;

ozmira_shared::error::ApiError failure(const char* key) {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key(key);
}

// Stands in for the connection services' coordinator: answers the logout request as told.
class RecordingCoordinator final : public AdapterConnectionCoordinator {
public:
    std::vector<AdapterConnectionRequest::Kind> requests;
    std::optional<ozmira_shared::error::ApiError> answer_error;

    asio::awaitable<AdapterConnectionReply> apply(AdapterConnectionRequest request,
                                                  AdapterListenerMap&) override {
        requests.push_back(request.kind());
        if (answer_error) co_return Err(*answer_error);
        co_return dtos::broker_connection_dtos::AdapterConnectionCompleted{};
    }
};

// Stands in for an adapter kind's driver: connects at once, records disconnects, fails the ones it
// is told to.
class RecordingDriver final : public broker_services::AdapterDriver {
public:
    RecordingDriver(TessaroKind kind, std::vector<std::string>* calls)
        : kind_(kind), calls_(calls) {}
    std::map<std::string, std::string> failing;      // connection id -> error key
    std::map<std::string, TessaroKind> entry_kinds;  // connection id -> the kind its entry names

    TessaroKind kind() const override { return kind_; }
    asio::awaitable<ozmira_shared::Result<broker_services::AdapterRuntimeEntry>> connect(
        BrokerConnectionRecord record, broker_services::BrokerLoginCredentials) override {
        const auto named = entry_kinds.find(record.connection_id);
        co_return broker_services::AdapterRuntimeEntry{
            std::nullopt,
            record.connection_id,
            {},
            named == entry_kinds.end() ? kind_ : named->second};
    }
    asio::awaitable<ozmira_shared::Result<void>> disconnect(
        broker_services::AdapterRuntimeEntry entry) override {
        calls_->push_back(entry.connection_id);
        if (auto f = failing.find(entry.connection_id); f != failing.end())
            co_return Err(failure(f->second.c_str()));
        co_return ozmira_shared::Result<void>{};
    }
    asio::awaitable<ozmira_shared::Result<std::vector<broker_services::Product>>> product_list(
        broker_services::AdapterRuntimeEntry) override {
        co_return std::vector<broker_services::Product>{};
    }
    asio::awaitable<ozmira_shared::Result<std::vector<broker_services::Product>>>
    query_product_list(broker_services::AdapterRuntimeEntry,
                       std::optional<std::vector<std::string>>) override {
        co_return std::vector<broker_services::Product>{};
    }
    asio::awaitable<ozmira_shared::Result<broker_services::ContractsByProduct>> contract_list(
        broker_services::AdapterRuntimeEntry, std::vector<std::string>) override {
        co_return broker_services::ContractsByProduct{};
    }

private:
    TessaroKind kind_;
    std::vector<std::string>* calls_;
};

BrokerConnectionRecord record(std::string id, TessaroKind kind) {
    BrokerConnectionRecord r;
    r.connection_id = std::move(id);
    r.adapter_kind = kind;
    return r;
}

// A strategy contract list of one contract.
ozmira_shared::nats::nats_payload::StrategyContractList contracts(const char* name) {
    ozmira_shared::nats::nats_payload::StrategyContractList list;
    list.contracts.emplace_back().contract_name = name;
    return list;
}

// The application as the clean-up finds it after a session with two connected brokers.
struct LoggedInApp {
    VirtualRuntime vt;
    std::shared_ptr<platform::shell::AppCore> core = [this] {
        auto c = std::make_shared<platform::shell::AppCore>();
        c->runtime = &vt.rt;
        return c;
    }();
    platform::shell::AppHandle app{core};
    std::shared_ptr<application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<application_services::AppLifecycleCoordinator>();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    std::shared_ptr<state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<state::trading_account_state::TradingAccountState>(
            lifecycle->transition_gate());
    std::shared_ptr<state::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<state::broker_connection_state::BrokerConnectionState>(
            lifecycle->transition_gate());
    std::shared_ptr<state::broker_state::MetadataRouteFenceState> fence =
        std::make_shared<state::broker_state::MetadataRouteFenceState>();
    std::shared_ptr<TessaroRuntimeSupervisor> supervisor =
        std::make_shared<TessaroRuntimeSupervisor>();
    std::shared_ptr<state::marketdata_state::MarketDataSourceRevisionState> revisions =
        std::make_shared<state::marketdata_state::MarketDataSourceRevisionState>();
    std::shared_ptr<state::broker_state::StrategyContractState> strategy =
        std::make_shared<state::broker_state::StrategyContractState>();
    std::shared_ptr<state::marketdata_state::MarketDataSubState> prices =
        std::make_shared<state::marketdata_state::MarketDataSubState>();
    std::shared_ptr<state::marketdata_state::MarketDataDomSubState> depth =
        std::make_shared<state::marketdata_state::MarketDataDomSubState>();
    std::shared_ptr<state::marketdata_state::MarketDataGreeksSubState> greeks =
        std::make_shared<state::marketdata_state::MarketDataGreeksSubState>();
    std::shared_ptr<state::marketdata_state::MarketDataSurfaceSubState> surfaces =
        std::make_shared<state::marketdata_state::MarketDataSurfaceSubState>();
    std::shared_ptr<state::broker_state::MarketDataDomBookState> books =
        std::make_shared<state::broker_state::MarketDataDomBookState>();
    std::shared_ptr<state::broker_state::ContractMetadataState> contract_index =
        std::make_shared<state::broker_state::ContractMetadataState>();
    std::shared_ptr<state::broker_state::MarketDataPriceCache> price_cache =
        std::make_shared<state::broker_state::MarketDataPriceCache>();
    std::shared_ptr<state::broker_state::MarketDataEmitQueueState> surface_keys =
        std::make_shared<state::broker_state::MarketDataEmitQueueState>();
    std::shared_ptr<RecordingCoordinator> coordinator = std::make_shared<RecordingCoordinator>();
    std::vector<std::string> disconnects;
    std::shared_ptr<RecordingDriver> cqg =
        std::make_shared<RecordingDriver>(TessaroKind::cqg, &disconnects);
    std::shared_ptr<RecordingDriver> ctp =
        std::make_shared<RecordingDriver>(TessaroKind::ctp, &disconnects);
    // When set, the adapter-connection queue used instead of a served one.
    std::optional<state::broker_connection_state::AdapterConnectionQueue> queue_override;

    explicit LoggedInApp(bool signed_in = true) {
        app.manage(lifecycle);
        app.manage(session);
        app.manage(accounts);
        app.manage(records);
        app.manage(fence);
        app.manage(supervisor);
        app.manage(revisions);
        app.manage(strategy);
        app.manage(prices);
        app.manage(depth);
        app.manage(greeks);
        app.manage(surfaces);
        app.manage(books);
        app.manage(contract_index);
        app.manage(price_cache);
        app.manage(surface_keys);
        if (signed_in) {
            EXPECT_TRUE(session->try_begin({"alice", "tok", {}}));
        }
        session->store_adapter_login({"vkm", "v1", "alice"}, {"alice@broker", "btok", {}});
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::session, TessaroKind::vkm, "v1", "alice"}, {"A1"});
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::connection, TessaroKind::cqg, "c1", "bob"}, {"B1"});
        records->upsert(record("c1", TessaroKind::cqg));
        records->upsert(record("k1", TessaroKind::ctp));
        fence->advance_route("c1", [] {});
        supervisor->register_driver(cqg);
        supervisor->register_driver(ctp);
        for (const auto& r : {record("c1", TessaroKind::cqg), record("k1", TessaroKind::ctp)})
            EXPECT_TRUE(vt.rt.block_on(supervisor->connect(r, {})).value());
        revisions->with_write([](auto& r) { (void)r.scopes.register_scope("window:main"); });
        state::broker_state::strategy_contract_state_set_adapter(*strategy, "v1");
        EXPECT_TRUE(strategy->strategy_contract_commit_refresh(
            strategy->strategy_contract_state_revision(), contracts("Spread")));
    }

    // A runtime whose entry names a kind without a driver (tt).
    void connect_driverless_runtime(const std::string& id) {
        cqg->entry_kinds[id] = TessaroKind::tt;
        EXPECT_TRUE(vt.rt.block_on(supervisor->connect(record(id, TessaroKind::cqg), {})).value());
    }

    void run_cleanup() {
        auto done = vt.rt.block_on(async::co_invoke([this]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            if (queue_override)
                app.manage(std::make_shared<state::broker_connection_state::AdapterConnectionState>(
                    *queue_override));
            else
                app.manage(broker_connection_services::new_adapter_connection_queue(
                    ex, {coordinator,
                         std::make_shared<broker_connection_services::AdapterListenerRegistry>()}));
            co_await run_logout_runtime_cleanup(app);
        }));
        ASSERT_TRUE(done) << done.error().detail;
    }
};

TEST(LogoutRuntimeCleanup, TearsDownTheSessionsBrokerSide) {
    LoggedInApp a;
    a.run_cleanup();
    EXPECT_EQ(a.coordinator->requests, std::vector<AdapterConnectionRequest::Kind>{
                                           AdapterConnectionRequest::Kind::RetireAll});
    EXPECT_EQ(a.disconnects, (std::vector<std::string>{"c1", "k1"}));
    EXPECT_TRUE(a.supervisor->runtimes().empty());
    EXPECT_EQ(a.session->adapter_session_count(), 0u);
    EXPECT_TRUE(a.accounts->trading_account_read_snapshot().merged_accounts.empty());
    EXPECT_TRUE(a.records->list().empty());
    EXPECT_EQ(a.fence->global_epoch(), 3u)
        << "advanced for the logout, with the revisions, and with the records";
    EXPECT_EQ(a.fence->route_revision("c1"), 0u);
    a.revisions->with_read(
        [](const auto& r) { EXPECT_FALSE(r.scopes.scope_token("window:main")); });
    EXPECT_EQ(a.vt.now(), 0ms);
}

// The session's strategy contracts go with it: no serving connection, no list, and a refresh
// that started before the logout cannot bring the old list back.
TEST(LogoutRuntimeCleanup, ForgetsTheStrategyContracts) {
    LoggedInApp a;
    const auto before = a.strategy->strategy_contract_state_revision();
    auto late_refresh = a.strategy->strategy_contract_begin_refresh();
    ASSERT_TRUE(late_refresh);
    a.run_cleanup();
    EXPECT_FALSE(a.strategy->strategy_contract_state_adapter());
    EXPECT_TRUE(a.strategy->strategy_contract_list_snapshot().list.contracts.empty());
    EXPECT_GT(a.strategy->strategy_contract_state_revision(), before);
    EXPECT_FALSE(a.strategy->strategy_contract_commit_refresh(before, contracts("Old")));
    EXPECT_FALSE(a.strategy->strategy_contract_state_cached_list());
}

// The session's market data goes with it: every price, depth and Greeks source (what the workers
// were sent is removed by the coordinators' next action), every source revision, the latest
// prices and charts, every depth book, the Greeks contract metadata, the pending surface keys and
// the contract index. The surface subscriptions are their windows' to give back.
TEST(LogoutRuntimeCleanup, ForgetsTheSessionsMarketDataSources) {
    namespace md = state::marketdata_state;
    LoggedInApp a;
    const md::MarketDataSourceId panel{md::MarketDataSourceType::window, "main", "dock", "p1"};
    const std::vector<std::string> wanted{"CU2501"};
    for (md::MarketDataSubState* record :
         {static_cast<md::MarketDataSubState*>(a.prices.get()),
          static_cast<md::MarketDataSubState*>(a.depth.get()), &a.greeks->subscriptions()}) {
        ASSERT_TRUE(md::market_data_subscribe_symbols(*record, panel, 1, wanted));
    }
    ASSERT_TRUE(md::market_data_subscribe_symbols(*a.surfaces, panel, 1,
                                                  std::vector<std::string>{"SHFE\\cu\\call"}));
    ozmira_shared::nats::nats_payload::MarketDataDomPrice book;
    book.contract_id = "CU2501";
    book.bid_dom = {{3, 71230.0}};
    a.books->dom_book_apply(book);
    ozmira_shared::nats::nats_payload::Contract contract;
    contract.contract_date = "202501";
    a.contract_index->contract_metadata_replace({{{"SHFE\\cu", {contract}}}});
    a.contract_index->contract_metadata_merge({"c1", "ctp", 0, 0}, {{{"SHFE\\cu", {contract}}}});

    ozmira_shared::nats::nats_payload::MarketDataPrice price;
    price.contract_id = "CU2501";
    price.latency.backend_received_ms = 1;
    a.price_cache->price_cache_apply_tick(price, 2);
    a.greeks->greeks_contract_meta_insert("CU2501C70000",
                                          {"SHFE\\cu\\call", "CU2501", 70000, 0, false});
    a.surface_keys->emit_queue_push("CU2501C70000", 500);

    a.run_cleanup();
    EXPECT_FALSE(a.price_cache->latest_price("CU2501"));
    EXPECT_TRUE(a.price_cache->price_decimals_snapshot().empty());
    EXPECT_FALSE(a.greeks->greeks_contract_meta_get("CU2501C70000"));
    EXPECT_TRUE(a.surface_keys->emit_queue_take_surface_iv().empty());
    for (md::MarketDataSubState* record :
         {static_cast<md::MarketDataSubState*>(a.prices.get()),
          static_cast<md::MarketDataSubState*>(a.depth.get()), &a.greeks->subscriptions()}) {
        EXPECT_FALSE(md::market_data_active_keys(*record, "CU2501"));
        EXPECT_EQ(md::market_data_source_symbols(*record, panel).value(), md::SourceSymbols{});
        EXPECT_TRUE(
            record->with_read([](const md::SubscriptionRecord& r) { return r.owners.empty(); }));
        auto removal = md::market_data_begin_reconcile(*record);
        ASSERT_TRUE(removal);
        EXPECT_EQ(removal->action.to_unsubscribe, wanted);
    }
    EXPECT_TRUE(md::market_data_active_keys(*a.surfaces, "SHFE\\cu\\call"));
    EXPECT_FALSE(a.books->dom_book_snapshot("CU2501"));
    EXPECT_FALSE(a.contract_index->contract_metadata_read("SHFE\\cu"));
    EXPECT_FALSE(
        a.contract_index->contract_metadata_read_for_route({"c1", "ctp", 0, 0}, "SHFE\\cu"));
}

// A second run (an exit that claims the program while a hand-over's clean-up already ran) finds
// nothing left and changes nothing but the fence's epoch; the retire request is answered again.
TEST(LogoutRuntimeCleanup, RunningItAgainIsHarmless) {
    LoggedInApp a;
    a.run_cleanup();
    a.run_cleanup();
    EXPECT_EQ(a.coordinator->requests.size(), 2u);
    EXPECT_EQ(a.disconnects, (std::vector<std::string>{"c1", "k1"}))
        << "no runtime is disconnected twice";
    EXPECT_TRUE(a.records->list().empty());
    EXPECT_EQ(a.fence->global_epoch(), 6u);
}

// Nobody signed in: no user's account entries to drop at the start, but the route fence is still
// advanced for the logout and the broker sessions cleared.
TEST(LogoutRuntimeCleanup, WithoutASignedInUserStillAdvancesAndClears) {
    LoggedInApp a(/*signed_in=*/false);
    a.run_cleanup();
    EXPECT_EQ(a.session->adapter_session_count(), 0u);
    EXPECT_EQ(a.fence->global_epoch(), 3u);
    EXPECT_TRUE(a.supervisor->runtimes().empty());
}

// The adapter-connection queue stays full: the clean-up waits the 120 s admission deadline, then
// goes on; the runtimes are still disconnected and the caches cleared.
TEST(LogoutRuntimeCleanup, FullConnectionQueueDelaysButDoesNotStopIt) {
    LoggedInApp a;
    auto channel =
        infra::runtime::bounded_request_queue<AdapterConnectionRequest, AdapterConnectionReply>(
            "adapter_connections", 1);
    auto& queue = channel.first;
    a.queue_override = queue;
    auto filled = a.vt.rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        auto slot = co_await queue.admit_request_with_timeout(1s);
        EXPECT_TRUE(slot);
        (void)std::move(*slot).send(
            AdapterConnectionRequest::retire_all());  // the one slot, never taken
    }));
    ASSERT_TRUE(filled);
    a.run_cleanup();
    EXPECT_EQ(a.vt.now(), 120'000ms);
    EXPECT_TRUE(a.coordinator->requests.empty());
    EXPECT_EQ(a.disconnects, (std::vector<std::string>{"c1", "k1"}));
    EXPECT_TRUE(a.records->list().empty());
    EXPECT_TRUE(a.accounts->trading_account_read_snapshot().merged_accounts.empty());
}

// A runtime of a kind without a driver keeps its entry; every other entry goes, also when its
// disconnect failed.
TEST(LogoutRuntimeCleanup, RuntimeWithoutADriverKeepsItsEntry) {
    LoggedInApp a;
    a.connect_driverless_runtime("t1");
    a.ctp->failing["k1"] = "AM0001.busy";
    a.run_cleanup();
    const auto left = a.supervisor->runtimes();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].connection_id, "t1");
    EXPECT_EQ(a.disconnects, (std::vector<std::string>{"c1", "k1"}));
}

// What the clean-up reports, read from a child process's log: one warning per failed runtime
// (including one without a driver), and one summary naming every failure it met, the
// coordinator's before the runtimes'.
template <class Setup>
[[noreturn]] void cleanup_in_child(Setup setup) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("RUST_LOG");
    {
        auto guard = ozmira_shared::utils::logging::init_logging("info");
        LoggedInApp a;
        setup(a);
        a.run_cleanup();
    }
    std::_Exit(0);
}

TEST(LogoutRuntimeCleanupDeathTest, ReportsEachRuntimeAndEveryFailureInOneSummary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        cleanup_in_child([](LoggedInApp& a) {
            a.cqg->failing["c1"] = "AM0001.first";
            a.ctp->failing["k1"] = "AM0001.second";
        }),
        ::testing::ExitedWithCode(0),
        "WARN \\[kq\\] broker runtime disconnect failed during supervisor cleanup for 'c1' "
        "\\(adapter=cqg\\): ApiError . error_code: \"AM0001\"[^\n]*AM0001.first[^\n]*\n"
        ".*WARN \\[kq\\] broker runtime disconnect failed during supervisor cleanup for "
        "'k1' \\(adapter=ctp\\): ApiError . error_code: \"AM0001\"[^\n]*AM0001.second[^\n]*\n"
        ".*WARN \\[logout\\] broker runtime cleanup reported disconnect failures: "
        "[^\n]*AM0001.first");
    EXPECT_EXIT(cleanup_in_child([](LoggedInApp& a) {
                    a.coordinator->answer_error = failure("AM0001.retireFailed");
                    a.connect_driverless_runtime("t1");
                }),
                ::testing::ExitedWithCode(0),
                "for 't1' \\(adapter=tt\\): ApiError . error_code: \"KQ0004\", error_msg: \"No "
                "adapter driver registered for 'tt'\"[^\n]*\n"
                ".*reported disconnect failures: \\[ApiError [^\n]*AM0001.retireFailed[^\n]*, "
                "ApiError . error_code: \"KQ0004\"[^\n]*\\]");
}

}  // namespace
}  // namespace ozmira_halvo::services::auth_services
