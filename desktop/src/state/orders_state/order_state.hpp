// The desktop program's order book: one entry per order the workers reported during this run,
// each change numbered, with what the operation journal lays over the orders (amendment chains in
// progress, "outcome unknown" markers of operations whose result never arrived). Every order the
// front end sees is an entry's view: the stored order with the overlays its ids reach.
//
// Three kinds of writer: worker order updates (`apply_incoming_order`), operation outcomes
// projected in batches (`prepare_operation_apply`, `apply_operation_event`) and connection purges,
// the sign-out's clearing and resets. One read-write lock guards everything; no other lock is taken
// while it is held (the route fence is taken before it, never after). Results are owned copies:
// nothing here pushes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dtos/orders_dtos/order_dto.hpp"
#include "ozmira_shared/domain/orders/amendment.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_halvo::state::orders_state {

using dtos::orders_dtos::OrderSnapshot;
using dtos::orders_dtos::OrderWithSeq;

// A stored entry: the order as last reported and the number of its last change. Its amendment is
// never stored here: it lives in the overlay, keyed by the order's ids.
struct OrderEntry {
    ozmira_shared::nats::nats_payload::Order order;
    std::uint64_t seq = 0;

    friend bool operator==(const OrderEntry&, const OrderEntry&) = default;
};

// An order id within its connection and trading account: how the journal's operations name the
// orders they concern. Compared member by member, byte-wise.
struct OrderAliasKey {
    std::string connection_id;
    std::string trader_account;
    std::string order_id;

    friend auto operator<=>(const OrderAliasKey&, const OrderAliasKey&) = default;
};

// The same three texts without owning them, for look-ups.
struct OrderAliasKeyView {
    std::string_view connection_id;
    std::string_view trader_account;
    std::string_view order_id;

    friend bool operator==(const OrderAliasKeyView&, const OrderAliasKeyView&) = default;
};

// What `apply_incoming_order` made of an update: stored (with the new entry's view), ignored as
// older than the stored entry (nothing changed, no number used), or refused (nothing changed).
struct IncomingOrderResult {
    enum class Kind : std::uint8_t { stored, ignored, failed };
    Kind kind = Kind::ignored;
    std::optional<OrderWithSeq> view;                     // when stored
    std::optional<ozmira_shared::error::ApiError> error;  // when failed
};

// One operation's projection onto the book, kept by the caller between the batches of
// `apply_operation_event`.
struct OperationApplyContext {
    // Finds the orders: the operation, its order ids extended by the amendment child's native id.
    ozmira_shared::domain::orders::OrderOperation matching;
    // The copy into which the stored orders' provider stages are inferred.
    ozmira_shared::domain::orders::OrderOperation working;
    // The largest entry key of the last batch; the next batch continues after it.
    std::optional<std::string> cursor;
    // This operation's markers that the marker step replaced or removed, per alias key.
    std::map<OrderAliasKey, ozmira_shared::error::ApiError> replaced_markers;
    // The accounts of which a replaced marker was recorded.
    std::set<std::string> marked_accounts;
    std::uint64_t reset_generation = 0;
    std::uint64_t connection_epoch = 0;
    bool marking_done = false;
    bool finished = false;
};

class OrderState {
public:
    // Stores a worker's order update under its identity, unless it is older than the stored
    // entry: the trade date normalised to its date-only form, a CTP update merged with the order
    // its six-part identity finds (`ctp_identity`), the identity checked
    // ("OR0001.identityIncomplete"), the stale rule applied, the indexes kept.
    IncomingOrderResult apply_incoming_order(ozmira_shared::nats::nats_payload::Order order,
                                             bool ctp_identity);

