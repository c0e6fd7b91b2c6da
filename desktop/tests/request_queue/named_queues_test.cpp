// The named queues: the adapter market-data providers through their queue with real files, the
// start-up preferences change task, the catalogue's queue, and the shared routing routines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/virtual_time.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/marketdata_services/market_data_provider_routing.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::services {
namespace {

using namespace std::chrono_literals;
using domain::config_dm::AdapterInstanceConfig;
using infra::runtime::RequestQueueError;
using marketdata_services::AdapterMarketDataChange;
using marketdata_services::AdapterMarketDataTable;
using ozmira_shared::Err;
using ozmira_shared::Result;
using test_support::Journal;
using test_support::ManualExecutor;
using test_support::VirtualRuntime;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;
namespace fs = std::filesystem;

// Falls back to the bare code when an error carries no key, so one comparison serves both
// "PC0001.busy" and a keyless error such as "IN0001".
std::string key_of(const ozmira_shared::error::ApiError& e) {
    return e.error_key.value_or(e.error_code);
}

// Sets just the two fields these tests depend on; the others keep their defaults.
AdapterInstanceConfig instance(std::string id, std::string type) {
    AdapterInstanceConfig c;
    c.connection_id = std::move(id);
    c.adapter_type = std::move(type);
    return c;
}

// A signed-in user, a folder of real files, and the "adapter_market_data" queue with blocking work
// stepped by hand.
struct ProvidersScenario {
    // Must stay ahead of `paths`, whose initialiser calls temp.path(): members are initialised in
    // declaration order and destroyed in reverse, so the folder also outlives `paths`.
    ozmira_shared::testing::TempFolder temp;
    VirtualRuntime vt;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<state::TransitionGate> gate = std::make_shared<state::TransitionGate>();
    // Built from `gate`, which therefore has to be declared before it.
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(gate);
    // The callback names the current user, and that name becomes a folder level: files for "alice"
    // land under config/alice.
    std::shared_ptr<infra::persistence::AppPaths> paths =
        std::make_shared<infra::persistence::AppPaths>(
            temp.path() / "config", temp.path() / "data",
            [] { return std::optional<std::string>("alice"); });
    // Two "cqg" entries give the tests something to switch between, and their order matters: the
    // first one is the expected provider before any change is stored. "tt-1" is there to be left
    // out of the table.
    std::vector<AdapterInstanceConfig> instances = {
        instance("cqg-1", "cqg"), instance("cqg-2", "cqg"), instance("vkm-1", "vkm"),
        instance("tt-1", "tt")};
    // Captures `this`, so the scenario must not be copied or moved once built. It is a replaceable
    // member: a test can assign a failing source before run().
    marketdata_services::AdapterInstancesSource source =
        [this]() -> Result<std::vector<AdapterInstanceConfig>> { return instances; };
    // Empty until run() creates the queue, so requests belong inside the scenario body.
    std::shared_ptr<marketdata_services::AdapterMarketDataState> state;

    // EXPECT rather than ASSERT, because ASSERT expands to a return with a value expression, which
    // a constructor does not allow.
    ProvidersScenario() { EXPECT_TRUE(session->try_begin({"alice", "tok", {}})); }

    // An empty `change` is a plain read. As a member coroutine it keeps using `this` after it is
    // spawned, so the scenario has to outlive the task; `change` is taken by value and lives in
    // the coroutine frame.
    asio::awaitable<Result<AdapterMarketDataTable>> request(
        std::optional<AdapterMarketDataChange> change) {
        co_return co_await marketdata_services::adapter_market_data_request(session, source, state,
                                                                            std::move(change));
    }

    // Runs the scenario; every blocking job runs as soon as it is queued unless `step_by_hand`.
    void run(const std::function<asio::awaitable<void>(asio::any_io_executor)>& body) {
        // A failed ASSERT here leaves run() only; the test body that called it goes on with its
        // later checks.
        ASSERT_TRUE(
            test_support::run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
                // Created here and not in the constructor because the queue needs the scenario's
                // executor, which does not exist before run_scenario hands it over.
                state = marketdata_services::new_adapter_market_data_queue(ex, {paths}, executor);
                co_await body(ex);
            }));
    }

    // Waits for the next blocking job and runs it.
    asio::awaitable<bool> step() {
        // Waiting first closes the gap between spawning a request and its job reaching the
        // executor. If no job turns up, the result is false and run_next() is not called.
        const bool queued = co_await executor->wait_for_jobs(1);
        co_return queued && executor->run_next();
    }
};

