// Loading and checking the bridge, and creating its session, against a fresh copy of the
// stand-in told what to report: each refusal's key, the library unloaded after it, and the texts
// that pass kept as reported.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/ctp_stand_in.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::ctp::native;

// One stand-in copy with the environment it is loaded under; restored when done.
class LoadingStandIn {
public:
    explicit LoadingStandIn(std::vector<std::pair<std::string, std::string>> settings) {
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder_.path() / kBridgeFileName);
        settings.emplace_back("OZMIRA_CTP_STAND_IN_CALLS", (folder_.path() / "calls.txt").string());
        for (const auto& [name, value] : settings) environment_.set(name, value);
    }
    LoadingStandIn(const LoadingStandIn&) = delete;
    LoadingStandIn& operator=(const LoadingStandIn&) = delete;

    const fs::path& folder() const { return folder_.path(); }
    // Whether the copy is still mapped into the process.
    bool still_loaded() const {
        void* handle = ::dlopen((folder_.path() / kBridgeFileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return false;
        ::dlclose(handle);
        return true;
    }
    std::string calls() const {
        std::ifstream file(folder_.path() / "calls.txt");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    ozmira_shared::testing::TempFolder folder_;
    tessaro_test::ScopedEnvironment environment_;
};

// The first copy of the stand-in a process loads binds the C++ runtime's unique symbols and can
// never be unmapped again; a copy loaded once before the cases takes that part, so that each case's
// own copy shows whether the loader unloaded it.
void pin_first_stand_in_copy() {
    static const bool pinned = [] {
        ozmira_shared::testing::TempFolder folder;  // the mapping outlives the file
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder.path() / kBridgeFileName);
        return load_ctp_bridge(folder.path()).has_value();
    }();
    ASSERT_TRUE(pinned);
}

TEST(CtpBridgeLoadingTable, EachRefusedBridgeIsUnloadedAndEachAcceptedVersionKeptAsReported) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        const char* key;               // nullptr: loads
        const char* detail = nullptr;  // the refusal's detail after the file's name
    };
    constexpr const char* kRefused = "CT0001.nativeIncompatible";
    const Case cases[] = {
        {"ABI 4", {{"OZMIRA_CTP_STAND_IN_ABI", "4"}}, kRefused, "ABI version 4, expected 5"},
        {"ABI 6", {{"OZMIRA_CTP_STAND_IN_ABI", "6"}}, kRefused, "ABI version 6, expected 5"},
        {"kind 24 of size 0",
         {{"OZMIRA_CTP_STAND_IN_ZERO_SIZE_KIND", "24"}},
         kRefused,
         "event kind 24 of 0 bytes, expected 328"},
        {"6.7.13", {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", "6.7.13"}}, nullptr},
        {"v6.7.13", {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", "v6.7.13"}}, nullptr},
        {"6.7.13_x", {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", "6.7.13_x"}}, nullptr},
        {"6.7.12",
         {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", "6.7.12"}},
         kRefused,
         "trader library version 6.7.12, expected 6.7.13"},
        {"6.7.13.1",
         {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", "6.7.13.1"}},
         kRefused,
         "trader library version 6.7.13.1, expected 6.7.13"},
        {"vv6.7.13",
         {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", "vv6.7.13"}},
         kRefused,
         "trader library version vv6.7.13, expected 6.7.13"},
        {"empty",
         {{"OZMIRA_CTP_STAND_IN_TRADER_VERSION", ""}},
         kRefused,
         "no trader library version"},
        {"256 bytes without NUL",
         {{"OZMIRA_CTP_STAND_IN_VERSION_UNTERMINATED", "1"}},
         kRefused,
         "an unreadable trader library version"},
    };
    pin_first_stand_in_copy();
    for (const Case& c : cases) {
        LoadingStandIn stand_in(c.settings);
        {
            auto library = load_ctp_bridge(stand_in.folder());
            if (c.key == nullptr) {
                ASSERT_TRUE(library) << c.name;
                EXPECT_EQ(library->trader_version(), c.settings.front().second) << c.name;
                continue;
            }
            ASSERT_FALSE(library) << c.name;
            EXPECT_EQ(library.error().error_key, c.key) << c.name;
            // The refusal names the file first: whoever installed it must know which one.
            const std::string file = (stand_in.folder() / kBridgeFileName).string();
            EXPECT_EQ(library.error().error_fields,
                      (std::vector<ozmira_shared::error::ApiErrorField>{
                          {"detail", file + ": " + c.detail}}))
                << c.name;
        }
        EXPECT_FALSE(stand_in.still_loaded()) << c.name;
    }
}

// A bridge built to the bridge interface, ABI 5 with its record sizes (the order records 224 bytes,
// the trade records 208), loads, and its events are taken at those sizes.
TEST(CtpBridgeLoadingTable, ABridgeOfTheInterfacesRecordSizesLoads) {
    constexpr PayloadSizes kInterfaceSizes = {0,   0,   4,   4,   248, 328, 224, 208, 4,
                                              36,  464, 332, 332, 32,  96,  224, 576, 576,
                                              576, 72,  72,  224, 208, 96,  328};
    pin_first_stand_in_copy();
    LoadingStandIn stand_in({});
    auto library = load_ctp_bridge(stand_in.folder());
    ASSERT_TRUE(library) << library.error().error_key.value_or("") << " "
                         << (library.error().error_fields.empty()
                                 ? std::string()
                                 : library.error().error_fields.front().value);
    EXPECT_EQ(library->payload_sizes(), kInterfaceSizes);
}

TEST(CtpBridgeLoadingTable, ACreateAnsweringZeroWithoutAHandleFailsAndIsNotDestroyed) {
    pin_first_stand_in_copy();
    LoadingStandIn stand_in(std::vector<std::pair<std::string, std::string>>{
        {"OZMIRA_CTP_STAND_IN_CREATE_NULL_HANDLE", "1"}});
    {
        auto library = load_ctp_bridge(stand_in.folder());
        ASSERT_TRUE(library);
        auto state = new_ctp_callback_state(9, library->payload_sizes(), 8);
        ASSERT_TRUE(state);
        auto dirs = CtpFlowDirs::create(stand_in.folder());
        ASSERT_TRUE(dirs);
        auto session = CtpBridgeSession::create(std::move(*library), **state, *dirs, 1);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().error_key, "CT0001.nativeFailure");
    }
    EXPECT_FALSE(stand_in.still_loaded());
    EXPECT_NE(stand_in.calls().find("create mode=1"), std::string::npos);
    EXPECT_EQ(stand_in.calls().find("destroy"), std::string::npos) << stand_in.calls();
}

}  // namespace
