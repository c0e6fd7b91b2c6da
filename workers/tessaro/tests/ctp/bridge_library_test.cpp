// Finding and checking the CTP bridge.
#include "adapters/ctp/native/bridge_library.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::ctp::native;

TEST(CtpNativeDir, FollowsTheProgramsFolder) {
    struct Case {
        const char* executable;
        const char* dir;  // nullptr: no folder
    };
    // An executable inside a folder named exactly "workers" gets ctp beside that folder, so
    // /opt/app/workers/tessaro gives /opt/app/ctp. Otherwise it gets resources/bin/ctp below its
    // own folder. "Workers" with a capital takes the second path, and a bare name has no folder to
    // start from, so it is an error.
    const Case cases[] = {
        {"/opt/app/workers/tessaro", "/opt/app/ctp"},
        {"/opt/app/tessaro", "/opt/app/resources/bin/ctp"},
        {"/opt/app/Workers/tessaro", "/opt/app/Workers/resources/bin/ctp"},
        {"/workers/tessaro", "/ctp"},
        {"tessaro", nullptr},
    };
    for (const Case& c : cases) {
        auto dir = resolve_ctp_native_dir(c.executable);
        if (c.dir == nullptr) {
            ASSERT_FALSE(dir) << c.executable;
            EXPECT_EQ(dir.error().error_key, "CT0001.nativeUnavailable");
        } else {
            ASSERT_TRUE(dir) << c.executable;
            EXPECT_EQ(dir->string(), c.dir);
        }
    }
}

TEST(CtpVersion, AcceptsOnlyTheSupportedLibraryVersion) {
    for (const char* good : {"6.7.13", "v6.7.13", "6.7.13_20240101", "v6.7.13_x"}) {
        EXPECT_TRUE(is_supported_ctp_version(good)) << good;
    }
    for (const char* bad :
         {"6.7.12", "6.7.13.1", "vv6.7.13", "", "6.7.130", "6.7.1", "V6.7.13", " 6.7.13"}) {
        EXPECT_FALSE(is_supported_ctp_version(bad)) << bad;
    }
}

TEST(CtpBridgeLoading, ARelativeFolderIsRefusedWithoutTouchingTheDisk) {
    auto library = load_ctp_bridge("relative/ctp");
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().error_key, "CT0001.nativeUnavailable");
    // The empty field list sets this refusal apart from the one for a missing file, which has the
    // same key but carries a detail field.
    EXPECT_TRUE(library.error().error_fields.empty());
}

TEST(CtpBridgeLoading, AMissingBridgeIsNamedInTheRefusal) {
    ozmira_shared::testing::TempFolder folder;
    auto library = load_ctp_bridge(folder.path());
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().error_key, "CT0001.nativeUnavailable");
    ASSERT_EQ(library.error().error_fields.size(), 1u);
    EXPECT_EQ(library.error().error_fields[0].key, "detail");
    EXPECT_NE(library.error().error_fields[0].value.find(
                  (folder.path() / "libozmira_ctp_bridge.so").string()),
              std::string::npos)
        << library.error().error_fields[0].value;
}

TEST(CtpBridgeLoading, LoadsTheStandInAndReportsItsVersions) {
    ozmira_shared::testing::TempFolder folder;
    fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder.path() / "libozmira_ctp_bridge.so");
    auto library = load_ctp_bridge(folder.path());
    ASSERT_TRUE(library) << library.error().error_msg;
    EXPECT_EQ(library->trader_version(), "v6.7.13_stand-in");
    EXPECT_EQ(library->md_version(), "6.7.13_stand-in");
    // Payload sizes are indexed by record kind, so this is the size of a kind 24 record.
    EXPECT_EQ(library->payload_sizes()[24], 328u);
    // The stand-in says what it is, so that a connect through it can say so.
    EXPECT_TRUE(library->is_stand_in());
}

}  // namespace