TEST(AdapterMarketDataRequest, ReadAndChangeThroughTheQueueWithRealFiles) {
    ProvidersScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        // Spawned, not awaited: the request cannot finish until its job runs, and it is this same
        // coroutine that has to run it through step().
        auto read = async::spawn(ex, s.request(std::nullopt));
        CO_EXPECT(co_await s.step());
        auto first = co_await read.join();
        // Two layers are checked: the outer result says the task itself finished, the inner one is
        // the request's answer. `**first` then reaches the table.
        EXPECT_TRUE(first && *first);
        // Nothing has been chosen yet, so each loadable type gets its first instance: "cqg-1" and
        // not "cqg-2", and no entry for "tt".
        EXPECT_EQ(**first, (AdapterMarketDataTable{{"cqg", "cqg-1"}, {"vkm", "vkm-1"}}));

        // The fields are the adapter type, the new connection and the connection the caller
        // believes is current. Here "cqg" moves from "cqg-1" to "cqg-2".
        auto change = async::spawn(ex, s.request(AdapterMarketDataChange{"cqg", "cqg-2", "cqg-1"}));
        CO_EXPECT(co_await s.step());
        auto changed = co_await change.join();
        EXPECT_TRUE(changed && *changed);
        EXPECT_EQ((**changed).at("cqg"), "cqg-2");

        // A change made from a stale view is refused, and the file keeps the earlier change.
        auto stale = async::spawn(ex, s.request(AdapterMarketDataChange{"cqg", "cqg-1", "cqg-1"}));
        // By now "cqg-2" is stored, while this change still names "cqg-1" as current, so the
        // comparison fails and nothing is written.
        CO_EXPECT(co_await s.step());
        auto refused = co_await stale.join();
        EXPECT_TRUE(refused && !*refused);
        // EXPECT_TRUE records a failure and carries on, so the condition is tested again before
        // error() is read.
        if (refused && !*refused) {
            EXPECT_EQ(key_of((*refused).error()), "PC0001.staleEdit");
        }
    });
    EXPECT_TRUE(fs::exists(s.temp.path() / "config" / "alice" / "adapter_market_data.json"));
}

// A change queued while another runs waits for it, then sees what the first stored: it is based on
// the first change's result and is accepted. (The second caller is started only once the first
// one's work is running, so the order the two reach the queue is fixed.)
TEST(AdapterMarketDataRequest, ConcurrentChangesAreSerialised) {
    ProvidersScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        auto a = async::spawn(ex, s.request(AdapterMarketDataChange{"cqg", "cqg-2", "cqg-1"}));
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        auto b = async::spawn(ex, s.request(AdapterMarketDataChange{"cqg", "cqg-1", "cqg-2"}));
        EXPECT_EQ(s.executor->pending(), 1u) << "one change at a time";
        CO_EXPECT(co_await s.step());
        // The second job appears only after the first change has finished, so this step waits for
        // it instead of assuming it is already queued.
        CO_EXPECT(co_await s.step());
        auto first = co_await a.join();
        auto second = co_await b.join();
        EXPECT_TRUE(first && *first);
        // The stored value goes from "cqg-1" to "cqg-2" and back. The second change names "cqg-2"
        // as current, so it can succeed only if it sees what the first one stored; run the other
        // way round it would be refused as stale.
        EXPECT_TRUE(second && *second &&
                    **second == (AdapterMarketDataTable{{"cqg", "cqg-1"}, {"vkm", "vkm-1"}}));
    });
}

