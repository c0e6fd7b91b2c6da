// A stand-in for the CTP bridge library: the bridge's C exports, without the CTP libraries behind
// it. It reports ABI 5, the payload sizes of the 24 event kinds and CTP 6.7.13 library versions,
// creates and destroys sessions, and, with no scenario, refuses every request to a front (-1,
// disconnected), since it has no front to talk to. An order insert (flag 0) whose record holds no
// positive volume is refused (-4) whatever the scenario says.
//
// Tests script it through the environment, read at every call:
//   OZMIRA_CTP_STAND_IN_ABI=<n>              the ABI version it reports
//   OZMIRA_CTP_STAND_IN_TRADER_VERSION=<t>   the trader library version text it reports
//   OZMIRA_CTP_STAND_IN_ZERO_SIZE_KIND=<k>   the payload size it reports for kind k is 0
//   OZMIRA_CTP_STAND_IN_VERSION_UNTERMINATED=1  the version fills the whole buffer, no NUL
//   OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS=<ms> how long session creation takes
//   OZMIRA_CTP_STAND_IN_CREATE_NULL_HANDLE=1 session creation answers 0 but gives no handle
//   OZMIRA_CTP_STAND_IN_CREATE_FAILS=1       session creation fails
//   OZMIRA_CTP_STAND_IN_BAD_EVENT=1          creation delivers one malformed callback record
//   OZMIRA_CTP_STAND_IN_LOSE_ORDER_REPORTS=1 a broker scenario takes each order insert, but
//                                            delivers none of the records it triggers
//   OZMIRA_CTP_STAND_IN_CALLS=<file>         every call is appended to the file, one line each
//   OZMIRA_CTP_STAND_IN_SCENARIO=<file>      read at create: what each call answers and the
//                                            callback records it triggers (stand_in_scenario.hpp),
//                                            or the broker it plays (stand_in_broker.hpp, such as
//                                            try_it.json, its trading day kept in
//                                            "<stem>.state.json" and "<stem>.state.journal"
//                                            beside it, stand_in_day_files.hpp); a file that is
//                                            not a scenario fails the create (-4)
//
// and, in-process, through the control exports below (looked up with dlsym; a real bridge has
// none). Callback records come from two threads of the session, "ctp-sim-trader" and
// "ctp-sim-md". Passwords and authentication codes never reach the call log.
//
// Built once as the bundle's bridge and once more without each export
// (OZMIRA_CTP_STAND_IN_WITHOUT_<export>), for the tests of a bridge that lacks one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "stand_in_controls.hpp"
#include "stand_in_scenario.hpp"
#include "stand_in_session.hpp"

