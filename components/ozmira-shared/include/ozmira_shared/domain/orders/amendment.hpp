// An amendment of a working outright order carried out as a cancel of the original followed by
// the submission of a replacement (the child), for brokers that cannot amend in place; one
// user-visible order becomes a chain of broker orders.
//
// `Amendment` is the chain's durable record, kept with the parent operation in the order operation
// journal and shown with the order. The rules below are the checks and resolutions the desktop
// program's amendment workflow applies to a chain: pure functions, every failure an OR0001 error
// ("amendmentInvalid", "amendmentUnresolved" or "amendmentStopped") without fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::domain::orders {

struct OrderOperation;

enum class AmendmentPhase : std::uint8_t {
    validating,       // "Validating amendment"
    cancelling,       // "Cancelling original"
    submitting,       // "Amendment submission pending"
    completed,        // "Amendment accepted"
    target_met,       // "Target met; no amendment"
    original_filled,  // "Original filled; no amendment"
    failed,           // "Amendment failed; review original"
    withdrawn,        // "Amendment withdrawn; review cancellation"
    unknown,          // "Amendment outcome unresolved"
};

// Every member is written every time (the four optional ones as null). `withdrawn` is required;
// the two other flags and the optional members may be missing (also from the end of the array
// form, which therefore takes 14 to 17 elements).
struct Amendment {
    std::optional<std::string> route_identity;  // 64 hex digits; absent on records older than it
    std::string chain_id;
    std::string original_id;  // client order id of the order being amended
    std::string child_id;     // client order id of the replacement
    std::optional<std::string> child_native_id;
    std::vector<std::string> native_ids;  // the broker's ids of the chain's orders
    std::int32_t desired_total = 0;       // the chain's total, fills included
    std::optional<std::int32_t> original_total;
    std::int32_t filled = 0;  // fills of the chain's earlier orders
    AmendmentPhase phase = AmendmentPhase::validating;
    std::string cancel_operation_id;
    std::string submit_operation_id;
    std::string requested_order;  // the child's NewOutrightOrder as compact JSON text
    bool withdrawn = false;
    bool original_cancelled = false;
    bool child_terminal = false;
    std::optional<error::ApiError> error;

    friend bool operator==(const Amendment&, const Amendment&) = default;
};

// The quantity a chain still has to place, and whether its last order ended filled.
struct AmendmentResolution {
    std::int32_t remaining = 0;
    bool last_filled = false;

    friend bool operator==(const AmendmentResolution&, const AmendmentResolution&) = default;
};

// Whether `order` may be amended by cancel and resubmit to `lots` in total, and if so the child
// order that carries the amend out (a day limit order at the amend's price, with the original's
// contract, side, flags, remarks and book, and `child_client_order_id`). "amendmentInvalid" when
// the order is not a working day limit outright with a known outcome, the amend sets a second
// price, the price is not finite, the lots are not positive or below the filled quantity, or the
// order lacks what the child needs.
Result<nats::nats_payload::NewOutrightOrder, error::ApiError> validate_amendment_request(
    const nats::nats_payload::Order& order, const nats::nats_payload::AmendOutrightOrder& amend,
    std::string child_client_order_id, std::int32_t lots);

// The sum of the orders' filled quantities: "amendmentUnresolved" when one is missing or
// negative, "amendmentInvalid" when the sum leaves the 32-bit range.
Result<std::int32_t, error::ApiError> amendment_chain_filled_total(
    const std::vector<nats::nats_payload::Order>& orders);

// The chain resolved from a snapshot of its orders, one per native id and in the same order, each
// finished ("filled" or "cancelled") with a known filled quantity: what remains of the desired
// total (never below 0) and whether the last order filled.
Result<AmendmentResolution, error::ApiError> resolve_amendment(
    const Amendment& amendment, const std::vector<nats::nats_payload::Order>& orders);

// The error that stopped a chain operation: none unless the worker or the broker rejected it;
// then the operation's own error, else "amendmentStopped".
std::optional<error::ApiError> amendment_stopped_error(const OrderOperation& operation);

// The child order kept as text; any reading failure is "amendmentInvalid".
Result<nats::nats_payload::NewOutrightOrder, error::ApiError> parse_amendment_requested_order(
    const Amendment& amendment);

// Whether a journalled record may be trusted: the requested order reads and is at most 16 384
// bytes; totals positive (filled not negative); a route identity of 64 hex digits when present;
// 1 to 64 distinct native ids and the five ids, each 1 to 512 bytes; and the requested order is
// the child's day limit order at a finite fixed price for the desired total, without a second
// price or algorithm parameters.
Result<void, error::ApiError> validate_amendment_record(const Amendment& amendment);

}  // namespace ozmira_shared::domain::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::AmendmentPhase> {
    using E = ozmira_shared::domain::orders::AmendmentPhase;
    static constexpr auto decl =
        enumeration<E>("AmendmentPhase", {{E::validating, "validating"},
                                          {E::cancelling, "cancelling"},
                                          {E::submitting, "submitting"},
                                          {E::completed, "completed"},
                                          {E::target_met, "target_met"},
                                          {E::original_filled, "original_filled"},
                                          {E::failed, "failed"},
                                          {E::withdrawn, "withdrawn"},
                                          {E::unknown, "unknown"}})
            .declared_in("ozmira_shared::domain::orders::amendment");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::Amendment> {
    using T = ozmira_shared::domain::orders::Amendment;
    static constexpr auto decl =
        record<T>("Amendment")
            .doc(
                " Durable parent metadata in the existing journal; child writes retain ordinary "
                "operations.")
            .declared_in("ozmira_shared::domain::orders::amendment")
            .members(
                field("route_identity", &T::route_identity)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Persisted endpoint/principal identity; legacy absence cannot authorize "
                         "recovered writes."),
                field("chain_id", &T::chain_id).doc(" Identifier of the amendment chain."),
                field("original_id", &T::original_id)
                    .doc(" Client order id of the original order being amended."),
                field("child_id", &T::child_id).doc(" Client order id of the replacement order."),
                field("child_native_id", &T::child_native_id)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Broker-native id of the replacement order, once known."),
                field("native_ids", &T::native_ids)
                    .doc(" Broker-native ids of the chain's orders."),
                field("desired_total", &T::desired_total)
                    .doc(" Desired total quantity across the whole chain, fills included."),
                field("original_total", &T::original_total)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Last accepted chain total; the editing baseline when this attempt fails "
                         "before the cancel."),
                field("filled", &T::filled).doc(" Fills of the chain's earlier orders."),
                field("phase", &T::phase),
                field("cancel_operation_id", &T::cancel_operation_id)
                    .doc(" Operation id of the cancel of the original order."),
                field("submit_operation_id", &T::submit_operation_id)
                    .doc(" Operation id of the child's submission."),
                field("requested_order", &T::requested_order)
                    .doc(
                        " Serialized canonical order preserves terms without a second wire model."),
                field("withdrawn", &T::withdrawn)
                    .doc(" The amendment was withdrawn by a cancel while it was under way."),
                field("original_cancelled", &T::original_cancelled)
                    .defaulted()
                    .described_optional_member()
                    .doc(" The original order has been cancelled."),
                field("child_terminal", &T::child_terminal)
                    .defaulted()
                    .described_optional_member()
                    .doc(" The child order has reached a final state."),
                field("error", &T::error)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Why the amendment failed."));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::AmendmentPhase);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::Amendment);
