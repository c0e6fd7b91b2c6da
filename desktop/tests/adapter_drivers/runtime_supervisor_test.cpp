// The adapter runtime supervisor with drivers that stand in for the CQG and CTP ones (the real
// drivers have tests of their own): which driver each operation reaches, what it stores and
// removes, its errors; and the route check, the fenced commit and the reconciliation beside it.
#include <gtest/gtest.h>

#include "ozmira_shared/error/error_handler.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::broker_services {
namespace {

namespace asio = boost::asio;
using domain::broker_connection_dm::BrokerConnectionStatus;
using ozmira_shared::Err;
using ozmira_shared::Result;
using test_support::BrokerApp;
using test_support::TestApp;

// Every operation first appends a line to calls and then answers without waiting, so a test can
// read which driver was reached, for which connection and in what order. connect and disconnect
// look their connection up in failing; the three listing operations do not, and answer with empty
// results.
class StubDriver final : public AdapterDriver {
public:
    explicit StubDriver(TessaroKind kind, std::string name = "stub")
        : kind_(kind), name_(std::move(name)) {}

    // Grows in call order and is never cleared here, so an expectation on the whole vector also
    // covers the connects a test made to set itself up.
    std::vector<std::string> calls;
    std::map<std::string, std::string> failing;  // connection id -> error key, for every operation

    TessaroKind kind() const override { return kind_; }
    asio::awaitable<Result<AdapterRuntimeEntry>> connect(BrokerConnectionRecord record,
                                                         BrokerLoginCredentials) override {
        // Recorded before the failure is looked up, so a refused connect leaves its line too.
        calls.push_back(name_ + " connect " + record.connection_id);
        if (auto error = failure(record.connection_id)) co_return Err(*error);
        // The driver's name goes in as the only trader account. That lets a test tell which of two
        // drivers of the same kind made an entry.
        co_return AdapterRuntimeEntry{std::nullopt, record.connection_id, {name_}, kind_};
    }
    asio::awaitable<Result<void>> disconnect(AdapterRuntimeEntry entry) override {
        calls.push_back(name_ + " disconnect " + entry.connection_id);
        if (auto error = failure(entry.connection_id)) co_return Err(*error);
        co_return Result<void>{};
    }
    asio::awaitable<Result<std::vector<Product>>> product_list(AdapterRuntimeEntry entry) override {
        calls.push_back(name_ + " products " + entry.connection_id);
        co_return std::vector<Product>{};
    }
    asio::awaitable<Result<std::vector<Product>>> query_product_list(
        AdapterRuntimeEntry entry, std::optional<std::vector<std::string>> roots) override {
        // An absent optional is written as 99, so it can't be mistaken for an empty list, which
        // gives 0. Two roots for c1 give "cqg query c1 2", and nullopt gives "cqg query c1 99".
        calls.push_back(name_ + " query " + entry.connection_id + " " +
                        std::to_string(roots ? roots->size() : 99));
        co_return std::vector<Product>{};
    }
    asio::awaitable<Result<ContractsByProduct>> contract_list(
        AdapterRuntimeEntry entry, std::vector<std::string> ids) override {
        calls.push_back(name_ + " contracts " + entry.connection_id + " " +
                        std::to_string(ids.size()));
        co_return ContractsByProduct{};
    }

private:
    // Gives nothing for a connection that failing doesn't name. Otherwise the error code is AM0001
    // and the key is the mapped text, so two failures set up in one test stay distinguishable by
    // key.
    std::optional<ApiError> failure(const std::string& id) const {
        const auto found = failing.find(id);
        if (found == failing.end()) return std::nullopt;
        return ozmira_shared::error::api_error_from_code("AM0001").with_key(found->second);
    }
    TessaroKind kind_;
    std::string name_;
};

// Sets just the id and the kind; the other members keep their defaults, so a test that depends on
// one of them has to set it itself.
BrokerConnectionRecord record(const std::string& id, TessaroKind kind) {
    BrokerConnectionRecord r;
    r.connection_id = id;
    r.adapter_kind = kind;
    return r;
}

// Keeps its own pointers to both drivers after registering them, so a test can set failing or read
// calls while the supervisor uses the same objects.
struct SupervisorFixture {
    TestApp test;
    std::shared_ptr<TessaroRuntimeSupervisor> supervisor =
        std::make_shared<TessaroRuntimeSupervisor>();
    std::shared_ptr<StubDriver> cqg = std::make_shared<StubDriver>(TessaroKind::cqg, "cqg");
    std::shared_ptr<StubDriver> ctp = std::make_shared<StubDriver>(TessaroKind::ctp, "ctp");

    SupervisorFixture() {
        // Has to come before any connect: a kind without a driver is refused with KQ0004. The
        // kinds vkm and tt are left out, and the first test relies on that.
        supervisor->register_driver(cqg);
        supervisor->register_driver(ctp);
    }
    Result<AdapterRuntimeEntry> connect(const std::string& id, TessaroKind kind) {
        // Runs the coroutine to its end, so the entry is already stored or refused when this
        // returns.
        return test.block_on(supervisor->connect(record(id, kind), {"u", "p"}));
    }
};

TEST(AdapterRuntimeSupervisor, ConnectsThroughTheKindsDriverAndStoresTheEntry) {
    SupervisorFixture f;
    ASSERT_TRUE(f.connect("c1", TessaroKind::cqg));
    ASSERT_TRUE(f.connect("k1", TessaroKind::ctp));
    // Compares the whole entry. The "cqg" account shows that the driver of that kind was picked,
    // although a ctp driver was registered after it.
    EXPECT_EQ(f.supervisor->runtime_for("c1"),
              (AdapterRuntimeEntry{std::nullopt, "c1", {"cqg"}, TessaroKind::cqg}));

    // A second connect of the connection replaces its entry, here through a new driver of the kind.
    f.supervisor->register_driver(std::make_shared<StubDriver>(TessaroKind::cqg, "cqg2"));
    // Registering a second driver for a kind takes the place of the first for later connects: the
    // entry of c1 now names "cqg2", with no disconnect in between.
    ASSERT_TRUE(f.connect("c1", TessaroKind::cqg));
    EXPECT_EQ(f.supervisor->runtime_for("c1")->trader_accs, std::vector<std::string>{"cqg2"});

    // The fixture registers no driver for these two kinds. The refusal names the kind in its
    // message and leaves no entry behind.
    for (const auto kind : {TessaroKind::vkm, TessaroKind::tt}) {
        auto refused = f.connect("x1", kind);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_code, "KQ0004");
        EXPECT_EQ(refused.error().error_msg,
                  "No adapter driver registered for '" +
                      std::string(domain::broker_connection_dm::tessaro_kind_name(kind)) + "'");
        EXPECT_FALSE(f.supervisor->runtime_for("x1"));
    }

    // Failures are set per connection id, so this refuses k2 alone; k1 went through the same
    // driver earlier.
    f.ctp->failing["k2"] = "AM0001.refused";
    EXPECT_FALSE(f.connect("k2", TessaroKind::ctp));
    EXPECT_FALSE(f.supervisor->runtime_for("k2")) << "a failed connect stores nothing";
}