TEST(AdapterMarketDataRequest, RefusalsBeforeTheQueue) {
    ProvidersScenario s;
    s.source = []() -> Result<std::vector<AdapterInstanceConfig>> {
        return Err(ozmira_shared::error::api_error_from_code("IN0001").with_field(
            "detail", "runtime.yaml missing"));
    };
    s.run([&](auto) -> asio::awaitable<void> {
        // Can be awaited directly, unlike the requests above: it is refused before any blocking
        // job is needed, so nobody has to call step().
        auto no_config = co_await s.request(std::nullopt);
        EXPECT_TRUE(!no_config && no_config.error().error_code == "IN0001")
            << "a configuration error, not a queue error";
        // The source still fails at this point, yet the next answer is US0002 and not IN0001,
        // which shows that the session is checked before the configuration is read.
        s.session->end_for_logout();
        auto nobody = co_await s.request(std::nullopt);
        EXPECT_TRUE(!nobody && nobody.error().error_code == "US0002");
    });
    // Neither request got as far as queueing file work.
    EXPECT_EQ(s.executor->pending(), 0u);
}

// The queue's failures under the catalogue's code: full for 5 s, no answer within 5 s, a job that
// never ran, and a file the store cannot write.
TEST(AdapterMarketDataRequest, QueueAndStorageFailures) {
    ProvidersScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        auto journal = std::make_shared<Journal>();
        // Starts a detached caller that journals its outcome with the virtual time in
        // milliseconds, for example "caller PC0001.busy @5000". The inner lambda copies `journal`
        // and `name` because it runs on after record() returns. It goes through co_invoke because
        // a coroutine lambda's captures live in the closure object, so calling a temporary one
        // directly would leave them dangling.
        auto record = [&](std::string name) {
            async::spawn(ex, async::co_invoke([&s, journal, name]() -> asio::awaitable<void> {
                             auto r = co_await s.request(std::nullopt);
                             journal->add(name + " " + (r ? "ok" : key_of(r.error())) + " @" +
                                          std::to_string(s.vt.now().count()));
                         }))
                .detach();
        };
        record("running");
        // The first request must have left the channel before the others arrive; otherwise it
        // would still take one of the 64 slots and the counts below would shift.
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        // 65 more callers for the 64 slots: whichever comes last is refused when its admission
        // deadline passes; the others were admitted, and hear nothing within 5 s.
        for (int i = 0; i < 65; ++i) record("caller");
        // One running caller plus 65 others makes 66 entries. No job is run meanwhile, so each
        // caller can end only by its 5 s deadline.
        CO_EXPECT(co_await journal->wait_for_count(66));
        // Busy means the request was never admitted, so it surely did not run. The 64 admitted
        // ones get outcomeUnknown instead, since their caller cannot tell whether the work
        // happened.
        EXPECT_EQ(journal->count("caller PC0001.busy @5000"), 1u);
        EXPECT_EQ(journal->count("caller PC0001.outcomeUnknown @5000"), 64u);
        EXPECT_TRUE(journal->contains("running PC0001.outcomeUnknown @5000"));
        // The running job ends without running; the queued callers gave up at 5 s as well, so the
        // owner drops their requests unrun.
        s.executor->drop_next();
        // The user's folder is a file: the store fails, which is answered as a storage failure.
        fs::create_directories(s.temp.path() / "config");
        // The parent folder is created first because ofstream does not create directories. The
        // temporary stream closes at the end of this statement, so the file is in place before the
        // request below runs.
        std::ofstream(s.temp.path() / "config" / "alice") << "not a folder";
        auto failing = async::spawn(ex, s.request(std::nullopt));
        CO_EXPECT(co_await s.step());
        // The queue works one request at a time, in order, so a job for any of the 64 abandoned
        // requests would have come ahead of this one and been the one step() ran.
        EXPECT_EQ(s.executor->pending(), 0u) << "no dropped request ran";
        auto failed = co_await failing.join();
        EXPECT_TRUE(failed && !*failed && key_of((*failed).error()) == "PC0001.storageFailure");
    });
}

// The two reply failures share one key because in both the request had already been admitted and
// may have run; Busy and Unavailable are refusals at admission and keep keys of their own.
TEST(ProductCatalogQueueErrors, Mapping) {
    const std::pair<RequestQueueError, const char*> rows[] = {
        {RequestQueueError::Busy, "PC0001.busy"},
        {RequestQueueError::Unavailable, "PC0001.unavailable"},
        {RequestQueueError::ReplyTimedOut, "PC0001.outcomeUnknown"},
        {RequestQueueError::ReplyDropped, "PC0001.outcomeUnknown"},
    };
    for (const auto& [error, key] : rows) {
        const auto e = infra::runtime::request_queue_error_to_product_catalog_error(error);
        EXPECT_EQ(e.error_code, "PC0001");
        EXPECT_EQ(e.error_msg, "Halvo contract catalog operation failed");
        EXPECT_EQ(e.error_key, key);
    }
}

