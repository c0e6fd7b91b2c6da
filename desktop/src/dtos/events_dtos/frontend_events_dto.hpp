// The events the program pushes to the front end about application and window matters
// (`FrontendEvent`, on the "frontend:" topics): one object with the event's `kind` beside the
// members of that kind. The event bus builds them as value trees (members in key order,
// "event" before "kind"); the window services hand theirs to the shell's emitter as text, where
// `kind` comes first and the members follow in declaration order. Every member is always
// written: a commit that renamed no contract carries `rename` as null.
//
// "request-persist", "layout-update" and "login-startup-status-update" belong to the front end's
// vocabulary, but nothing sends them.
//
// Every kind travels on exactly one topic (`FrontendTopic`) and one way, as its row of
// `kFrontendEventRoutes` says; the event bus and the shell's emitter each refuse a kind that is
// not theirs, or is pushed on another topic.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "dtos/auth_dtos/session_dtos.hpp"
#include "dtos/events_dtos/event_routes.hpp"
#include "dtos/monitoring/monitor_dto.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "dtos/window_dtos/linked_window_state_dto.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace ozmira_halvo::dtos::events_dtos {

// The topics of application and window matters, in the order the front end's definitions list
// them; each one's text is its wire name (`topic_text`).
enum class FrontendTopic : std::uint8_t {
    window_close_requested,
    monitoring,
    persistence_request,
    layout_update,
    auth_login_startup,
    orders_audit,
    linked_window_state,
    strategy_contracts
};

// A strategy contract whose key changed in a committed edit: the key before and after
// ("STRATEGY\<name>\<date>"), so the front end can re-point rows and selections.
struct StrategyContractRename {
    std::string old_key;
    std::string new_key;

    friend bool operator==(const StrategyContractRename&, const StrategyContractRename&) = default;
};

struct MainWindowCloseRequestedEvent {
    friend bool operator==(const MainWindowCloseRequestedEvent&,
                           const MainWindowCloseRequestedEvent&) = default;
};
struct MonitorUpdatedEvent {
    monitoring::MonitorSnapshot snapshot;
    friend bool operator==(const MonitorUpdatedEvent&, const MonitorUpdatedEvent&) = default;
};
struct RequestPersistEvent {
    std::string round_id;
    friend bool operator==(const RequestPersistEvent&, const RequestPersistEvent&) = default;
};
struct LayoutUpdateEvent {
    ozmira_shared::codec::Value layout_json;  // any JSON value
    friend bool operator==(const LayoutUpdateEvent&, const LayoutUpdateEvent&) = default;
};
struct LoginStartupStatusUpdateEvent {
    auth_dtos::LoginStartupStatus status;
    friend bool operator==(const LoginStartupStatusUpdateEvent&,
                           const LoginStartupStatusUpdateEvent&) = default;
};
struct OrderAuditEventAppendedEvent {
    orders_dtos::OrderAuditEvent event;
    friend bool operator==(const OrderAuditEventAppendedEvent&,
                           const OrderAuditEventAppendedEvent&) = default;
};
// The whole state of one linked window group, to the window that shows it.
struct LinkedWindowStateUpdatedEvent {
    window_dtos::LinkedWindowStateSnapshotDto state;
    friend bool operator==(const LinkedWindowStateUpdatedEvent&,
                           const LinkedWindowStateUpdatedEvent&) = default;
};
struct LinkedWindowGroupDeletedEvent {
    std::string group_id;
    friend bool operator==(const LinkedWindowGroupDeletedEvent&,
                           const LinkedWindowGroupDeletedEvent&) = default;
};
// The whole list of groups (at `groups.groups` of the event) after a group was created, changed
// or deleted.
struct LinkedWindowGroupsChangedEvent {
    window_dtos::LinkedWindowGroupMetadataListDto groups;
    friend bool operator==(const LinkedWindowGroupsChangedEvent&,
                           const LinkedWindowGroupsChangedEvent&) = default;
};
// The full list after a committed change, with the renamed key when the change gave one.
struct StrategyContractsCommittedEvent {
    ozmira_shared::nats::nats_payload::StrategyContractList snapshot;
    std::optional<StrategyContractRename> rename;
    friend bool operator==(const StrategyContractsCommittedEvent&,
                           const StrategyContractsCommittedEvent&) = default;
};
// The full list after the list became invalid.
struct StrategyContractsInvalidatedEvent {
    ozmira_shared::nats::nats_payload::StrategyContractList snapshot;
    friend bool operator==(const StrategyContractsInvalidatedEvent&,
                           const StrategyContractsInvalidatedEvent&) = default;
};

