// The C interface of the CTP bridge library (libozmira_ctp_bridge.so), as the worker calls it.
// Texts are NUL-terminated, integers 32-bit, the handle opaque; api 0 is the trader API, 1 the
// market-data API. Arguments stay valid only during a call.
#pragma once

#include <cstdint>

namespace tessaro::adapters::ctp::native {

// One callback record: 40 bytes.
struct CtpBridgeEvent {
    std::uint64_t context;  // the context given to create
    std::int32_t kind;      // 1..24
    std::int32_t api;       // 0 trader, 1 market data
    std::int32_t request_id;
    std::int32_t last;  // 0 or 1
    const void* payload;
    std::uint32_t payload_len;  // at most 8,192; equal to the kind's size
    std::uint32_t reserved;
};
static_assert(sizeof(CtpBridgeEvent) == 40);

extern "C" {
using CtpBridgeCallback = void (*)(void* user_data, const CtpBridgeEvent* event);
using CtpBridgeAbiVersionFn = std::int32_t (*)();
using CtpBridgePayloadSizeFn = std::uint32_t (*)(std::int32_t kind);
using CtpBridgeVersionFn = std::int32_t (*)(std::int32_t which, char* buffer,
                                            std::uint32_t capacity);
using CtpBridgeCreateModeFn = std::int32_t (*)(CtpBridgeCallback callback, void* user_data,
                                               std::uint64_t context, const char* trader_flow_dir,
                                               const char* md_flow_dir, std::uint8_t mode,
                                               void** out_handle);
using CtpBridgeDestroyFn = std::int32_t (*)(void* handle);
}

inline constexpr const char* kBridgeFileName = "libozmira_ctp_bridge.so";
inline constexpr std::int32_t kBridgeAbiVersion = 5;
inline constexpr int kEventKinds = 24;
// Payload bytes of event kinds 1..24 (index 0 unused).
inline constexpr std::uint32_t kExpectedPayloadSizes[kEventKinds + 1] = {
    0,  0,  4,   4,   248, 328, 224, 208, 4,   36,  464, 332, 332,
    32, 96, 224, 576, 576, 576, 72,  72,  224, 208, 96,  328};
inline constexpr std::uint32_t kVersionBufferSize = 256;
inline constexpr std::string_view kCtpLibraryVersion = "6.7.13";

}  // namespace tessaro::adapters::ctp::native
