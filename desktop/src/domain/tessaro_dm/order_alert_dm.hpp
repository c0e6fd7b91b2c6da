// The order alerts: one alert per watched order request (armed when the request leaves, raised
// when its expected order update has not come by the deadline, acknowledged, resolved), each with
// the sequence number of its latest change, and the snapshot that "order-alerts.json" keeps and
// the `order_alert_snapshot` command answers.
//
// Six optional members are left out when absent, the others written as null; the array form may
// end before the members that have a default (see the declaration).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

namespace ozmira_halvo::domain::tessaro_dm {

// Describe ties each enumerator to its text by name, so reordering them leaves the wire text
// alone, while a new one also needs its own pair there.
enum class OrderAlertAction : std::uint8_t { submit, amend, cancel };
// Listed in the order of an alert's life. Nothing in the type enforces that order, so code that
// changes the status must itself keep it in step with the time stamps.
enum class OrderAlertStatus : std::uint8_t { watching, active, acknowledged, resolved };
// Tells which of the two order ids `match_value` holds.
enum class OrderAlertMatchKey : std::uint8_t { client_order_id, original_order_id };
// There is no enumerator for "not resolved yet"; an absent `resolve_reason` stands for that.
enum class OrderAlertResolveReason : std::uint8_t {
    expected_status,
    manual,
    send_failed,
    connection_retired
};
// Qualifies `latest_activity_at_ms`. The two optionals are separate, so the type does not ensure
// that one is set with the other.
enum class OrderAlertActivityKind : std::uint8_t { timeout, matched_active_order };

// A plain aggregate without checks. A default-built one is a watching submit alert with an empty
// id, an empty match value and zero times, so whoever creates an alert has to fill these in.
struct OrderAlert {
    std::optional<std::string> connection_id;
    std::optional<std::vector<std::string>> accounts;  // a strategy request's accounts
    std::string alert_id;  // "<action>:<match key>:<match value>:<created>:<store seq>"
    OrderAlertAction action = OrderAlertAction::submit;
    OrderAlertStatus status = OrderAlertStatus::watching;
    OrderAlertMatchKey match_key = OrderAlertMatchKey::client_order_id;
    std::string match_value;
    std::optional<std::string> client_order_id;
    std::optional<std::string> original_order_id;
    std::optional<std::string> parent_order_id;
    // Absent and empty are different states for the list members: nullopt leaves the key out of
    // the JSON, an empty vector is a present value, and operator== treats the two as unequal.
    std::optional<std::vector<std::string>> parent_related_order_ids;
    std::optional<std::vector<std::string>> child_client_order_ids;
    std::optional<std::string> account;
    std::optional<std::string> symbol;
    std::optional<std::string> side;        // lower-case display text ("buy"), not validated
    std::optional<std::string> order_type;  // lower-case display text ("stoplimit")
    // The times are unsigned, so compare before subtracting: a deadline of 3000 minus a creation
    // time of 5000 gives 18446744073709549616, not -2000.
    std::uint64_t created_at_ms = 0;
    std::uint64_t deadline_ms = 0;
    // An alert whose order update comes before the deadline is resolved without being raised, so a
    // resolve time does not imply a trigger time. Absent means "has not happened", which zero
    // would not say.
    std::optional<std::uint64_t> triggered_at_ms;
    std::optional<std::uint64_t> acknowledged_at_ms;
    std::optional<std::uint64_t> resolved_at_ms;
    std::optional<OrderAlertResolveReason> resolve_reason;
    // The enum belongs to the shared order payloads, so its wire text is not set in this header.
    std::optional<ozmira_shared::nats::nats_payload::CanonicalOrderStatus> latest_status;
    std::optional<std::uint64_t> latest_activity_at_ms;
    std::optional<OrderAlertActivityKind> latest_activity_kind;

    // Compares every member, status and time stamps included. Two states of the same alert are
    // therefore unequal; compare `alert_id` to ask whether they are the same alert.
    friend bool operator==(const OrderAlert&, const OrderAlert&) = default;
};

// The number stays outside the alert, so contents can be compared without it: the same alert at
// seq 4 and seq 5 gives unequal entries but equal `alert` members.
struct OrderAlertWithSeq {
    std::uint64_t seq = 0;
    OrderAlert alert;
    friend bool operator==(const OrderAlertWithSeq&, const OrderAlertWithSeq&) = default;
};

// `last_seq` is kept apart from the entries, so the count survives when `alerts` is empty.
// Equality also depends on the order of the entries.
struct OrderAlertSnapshot {
    std::uint64_t last_seq = 0;
    std::vector<OrderAlertWithSeq> alerts;
    friend bool operator==(const OrderAlertSnapshot&, const OrderAlertSnapshot&) = default;
};

}  // namespace ozmira_halvo::domain::tessaro_dm

