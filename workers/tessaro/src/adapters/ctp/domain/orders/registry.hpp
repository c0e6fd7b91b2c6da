// The order registry of one CTP trading session: every order of the session's trader account
// that this worker placed or the front reported, under the text the desktop knows it by (the
// client order id of an order placed here, the "ctp:" id of one learned from the front), with the
// keys the front names it by, its progress (volumes and canonical status), and every fill applied
// or waiting for its order. Plain functions over a registry the caller owns: they never wait,
// publish or call the bridge, and each checks everything before its first write, so a refused
// operation leaves the registry exactly as it was.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/order_record.hpp"
#include "main/result.hpp"
#include "ozmira_shared/dtos/accounts/trading_readiness.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

namespace tessaro::adapters::ctp::domain::orders {

namespace order_enums = ozmira_shared::nats::nats_payload;

// Orders, native keys and fills one registry holds at most, each.
inline constexpr std::size_t kCtpRegistryCapacity = 20000;

// A native order record as the front reported it (or as this worker is about to send it).
struct CtpOrderRecord {
    std::string trading_day;
    std::string order_ref;          // 1 to 12 digits
    std::string exchange_id;        // 1 to 8 bytes 33-126
    std::string exchange_order_id;  // 0 to 20 bytes 32-126; empty until the exchange took it
    std::int32_t front_id = 0;
    std::int32_t session_id = 0;
    // From the instrument's catalogue entry.
    std::string contract_key;
    std::string instrument_id;
    std::string product_name;
    std::string contract_date;
    double price = 0;
    std::int32_t total_volume = 0;
    std::int32_t traded_volume = 0;
    order_enums::CanonicalOrderSide side = order_enums::CanonicalOrderSide::buy;
    order_enums::TimeInForce time_in_force = order_enums::TimeInForce::day;
    order_enums::CanonicalHedgeFlag hedge_flag = order_enums::CanonicalHedgeFlag::speculate;
    order_enums::CanonicalOpenClose open_close = order_enums::CanonicalOpenClose::open;
    order_enums::OrderType order_type = order_enums::OrderType::limit;
    // "0" all traded, "1" part traded queueing, "2" part traded not queueing, "3" queueing,
    // "4" not queueing, "5" cancelled, "a" unknown.
    char native_status = 'a';
    // "0" to "6"; "0" insert submitted, "4" insert rejected.
    char native_submit_status = '0';

    friend bool operator==(const CtpOrderRecord&, const CtpOrderRecord&) = default;
};

// The identity the record carries, for the identity's rules and the order id.
CtpOrderIdentity ctp_order_record_identity(const CtpOrderRecord& record);

// A native trade record: one fill.
struct CtpTradeRecord {
    std::string exchange_id;
    std::string exchange_order_id;
    std::string order_ref;
    std::string trade_id;
    std::string contract_key;
    std::string instrument_id;
    std::string product_name;
    std::string contract_date;
    double price = 0;
    std::int32_t volume = 0;
    order_enums::CanonicalOrderSide side = order_enums::CanonicalOrderSide::buy;
    order_enums::CanonicalHedgeFlag hedge_flag = order_enums::CanonicalHedgeFlag::speculate;
    order_enums::CanonicalOpenClose open_close = order_enums::CanonicalOpenClose::open;

    friend bool operator==(const CtpTradeRecord&, const CtpTradeRecord&) = default;
};

struct CtpOrderProgress {
    std::int32_t total_volume = 0;
    std::int32_t order_traded_volume = 0;  // the highest an order record reported
    std::int32_t fill_volume = 0;          // the fills applied
    order_enums::CanonicalOrderStatus status = order_enums::CanonicalOrderStatus::submitted;

    friend bool operator==(const CtpOrderProgress&, const CtpOrderProgress&) = default;
};

struct CtpOrderEntry {
    // Present only once the fills cover every volume reported.
    std::optional<double> average_fill_price;
    CtpOrderRecord order;
    std::optional<ozmira_shared::error::ApiError> last_error;
    CtpOrderProgress progress;
    bool unresolved = false;  // the outcome of its insert is not known

    friend bool operator==(const CtpOrderEntry&, const CtpOrderEntry&) = default;
};

// (front id, session id, order ref), (exchange id, exchange order id), (exchange id, trade id,
// side).
using CtpNativeOrderKey = std::tuple<std::int32_t, std::int32_t, std::string>;
using CtpExchangeOrderKey = std::pair<std::string, std::string>;
using CtpTradeKey = std::tuple<std::string, std::string, order_enums::CanonicalOrderSide>;

// The hash of the registry's key maps: they are only looked up, never walked in order, and their
// keys share long prefixes ("ctp:[...", the exchange's padded numbers) that an ordered map
// compares at every level.
struct CtpRegistryKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept;
    std::size_t operator()(const CtpNativeOrderKey& key) const noexcept;
    std::size_t operator()(const CtpExchangeOrderKey& key) const noexcept;
    std::size_t operator()(const CtpTradeKey& key) const noexcept;
};
template <class Key, class Value>
using CtpRegistryIndex = std::unordered_map<Key, Value, CtpRegistryKeyHash, std::equal_to<>>;