struct FrontendEvent
    : std::variant<MainWindowCloseRequestedEvent, MonitorUpdatedEvent, RequestPersistEvent,
                   LayoutUpdateEvent, LoginStartupStatusUpdateEvent, OrderAuditEventAppendedEvent,
                   LinkedWindowStateUpdatedEvent, LinkedWindowGroupDeletedEvent,
                   LinkedWindowGroupsChangedEvent, StrategyContractsCommittedEvent,
                   StrategyContractsInvalidatedEvent> {
    using variant::variant;
};

}  // namespace ozmira_halvo::dtos::events_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::FrontendTopic> {
    using E = ozmira_halvo::dtos::events_dtos::FrontendTopic;
    static constexpr auto decl =
        enumeration<E>("FrontendTopic",
                       {{E::window_close_requested, "frontend:window:close-requested"},
                        {E::monitoring, "frontend:monitoring"},
                        {E::persistence_request, "frontend:persistence:request"},
                        {E::layout_update, "frontend:layout:update"},
                        {E::auth_login_startup, "frontend:auth:login-startup"},
                        {E::orders_audit, "frontend:orders:audit"},
                        {E::linked_window_state, "frontend:linked-window-state"},
                        {E::strategy_contracts, "frontend:strategy-contracts"}})
            .doc(" General frontend topics (non-WS).")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::StrategyContractRename> {
    using T = ozmira_halvo::dtos::events_dtos::StrategyContractRename;
    static constexpr auto decl =
        record<T>("StrategyContractRename")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("old_key", &T::old_key), field("new_key", &T::new_key));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::MainWindowCloseRequestedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::MainWindowCloseRequestedEvent;
    static constexpr auto decl =
        record<T>("MainWindowCloseRequestedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members();
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::MonitorUpdatedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::MonitorUpdatedEvent;
    static constexpr auto decl =
        record<T>("MonitorUpdatedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("snapshot", &T::snapshot));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::RequestPersistEvent> {
    using T = ozmira_halvo::dtos::events_dtos::RequestPersistEvent;
    static constexpr auto decl =
        record<T>("RequestPersistEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("round_id", &T::round_id));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::LayoutUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::LayoutUpdateEvent;
    static constexpr auto decl =
        record<T>("LayoutUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("layout_json", &T::layout_json));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::LoginStartupStatusUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::LoginStartupStatusUpdateEvent;
    static constexpr auto decl =
        record<T>("LoginStartupStatusUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("status", &T::status));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::OrderAuditEventAppendedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::OrderAuditEventAppendedEvent;
    static constexpr auto decl =
        record<T>("OrderAuditEventAppendedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("event", &T::event));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::LinkedWindowStateUpdatedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::LinkedWindowStateUpdatedEvent;
    static constexpr auto decl =
        record<T>("LinkedWindowStateUpdatedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("state", &T::state));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::LinkedWindowGroupDeletedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::LinkedWindowGroupDeletedEvent;
    static constexpr auto decl =
        record<T>("LinkedWindowGroupDeletedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("group_id", &T::group_id));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::LinkedWindowGroupsChangedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::LinkedWindowGroupsChangedEvent;
    static constexpr auto decl =
        record<T>("LinkedWindowGroupsChangedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("groups", &T::groups));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::StrategyContractsCommittedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::StrategyContractsCommittedEvent;
    static constexpr auto decl =
        record<T>("StrategyContractsCommittedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("snapshot", &T::snapshot), field("rename", &T::rename));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::StrategyContractsInvalidatedEvent> {
    using T = ozmira_halvo::dtos::events_dtos::StrategyContractsInvalidatedEvent;
    static constexpr auto decl =
        record<T>("StrategyContractsInvalidatedEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto")
            .members(field("snapshot", &T::snapshot));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::FrontendEvent> {
    using T = ozmira_halvo::dtos::events_dtos::FrontendEvent;
    static constexpr auto decl =
        internally_tagged<T>("FrontendEvent", "kind",
                             {"main-window-close-requested", "monitor-updated", "request-persist",
                              "layout-update", "login-startup-status-update",
                              "order-audit-event-appended", "linked-window-state-updated",
                              "linked-window-group-deleted", "linked-window-groups-changed",
                              "strategy-contracts-committed", "strategy-contracts-invalidated"})
            .declared_in("ozmira_halvo::dtos::events_dtos::frontend_events_dto");
};

namespace ozmira_halvo::dtos::events_dtos {

constexpr std::string_view topic_text(FrontendTopic topic) {
    return ozmira_shared::codec::wire_name_of(topic);
}

// How a kind reaches the pages: through the event bus (to every window, stamped), through the
// shell's emitter (the window services' kinds, to one window as text), or not at all (kinds the
// front end's vocabulary holds and nothing sends).
enum class FrontendDelivery : std::uint8_t { event_bus, shell_emitter, never };

// Where each kind of `FrontendEvent` travels, one row per kind in the event's own order;
// "frontend:linked-window-state" carries three kinds and "frontend:strategy-contracts" two.
struct FrontendEventRoute {
    std::string_view kind;
    FrontendTopic topic;
    FrontendDelivery delivery;
};
inline constexpr std::array<FrontendEventRoute, 11> kFrontendEventRoutes{{
    {"main-window-close-requested", FrontendTopic::window_close_requested,
     FrontendDelivery::shell_emitter},
    {"monitor-updated", FrontendTopic::monitoring, FrontendDelivery::event_bus},
    {"request-persist", FrontendTopic::persistence_request, FrontendDelivery::never},
    {"layout-update", FrontendTopic::layout_update, FrontendDelivery::never},
    {"login-startup-status-update", FrontendTopic::auth_login_startup, FrontendDelivery::never},
    {"order-audit-event-appended", FrontendTopic::orders_audit, FrontendDelivery::event_bus},
    {"linked-window-state-updated", FrontendTopic::linked_window_state,
     FrontendDelivery::shell_emitter},
    {"linked-window-group-deleted", FrontendTopic::linked_window_state,
     FrontendDelivery::shell_emitter},
    {"linked-window-groups-changed", FrontendTopic::linked_window_state,
     FrontendDelivery::shell_emitter},
    {"strategy-contracts-committed", FrontendTopic::strategy_contracts,
     FrontendDelivery::event_bus},
    {"strategy-contracts-invalidated", FrontendTopic::strategy_contracts,
     FrontendDelivery::event_bus},
}};

// The row of an event's kind; none for an event left without a value (which no writer writes).
inline const FrontendEventRoute* route_of(const FrontendEvent& event) {
    return event.valueless_by_exception() ? nullptr : &kFrontendEventRoutes[event.index()];
}

static_assert(detail::rows_follow_kinds<FrontendEvent>(kFrontendEventRoutes));

}  // namespace ozmira_halvo::dtos::events_dtos

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::StrategyContractRename);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::FrontendEvent);