// The catalogue's queue: its version counter starts at 0, and the owner's own handle keeps the
// channel open after every caller's handle is gone.
TEST(CatalogRequestQueue, OwnersHandleKeepsTheChannelOpen) {
    auto parts = infra::runtime::new_catalog_request_queue<int, Result<int>>(64);
    EXPECT_EQ(parts.queue.name(), "halvo_catalog");
    EXPECT_EQ(parts.version->load(), 0u);
    auto owner_copy = parts.queue;
    // Assigning a queue with an empty sender releases the handle held in `parts`, which leaves
    // `owner_copy` as the only one. Had that copy not counted as a sender, the receiver would now
    // report closed.
    parts.queue = infra::runtime::BoundedRequestQueue<int, Result<int>>("halvo_catalog", {});
    EXPECT_FALSE(parts.receiver.is_closed());
}

// The start-up preferences change: forwarded, answered, announced whatever the outcome; a
// creator who stopped waiting does not stop it.
TEST(AdapterPreferencesChangeTask, AnswersAndAnnouncesEveryOutcome) {
    VirtualRuntime vt;
    auto executor = std::make_shared<ManualExecutor>();
    // Shared because `emit` is copied into tasks that run detached from this scope.
    auto events = std::make_shared<std::vector<std::string>>();
    config_services::EventEmitter emit = [events](std::string_view event, std::string_view json) {
        events->push_back(std::string(event) + " " + std::string(json));
    };
    ASSERT_TRUE(
        test_support::run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            // The queue's state is an unused int. The handler is scripted by the change text:
            // "refused" returns an error, "throws" raises an exception, and anything else succeeds
            // with a snapshot naming the change.
            auto queue =
                config_services::new_adapter_management_queue<std::string, Result<std::string>>(
                    ex, 0,
                    [](int&, std::string change) -> Result<std::string> {
                        if (change == "refused")
                            return Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
                                "AM0001.staleEdit"));
                        if (change == "throws") throw std::runtime_error("record unreadable");
                        return "snapshot after " + change;
                    },
                    executor);
            struct Case {
                std::string change;
                // For a failure this is the error key; it is left empty for "abandoned", where no
                // answer is read.
                std::string answer;
                bool creator_waits;
            };
            const Case cases[] = {{"accepted", "snapshot after accepted", true},
                                  {"refused", "AM0001.staleEdit", true},
                                  {"throws", "AM0001.outcomeUnknown", true},
                                  {"abandoned", "", false}};
            for (const auto& c : cases) {
                auto [tx, rx] = async::oneshot<Result<std::string>>();
                // The task owns the sending half of a fresh oneshot per case, and each case is
                // finished before the next starts, so the single job waited for below belongs to
                // this change.
                async::spawn(ex, config_services::adapter_preferences_change_task(
                                     queue, c.change, std::move(tx), emit))
                    .detach();
                // Closed before the job is run, so the creator is already gone when the change is
                // carried out.
                if (!c.creator_waits) rx.close();
                CO_EXPECT(co_await executor->wait_for_jobs(1));
                executor->run_next();
                if (c.creator_waits) {
                    auto answer = co_await rx.recv();
                    EXPECT_TRUE(answer);
                    if (answer) {
                        EXPECT_EQ(*answer ? **answer : key_of((*answer).error()), c.answer)
                            << c.change;
                    }
                } else {
                    // There is no reply to wait for here, so a short virtual sleep gives the task
                    // its turn to finish and announce before the events are counted.
                    co_await vt.clock->sleep_for(1ms);
                }
            }
            EXPECT_EQ(events->size(), 4u)
                << "announced after every change, the abandoned one included";
            // front() on an empty vector is undefined, and the failed count above would not stop
            // the coroutine.
            if (!events->empty()) {
                EXPECT_EQ(events->front(), "adapter-preferences-changed null");
            }

            // A queue whose owner is gone: "AM0001.busy", announced all the same.
            auto gone = infra::runtime::bounded_request_queue<std::string, Result<std::string>>(
                            "adapter_management", 1)
                            .first;
            auto [tx, rx] = async::oneshot<Result<std::string>>();
            // Awaited in place: only the queue half of the pair was kept, so its receiver is
            // destroyed and the task ends without any job to run. The answer stays in the oneshot
            // and can be read afterwards.
            co_await config_services::adapter_preferences_change_task(gone, std::string("x"),
                                                                      std::move(tx), emit);
            auto answer = co_await rx.recv();
            EXPECT_TRUE(answer && !*answer && key_of((*answer).error()) == "AM0001.busy");
            EXPECT_EQ(events->size(), 5u);
        }));
}

