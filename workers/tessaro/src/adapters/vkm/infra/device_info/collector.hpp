// The device data the VKM back end asks for, collected by the outside library
// libWinDataCollect.so (export CTP_GetSystemInfo), loaded, called and unloaded for each request;
// and the device-data debug log, one JSON line per record.
//
// The library is looked for only where the user or the installation put it: the file named by
// OZMIRA_DEVICE_COLLECT_LIB, else the executable's folder, its resources and resources/bin, and
// the folder above it. Never the working folder: a file planted there would run inside the worker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::infra::device_info {

enum class DeviceDataKind { CtpSystemInfo, HundsunUfx };

inline constexpr std::string_view kDeviceCollectLibraryFile = "libWinDataCollect.so";
inline constexpr std::size_t kDeviceDataMax = 4096;

// The collected bytes (1 to 4,096, as the library wrote them) or DV0001/2/3/4/8. Blocking.
ozmira_shared::Result<std::string> collect_vkm_device_data(DeviceDataKind kind);

// The same with the executable's folder given (none: not known).
ozmira_shared::Result<std::string> collect_vkm_device_data_in(
    DeviceDataKind kind, const std::optional<std::filesystem::path>& executable_folder);

// The folder of the running executable (from /proc/self/exe), if it can be read.
std::optional<std::filesystem::path> executable_folder();

// Appends {"event","fields","timestamp_ms"} as one line to OZMIRA_VKM_DEVICE_DATA_LOG, else
// vkm-device-data.log beside the executable; past 8 MiB the file moves to "<name>.1" first.
// Never fails towards the caller: a failure is one WARN line.
void write_vkm_device_data_log(std::string_view event, const ozmira_shared::codec::Value& fields);

inline constexpr std::size_t kDeviceDataLogRotateBytes = std::size_t{8} << 20;

}  // namespace tessaro::adapters::vkm::infra::device_info