namespace {

using namespace ozmira_ctp_stand_in;

long stand_in_setting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

std::string text_or_empty(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

std::string_view text_view(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

// The scenario named by the environment; none (and `scripted` false) when it names none.
[[maybe_unused]] bool read_named_scenario(Scenario& scenario, bool& scripted) {
    const char* path = std::getenv("OZMIRA_CTP_STAND_IN_SCENARIO");
    scripted = path != nullptr;
    if (path == nullptr) return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "ctp bridge stand-in: scenario %s cannot be read\n", path);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    try {
        scenario = parse_scenario(text);
        // The broker keeps its trading day beside the scenario that describes it.
        if (scenario.broker) scenario.broker->state_file = broker_state_file_beside(path);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ctp bridge stand-in: scenario %s: %s\n", path, error.what());
        return false;
    }
}

// One session call: logged, then answered by the live session (-1 for an unknown handle).
std::int32_t session_call(void* handle, const std::string& line, const SessionCall& call) {
    try {
        log_call(line);
        std::int32_t result = -1;
        with_live_session(handle, [&](StandInSession& session) { result = session.answer(call); });
        return result;
    } catch (...) {
        return -4;
    }
}

std::string request_part(std::int32_t request_id) {
    return " request=" + std::to_string(request_id);
}

}  // namespace

#define CTP_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_abi_version
CTP_EXPORT std::int32_t ctp_bridge_abi_version() {
    log_call("abi_version");
    return static_cast<std::int32_t>(stand_in_setting("OZMIRA_CTP_STAND_IN_ABI", 5));
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_payload_size
CTP_EXPORT std::uint32_t ctp_bridge_payload_size(std::int32_t kind) {
    if (stand_in_setting("OZMIRA_CTP_STAND_IN_ZERO_SIZE_KIND", 0) == kind) return 0;
    return kind >= 1 && kind <= 24 ? kStandInPayloadSizes[kind] : 0;
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_version
CTP_EXPORT std::int32_t ctp_bridge_version(std::int32_t which, char* buffer,
                                           std::uint32_t capacity) {
    log_call("version " + std::to_string(which));
    if (buffer == nullptr || capacity == 0 || (which != 0 && which != 1)) return -1;
    std::string text = which == 0 ? "v6.7.13_stand-in" : "6.7.13_stand-in";
    if (const char* forced = std::getenv("OZMIRA_CTP_STAND_IN_TRADER_VERSION");
        which == 0 && forced != nullptr) {
        text = forced;
    }
    if (stand_in_setting("OZMIRA_CTP_STAND_IN_VERSION_UNTERMINATED", 0) != 0) {
        std::memset(buffer, '6', capacity);
        return 0;
    }
    if (text.size() >= capacity) return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_create_mode
CTP_EXPORT std::int32_t ctp_bridge_create_mode(BridgeCallback callback, void* user_data,
                                               std::uint64_t context, const char* trader_dir,
                                               const char* md_dir, std::uint8_t mode,
                                               void** out_handle) {
    try {
        log_call("create mode=" + std::to_string(mode) + " trader=" + text_or_empty(trader_dir) +
                 " md=" + text_or_empty(md_dir));
        if (out_handle == nullptr) return -1;
        if (const long delay = stand_in_setting("OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS", 0);
            delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        if (stand_in_setting("OZMIRA_CTP_STAND_IN_CREATE_FAILS", 0) != 0) return -4;
        if (stand_in_setting("OZMIRA_CTP_STAND_IN_CREATE_NULL_HANDLE", 0) != 0) return 0;
        if (const auto forced = forced_result("create"); forced && *forced != 0) return *forced;
        Scenario scenario;
        bool scripted = false;
        if (!read_named_scenario(scenario, scripted)) return -4;
        auto* session =
            new StandInSession(callback, user_data, context, std::move(scenario), scripted);
        if (stand_in_setting("OZMIRA_CTP_STAND_IN_BAD_EVENT", 0) != 0 && callback != nullptr) {
            // A record whose length does not match its kind, on the creating thread.
            static const char payload[8] = {};
            const BridgeRecord record{context, 2, 0, 0, 1, payload, sizeof(payload), 0};
            callback(user_data, &record);
        }
        register_session(session);
        session->created();
        *out_handle = session;
        return 0;
    } catch (...) {
        return -4;
    }
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_destroy
CTP_EXPORT std::int32_t ctp_bridge_destroy(void* handle) {
    log_call("destroy");
    auto* session = static_cast<StandInSession*>(handle);
    if (session == nullptr || !unregister_session(session)) return -1;
    const std::int32_t result = session->destroy();
    delete session;
    return result;
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_init
CTP_EXPORT std::int32_t ctp_bridge_init(void* handle, std::int32_t api, const char* front) {
    return session_call(handle,
                        "init api=" + std::to_string(api) + " front=" + text_or_empty(front),
                        {"init", api, std::nullopt, std::nullopt, {}, {}, {}, text_view(front)});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_authenticate
CTP_EXPORT std::int32_t ctp_bridge_authenticate(void* handle, const char* broker_id,
                                                const char* user_id, const char* app_id,
                                                const char* /*auth_code*/,
                                                std::int32_t request_id) {
    return session_call(handle,
                        "authenticate broker=" + text_or_empty(broker_id) +
                            " user=" + text_or_empty(user_id) + " app=" + text_or_empty(app_id) +
                            request_part(request_id),
                        {"authenticate", std::nullopt, std::nullopt, request_id,
                         text_view(broker_id), text_view(user_id)});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_login
CTP_EXPORT std::int32_t ctp_bridge_login(void* handle, std::int32_t api, const char* broker_id,
                                         const char* user_id, const char* password,
                                         std::int32_t request_id) {
    return session_call(handle,
                        "login api=" + std::to_string(api) + " broker=" + text_or_empty(broker_id) +
                            " user=" + text_or_empty(user_id) + request_part(request_id),
                        {"login", api, std::nullopt, request_id, text_view(broker_id),
                         text_view(user_id), text_view(password)});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_order
CTP_EXPORT std::int32_t ctp_bridge_order(void* handle, const void* order, std::uint8_t flag,
                                         std::int32_t request_id) {
    const std::string line = std::string("order record=") + (order == nullptr ? "null" : "set") +
                             " flag=" + std::to_string(flag) + request_part(request_id);
    // The flag byte tells an insert (0) from a cancellation (1). An insert without a volume is
    // what a cancellation sent with the wrong flag looks like; a real front could execute it as
    // a new order, so it is refused before the scenario is asked.
    if (order != nullptr && flag == 0) {
        // Where the 184-byte order record keeps its volume (a little-endian i32).
        constexpr std::size_t kOrderVolumeOffset = 156;
        std::int32_t volume = 0;
        std::memcpy(&volume, static_cast<const unsigned char*>(order) + kOrderVolumeOffset,
                    sizeof(volume));
        if (volume <= 0) {
            log_call(line + " refused=volume");
            return -4;
        }
    }
    return session_call(handle, line,
                        {"order",
                         std::nullopt,
                         std::nullopt,
                         request_id,
                         {},
                         {},
                         {},
                         {},
                         static_cast<const unsigned char*>(order),
                         flag});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_query_orders
CTP_EXPORT std::int32_t ctp_bridge_query_orders(void* handle, std::int32_t kind,
                                                const char* broker_id, const char* investor_id,
                                                const char* instrument, std::int32_t request_id) {
    return session_call(handle,
                        "query_orders kind=" + std::to_string(kind) + " broker=" +
                            text_or_empty(broker_id) + " investor=" + text_or_empty(investor_id) +
                            " instrument=" + text_or_empty(instrument) + request_part(request_id),
                        {"query_orders",
                         std::nullopt,
                         kind,
                         request_id,
                         text_view(broker_id),
                         text_view(investor_id),
                         {},
                         text_view(instrument)});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_query_account
CTP_EXPORT std::int32_t ctp_bridge_query_account(void* handle, std::int32_t kind,
                                                 const char* broker_id, const char* investor_id,
                                                 std::int32_t request_id) {
    return session_call(handle,
                        "query_account kind=" + std::to_string(kind) +
                            " broker=" + text_or_empty(broker_id) +
                            " investor=" + text_or_empty(investor_id) + request_part(request_id),
                        {"query_account", std::nullopt, kind, request_id, text_view(broker_id),
                         text_view(investor_id)});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_confirm_settlement
CTP_EXPORT std::int32_t ctp_bridge_confirm_settlement(void* handle, const char* broker_id,
                                                      const char* investor_id,
                                                      std::int32_t request_id) {
    return session_call(handle,
                        "confirm_settlement broker=" + text_or_empty(broker_id) +
                            " investor=" + text_or_empty(investor_id) + request_part(request_id),
                        {"confirm_settlement", std::nullopt, std::nullopt, request_id,
                         text_view(broker_id), text_view(investor_id)});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_check_day
CTP_EXPORT std::int32_t ctp_bridge_check_day(void* handle, const char* trading_day) {
    return session_call(handle, "check_day day=" + text_or_empty(trading_day),
                        {"check_day",
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         {},
                         {},
                         {},
                         text_view(trading_day)});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_query_instruments
CTP_EXPORT std::int32_t ctp_bridge_query_instruments(void* handle, std::int32_t request_id) {
    return session_call(handle, "query_instruments" + request_part(request_id),
                        {"query_instruments", std::nullopt, std::nullopt, request_id});
}
#endif

#ifndef OZMIRA_CTP_STAND_IN_WITHOUT_ctp_bridge_subscription
CTP_EXPORT std::int32_t ctp_bridge_subscription(void* handle, const char* instrument,
                                                std::int32_t subscribe) {
    return session_call(handle,
                        "subscription instrument=" + text_or_empty(instrument) +
                            " subscribe=" + std::to_string(subscribe),
                        {"subscription",
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         {},
                         {},
                         {},
                         text_view(instrument),
                         nullptr,
                         static_cast<std::uint8_t>(subscribe != 0)});
}
#endif

// Control exports, for tests that load the stand-in in their own process.

// Queues one record on the session's thread of `api` (1 market data, any other value trader),
// with the session's context; the payload is copied. 0, or -1 for a handle that is no live
// session.
CTP_EXPORT std::int32_t ozmira_ctp_sim_emit(void* handle, std::int32_t kind, std::int32_t api,
                                            std::int32_t request_id, std::int32_t last,
                                            const void* payload, std::uint32_t payload_len) {
    try {
        PendingRecord record;
        record.kind = kind;
        record.api = api;
        record.request_id = request_id;
        record.last = last;
        record.null_payload = payload == nullptr;
        record.payload_len = payload_len;
        if (payload != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(payload);
            record.payload.assign(bytes, bytes + payload_len);
        }
        const bool live = with_live_session(
            handle, [&](StandInSession& session) { session.emit(std::move(record)); });
        return live ? 0 : -1;
    } catch (...) {
        return -4;
    }
}

// From now on every call named `call` (a session call without the "ctp_bridge_" prefix, "create"
// or "destroy") returns `result` and triggers no callback, whatever the scenario says; a null
// `call` lifts every such setting. 0, or -1 for an unknown name.
CTP_EXPORT std::int32_t ozmira_ctp_sim_set_result(const char* call, std::int32_t result) {
    try {
        if (call == nullptr) {
            clear_forced_results();
            return 0;
        }
        return force_result(call, result) ? 0 : -1;
    } catch (...) {
        return -4;
    }
}

// Copies the call log (one line per call, each ending in a newline) into `buffer`, cut to
// `capacity` - 1 bytes and NUL-terminated; returns the log's full length.
CTP_EXPORT std::uint32_t ozmira_ctp_sim_calls(char* buffer, std::uint32_t capacity) {
    try {
        const std::string log = call_log();
        if (buffer != nullptr && capacity > 0) {
            const std::size_t copied = std::min<std::size_t>(log.size(), capacity - 1);
            std::memcpy(buffer, log.data(), copied);
            buffer[copied] = '\0';
        }
        return static_cast<std::uint32_t>(log.size());
    } catch (...) {
        return 0;
    }
}

#undef CTP_EXPORT