TEST(MarketDataProviderIds, Parse) {
    using Key = marketdata_services::MarketDataProviderKey;
    // The result has two layers: an error for a malformed id, and an empty optional for text that
    // is not such an id at all.
    auto ok = marketdata_services::parse_market_data_provider_ids(
        R"(["adapter","cqg","CME","ES","Z5","ESZ5"])");
    ASSERT_TRUE(ok && *ok);
    // The last field is the product's own key, the id cut back to its first four elements, so
    // every contract of one product yields the same key.
    EXPECT_EQ(**ok, (Key{Key::Kind::native, "cqg", "CME", "ES", "Z5", "ESZ5",
                         R"(["adapter","cqg","CME","ES"])"}));
    auto catalogue =
        marketdata_services::parse_market_data_provider_ids(R"(["halvo","CME\\ES\\2025-12"])");
    // In the raw string `\\` is a JSON escape for one backslash, so the second element decodes to
    // CME\ES\2025-12 and splits into exchange, product and term. The product key is rebuilt with
    // exchange and product as separate elements.
    ASSERT_TRUE(catalogue && *catalogue);
    EXPECT_EQ(**catalogue, (Key{Key::Kind::catalogue, "", "CME", "ES", "2025-12", "",
                                R"(["halvo","CME","ES"])"}));

    // Text that does not start with "[" counts as a plain symbol. The last sample shows that
    // leading blanks are not trimmed: one space before the bracket is enough.
    for (const char* plain : {"", "ESZ5", " [\"halvo\"]"}) {
        auto none = marketdata_services::parse_market_data_provider_ids(plain);
        EXPECT_TRUE(none && !*none) << plain;
    }
    // invalidId is for a "halvo" array of the right shape whose path does not have exactly three
    // parts (two and four are tried). A wrong element count, kind or type gives invalidRequest,
    // and so does broken JSON, because its opening bracket rules out a plain symbol.
    const std::pair<const char*, const char*> refused[] = {
        {R"(["halvo","CME\\ES"])", "PC0001.invalidId"},
        {R"(["halvo","CME\\ES\\Z5\\x"])", "PC0001.invalidId"},
        {R"(["halvo","CME","ES"])", "PC0001.invalidRequest"},
        {R"(["adapter","cqg","CME"])", "PC0001.invalidRequest"},
        {R"(["other","a"])", "PC0001.invalidRequest"},
        {R"([1,2])", "PC0001.invalidRequest"},
        {R"([not json)", "PC0001.invalidRequest"},
    };
    for (const auto& [text, key] : refused) {
        auto r = marketdata_services::parse_market_data_provider_ids(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(key_of(r.error()), key) << text;
    }
}

TEST(ResolveMarketDataProvider, RoutesSkipsAndRefusals) {
    // Catalogue ids find their connection by product key here, native ones by adapter type in
    // `adapters`; `connections` then gives the type of a connection. "gone" is deliberately absent
    // from `connections`.
    const std::map<std::string, std::string> products = {{R"(["halvo","CME","ES"])", "cqg-1"},
                                                         {R"(["halvo","CME","NQ"])", "gone"}};
    const std::map<std::string, std::string> adapters = {{"ctp", "ctp-1"}};
    const std::map<std::string, std::string> connections = {{"cqg-1", "cqg"}, {"ctp-1", "ctp"}};
    // Prefixes the exchange with the adapter type so that the final symbol shows which adapter was
    // asked for; product "RB" stands for one the adapter cannot map.
    marketdata_services::SurfaceSourceResolver catalogue =
        [](const auto& key,
           std::string_view adapter) -> Result<marketdata_services::SurfaceSource> {
        if (key.product == "RB")
            return Err(ozmira_shared::error::api_error_from_code("PC0001").with_key(
                "PC0001.unmappedAdapter"));
        return marketdata_services::SurfaceSource{std::string(adapter) + "-" + key.exchange,
                                                  key.product, key.term};
    };
    auto resolve = [&](std::string_view symbol) {
        return marketdata_services::resolve_market_data_provider(symbol, products, adapters,
                                                                 connections, catalogue);
    };

    auto es = resolve(R"(["halvo","CME\\ES\\2025-12"])");
    ASSERT_TRUE(es && *es);
    // The product key leads to "cqg-1", whose type is "cqg"; the resolver turns exchange CME into
    // "cqg-CME", and the three parts are joined with backslashes.
    EXPECT_EQ(**es, (marketdata_services::MarketDataRoute{"cqg", "cqg-1", "cqg-CME\\ES\\2025-12"}));
    auto native = resolve(R"(["adapter","ctp","SHFE","RU","2601","ru2601"])");
    ASSERT_TRUE(native && *native);
    EXPECT_EQ((*native)->connection_id, "ctp-1");

    // CL has no entry among the products, which is an empty success. NQ below does have one, but
    // it names a missing connection, and that is an error.
    auto unchosen = resolve(R"(["halvo","CME\\CL\\2025-12"])");
    EXPECT_TRUE(unchosen && !*unchosen) << "a product without a chosen provider is skipped";
    auto unknown_connection = resolve(R"(["halvo","CME\\NQ\\2025-12"])");
    EXPECT_TRUE(!unknown_connection &&
                key_of(unknown_connection.error()) == "PC0001.providerUnavailable");
    // The resolver fails with unmappedAdapter, but the caller gets providerUnavailable: the inner
    // key is replaced, not passed through.
    auto unroutable = resolve(R"(["adapter","ctp","SHFE","RB","2601","rb2601"])");
    EXPECT_TRUE(!unroutable && key_of(unroutable.error()) == "PC0001.providerUnavailable");
    // The parser accepts a plain symbol as "no id"; routing has nothing to look up for it and
    // refuses.
    auto plain = resolve("ESZ5");
    EXPECT_TRUE(!plain && key_of(plain.error()) == "PC0001.invalidRequest");
}

TEST(LoadableAdapterType, AnyLetterCaseButNotTT) {
    for (const char* yes : {"vkm", "CQG", "Vkm", "ctp"})
        EXPECT_TRUE(marketdata_services::is_loadable_adapter_type(yes)) << yes;
    // "cqg " shows that the match is exact apart from letter case: a trailing blank is not
    // trimmed.
    for (const char* no : {"tt", "TT", "", "cqg ", "fix"})
        EXPECT_FALSE(marketdata_services::is_loadable_adapter_type(no)) << no;
}

// The map is filled out of order on purpose; std::map iterates by key, so "cqg" comes before "ctp"
// and "vkm".
TEST(CollectMetadataOwners, AscendingKeysSkippingProvidersWithoutASnapshot) {
    const std::map<std::string, std::string> providers = {{"ctp", "B"}, {"cqg", "A"}, {"vkm", "C"}};
    std::vector<std::string> asked;
    auto owners = marketdata_services::collect_metadata_owners<std::string>(
        providers,
        [&](const std::string& adapter, const std::string& id) -> std::optional<std::string> {
            // Recorded before the early return, so `asked` also lists the provider without a
            // snapshot and proves that the walk goes on after it.
            asked.push_back(adapter);
            if (id == "B") return std::nullopt;
            return "snapshot of " + id;
        });
    EXPECT_EQ(asked, (std::vector<std::string>{"cqg", "ctp", "vkm"}));
    EXPECT_EQ(owners, (std::vector<std::string>{"snapshot of A", "snapshot of C"}));
}

}  // namespace
}  // namespace ozmira_halvo::services
