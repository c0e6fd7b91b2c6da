// The C interface of the CTP bridge library (libozmira_ctp_bridge.so), as the worker calls it.
// Texts are NUL-terminated, integers 32-bit, the handle opaque; api 0 is the trader API, 1 the
// market-data API. Arguments stay valid only during a call.
//
// Order of calls: abi version; payload size of kinds 1 to 24; version 0, then 1; create; init
// (api 0, trading front); authenticate (request 1); login (api 0, request 2); init (api 1,
// market-data front); login (api 1, request 3); the other requests; destroy.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

inline constexpr std::int32_t kTraderApi = 0;
inline constexpr std::int32_t kMarketDataApi = 1;

extern "C" {
using CtpBridgeCallback = void (*)(void* user_data, const CtpBridgeEvent* event);

using CtpBridgeAbiVersionFn = std::int32_t (*)();
using CtpBridgePayloadSizeFn = std::uint32_t (*)(std::int32_t kind);
// `which` as api; 0 = the text (NUL-terminated) was written.
using CtpBridgeVersionFn = std::int32_t (*)(std::int32_t which, char* buffer,
                                            std::uint32_t capacity);
// Mode 1 production, 0 evaluation; 0 and a non-null handle = created.
using CtpBridgeCreateModeFn = std::int32_t (*)(CtpBridgeCallback callback, void* user_data,
                                               std::uint64_t context, const char* trader_flow_dir,
                                               const char* md_flow_dir, std::uint8_t mode,
                                               void** out_handle);
// 0 = destroyed; no callback runs once it has returned.
using CtpBridgeDestroyFn = std::int32_t (*)(void* handle);

// The session calls: each returns one of the CtpBridgeResult codes.
using CtpBridgeInitFn = std::int32_t (*)(void* handle, std::int32_t api, const char* front_address);
using CtpBridgeAuthenticateFn = std::int32_t (*)(void* handle, const char* broker_id,
                                                 const char* user_id, const char* app_id,
                                                 const char* auth_code, std::int32_t request_id);
using CtpBridgeLoginFn = std::int32_t (*)(void* handle, std::int32_t api, const char* broker_id,
                                          const char* user_id, const char* password,
                                          std::int32_t request_id);
// `order` points to the 184-byte order record; the flag byte is 0 for a new order and 1 for a
// cancellation, so that a cancel is never mistaken for a zero-lot insert.
using CtpBridgeOrderFn = std::int32_t (*)(void* handle, const void* order, std::uint8_t flag,
                                          std::int32_t request_id);
// Response kind 21 (orders), 22 (trades) or 24 (depth); the instrument may be empty.
using CtpBridgeQueryOrdersFn = std::int32_t (*)(void* handle, std::int32_t response_kind,
                                                const char* broker_id, const char* investor_id,
                                                const char* instrument, std::int32_t request_id);
// Response kind 13 to 17.
using CtpBridgeQueryAccountFn = std::int32_t (*)(void* handle, std::int32_t response_kind,
                                                 const char* broker_id, const char* investor_id,
                                                 std::int32_t request_id);
using CtpBridgeConfirmSettlementFn = std::int32_t (*)(void* handle, const char* broker_id,
                                                      const char* investor_id,
                                                      std::int32_t request_id);
using CtpBridgeCheckDayFn = std::int32_t (*)(void* handle, const char* trading_day);
using CtpBridgeQueryInstrumentsFn = std::int32_t (*)(void* handle, std::int32_t request_id);
// 1 subscribe, 0 unsubscribe.
using CtpBridgeSubscriptionFn = std::int32_t (*)(void* handle, const char* instrument,
                                                 std::int32_t subscribe);
}

// One export: its name, typed by its function type.
template <typename Fn>
struct CtpBridgeExport {
    using Function = Fn;
    std::string_view name;
};

inline constexpr CtpBridgeExport<CtpBridgeAbiVersionFn> kCtpBridgeAbiVersion{
    "ctp_bridge_abi_version"};
inline constexpr CtpBridgeExport<CtpBridgePayloadSizeFn> kCtpBridgePayloadSize{
    "ctp_bridge_payload_size"};
inline constexpr CtpBridgeExport<CtpBridgeVersionFn> kCtpBridgeVersion{"ctp_bridge_version"};
inline constexpr CtpBridgeExport<CtpBridgeCreateModeFn> kCtpBridgeCreateMode{
    "ctp_bridge_create_mode"};
inline constexpr CtpBridgeExport<CtpBridgeDestroyFn> kCtpBridgeDestroy{"ctp_bridge_destroy"};
inline constexpr CtpBridgeExport<CtpBridgeInitFn> kCtpBridgeInit{"ctp_bridge_init"};
inline constexpr CtpBridgeExport<CtpBridgeAuthenticateFn> kCtpBridgeAuthenticate{
    "ctp_bridge_authenticate"};
inline constexpr CtpBridgeExport<CtpBridgeLoginFn> kCtpBridgeLogin{"ctp_bridge_login"};
inline constexpr CtpBridgeExport<CtpBridgeOrderFn> kCtpBridgeOrder{"ctp_bridge_order"};
inline constexpr CtpBridgeExport<CtpBridgeQueryOrdersFn> kCtpBridgeQueryOrders{
    "ctp_bridge_query_orders"};
