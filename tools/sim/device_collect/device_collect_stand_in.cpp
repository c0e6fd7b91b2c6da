// Stand-in for the device-data collection library: writes what the test asks for, read from the
// environment at each call. OZMIRA_SIM_DEVICE_BYTES: the bytes (default "device"),
// OZMIRA_SIM_DEVICE_CODE: the returned code (default 0), OZMIRA_SIM_DEVICE_LEN: the length
// reported (default: the number of bytes). Built twice: exporting the plain C name, and (with
// OZMIRA_SIM_MANGLED_ONLY) only the C++ name of `int CTP_GetSystemInfo(char*, int&)`.
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

int device_stand_in_collect(char* buffer, int& length) {
    const char* bytes = std::getenv("OZMIRA_SIM_DEVICE_BYTES");
    const std::string data = bytes ? bytes : "device";
    const std::size_t n = data.size() < static_cast<std::size_t>(length)
                              ? data.size()
                              : static_cast<std::size_t>(length);
    std::copy_n(data.data(), n, buffer);
    const char* len = std::getenv("OZMIRA_SIM_DEVICE_LEN");
    length = len ? std::atoi(len) : static_cast<int>(n);
    const char* code = std::getenv("OZMIRA_SIM_DEVICE_CODE");
    return code ? std::atoi(code) : 0;
}

}  // namespace

#ifdef OZMIRA_SIM_MANGLED_ONLY
__attribute__((visibility("default"))) int CTP_GetSystemInfo(char* buffer, int& length) {
    return device_stand_in_collect(buffer, length);
}
#else
extern "C" __attribute__((visibility("default"))) int CTP_GetSystemInfo(char* buffer, int* length) {
    return device_stand_in_collect(buffer, *length);
}
#endif