struct CtpFillTotal {
    std::int32_t volume = 0;
    double amount = 0;  // the sum of price x volume

    friend bool operator==(const CtpFillTotal&, const CtpFillTotal&) = default;
};

// Orders this session submitted, instrument statuses and answered requests one registry holds at
// most, each. The first two refuse more (their callers' keys); answered requests drop their lowest
// request id instead.
inline constexpr std::size_t kCtpSubmittedOrderLimit = 1'024;
inline constexpr std::size_t kCtpInstrumentStatusLimit = 100'000;
inline constexpr std::size_t kCtpAnsweredRequestLimit = 1'024;

// An order insert or cancel sent to the front and not yet settled (or, once answered, a cancel
// kept so that a late native error still finds its order). While it is in flight the outcome of
// its order is not established; one in flight too long makes the order unresolved.
struct CtpPendingRequest {
    std::string order_reference;
    std::optional<std::string> operation_id;  // the order operation that sent it
    bool is_cancel = false;
    std::chrono::steady_clock::time_point sent_at{};  // on the session's clock

    friend bool operator==(const CtpPendingRequest&, const CtpPendingRequest&) = default;
};

// A fill applied and not yet published, with its order.
struct CtpPendingFill {
    std::string order_reference;
    CtpTradeRecord fill;
    // A row of the day's trade read, not a trade the front pushed as it happened: the front's
    // trade records carry no time, so such a fill has no moment of its own to be published with.
    bool read = false;

    friend bool operator==(const CtpPendingFill&, const CtpPendingFill&) = default;
};

// An order this session submitted: its native identity and the payload hash of the new order
// (`hash_new_outright_order`), which tells a repeated submission from a different one.
struct CtpSubmittedOrder {
    CtpOrderIdentity identity;
    std::string payload_hash;

    friend bool operator==(const CtpSubmittedOrder&, const CtpSubmittedOrder&) = default;
};

// Client order id -> the identity and payload hash an amendment check reserved for the
// replacement the desktop program is about to submit under it.
using CtpReservations = std::map<std::string, CtpSubmittedOrder, std::less<>>;

// (exchange id, instrument id).
using CtpInstrumentKey = std::pair<std::string, std::string>;
// The latest trading status the front reported of each instrument, '0' to '6'.
using CtpInstrumentStatuses = std::map<CtpInstrumentKey, char>;

// The instrument status record (kind 23): 96 bytes.
inline constexpr std::size_t kCtpInstrumentStatusBytes = 96;

// The latest status of an instrument; a new instrument beyond 100,000 is CT0001.callbackOverflow
// and changes nothing.
Result<void> store_ctp_instrument_status(CtpInstrumentStatuses& statuses, CtpInstrumentKey key,
                                         char status);

// One instrument status record stored as its instrument's latest (a payload of another size
// CT0001.nativeIncompatible; no exchange or instrument, or a status outside '0' to '6',
// CT0001.reconciliationRequired). A front reports every instrument's status after the login and
// each change after that: a status is a value to keep, never an event to queue, so however many
// instruments a front lists, their statuses take one entry each wherever they are read.
Result<void> fold_ctp_instrument_status(CtpInstrumentStatuses& statuses,
                                        std::span<const std::uint8_t> payload);

// Moves every status of `newer` into `statuses`, each replacing what `statuses` held of its
// instrument (past the limit CT0001.callbackOverflow); `newer` is left empty.
Result<void> adopt_ctp_instrument_statuses(CtpInstrumentStatuses& statuses,
                                           CtpInstrumentStatuses& newer);