// The specializations stand at global scope because Describe lives in another namespace, and ahead
// of the extern lines because a specialization must be declared before its first use.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertAction> {
    using E = ozmira_halvo::domain::tessaro_dm::OrderAlertAction;
    // These texts are also what the snapshot file holds, so changing one breaks the match with
    // files already written. The `declared_in` path ends in a name that is no C++ namespace here,
    // so it does not follow a namespace rename by itself.
    static constexpr auto decl =
        enumeration<E>("OrderAlertAction",
                       {{E::submit, "submit"}, {E::amend, "amend"}, {E::cancel, "cancel"}})
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertStatus> {
    using E = ozmira_halvo::domain::tessaro_dm::OrderAlertStatus;
    static constexpr auto decl =
        enumeration<E>("OrderAlertStatus", {{E::watching, "watching"},
                                            {E::active, "active"},
                                            {E::acknowledged, "acknowledged"},
                                            {E::resolved, "resolved"}})
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertMatchKey> {
    using E = ozmira_halvo::domain::tessaro_dm::OrderAlertMatchKey;
    static constexpr auto decl =
        enumeration<E>("OrderAlertMatchKey", {{E::client_order_id, "client_order_id"},
                                              {E::original_order_id, "original_order_id"}})
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertResolveReason> {
    using E = ozmira_halvo::domain::tessaro_dm::OrderAlertResolveReason;
    static constexpr auto decl =
        enumeration<E>("OrderAlertResolveReason", {{E::expected_status, "expected_status"},
                                                   {E::manual, "manual"},
                                                   {E::send_failed, "send_failed"},
                                                   {E::connection_retired, "connection_retired"}})
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertActivityKind> {
    using E = ozmira_halvo::domain::tessaro_dm::OrderAlertActivityKind;
    static constexpr auto decl =
        enumeration<E>("OrderAlertActivityKind",
                       {{E::timeout, "timeout"}, {E::matched_active_order, "matched_active_order"}})
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm");
};

// An alert without a connection, parent or trigger time has no `connectionId` key, but does have
// `parentOrderId` and `triggeredAtMs` as null. `parentOrderId` has a default for reading yet no
// `omit_when_absent`, so it is still written.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlert> {
    using T = ozmira_halvo::domain::tessaro_dm::OrderAlert;
    // The list order is the position in the array form. Of the 25 members the last two have
    // defaults, so an array may stop after the 23rd, `latestStatus`; `connectionId` and `accounts`
    // have defaults too, but cutting the end cannot drop them. A new member belongs at the end
    // with a default, or shorter arrays stop reading.
    static constexpr auto decl =
        record<T>("OrderAlert")
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm")
            .members(
                field("connectionId", &T::connection_id).omit_when_absent().defaulted(),
                field("accounts", &T::accounts).omit_when_absent().defaulted(),
                field("alertId", &T::alert_id), field("action", &T::action),
                field("status", &T::status), field("matchKey", &T::match_key),
                field("matchValue", &T::match_value), field("clientOrderId", &T::client_order_id),
                field("originalOrderId", &T::original_order_id),
                field("parentOrderId", &T::parent_order_id).defaulted().described_optional_member(),
                field("parentRelatedOrderIds", &T::parent_related_order_ids)
                    .omit_when_absent()
                    .defaulted(),
                field("childClientOrderIds", &T::child_client_order_ids)
                    .omit_when_absent()
                    .defaulted(),
                field("account", &T::account), field("symbol", &T::symbol), field("side", &T::side),
                field("orderType", &T::order_type), field("createdAtMs", &T::created_at_ms),
                field("deadlineMs", &T::deadline_ms), field("triggeredAtMs", &T::triggered_at_ms),
                field("acknowledgedAtMs", &T::acknowledged_at_ms),
                field("resolvedAtMs", &T::resolved_at_ms),
                field("resolveReason", &T::resolve_reason),
                field("latestStatus", &T::latest_status),
                field("latestActivityAtMs", &T::latest_activity_at_ms)
                    .omit_when_absent()
                    .defaulted(),
                field("latestActivityKind", &T::latest_activity_kind)
                    .omit_when_absent()
                    .defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertWithSeq> {
    using T = ozmira_halvo::domain::tessaro_dm::OrderAlertWithSeq;
    // `seq` is 64 bits wide in the struct but described as u32. `lastSeq` below does the same;
    // keep the two alike, since they belong to one sequence.
    static constexpr auto decl =
        record<T>("OrderAlertWithSeq")
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm")
            .members(field("seq", &T::seq).described_as(PrimitiveKind::u32),
                     field("alert", &T::alert));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot> {
    using T = ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot;
    // Neither member has a default or is omitted, so a snapshot without alerts still carries
    // `lastSeq` and an empty array.
    static constexpr auto decl =
        record<T>("OrderAlertSnapshot")
            .declared_in("ozmira_halvo::domain::tessaro_dm::order_alert_dm")
            .members(field("lastSeq", &T::last_seq).described_as(PrimitiveKind::u32),
                     field("alerts", &T::alerts));
};

// One line per type described above, each with its counterpart in order_alert_dm.cpp; a type added
// to one list must be added to the other.
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertAction);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertStatus);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertMatchKey);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertResolveReason);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertActivityKind);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlert);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertWithSeq);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot);
