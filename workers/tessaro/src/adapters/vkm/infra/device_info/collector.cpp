#include "adapters/vkm/infra/device_info/collector.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::infra::device_info {

namespace {

namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::error::ApiError;

constexpr const char* kCollectorTarget = "tessaro::adapters::vkm::infra::device_info::collector";
constexpr const char* kDebugLogTarget = "tessaro::adapters::vkm::infra::device_info::debug_log";

ApiError device_error(std::string_view code, std::string_view message) {
    return ozmira_shared::error::api_error_from_code(code).with_message(message).with_key(code);
}

bool device_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fs::path> device_library_path(const std::optional<fs::path>& exe) {
    if (const char* named = std::getenv("OZMIRA_DEVICE_COLLECT_LIB");
        named != nullptr && device_regular_file(named))
        return fs::absolute(named);  // always a path with "/": dlopen never searches
    if (!exe) return std::nullopt;
    std::vector<fs::path> folders{*exe, *exe / "resources", *exe / "resources" / "bin"};
    if (exe->has_parent_path() && exe->parent_path() != *exe) folders.push_back(exe->parent_path());
    for (const auto& folder : folders) {
        const auto candidate = folder / kDeviceCollectLibraryFile;
        if (device_regular_file(candidate)) return fs::absolute(candidate);
    }
    return std::nullopt;
}

struct DeviceLibrary {
    void* handle = nullptr;
    ~DeviceLibrary() {
        if (handle != nullptr) ::dlclose(handle);
    }
};

}  // namespace

std::optional<fs::path> executable_folder() {
    std::error_code error;
    const auto exe = fs::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

ozmira_shared::Result<std::string> collect_vkm_device_data(DeviceDataKind kind) {
    return collect_vkm_device_data_in(kind, executable_folder());
}

ozmira_shared::Result<std::string> collect_vkm_device_data_in(DeviceDataKind kind,
                                                              const std::optional<fs::path>& exe) {
    if (kind == DeviceDataKind::HundsunUfx)
        return Err(device_error("DV0008", "Hundsun UFX device collection is not implemented"));
    const auto path = device_library_path(exe);
    if (!path)
        return Err(device_error("DV0001",
                                "CTP device collection library not found; set "
                                "OZMIRA_DEVICE_COLLECT_LIB to "
                                "WinDataCollect.dll/MacDataCollect/LinuxDataCollect.so"));
    DeviceLibrary library;
    ::dlerror();
    library.handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* why = ::dlerror();
        return Err(device_error("DV0002",
                                "failed to load CTP device collection library '" + path->string() +
                                    "': " + (why ? why : "dlopen failed without a reason")));
    }
    using PlainExport = int (*)(char*, int*);
    void* symbol = ::dlsym(library.handle, "CTP_GetSystemInfo");
    if (symbol == nullptr) symbol = ::dlsym(library.handle, "_Z17CTP_GetSystemInfoPcRi");
    if (symbol == nullptr)
        return Err(device_error(
            "DV0004",
            "CTP device collection function CTP_GetSystemInfo not found in native library"));
    // Both names are the same function: an int result, a char buffer and an int passed by
    // reference, which the platform's calling convention passes as a pointer.
    std::string buffer(kDeviceDataMax, '\0');
    int length = static_cast<int>(kDeviceDataMax);
    const int code = reinterpret_cast<PlainExport>(symbol)(buffer.data(), &length);
    if (length < 1 || length > static_cast<int>(kDeviceDataMax))
        return Err(device_error("DV0003", "CTP device collection returned invalid length " +
                                              std::to_string(length) + " with code " +
                                              std::to_string(code)));
    if (code != 0)
        OZ_LOG_WARN(kCollectorTarget,
                    "CTP device collection completed with partial/error bitmask code={} len={}",
                    code, length);
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

void write_vkm_device_data_log(std::string_view event, const ozmira_shared::codec::Value& fields) {
    fs::path path;
    if (const char* named = std::getenv("OZMIRA_VKM_DEVICE_DATA_LOG"))
        path = named;
    else if (auto exe = executable_folder())
        path = *exe / "vkm-device-data.log";
    else
        path = "vkm-device-data.log";
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    ozmira_shared::codec::Value event_text{std::string(event)};
    std::string line = "{\"event\":" + ozmira_shared::codec::value_text(event_text) +
                       ",\"fields\":" + ozmira_shared::codec::value_text(fields) +
                       ",\"timestamp_ms\":" + std::to_string(now < 0 ? 0 : now) + "}\n";
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    if (!error) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) + line.size() > kDeviceDataLogRotateBytes)
            fs::rename(path, fs::path(path.string() + ".1"), error);
    }
    if (!error) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = std::error_code(errno, std::generic_category());
        } else {
            // One write per line, so lines of two writers never interleave.
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                error = std::error_code(errno, std::generic_category());
            ::close(fd);
        }
    }
    if (error)
        OZ_LOG_WARN(kDebugLogTarget, "failed to write VKM device-data debug log error={}",
                    error.message());
}

}  // namespace tessaro::adapters::vkm::infra::device_info
