// The start-up check of the packaged CTP bundle, the drivers it registers and the record the CTP
// driver reads.
#include "services/adapter_services/worker_resources.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ctp_bundle.hpp"
#include "driver_support.hpp"
#include "services/adapter_services/ctp_bundle_manifest.hpp"
#include "state/config_state/packaged_resources_state.hpp"

namespace ozmira_halvo::services::adapter_services {
namespace {

using state::config_state::PackagedResourcesState;

// ctp_native_folder takes the path of the worker program, not of its folder. A program inside a
// folder named workers has the bundle beside that folder, so /opt/halvo/workers/tessaro gives
// /opt/halvo/ctp; a program elsewhere has it under resources/bin/ctp next to itself.
TEST(PackagedWorkerResources, TheBundleMustLieWhereTheWorkerLooksForIt) {
    EXPECT_EQ(ctp_native_folder("/opt/halvo/workers/tessaro"), "/opt/halvo/ctp");
    EXPECT_EQ(ctp_native_folder("/opt/halvo/tessaro"), "/opt/halvo/resources/bin/ctp");

    test_support::FakeWorkerFolder folder;
    const auto compiled = compiled_ctp_bundle_manifest();
    // The fake folder already holds a worker program but no bundle, so this refusal comes from the
    // bundle alone. The same call passes once the bundle is written.
    EXPECT_FALSE(check_packaged_ctp_bundle(folder.program_folders(), compiled));
    test_support::write_ctp_bundle(folder.path() / "ctp");
    EXPECT_TRUE(check_packaged_ctp_bundle(folder.program_folders(), compiled));
    std::filesystem::remove(folder.workers() / "tessaro");
    EXPECT_EQ(check_packaged_ctp_bundle(folder.program_folders(), compiled).error(),
              "the worker program was not found")
        << "no worker program, no runtime";
}

TEST(PackagedWorkerResources, RegistersTheCqgAndCtpDrivers) {
    test_support::TestApp test;
    test_support::BrokerApp broker(test);
    // The check records its outcome in this managed state, so the state has to be in the
    // application before the check runs.
    test.app.manage(std::make_shared<PackagedResourcesState>());
    test_support::FakeWorkerFolder folder;
    // No bundle is written to this folder, so the check cannot pass here. Both drivers must be
    // registered all the same: a CTP connect without a bundle is refused by its driver, not by the
    // lack of one.
    verify_packaged_worker_resources(test.app, folder.program_folders());
    for (const auto kind : {domain::broker_connection_dm::TessaroKind::cqg,
                            domain::broker_connection_dm::TessaroKind::ctp}) {
        domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = "c1";
        record.adapter_kind = kind;
        // A connect that fails in its first checks still shows that a driver took it.
        auto refused = test.block_on(broker.runtimes->connect(record, {"", ""}));
        ASSERT_FALSE(refused);
        // Another refusal is fine, as the record is nearly empty and the credentials are blank.
        // KQ0004 is the one code that would mean no driver took the connect.
        EXPECT_NE(refused.error().error_code, "KQ0004");
    }
}

// What the check records decides every CTP connect of the run: with a verified bundle the connect
// reaches the worker, without one it is refused before any worker starts, and a later check
// changes nothing.
TEST(PackagedWorkerResources, TheRecordedOutcomeDecidesWhetherACtpConnectReachesTheWorker) {
    // Each pass builds its own application and state, because a recorded outcome cannot be changed
    // afterwards and would carry over into the second pass.
    for (const bool verified : {true, false}) {
        SCOPED_TRACE(verified ? "verified" : "not verified");
        test_support::DriverApp f;
        REQUIRE_NATS(f);
        auto resources = std::make_shared<PackagedResourcesState>();
        f.test.app.manage(resources);
        test_support::write_ctp_bundle(
            f.workers.path() / "ctp",
            verified ? compiled_ctp_bundle_manifest() : R"({"bridge_abi": "5"})");
        verify_packaged_worker_resources(f.test.app, f.workers.program_folders());
        EXPECT_EQ(resources->ctp_resources_verified(), verified);
        // A bundle repaired (or broken) later takes effect at the next start only.
        test_support::write_ctp_bundle(f.workers.path() / "ctp",
                                       verified ? "{}" : compiled_ctp_bundle_manifest());
        // The folder now holds the opposite of what was first checked: "{}" in the verified pass,
        // the compiled manifest in the other. The flag must keep its first value in both.
        verify_packaged_worker_resources(f.test.app, f.workers.program_folders());
        EXPECT_EQ(resources->ctp_resources_verified(), verified);

        const std::string id = test_support::unique_id("ctp");
        f.broker.sign_in();
        f.broker.add_connection(id, domain::broker_connection_dm::TessaroKind::ctp, false);
        f.configure(id, "ctp", [](auto& instance) {
            instance.endpoint = domain::config_dm::AdapterEndpointConfig{"127.0.0.1", 10201};
        });
        // The script is laid down in both passes, so in the refused pass the lack of worker
        // records cannot be put down to a missing script.
        test_support::FakeWorkerScript script;
        script.rules = {test_support::rule(
            "auth.login.req",
            {test_support::reply_step(R"({"ok":true,"data":{"trader_accs":["T1"]}})")})};
        f.workers.script("ctp", id, script);
        domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = id;
        record.adapter_kind = domain::broker_connection_dm::TessaroKind::ctp;

        auto connected = f.test.block_on(f.broker.runtimes->connect(record, {"investor", "pw"}));
        if (verified) {
            ASSERT_TRUE(connected) << connected.error().error_msg;
            // Exactly one login request shows that the connect went through the worker and did not
            // repeat the login.
            EXPECT_EQ(f.workers.requests("ctp", id, "auth.login.req").size(), 1u);
        } else {
            ASSERT_FALSE(connected);
            EXPECT_EQ(connected.error().error_key, "CT0001.nativeUnavailable");
            EXPECT_TRUE(f.workers.records("ctp", id).empty()) << "no worker was started";
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::adapter_services
