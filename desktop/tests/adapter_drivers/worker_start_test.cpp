// The start of a configured adapter instance's worker through the application, the check of a
// VKM instance's endpoints, and which worker a settlement route may talk to.
#include "adapters/instance_endpoints.hpp"
#include "driver_support.hpp"

namespace ozmira_halvo::infra::adapters {
namespace {

using domain::broker_connection_dm::BrokerConnectionStatus;
using test_support::DriverApp;

// The refused calls come first, while no worker runs, so the accepted call has to report a fresh
// start and the first worker generation.
TEST(EnsureWorker, StartsTheWorkerOfAConfiguredInstanceOnly) {
    DriverApp f;
    REQUIRE_NATS(f);
    const auto id = test_support::unique_id("Cqg");
    // The kind is stored as "CQG", while the calls below ask for "cqg" and " Cqg ". The first
    // refusal is therefore due to the id, which has an x too many, and not to the kind.
    f.configure(id, "CQG");

    auto refused = f.supervisor->ensure_worker(f.test.app, "cqg", id + "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "BW0001");
    EXPECT_EQ(refused.error().error_key, "BW0001.tessaroRuntimeNotConfigured");
    EXPECT_EQ(refused.error().error_msg, "Tessaro 'cqg' instance '" + id + "x' is not configured");
    EXPECT_TRUE(refused.error().error_fields.empty());
    // The id is configured, but under another kind. Kind and id have to match the same instance.
    EXPECT_EQ(f.supervisor->ensure_worker(f.test.app, "kraken", id).error().error_key,
              "BW0001.tessaroRuntimeNotConfigured");

    // Blanks around and the letter case do not matter for the match; the worker starts with the
    // kind and the connection id exactly as given, and is found only under those.
    std::string lowered = id;
    // Only the first letter changes. The id still names the configured instance when letter case
    // is ignored, but it is a different key for find_worker.
    lowered[0] = 'c';
    auto started = f.supervisor->ensure_worker(f.test.app, " Cqg ", lowered);
    ASSERT_TRUE(started) << started.error().error_msg;
    EXPECT_EQ(*started, SpawnOutcome::Started);
    // The last member is the worker generation, 1 for the first start under this key.
    EXPECT_EQ(f.supervisor->find_worker(" Cqg ", lowered),
              (AuthDisconnectRequest{" Cqg ", lowered, 1}));
    EXPECT_FALSE(f.supervisor->find_worker("cqg", lowered));
    EXPECT_FALSE(f.supervisor->find_worker(" Cqg ", id));
    // ensure_worker can return before the worker process has recorded anything. Without the wait,
    // front() below could be called on an empty list, which is undefined.
    ASSERT_TRUE(
        f.workers.wait_for(" Cqg ", lowered, [](const auto& lines) { return !lines.empty(); }));
    const auto start = f.workers.records(" Cqg ", lowered).front();
    EXPECT_EQ(start.arguments,
              (std::vector<std::string>{"--tessaro", " Cqg ", "--broker-instance", lowered}));
    EXPECT_EQ(start.nats_url, f.server->url()) << "the connection manager's server";
    EXPECT_EQ(start.nats_token, f.server->password());
}

TEST(ValidateAdapterInstanceConfig, AVkmInstanceNeedsBothEndpoints) {
    domain::config_dm::AdapterInstanceConfig instance;
    instance.adapter_type = "vkm";
    // The blanks around this host are there to show that a host with some text is accepted and
    // handed on untrimmed, whereas one made of blanks alone is refused further down.
    instance.endpoint = domain::config_dm::AdapterEndpointConfig{" trade.example ", 443};
    instance.market_data_endpoint = domain::config_dm::AdapterEndpointConfig{"md.example", 444};
    auto endpoints = validate_adapter_instance_config(instance);
    ASSERT_TRUE(endpoints);
    EXPECT_EQ(endpoints->first, (NetworkEndpoint{" trade.example ", 443})) << "the host as stored";
    EXPECT_EQ(endpoints->second, (NetworkEndpoint{"md.example", 444}));

    // The instance is taken by value and each case starts from the valid one with one change, so
    // the refusal can be traced to that change.
    const auto refused = [](domain::config_dm::AdapterInstanceConfig changed) {
        auto result = validate_adapter_instance_config(changed);
        return !result && result.error().error_key == "AM0001.invalidConfiguration";
    };
    auto cqg = instance;
    cqg.adapter_type = "cqg";
    EXPECT_TRUE(refused(cqg)) << "even with valid endpoints";
    auto upper = instance;
    // The kind is compared exactly here, unlike in ensure_worker, which ignores letter case.
    upper.adapter_type = "VKM";
    EXPECT_TRUE(refused(upper));
    auto no_md = instance;
    no_md.market_data_endpoint.reset();
    EXPECT_TRUE(refused(no_md));
    auto blank = instance;
    blank.endpoint->host = " \t";
    EXPECT_TRUE(refused(blank));
    auto port_zero = instance;
    port_zero.market_data_endpoint->port = 0;
    EXPECT_TRUE(refused(port_zero));
}

// A route is accepted only if identity, connection revision, record and worker generation all fit.
// The test proves one accepted call first, then spoils one condition at a time.
TEST(WorkerForConnection, OnlyTheCurrentConnectedCtpWorkerOfTheSession) {
    DriverApp f;
    REQUIRE_NATS(f);
    const auto identity = f.broker.sign_in();
    const auto id = test_support::unique_id("ctp");
    const auto revision = f.broker.add_connection(id, TessaroKind::ctp);
    // The worker is spawned directly, since the instance is not configured in this test and
    // ensure_worker would refuse it. It must run before find_worker below is dereferenced.
    ASSERT_TRUE(
        f.supervisor->spawn_worker(TessaroKind::ctp, id, {f.server->url(), f.server->password()}));
    const auto route = *f.supervisor->find_worker("ctp", id);
    EXPECT_TRUE(worker_for_connection(f.test.app, id, identity, revision, route));

    auto older = route;
    // The generation is now one above the running worker's, so the route names a worker that is
    // not the current one, although kind and id still fit.
    older.worker_generation += 1;
    EXPECT_FALSE(worker_for_connection(f.test.app, id, identity, revision, older));
    EXPECT_FALSE(worker_for_connection(f.test.app, id, identity + "x", revision, route));
    EXPECT_FALSE(worker_for_connection(f.test.app, id, identity, revision + 1, route));

    auto record = *f.broker.records->get(id);
    record.enabled = false;
    f.broker.records->upsert(record);
    EXPECT_FALSE(worker_for_connection(f.test.app, id, identity, revision, route))
        << "a disabled connection";
    // The connection is enabled again before its status changes, so the disabled flag cannot be
    // what refuses the next call.
    record.enabled = true;
    record.status = BrokerConnectionStatus::connecting;
    f.broker.records->upsert(record);
    EXPECT_FALSE(worker_for_connection(f.test.app, id, identity, revision, route))
        << "not connected";

    // A CQG worker never serves settlement.
    const auto cqg = test_support::unique_id("cqg");
    // These are the same steps that led to an accepted route for the CTP connection, with a
    // running worker and the matching revision, so the kind is what makes the difference.
    const auto cqg_revision = f.broker.add_connection(cqg, TessaroKind::cqg);
    ASSERT_TRUE(
        f.supervisor->spawn_worker(TessaroKind::cqg, cqg, {f.server->url(), f.server->password()}));
    EXPECT_FALSE(worker_for_connection(f.test.app, cqg, identity, cqg_revision,
                                       *f.supervisor->find_worker("cqg", cqg)));
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters
