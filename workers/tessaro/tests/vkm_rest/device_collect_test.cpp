// Device-data collection through the stand-in library, and the device-data debug log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "adapters/vkm/infra/device_info/collector.hpp"
#include "ozmira_shared/platform/private_folder.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::vkm::infra::device_info;

class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class VkmDeviceCollect : public ::testing::Test {
protected:
    void SetUp() override {
        root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-dev-").value();
        exe = root / "install" / "workers";
        fs::create_directories(exe);
    }
    void TearDown() override { fs::remove_all(root); }

    void place(const fs::path& folder, const char* stand_in = OZMIRA_DEVICE_COLLECT_PLAIN) {
        fs::create_directories(folder);
        fs::copy_file(stand_in, folder / kDeviceCollectLibraryFile,
                      fs::copy_options::overwrite_existing);
    }

    fs::path root;
    fs::path exe;
    EnvVar no_lib{"OZMIRA_DEVICE_COLLECT_LIB", std::nullopt};
    EnvVar bytes{"OZMIRA_SIM_DEVICE_BYTES", std::nullopt};
    EnvVar code{"OZMIRA_SIM_DEVICE_CODE", std::nullopt};
    EnvVar len{"OZMIRA_SIM_DEVICE_LEN", std::nullopt};
};

TEST_F(VkmDeviceCollect, WhereTheLibraryIsFound) {
    struct Row {
        const char* name;
        std::vector<fs::path> placed;
        std::optional<std::string> variable;
        const char* stand_in;
        std::string code;  // empty: collected
    };
    const Row rows[] = {
        {"executable folder", {exe}, std::nullopt, OZMIRA_DEVICE_COLLECT_PLAIN, ""},
        {"resources/bin",
         {exe / "resources" / "bin"},
         std::nullopt,
         OZMIRA_DEVICE_COLLECT_PLAIN,
         ""},
        {"folder above", {exe.parent_path()}, std::nullopt, OZMIRA_DEVICE_COLLECT_PLAIN, ""},
        {"variable names a folder: ignored",
         {exe / "resources" / "bin"},
         (root / "install").string(),
         OZMIRA_DEVICE_COLLECT_PLAIN,
         ""},
        {"variable names a missing file: ignored",
         {exe},
         (root / "none.so").string(),
         OZMIRA_DEVICE_COLLECT_PLAIN,
         ""},
        {"only the mangled export", {exe}, std::nullopt, OZMIRA_DEVICE_COLLECT_MANGLED, ""},
        {"nowhere", {}, std::nullopt, OZMIRA_DEVICE_COLLECT_PLAIN, "DV0001"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root / "install");
        fs::create_directories(exe);
        for (const auto& folder : row.placed) place(folder, row.stand_in);
        EnvVar variable("OZMIRA_DEVICE_COLLECT_LIB", row.variable);
        const auto result = collect_vkm_device_data_in(DeviceDataKind::CtpSystemInfo, exe);
        if (row.code.empty()) {
            ASSERT_TRUE(result) << result.error().error_msg;
            EXPECT_EQ(*result, "device");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error_code, row.code);
            EXPECT_EQ(result.error().error_key, std::optional<std::string>(row.code));
            EXPECT_FALSE(result.error().error_action);
        }
    }
}

TEST_F(VkmDeviceCollect, APlantedLibraryInTheWorkingFolderNeverLoads) {
    const fs::path work = root / "work";
    for (const auto& folder : {work, work / "resources", work / "resources" / "bin",
                               work / "desktop" / "resources" / "bin"})
        place(folder);
    const fs::path before = fs::current_path();
    ASSERT_EQ(::chdir(work.c_str()), 0);
    const auto result = collect_vkm_device_data_in(DeviceDataKind::CtpSystemInfo, exe);
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_msg,
              "CTP device collection library not found; set OZMIRA_DEVICE_COLLECT_LIB to "
              "WinDataCollect.dll/MacDataCollect/LinuxDataCollect.so");
}

TEST_F(VkmDeviceCollect, WhatTheLibraryReturns) {
    place(exe);
    struct Row {
        std::optional<std::string> code;
        std::optional<std::string> len;
        std::string expected;  // the bytes, or the DV0003 message
        bool fails;
    };
    const Row rows[] = {
        {"2", "100", std::string(100, '\0').replace(0, 6, "device"), false},
        {std::nullopt, "0", "CTP device collection returned invalid length 0 with code 0", true},
        {"7", "-1", "CTP device collection returned invalid length -1 with code 7", true},
        {std::nullopt, "4097", "CTP device collection returned invalid length 4097 with code 0",
         true},
    };
    for (const auto& row : rows) {
        EnvVar c("OZMIRA_SIM_DEVICE_CODE", row.code), l("OZMIRA_SIM_DEVICE_LEN", row.len);
        const auto result = collect_vkm_device_data_in(DeviceDataKind::CtpSystemInfo, exe);
        if (row.fails) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error_code, "DV0003");
            EXPECT_EQ(result.error().error_msg, row.expected);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, row.expected);
        }
    }
}

TEST_F(VkmDeviceCollect, LoadFailuresAndTheUfxKind) {
    const fs::path not_a_library = root / "fake.so";
    std::ofstream(not_a_library) << "not ELF";
    place(exe);
    EnvVar variable("OZMIRA_DEVICE_COLLECT_LIB", not_a_library.string());
    const auto result = collect_vkm_device_data_in(DeviceDataKind::CtpSystemInfo, exe);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "DV0002");
    EXPECT_TRUE(result.error().error_msg.starts_with(
        "failed to load CTP device collection library '" + not_a_library.string() + "': "))
        << result.error().error_msg;

    const auto ufx = collect_vkm_device_data_in(DeviceDataKind::HundsunUfx, exe);
    ASSERT_FALSE(ufx);
    EXPECT_EQ(ufx.error().error_code, "DV0008");
    EXPECT_EQ(ufx.error().error_msg, "Hundsun UFX device collection is not implemented");
}

TEST_F(VkmDeviceCollect, DebugLogLinesAndRotation) {
    const fs::path log = root / "deep" / "folders" / "device.log";
    EnvVar variable("OZMIRA_VKM_DEVICE_DATA_LOG", log.string());
    ozmira_shared::codec::Value fields = ozmira_shared::codec::Value::object();
    fields.set("request_id", ozmira_shared::codec::Value("r1"));
    write_vkm_device_data_log("received", fields);
    write_vkm_device_data_log("collected", fields);
    std::ifstream in(log);
    std::string first, second, third;
    ASSERT_TRUE(std::getline(in, first));
    ASSERT_TRUE(std::getline(in, second));
    EXPECT_FALSE(std::getline(in, third));
    EXPECT_TRUE(
        first.starts_with(R"({"event":"received","fields":{"request_id":"r1"},"timestamp_ms":)"))
        << first;
    EXPECT_TRUE(second.starts_with(R"({"event":"collected",)"));

    // Past the limit the file moves aside and a new one starts.
    ::truncate(log.c_str(), static_cast<off_t>(kDeviceDataLogRotateBytes));
    write_vkm_device_data_log("failed", fields);
    EXPECT_EQ(fs::file_size(fs::path(log.string() + ".1")), kDeviceDataLogRotateBytes);
    std::ifstream fresh(log);
    ASSERT_TRUE(std::getline(fresh, first));
    EXPECT_TRUE(first.starts_with(R"({"event":"failed",)"));
}

}  // namespace