    // The first step of an operation's projection: the overlays belong to the operation's owner
    // from now on (a different one resets them), the connection's epoch taken (a new one when it
    // has none).
    OperationApplyContext prepare_operation_apply(
        const ozmira_shared::domain::orders::OrderOperation& operation);
    // One batch of at most 64 orders. None once the projection is finished or stale (the overlays
    // were reset or the connection purged since it was prepared); otherwise the views that
    // changed, in ascending entry-key order (possibly none: call again).
    std::optional<std::vector<OrderWithSeq>> apply_operation_event(OperationApplyContext& context);

    // Every entry's view, ordered by seq (equal seqs keep their order); `lastSeq` is the last
    // number handed out, 0 before any.
    OrderSnapshot snapshot() const;
    // The one entry whose client order id, trimmed, equals the trimmed text, on the connection and
    // trading account when given. None for a blank text, no match or more than one.
    std::optional<OrderWithSeq> find_by_client_order_id(
        std::string_view client_order_id, const std::optional<std::string>& connection_id,
        const std::optional<std::string>& trader_account) const;
    // The one entry whose order id, connection and trading account are these texts exactly; none
    // for no match or more than one.
    std::optional<OrderWithSeq> find_by_order_id(std::string_view order_id,
                                                 std::string_view connection_id,
                                                 std::string_view trader_account) const;
    // The client order id of the order whose six-part identity equals the fill's (its trade date
    // in the date-only form the book stores); none without a complete identity, a known order or
    // a client order id.
    std::optional<std::string> fill_client_order_id(
        const ozmira_shared::nats::nats_payload::TradeFill& fill) const;

    // The overlays belong to `owner` (the signed-in user's owner profile, checked by the caller);
    // a different owner resets them first. The orders stay.
    void bind_owner(std::string_view owner);
    // Resets the overlays for the operation journal: prepared projections become stale, and when
    // an overlay existed every view afterwards carries a number above all earlier ones. The
    // orders stay.
    void reset();
    // Every order of the connection leaves the book, with its overlays, index entries and epoch
    // (projections prepared for it become stale); the number advances once, so the next
    // snapshot's `lastSeq` differs from every earlier one.
    void purge_connection(std::string_view connection_id);
    // Every order leaves the book, with its index entries, as when the connections that reported
    // them are signed out of: the next profile's book holds only what its own connections report.
    // The overlays, their owner and the epochs stay (an owner change or a journal reset clears
    // them); the number advances once, as a purge's does.
    void clear_orders();

private:
    // Transparent hashing, so look-ups by views build no key.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    struct AliasHash {
        using is_transparent = void;
        std::size_t operator()(const OrderAliasKeyView& key) const noexcept;
        std::size_t operator()(const OrderAliasKey& key) const noexcept {
            return (*this)(OrderAliasKeyView{key.connection_id, key.trader_account, key.order_id});
        }
    };
    struct AliasEqual {
        using is_transparent = void;
        static OrderAliasKeyView view(const OrderAliasKeyView& key) { return key; }
        static OrderAliasKeyView view(const OrderAliasKey& key) {
            return {key.connection_id, key.trader_account, key.order_id};
        }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return view(a) == view(b);
        }
    };
    template <class V>
    using AliasMap = std::unordered_map<OrderAliasKey, V, AliasHash, AliasEqual>;
    using Markers = std::map<std::string, ozmira_shared::error::ApiError, std::less<>>;

    // Up to three alias keys of an order, in order: its client order id, order id, original
    // order id (each when present); none without both a connection and an account.
    struct OrderAliases {
        std::array<OrderAliasKeyView, 3> keys;
        std::size_t count = 0;
        const OrderAliasKeyView* begin() const { return keys.data(); }
        const OrderAliasKeyView* end() const { return keys.data() + count; }
    };
    static OrderAliases aliases_of(const ozmira_shared::nats::nats_payload::Order& order);
    static bool same_aliases(const OrderAliases& a, const OrderAliases& b);

    // A view as it was before operation `operation_id` changed its markers: the operation's
    // present markers ignored, those it replaced shown instead.
    struct PreviousView {
        std::string_view operation_id;
        const std::map<OrderAliasKey, ozmira_shared::error::ApiError>& replaced;
    };
    OrderWithSeq entry_view(const OrderEntry& entry, const PreviousView* previous = nullptr) const;
    const OrderEntry& entry_for(const std::string& key) const;
    OrderEntry& entry_for(const std::string& key);

    // At most 64 entry keys above the cursor reached through the operation's alias keys, in
    // ascending order, and whether more follow.
    std::pair<std::vector<std::string>, bool> matching_entry_keys(
        const ozmira_shared::domain::orders::OrderOperation& operation,
        const std::optional<std::string>& cursor) const;
    std::optional<std::vector<OrderWithSeq>> apply_amendment(OperationApplyContext& context);
    std::vector<OrderWithSeq> stamp_batch(OperationApplyContext& context,
                                          const std::vector<std::string>& keys);
    bool update_markers(OperationApplyContext& context);

    void ensure_owner(std::string_view owner);
    void reset_overlays();
    void raise_seq_floor();
    std::uint64_t take_seq();
    void index_aliases(const ozmira_shared::nats::nats_payload::Order& order,
                       const std::string& entry_key);
    void unindex_aliases(const ozmira_shared::nats::nats_payload::Order& order,
                         const std::string& entry_key);

    mutable std::shared_mutex mutex_;
    std::optional<std::string> owner_key_;
    std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> connection_epochs_;
    std::unordered_map<std::string, OrderEntry, TextHash, std::equal_to<>> entries_;
    // Identity key -> entry key: the six-part keys (fills and numbered CTP orders find their
    // order by them) and the native keys of CTP orders.
    using MatchIndex = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
    MatchIndex fill_match_index_;
    MatchIndex native_match_index_;
    AliasMap<std::set<std::string, std::less<>>> alias_index_;
    AliasMap<ozmira_shared::domain::orders::Amendment> amendment_overlay_;
    AliasMap<Markers> unknown_outcome_markers_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t seq_floor_ = 0;
    std::uint64_t reset_generation_ = 0;
    std::uint64_t last_connection_epoch_ = 0;
};