inline constexpr CtpBridgeExport<CtpBridgeQueryAccountFn> kCtpBridgeQueryAccount{
    "ctp_bridge_query_account"};
inline constexpr CtpBridgeExport<CtpBridgeConfirmSettlementFn> kCtpBridgeConfirmSettlement{
    "ctp_bridge_confirm_settlement"};
inline constexpr CtpBridgeExport<CtpBridgeCheckDayFn> kCtpBridgeCheckDay{"ctp_bridge_check_day"};
inline constexpr CtpBridgeExport<CtpBridgeQueryInstrumentsFn> kCtpBridgeQueryInstruments{
    "ctp_bridge_query_instruments"};
inline constexpr CtpBridgeExport<CtpBridgeSubscriptionFn> kCtpBridgeSubscription{
    "ctp_bridge_subscription"};

// Every export the bridge must have, in the order of the calls.
inline constexpr std::array<std::string_view, 15> kCtpBridgeExportNames = {
    kCtpBridgeAbiVersion.name,   kCtpBridgePayloadSize.name,
    kCtpBridgeVersion.name,      kCtpBridgeCreateMode.name,
    kCtpBridgeDestroy.name,      kCtpBridgeInit.name,
    kCtpBridgeAuthenticate.name, kCtpBridgeLogin.name,
    kCtpBridgeOrder.name,        kCtpBridgeQueryOrders.name,
    kCtpBridgeQueryAccount.name, kCtpBridgeConfirmSettlement.name,
    kCtpBridgeCheckDay.name,     kCtpBridgeQueryInstruments.name,
    kCtpBridgeSubscription.name};

// The return codes of the session calls (from init on).
enum class CtpBridgeResult : std::int32_t {
    Accepted = 0,
    Disconnected = -1,
    TooManyInFlight = -2,
    RateLimited = -3,
    TradingDayChanged = -5,
    // Every other value: the call failed.
};

inline constexpr char kBridgeFileName[] = "libozmira_ctp_bridge.so";
inline constexpr std::int32_t kBridgeAbiVersion = 5;
inline constexpr int kEventKinds = 24;
inline constexpr std::uint32_t kMaxPayloadBytes = 8192;
inline constexpr std::uint32_t kOrderRecordBytes = 184;
inline constexpr std::uint32_t kVersionBufferSize = 256;
inline constexpr std::string_view kCtpLibraryVersion = "6.7.13";

// Which API may deliver an event kind.
enum class CtpApiRule : std::uint8_t { Trader, MarketData, Either };

struct CtpEventKindInfo {
    std::uint32_t payload_size;
    CtpApiRule api;
};

// Event kinds 1..24: payload bytes and API rule (index 0 belongs to no kind).
inline constexpr std::array<CtpEventKindInfo, kEventKinds + 1> kCtpEventKinds = {{
    {0, CtpApiRule::Either},        // 0: none
    {0, CtpApiRule::Either},        // 1: front connected
    {4, CtpApiRule::Either},        // 2: front disconnected
    {4, CtpApiRule::Either},        // 3
    {248, CtpApiRule::Either},      // 4: error response (error number, NUL-terminated text)
    {328, CtpApiRule::MarketData},  // 5: market-data snapshot
    {224, CtpApiRule::Trader},      // 6
    {208, CtpApiRule::Trader},      // 7
    {4, CtpApiRule::Trader},        // 8
    {36, CtpApiRule::Either},       // 9
    {464, CtpApiRule::Trader},      // 10
    {332, CtpApiRule::MarketData},  // 11
    {332, CtpApiRule::MarketData},  // 12
    {32, CtpApiRule::Trader},       // 13
    {96, CtpApiRule::Trader},       // 14
    {224, CtpApiRule::Trader},      // 15
    {576, CtpApiRule::Trader},      // 16
    {576, CtpApiRule::Trader},      // 17
    {576, CtpApiRule::Trader},      // 18
    {72, CtpApiRule::Trader},       // 19
    {72, CtpApiRule::Trader},       // 20
    {224, CtpApiRule::Trader},      // 21
    {208, CtpApiRule::Trader},      // 22
    {96, CtpApiRule::Trader},       // 23
    {328, CtpApiRule::Trader},      // 24
}};

// Payload bytes of event kinds 1..24 (index 0 unused), as the bridge must report them.
inline constexpr std::array<std::uint32_t, kEventKinds + 1> kExpectedPayloadSizes = [] {
    std::array<std::uint32_t, kEventKinds + 1> sizes{};
    for (std::size_t kind = 0; kind < sizes.size(); ++kind)
        sizes[kind] = kCtpEventKinds[kind].payload_size;
    return sizes;
}();

// Whether `api` may deliver `kind` (1..24).
constexpr bool ctp_kind_allows_api(std::int32_t kind, std::int32_t api) {
    if (kind < 1 || kind > kEventKinds || (api != kTraderApi && api != kMarketDataApi))
        return false;
    switch (kCtpEventKinds[static_cast<std::size_t>(kind)].api) {
        case CtpApiRule::Trader:
            return api == kTraderApi;
        case CtpApiRule::MarketData:
            return api == kMarketDataApi;
        case CtpApiRule::Either:
            return true;
    }
    return false;
}

}  // namespace tessaro::adapters::ctp::native