struct CtpOrderRegistry {
    // This worker's route, copied into every order event.
    ozmira_shared::nats::nats_payload::AuthDisconnectRequest target;
    std::string connection_id;
    std::string trader_account;
    // The login's broker and investor ids: the order and trade queries go under them, and native
    // records and error records are held to them.
    std::string broker_id;
    std::string investor_id;
    std::string trading_day;     // "YYYYMMDD"
    std::string last_order_ref;  // the last native order reference handed out; empty: 0
    std::map<std::string, CtpOrderEntry, std::less<>> orders;
    CtpRegistryIndex<CtpNativeOrderKey, std::string> native_keys;
    CtpRegistryIndex<CtpExchangeOrderKey, std::string> exchange_keys;
    CtpRegistryIndex<std::string, std::string> aliases;  // exchange-form "ctp:" id
    CtpRegistryIndex<CtpTradeKey, CtpTradeRecord> trades;
    CtpRegistryIndex<CtpExchangeOrderKey, CtpFillTotal> fill_totals;
    CtpRegistryIndex<CtpExchangeOrderKey, std::vector<CtpTradeRecord>>
        parked_fills;  // arrival order
    // Client order id -> what this session submitted under it.
    std::map<std::string, CtpSubmittedOrder, std::less<>> submitted_orders;
    std::vector<CtpPendingFill> pending_fills;          // arrival order
    std::set<std::string, std::less<>> changed_orders;  // order events not yet published
    // Orders first learned from the day's order read and not changed since: the front's records
    // carry no time, so such an order has no moment of its own to be published with.
    std::set<std::string, std::less<>> undated_orders;
    CtpInstrumentStatuses instrument_statuses;                     // '0' to '6', the latest
    std::map<std::int32_t, CtpPendingRequest> in_flight_requests;  // by request id
    std::map<std::int32_t, CtpPendingRequest> answered_requests;   // by request id
    // A trade event added a fill the positions have not been refreshed for.
    bool fills_changed = false;
    // The last reconciliation succeeded and nothing since made the registry doubt the front.
    bool orders_reconciled = false;

    friend bool operator==(const CtpOrderRegistry&, const CtpOrderRegistry&) = default;
};

// What an order record or a fill changed: the order's reference and the fills to publish with
// it (the parked ones an order record released, or the one fill applied); whether the order's
// entry is new, and whether it differs from the entry held before (a record repeating the order
// as it stands changes nothing).
struct CtpRegistryChange {
    std::string order_reference;
    std::vector<CtpTradeRecord> fills;
    bool created = false;
    bool changed = true;
};

// Empty maps; CT0001.accountAuthority without a connection, an account or a valid trading day,
// CT0001.invalidOrder for a last order reference that is no reference.
Result<CtpOrderRegistry> new_ctp_order_registry(std::string connection_id,
                                                std::string trader_account, std::string trading_day,
                                                std::string last_order_ref);

// The next native order reference, which becomes the last one handed out.
Result<std::string> next_ctp_order_reference(CtpOrderRegistry& registry);

// Progress arithmetic; every refusal is CT0001.reconciliationRequired unless said otherwise.
// {total, 0, 0, submitted}; CT0001.invalidOrder for a total below 1.
Result<CtpOrderProgress> new_ctp_order_progress(std::int32_t total_volume);
// The progress an order record with (native status, submit status, total, traded) leads to.
Result<CtpOrderProgress> merge_ctp_order_status(const CtpOrderProgress& progress,
                                                char native_status, char submit_status,
                                                std::int32_t total_volume,
                                                std::int32_t traded_volume);
// The progress with the cumulative fill volume `fill_volume`.
Result<CtpOrderProgress> apply_ctp_fill_volume(const CtpOrderProgress& progress,
                                               std::int32_t fill_volume);
// The fill names the order's contract, side, open/close, hedge and native keys.
Result<void> check_ctp_fill_matches_order(const CtpOrderRecord& order, const CtpTradeRecord& fill);
// The reference the registry holds the record's order under, by its native and exchange keys;
// CT0001.reconciliationRequired when the two name different orders.
Result<std::optional<std::string>> resolve_ctp_order_reference(const CtpOrderRegistry& registry,
                                                               const CtpOrderRecord& record);

// An order record the front reported: the order's new progress, keys and entry; the parked fills
// it released.
Result<CtpRegistryChange> apply_ctp_order_event(CtpOrderRegistry& registry,
                                                const CtpOrderRecord& record);
// A fill: none for a repeated one or one parked until its order arrives; else the order and the
// fill.
Result<std::optional<CtpRegistryChange>> apply_ctp_trade_event(CtpOrderRegistry& registry,
                                                               const CtpTradeRecord& fill);

// An order this worker is about to send, under its client order id.
Result<void> register_ctp_order(CtpOrderRegistry& registry, std::string_view reference,
                                const CtpOrderRecord& record);
// Its insert was refused: a submitted order becomes rejected, a rejected one stays.
Result<void> mark_ctp_order_rejected(CtpOrderRegistry& registry, std::string_view reference);
// Its outcome is not known.
Result<void> flag_ctp_order_entry(CtpOrderRegistry& registry, std::string_view reference);
// Replaces (or with none clears) its last error.
Result<void> store_ctp_order_error(CtpOrderRegistry& registry, std::string_view reference,
                                   std::optional<ozmira_shared::error::ApiError> error);