// The order identity key: the compact JSON array of connection, trading account, trade date,
// exchange, broker order id and original order id, each an escaped JSON string. None when one of
// them is absent or empty. An order and a fill with the same six values give the same key.
std::optional<std::string> order_identity_key(const std::optional<std::string>& connection_id,
                                              const std::optional<std::string>& trader_account,
                                              const std::optional<std::string>& trade_date,
                                              const std::optional<std::string>& exchange_name,
                                              const std::optional<std::string>& broker_order_id,
                                              const std::optional<std::string>& original_order_id);
std::optional<std::string> order_identity_key(
    const ozmira_shared::nats::nats_payload::Order& order);
// A fill's key uses the date-only form of its trade date, as the stored order's does: a CTP fill
// dated "20260317" finds its order of "2026-03-17".
std::optional<std::string> order_identity_key(
    const ozmira_shared::nats::nats_payload::TradeFill& fill);

// A CTP order's native identity key: the compact JSON array of connection, trading account and the
// native-form "ctp:" id the worker gives it as `related_order_id` (its front, session and order
// reference, which no other order of the day has), each an escaped JSON string. None when one of
// them is absent or empty. A later update of an order the book holds under the client order id it
// was sent with, published under its "ctp:" id by a worker that never saw it sent, finds it by it.
std::optional<std::string> order_native_key(const ozmira_shared::nats::nats_payload::Order& order);

// The order book's entry key: "client_order_id:" and the client order id trimmed; for an order
// that names a connection, the compact JSON array [connection, account, that text]. None when the
// identity is incomplete: no client order id, or an order naming a connection without an account
// (each blank after trimming). The six-part key above only matches fills to orders; a VKM order
// carries no broker order id, so it could never key an order.
std::optional<std::string> order_entry_key(const ozmira_shared::nats::nats_payload::Order& order);

}  // namespace ozmira_halvo::state::orders_state
