// The strategy contract list as a page asks for it, through the command frame on a real
// (headless) shell, against a real NATS server where a scripted responder stands in for the VKM
// worker and holds its answers behind a gate: when the cache answers, when the worker is asked,
// one refresh at a time, no list fetched before a change committed, and the refresh slot freed on
// every path.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../adapter_drivers/driver_support.hpp"
#include "../command_frame/command_harness.hpp"
#include "../worker_supervisor/support.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"

namespace ozmira_halvo::services::strategy_services {
namespace {

using namespace std::chrono_literals;
using command_frame_test::CommandAnswer;
using command_frame_test::CommandHarness;
using command_frame_test::invocation;
using ozmira_shared::testing::FakeReply;
using ozmira_shared::testing::FakeResponder;
using test_support::eventually;
using TessaroKind = domain::broker_connection_dm::TessaroKind;

// The worker's answers: the n-th request (from 1) is answered with one contract named
// "Spread <n>", or with the worker's error when `fail` says so; while closed, each answer waits
// for the gate to open.
class GatedWorker {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // Runs on the responder's thread before the n-th answer.
    std::function<void(int)> before_answer;
    std::function<bool(int)> fail = [](int) { return false; };

    std::optional<FakeReply> answer() {
        const int n = ++asked_;
        if (before_answer) before_answer(n);
        {
            std::unique_lock lock(mutex_);
            // Bounded: a test that forgets to open fails on its answer, it does not hang.
            opened_.wait_for(lock, 30s, [&] { return open_; });
        }
        answered_ = n;
        if (fail(n))
            return FakeReply{
                R"({"ok":false,"error":{"errorCode":"VKM0001","errorMsg":"down","errorAction":null}})"};
        return FakeReply{
            R"({"ok":true,"data":{"contracts":[{"contract_name":"Spread )" + std::to_string(n) +
            R"(","contract_date":"202512","price_formula":"p1-p2","tick_size":0.25,)"
            R"("min_active_vol":1.0,"max_vol":"10","leg_contracts":[]}],"st_group":"G"}})"};
    }
    int answered() const { return answered_; }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
    std::atomic<int> asked_{0};
    std::atomic<int> answered_{0};
};

struct ListFixture {
    // The shell outlives the application's runtime: answers of tasks still unwinding reach it.
    CommandHarness harness;
    test_support::DriverApp driver;
    std::string id = test_support::unique_id("vkm");
    std::shared_ptr<GatedWorker> worker = std::make_shared<GatedWorker>();
    std::unique_ptr<FakeResponder> responder;
    std::mutex published_mutex;
    std::vector<std::string> published;

    explicit ListFixture(const std::string& configured_type = "vkm") {
        if (!driver.ready()) return;
        harness.app = driver.test.app;
        driver.test.core->shell = &harness.shell();
        (void)driver.broker.sign_in("alice", "app-token");
        driver.broker.add_connection(id, TessaroKind::vkm);
        driver.broker.session->store_adapter_login({"vkm", id, "trader"},
                                                   {"trader", "broker-token", {}});
        driver.configure(id, configured_type);
        driver.test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                if (event != "frontend:strategy-contracts") return;
                std::lock_guard lock(published_mutex);
                published.emplace_back(json);
            }));
        auto started = FakeResponder::start(
            driver.server->url(), driver.server->password(),
            "broker.vkm." + id + ".strategy.contract-list.req",
            [worker = worker](const std::string&) { return worker->answer(); });
        EXPECT_TRUE(started) << (started ? "" : started.error());
        if (started) responder = std::move(*started);
    }
    ~ListFixture() { harness.settle(); }
    ListFixture(const ListFixture&) = delete;
    ListFixture& operator=(const ListFixture&) = delete;
    bool ready() const { return driver.ready() && responder != nullptr; }

    std::size_t asked() const { return responder->received().size(); }
    std::size_t published_count() {
        std::lock_guard lock(published_mutex);
        return published.size();
    }
    std::shared_ptr<command_frame_test::AnswerSlot> send(std::string_view args = "{}") {
        return harness.send(invocation("strategy_contract_list", args));
    }
    CommandAnswer call(std::string_view args = "{}") {
        return harness.call(invocation("strategy_contract_list", args));
    }
};

#define REQUIRE_WORKER(fixture) \
    if (!(fixture).ready()) GTEST_SKIP() << "nats-server is not installed"

// The contract names and the revision of an answer, or its error key.
std::string summary(const CommandAnswer& answer) {
    auto value = ozmira_shared::codec::parse_value(answer.json);
    if (!value) return "unreadable " + answer.json;
    if (!answer.ok) {
        const auto* key = value->find("errorKey");
        return "error " + (key && key->is_string() ? key->as_string() : answer.json);
    }
    const auto* list = value->find("result");
    const auto* contracts = list ? list->find("contracts") : nullptr;
    const auto* revision = list ? list->find("revision") : nullptr;
    if (!contracts || !revision) return "unexpected " + answer.json;
    std::string names;
    for (const auto& contract : contracts->as_array())
        names += contract.find("contract_name")->as_string() + ",";
    return names + " r" + std::to_string(revision->as_unsigned());
}