TEST(AdapterRuntimeSupervisor, ListingsReachTheDriverOfAnActiveConnectionOnly) {
    SupervisorFixture f;
    // Nothing is connected yet, so the supervisor has no entry from which to choose a driver and
    // answers KQ0003 itself.
    auto missing = f.test.block_on(f.supervisor->product_list("c1"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_code, "KQ0003");
    EXPECT_EQ(missing.error().error_msg, "Broker connection 'c1' is not active");
    // The error carries no key, so code and message are what a caller can go by.
    EXPECT_FALSE(missing.error().error_key);
    EXPECT_EQ(f.test.block_on(f.supervisor->contract_list("c1", {"a"})).error().error_code,
              "KQ0003");

    // The same id that was refused above now reaches a driver; the stored entry makes the
    // difference.
    ASSERT_TRUE(f.connect("c1", TessaroKind::cqg));
    EXPECT_TRUE(f.test.block_on(f.supervisor->product_list("c1")));
    EXPECT_TRUE(f.test.block_on(
        f.supervisor->query_product_list("c1", std::vector<std::string>{"ZC", "ZS"})));
    EXPECT_TRUE(f.test.block_on(f.supervisor->query_product_list("c1", std::nullopt)));
    EXPECT_TRUE(f.test.block_on(f.supervisor->contract_list("c1", {"a", "b", "c"})));
    // Exactly five lines: the two calls refused before the connect left none. The closing numbers
    // are the sizes the stub logs: two roots, 99 for nullopt, three contract ids.
    EXPECT_EQ(f.cqg->calls,
              (std::vector<std::string>{"cqg connect c1", "cqg products c1", "cqg query c1 2",
                                        "cqg query c1 99", "cqg contracts c1 3"}));
}

TEST(AdapterRuntimeSupervisor, DisconnectRemovesTheEntryOnlyWhenItsDriverSucceeded) {
    SupervisorFixture f;
    // An id without an entry counts as already disconnected: the call succeeds and no driver hears
    // of it.
    EXPECT_TRUE(f.test.block_on(f.supervisor->disconnect("c1"))) << "nothing to disconnect";
    EXPECT_TRUE(f.cqg->calls.empty());

    ASSERT_TRUE(f.connect("c1", TessaroKind::cqg));
    // Set after the connect, because the stub consults the same map there and would have refused
    // it.
    f.cqg->failing["c1"] = "AM0001.busy";
    auto failed = f.test.block_on(f.supervisor->disconnect("c1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_key, "AM0001.busy");
    EXPECT_TRUE(f.supervisor->runtime_for("c1")) << "kept for a later attempt";

    // With the failure gone, the second attempt succeeds. It needs the entry the failed one kept,
    // since that is how the supervisor still knows the connection.
    f.cqg->failing.clear();
    EXPECT_TRUE(f.test.block_on(f.supervisor->disconnect("c1")));
    EXPECT_FALSE(f.supervisor->runtime_for("c1"));
}

TEST(AdapterRuntimeSupervisor, DisconnectAllReachesEveryRuntimeAndReturnsTheFirstFailure) {
    SupervisorFixture f;
    ASSERT_TRUE(f.connect("a1", TessaroKind::cqg));
    ASSERT_TRUE(f.connect("b1", TessaroKind::ctp));
    // The two connections belong to different drivers and both fail, with different keys, so the
    // result shows which failure was returned.
    f.cqg->failing["a1"] = "AM0001.first";
    f.ctp->failing["b1"] = "AM0001.second";
    auto all = f.test.block_on(f.supervisor->disconnect_all());
    ASSERT_FALSE(all);
    // a1 comes first both by connect order and by id, so its key is the expected one under either
    // order.
    EXPECT_EQ(all.error().error_key, "AM0001.first");
    // Unlike a single disconnect, which keeps the entry when its driver fails, this leaves no
    // runtime behind even though both drivers refused.
    EXPECT_TRUE(f.supervisor->runtimes().empty()) << "removed whatever their disconnect gave";
}

// ---- beside the supervisor
// -----------------------------------------------------------------------

TEST(RetainManagedConnectionRecords, KeepsTheRecordsOfLiveInstancesInTheirOrder) {
    domain::config_dm::AdapterManagementFile file;
    auto instance = [](std::string id, std::string type) {
        domain::config_dm::AdapterInstanceConfig config;
        config.connection_id = std::move(id);
        config.adapter_type = std::move(type);
        return config;
    };
    file.instances = {instance("c1", "cqg"), instance("v1", "vkm"), instance("k1", "ctp"),
                      instance("r1", "cqg"), instance("u1", "CQG")};
    // r1 is still listed as an instance of the matching kind, so being retired is by itself enough
    // to drop its record.
    file.retired_ids = {"r1"};
    // Listed in another order than the instances: k1 comes before c1 here and after it in the
    // file. The expected result follows this order.
    std::vector<BrokerConnectionRecord> records = {
        record("k1", TessaroKind::ctp), record("r1", TessaroKind::cqg),
        record("v1", TessaroKind::cqg), record("c1", TessaroKind::cqg),
        record("u1", TessaroKind::cqg), record("n1", TessaroKind::cqg)};
    // Filters the vector in place, so the caller's records are the result.
    retain_managed_connection_records(records, file);
    std::vector<std::string> kept;
    for (const auto& r : records) kept.push_back(r.connection_id);
    // r1 retired, v1 of another kind, u1 spelled otherwise, n1 unknown.
    EXPECT_EQ(kept, (std::vector<std::string>{"k1", "c1"}));
}

TEST(CommitConnectionRecordsFenced, ReplacesTheRecordsOnlyForTheSignedInSession) {
    TestApp test;
    BrokerApp broker(test);
    const auto identity = broker.sign_in();
    // Present beforehand so that replacing can be told from adding: after the commit the list has
    // one record, c1, and not two.
    broker.add_connection("old", TessaroKind::cqg);
    int released = 0;

    // The commit names one connection and passes the records, the identity they belong to and a
    // callback. The callback counts its runs, which shows that it ran once for the accepted
    // commit.
    auto committed = commit_connection_records_fenced(
        test.app, broker.fence.get(), std::string("c1"),
        {{record("c1", TessaroKind::cqg)}, identity, [&] { ++released; }});
    ASSERT_TRUE(committed);
    EXPECT_EQ(broker.records->list().size(), 1u);
    EXPECT_TRUE(broker.records->get("c1"));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(broker.fence->route_revision("c1"), 1u) << "the connection's route advanced";

    // Without a connection id the commit advances the fence's global epoch instead of one
    // connection's revision. The callback may be null.
    auto all =
        commit_connection_records_fenced(test.app, broker.fence.get(), std::nullopt,
                                         {{record("c2", TessaroKind::cqg)}, identity, nullptr});
    ASSERT_TRUE(all);
    EXPECT_EQ(broker.fence->global_epoch(), 1u) << "every route advanced";

    // The identity is not the one that signed in, so the commit is refused: c2 stays in place, c3
    // is not stored and the callback does not run, leaving released at 1. No fence is passed here.
    auto stale = commit_connection_records_fenced(
        test.app, nullptr, std::nullopt,
        {{record("c3", TessaroKind::cqg)}, "bob", [&] { ++released; }});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().error_key, "AM0001.unauthenticated");
    EXPECT_TRUE(broker.records->get("c2")) << "the records were dropped";
    EXPECT_EQ(released, 1);
}

TEST(RequireCurrentAdapterRoute, HoldsOnlyForTheSessionRevisionAndInstanceOfTheRoute) {
    using metadata_services::AdapterCapability;
    TestApp test;
    BrokerApp broker(test);
    const auto identity = broker.sign_in();
    broker.add_live_connection("v1", TessaroKind::vkm);
    // Stored under kind, connection and user name. The route takes its token from this login, as
    // the check on route->token shows.
    broker.session->store_adapter_login({"vkm", "v1", "trader"}, {"trader", "broker-token", {}});
    auto route = metadata_services::with_route_fence_adapter_query(
        *broker.fence, test.app, AdapterCapability::strategy_contracts);
    ASSERT_TRUE(route) << route.error().error_msg;
    EXPECT_EQ(route->token, "broker-token");
    EXPECT_EQ(broker.strategy->strategy_contract_state_adapter(), "v1")
        << "the serving connection was recorded";
    EXPECT_TRUE(require_current_adapter_route(test.app, *route));

    // Another connection now serves the purpose ("a" sorts first).
    broker.add_live_connection("a0", TessaroKind::vkm);
    // The route itself is unchanged. The check looks up again which connection serves the purpose,
    // finds a0 and so no longer accepts a route made for v1.
    auto moved = require_current_adapter_route(test.app, *route);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().error_key, "IN0001.runtimeAdapterUnavailable");
    EXPECT_EQ(moved.error().error_msg,
              "No connected adapter instance is available for 'strategy-contracts'");
    (void)broker.records->remove("a0");
    // With a0 gone v1 serves again and the same route object passes, so a failed check does not
    // spoil a route for good.
    EXPECT_TRUE(require_current_adapter_route(test.app, *route));

    (void)broker.revisions->begin_adapter_revision("v1");
    // The connection and the session are the same as before; the newer revision alone is enough to
    // fail the route.
    EXPECT_FALSE(require_current_adapter_route(test.app, *route))
        << "the adapter revision moved on";
}

TEST(RequireCurrentAdapterRoute, ASessionThatEndedFailsTheRoute) {
    using metadata_services::AdapterCapability;
    TestApp test;
    BrokerApp broker(test);
    broker.sign_in();
    broker.add_live_connection("v1", TessaroKind::vkm);
    broker.session->store_adapter_login({"vkm", "v1", "trader"}, {"trader", "broker-token", {}});
    auto route = metadata_services::with_route_fence_adapter_query(
        *broker.fence, test.app, AdapterCapability::strategy_contracts);
    ASSERT_TRUE(route);
    // The session ends and another begins before the check, so somebody is signed in when it runs.
    // The route still fails, because it belongs to the session that ended.
    broker.session->end_for_logout();
    broker.sign_in("alice", "another-token");
    EXPECT_FALSE(require_current_adapter_route(test.app, *route));
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_services
