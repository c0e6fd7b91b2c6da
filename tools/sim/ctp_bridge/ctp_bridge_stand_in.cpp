// A stand-in for the CTP bridge library: the bridge's C exports, without the CTP libraries behind
// it. It reports ABI 5, the payload sizes of the 24 event kinds and CTP 6.7.13 library versions,
// creates and destroys sessions, and refuses every request to a front (-1, disconnected), since
// it has no front to talk to.
//
// Tests script it through the environment, read at every call:
//   OZMIRA_CTP_STAND_IN_ABI=<n>              the ABI version it reports
//   OZMIRA_CTP_STAND_IN_TRADER_VERSION=<t>   the trader library version text it reports
//   OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS=<ms> how long session creation takes
//   OZMIRA_CTP_STAND_IN_CREATE_FAILS=1       session creation fails
//   OZMIRA_CTP_STAND_IN_BAD_EVENT=1          creation delivers one malformed callback record
//   OZMIRA_CTP_STAND_IN_CALLS=<file>         every call is appended to the file, one line each
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Event {
    std::uint64_t context;
    std::int32_t kind;
    std::int32_t api;
    std::int32_t request_id;
    std::int32_t last;
    const void* payload;
    std::uint32_t payload_len;
    std::uint32_t reserved;
};
static_assert(sizeof(Event) == 40);

using Callback = void (*)(void* user_data, const Event* event);

struct Session {
    Callback callback;
    void* user_data;
    std::uint64_t context;
    std::uint8_t mode;
};

constexpr std::uint32_t kPayloadSizes[25] = {0,   0,   4,   4,   248, 328, 224, 208, 4,
                                             36,  464, 332, 332, 32,  96,  224, 576, 576,
                                             576, 72,  72,  224, 208, 96,  328};

const char* setting(const char* name) {
    return std::getenv(name);
}

long setting_number(const char* name, long fallback) {
    const char* text = setting(name);
    return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

void record(const std::string& line) {
    const char* path = setting("OZMIRA_CTP_STAND_IN_CALLS");
    if (path == nullptr) return;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::int32_t refuse(const char* call) {
    record(call);
    return -1;
}

}  // namespace

#define CTP_EXPORT extern "C" __attribute__((visibility("default")))

CTP_EXPORT std::int32_t ctp_bridge_abi_version() {
    record("abi_version");
    return static_cast<std::int32_t>(setting_number("OZMIRA_CTP_STAND_IN_ABI", 5));
}

CTP_EXPORT std::uint32_t ctp_bridge_payload_size(std::int32_t kind) {
    return kind >= 1 && kind <= 24 ? kPayloadSizes[kind] : 0;
}

CTP_EXPORT std::int32_t ctp_bridge_version(std::int32_t which, char* buffer,
                                           std::uint32_t capacity) {
    record("version " + std::to_string(which));
    if (buffer == nullptr || capacity == 0 || (which != 0 && which != 1)) return -1;
    std::string text = which == 0 ? "v6.7.13_stand-in" : "6.7.13_stand-in";
    if (which == 0 && setting("OZMIRA_CTP_STAND_IN_TRADER_VERSION") != nullptr) {
        text = setting("OZMIRA_CTP_STAND_IN_TRADER_VERSION");
    }
    if (text.size() >= capacity) return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

CTP_EXPORT std::int32_t ctp_bridge_create_mode(Callback callback, void* user_data,
                                               std::uint64_t context, const char* trader_dir,
                                               const char* md_dir, std::uint8_t mode,
                                               void** out_handle) {
    record("create mode=" + std::to_string(mode) + " trader=" + (trader_dir ? trader_dir : "") +
           " md=" + (md_dir ? md_dir : ""));
    if (out_handle == nullptr) return -1;
    if (const long delay = setting_number("OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS", 0); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (setting_number("OZMIRA_CTP_STAND_IN_CREATE_FAILS", 0) != 0) return -4;
    auto* session = new Session{callback, user_data, context, mode};
    if (setting_number("OZMIRA_CTP_STAND_IN_BAD_EVENT", 0) != 0 && callback != nullptr) {
        // A record whose length does not match its kind.
        static const char payload[8] = {};
        const Event event{context, 2, 0, 0, 1, payload, sizeof(payload), 0};
        callback(user_data, &event);
    }
    *out_handle = session;
    return 0;
}

CTP_EXPORT std::int32_t ctp_bridge_destroy(void* handle) {
    record("destroy");
    if (handle == nullptr) return -1;
    delete static_cast<Session*>(handle);
    return 0;
}

CTP_EXPORT std::int32_t ctp_bridge_init(void*, std::int32_t, const char*) {
    return refuse("init");
}
CTP_EXPORT std::int32_t ctp_bridge_authenticate(void*, const char*, const char*, const char*,
                                                const char*, std::int32_t) {
    return refuse("authenticate");
}
CTP_EXPORT std::int32_t ctp_bridge_login(void*, std::int32_t, const char*, const char*, const char*,
                                         std::int32_t) {
    return refuse("login");
}
CTP_EXPORT std::int32_t ctp_bridge_order(void*, const void*, std::uint8_t, std::int32_t) {
    return refuse("order");
}
CTP_EXPORT std::int32_t ctp_bridge_query_orders(void*, std::int32_t, const char*, const char*,
                                                const char*, std::int32_t) {
    return refuse("query_orders");
}
CTP_EXPORT std::int32_t ctp_bridge_query_account(void*, std::int32_t, const char*, const char*,
                                                 std::int32_t) {
    return refuse("query_account");
}
CTP_EXPORT std::int32_t ctp_bridge_confirm_settlement(void*, const char*, const char*,
                                                      std::int32_t) {
    return refuse("confirm_settlement");
}
CTP_EXPORT std::int32_t ctp_bridge_check_day(void*, const char*) {
    return refuse("check_day");
}
CTP_EXPORT std::int32_t ctp_bridge_query_instruments(void*, std::int32_t) {
    return refuse("query_instruments");
}
CTP_EXPORT std::int32_t ctp_bridge_subscription(void*, const char*, std::int32_t) {
    return refuse("subscription");
}