TEST(StrategyContractListCommand, TheCacheAnswersUnlessForcedAndEveryAnswerIsPublished) {
    ListFixture f;
    REQUIRE_WORKER(f);
    // In order, on one cache. Revision 1 is the serving connection's arrival.
    struct Row {
        std::string_view args;
        std::string expected;
        std::size_t asked_after;
    };
    const Row rows[] = {
        {"{}", "Spread 1, r2", 1},  // empty cache: fetched
        {"{}", "Spread 1, r2", 1},  // ready cache: answered, worker not asked
        {R"({"force":null})", "Spread 1, r2", 1},
        {R"({"force":false})", "Spread 1, r2", 1},
        {R"({"force":true})", "Spread 2, r3", 2},  // forced: fetched though a list is ready
        {R"({"force":true})", "Spread 3, r4", 3},
        {"{}", "Spread 3, r4", 3},
    };
    std::size_t answers = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(summary(f.call(row.args)), row.expected) << row.args;
        EXPECT_EQ(f.asked(), row.asked_after) << row.args;
        EXPECT_EQ(f.published_count(), ++answers) << "published, cached or not: " << row.args;
    }
    EXPECT_EQ(f.published.back().find(R"({"kind":"strategy-contracts-committed",)"), 0u)
        << f.published.back();

    const auto refused = f.call(R"({"force":"yes"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json,
              command_frame_test::json_string(
                  "invalid args `force` for command `strategy_contract_list`: invalid type: "
                  "string \"yes\", expected a boolean"));
    EXPECT_EQ(f.asked(), 3u) << "a refused argument does no work";
}

TEST(StrategyContractListCommand, OneRefreshAtATimeWaitersShareItAndAForcedCallIsRefused) {
    ListFixture f;
    REQUIRE_WORKER(f);
    f.worker->close();
    auto first = f.send();
    auto second = f.send();
    ASSERT_TRUE(eventually([&] { return f.asked() == 1; }));

    // While the refresh waits for the worker: a forced call is refused at once.
    EXPECT_EQ(summary(f.call(R"({"force":true})")), "error ST0009");
    f.worker->open();
    for (const auto& slot : {first, second}) {
        auto answer = slot->wait(30s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(summary(*answer), "Spread 1, r2");
    }
    EXPECT_EQ(f.asked(), 1u) << "the second caller waited for the first's refresh";
}

TEST(StrategyContractListCommand, AListFetchedBeforeAChangeIsDroppedAndFetchedAgain) {
    ListFixture f;
    REQUIRE_WORKER(f);
    auto strategy = f.driver.broker.strategy;
    EXPECT_EQ(summary(f.call()), "Spread 1, r2");
    std::optional<state::broker_state::StrategyContractState::StrategyMutationGuard> change;
    std::atomic<bool> change_begun{false};
    // While the worker prepares its second answer a change starts on the ready list; it commits
    // only once that answer has come, so the fetched list is older than the change's.
    f.worker->before_answer = [&](int n) {
        if (n != 2) return;
        if (auto begun = strategy->begin_strategy_mutation({})) change.emplace(std::move(*begun));
        change_begun = true;
    };
    auto slot = f.send(R"({"force":true})");
    ASSERT_TRUE(eventually([&] { return change_begun.load() && f.worker->answered() == 2; }));
    ASSERT_TRUE(change);
    EXPECT_FALSE(slot->wait(0ms)) << "nothing answered while the change runs";
    ozmira_shared::nats::nats_payload::StrategyContract created;
    created.contract_name = "Created";
    created.contract_date = "1";
    ASSERT_TRUE(strategy->strategy_contract_create_guarded(*change, created));
    change.reset();

    auto answer = slot->wait(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(summary(*answer), "Spread 3, r4");
    EXPECT_EQ(f.asked(), 3u);
    const auto cached = strategy->strategy_contract_state_cached_list();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->list.contracts.at(0).contract_name, "Spread 3");
}

TEST(StrategyContractListCommand, AFailedOrAbandonedFetchFreesTheSlotAndCommitsNothing) {
    ListFixture f;
    REQUIRE_WORKER(f);
    auto strategy = f.driver.broker.strategy;
    f.worker->fail = [](int n) { return n == 1; };
    auto failed = f.call();
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.json.starts_with(R"({"errorCode":"VKM0001",)"))
        << "the worker's own error: " << failed;
    EXPECT_TRUE(strategy->strategy_contract_list_snapshot().list.contracts.empty())
        << "the cache is as it was";
    EXPECT_EQ(f.published_count(), 0u);
    EXPECT_EQ(summary(f.call()), "Spread 2, r2") << "the next call refreshes again";

    // A caller's task dropped while the worker holds its answer.
    f.worker->close();
    auto dropped = f.driver.test.runtime.spawn(strategy_contract_list(f.driver.test.app, true));
    ASSERT_TRUE(eventually([&] { return f.asked() == 3; }));
    dropped.abort();
    auto ended = f.driver.test.block_on(dropped.join());
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().is_aborted());
    EXPECT_TRUE(strategy->strategy_contract_begin_refresh()) << "the dropped task's slot is free";
    f.worker->open();
    EXPECT_EQ(summary(f.call(R"({"force":true})")), "Spread 4, r3");
    EXPECT_EQ(strategy->strategy_contract_state_cached_list()->list.contracts.at(0).contract_name,
              "Spread 4")
        << "the dropped task's late answer is not committed";
}

TEST(StrategyContractListCommand, NeedsAConfiguredVkmInstanceWhateverItsCase) {
    ListFixture upper("VKM");
    REQUIRE_WORKER(upper);
    EXPECT_EQ(summary(upper.call()), "Spread 1, r2");

    // Once the configuration holds no VKM instance, even a ready list is not answered: no
    // configured instance serves.
    upper.driver.config->store_config({});
    EXPECT_EQ(summary(upper.call()), "error IN0001.runtimeAdapterUnavailable");
    // With no VKM connection at all the serving connection cannot be resolved first.
    upper.driver.broker.records->clear_records();
    upper.driver.broker.add_connection("c1", TessaroKind::cqg);
    EXPECT_EQ(summary(upper.call()), "error IN0001.runtimeAdapterUnavailable");
    EXPECT_EQ(upper.asked(), 1u);
}

}  // namespace
}  // namespace ozmira_halvo::services::strategy_services