// The first order, by reference, with the native order ref and, when given, the exchange id and
// exchange order id.
std::optional<std::string> find_ctp_order_by_native_ids(const CtpOrderRegistry& registry,
                                                        std::string_view order_ref,
                                                        std::string_view exchange_id,
                                                        std::string_view exchange_order_id);

// Moves the in-flight request `request_id` into the answered requests, where at most 1,024 stay:
// beyond them the lowest request id leaves. False (nothing changed) when none is in flight.
bool settle_ctp_request(CtpOrderRegistry& registry, std::int32_t request_id);
// Keeps `request` among the answered requests under `request_id` (replacing one of that id); beyond
// 1,024 the lowest request id leaves.
void remember_ctp_answered_request(CtpOrderRegistry& registry, std::int32_t request_id,
                                   CtpPendingRequest request);

// 1 to 64 order ids, none twice; else CT0001.invalidOrder.
inline constexpr std::size_t kMaxCtpOrderBatch = 64;
Result<void> validate_ctp_order_batch(const std::vector<std::string>& order_keys);

// The order an id from the desktop names: an order reference as it is, an id this session issued
// (an alias), or the six-element "ctp:" id of this connection, account and trading day whose
// native key the registry holds; none otherwise.
std::optional<std::string> resolve_ctp_order_key(const CtpOrderRegistry& registry,
                                                 std::string_view order_id);
// The entry of an order reference, or none.
const CtpOrderEntry* get_ctp_order_entry(const CtpOrderRegistry& registry,
                                         std::string_view reference);
// The payload hash of a new order (SHA-256 of its compact text with every object's members in
// key order, absent members left out): 64 lowercase hexadecimal digits; OR0001.operationInvalid
// when it cannot be written.
Result<std::string> hash_new_outright_order(
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order);

// What the orders session knows of an instrument's rules today.
struct CtpOrderLimits {
    std::vector<order_enums::CanonicalHedgeFlag> hedge_flags;  // the account may use
    double lower_price = 0;
    double upper_price = 0;
    std::int32_t min_volume = 0;
    std::int32_t max_volume = 0;
    bool trading_allowed = false;
};

// The native terms of an insert the capability check accepted: "0" buy / "1" sell, the offset
// flag ("0" open, "1" close, "3" close today, "4" close yesterday) and the hedge flag ("1"
// speculation, "2" arbitrage, "3" hedge).
struct CtpNativeOrderTerms {
    double price = 0;
    std::int32_t volume = 0;
    char direction = '0';
    char offset_flag = '0';
    char hedge_flag = '1';

    friend bool operator==(const CtpNativeOrderTerms&, const CtpNativeOrderTerms&) = default;
};

// The request addresses this session: its connection and routing account given and equal to the
// session's (CT0001.accountAuthority), and the settlement confirmed for trading
// (CT0001.reconciliationRequired otherwise).
Result<void> check_ctp_account_authority(const std::optional<std::string>& request_connection_id,
                                         const std::optional<std::string>& request_routing_account,
                                         std::string_view connection_id,
                                         std::string_view trader_account,
                                         ozmira_shared::dtos::accounts::TradingReadiness readiness);

// A new outright order the instrument can take, as its native terms: the session's account and
// the instrument's exchange, product and contract date (CT0001.accountAuthority); a fixed-price
// limit day order opening, closing or closing today (CT0001.unsupportedOrder); a client order id
// of 1 to 128 bytes without control characters, a price above zero (else `ctp_price_refusal`'s
// not_positive) on the tick grid (within 1e-7 of a tick, else its off_tick) inside the limits, and
// lots inside the volume limits (CT0001.invalidOrder); trading allowed
// (CT0001.tradingUnavailable); an allowed hedge flag (CT0001.unsupportedOrder).
Result<CtpNativeOrderTerms> check_ctp_order_capability(
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order,
    std::string_view trader_account, const marketdata::CtpCatalogueEntry& instrument,
    const CtpOrderLimits& limits);

// A closing order closes no more than the session's position records hold for it: an opening
// order passes; a buy closes short and a sell long positions of its exchange, instrument and hedge
// flag (on SHFE and INE a close-today order today's, any other closing order the older ones),
// less what working orders of its side froze. CT0001.invalidOrder when that is less than its lots,
// CT0001.unsupportedOrder for the hedge flag "all", CT0001.reconciliationRequired for a record
// whose counts disagree; an unreadable record's error as it is.
Result<void> check_ctp_close_position(
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order,
    std::string_view instrument_id,
    const std::vector<std::vector<std::uint8_t>>& position_payloads);

}  // namespace tessaro::adapters::ctp::domain::orders
