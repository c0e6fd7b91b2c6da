// The start-up check of the packaged CTP runtime and the drivers it registers.
#include "services/adapter_services/worker_resources.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_worker.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::adapter_services {
namespace {

TEST(PackagedWorkerResources, TheBridgeMustLieWhereTheWorkerLooksForIt) {
    EXPECT_EQ(ctp_native_folder("/opt/halvo/workers/tessaro"), "/opt/halvo/ctp");
    EXPECT_EQ(ctp_native_folder("/opt/halvo/tessaro"), "/opt/halvo/resources/bin/ctp");

    test_support::FakeWorkerFolder folder;
    EXPECT_FALSE(ctp_native_available(folder.program_folders()));
    std::filesystem::create_directories(folder.path() / "ctp");
    std::ofstream(folder.path() / "ctp" / std::string(kCtpBridgeLibrary)) << "bridge";
    EXPECT_TRUE(ctp_native_available(folder.program_folders()));
    std::filesystem::remove(folder.workers() / "tessaro");
    EXPECT_FALSE(ctp_native_available(folder.program_folders())) << "no worker program, no runtime";
}

TEST(PackagedWorkerResources, RegistersTheCqgAndCtpDrivers) {
    test_support::TestApp test;
    test_support::BrokerApp broker(test);
    test_support::FakeWorkerFolder folder;
    verify_packaged_worker_resources(test.app, folder.program_folders());
    for (const auto kind : {domain::broker_connection_dm::TessaroKind::cqg,
                            domain::broker_connection_dm::TessaroKind::ctp}) {
        domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = "c1";
        record.adapter_kind = kind;
        // A connect that fails in its first checks still shows that a driver took it.
        auto refused = test.block_on(broker.runtimes->connect(record, {"", ""}));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().error_code, "KQ0004");
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::adapter_services
