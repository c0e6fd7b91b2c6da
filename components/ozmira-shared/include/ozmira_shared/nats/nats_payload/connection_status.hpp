// The state of a broker connection and why it changed: published by a worker on `sys.conn.evt`
// (ConnectionStatusEvent inside WorkerEvent), derived by the desktop program from ping
// statistics, and pushed to the front end.
#pragma once

#include <cstdint>
#include <optional>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/nats/nats_payload/worker_event.hpp"

namespace ozmira_shared::nats::nats_payload {

enum class ConnectionStatus : std::uint8_t {
    connecting,
    connected,
    reconnecting,
    disconnected,
    failed
};

enum class ConnectionReasonCode : std::uint8_t {
    initial_send_error,  // failed: the authentication message could not be written
    local_shutdown,      // disconnected: the worker closed the connection itself
    ping_send_error,     // failed: writing a heartbeat ping failed
    command_send_error,  // failed: writing a command failed
    auth_failed,         // failed: the broker refused the authentication
    receive_error,       // failed: reading failed
    peer_closed,         // disconnected: the broker closed the connection
    connect_error,       // failed: opening the connection failed
    ping_timeout,        // disconnected: derived by the desktop program from missed pongs
    pong_recovered,      // connected: derived by the desktop program after a ping timeout
};

struct ConnectionStatusEvent {
    ConnectionStatus status = ConnectionStatus::connecting;
    std::optional<ConnectionReasonCode> reason_code;  // left out when absent

    friend bool operator==(const ConnectionStatusEvent&, const ConnectionStatusEvent&) = default;
};

// The event of `sys.conn.evt`.
using ConnectionStatusWorkerEvent = WorkerEvent<ConnectionStatusEvent>;

// Ping statistics of a worker's broker connection (`sys.ping.evt`).
struct WsPingStatsEvent {
    std::uint64_t rtt_ms = 0;
    std::uint64_t missed_pongs = 0;

    friend bool operator==(const WsPingStatsEvent&, const WsPingStatsEvent&) = default;
};

// The status a worker that has no status events of its own (CTP) publishes when it disconnects;
// read by the desktop program's worker supervision. Strict: unknown members fail.
struct WorkerConnectionStatus {
    AuthDisconnectRequest target;
    ConnectionStatus status = ConnectionStatus::disconnected;

    friend bool operator==(const WorkerConnectionStatus&, const WorkerConnectionStatus&) = default;
};

// The status the desktop program derives from one ping statistics event, given the pair it holds
// for the connection: more than 2 missed pongs mark the connection lost ("disconnected",
// "ping_timeout") unless it is already so marked; 0 missed pongs after a ping timeout give
// ("connected", "pong_recovered"). Nothing (the stored pair stays) in every other case.
std::optional<ConnectionStatusEvent> derive_ping_status(
    const std::optional<ConnectionStatusEvent>& stored, std::uint64_t missed_pongs) noexcept;

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::ConnectionStatus> {
    using E = ozmira_shared::nats::nats_payload::ConnectionStatus;
    static constexpr auto decl =
        enumeration<E>("ConnectionStatus", {{E::connecting, "connecting"},
                                            {E::connected, "connected"},
                                            {E::reconnecting, "reconnecting"},
                                            {E::disconnected, "disconnected"},
                                            {E::failed, "failed"}})
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" WebSocket/connection status for broker workers.");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::ConnectionReasonCode> {
    using E = ozmira_shared::nats::nats_payload::ConnectionReasonCode;
    static constexpr auto decl =
        enumeration<E>("ConnectionReasonCode", {{E::initial_send_error, "initial_send_error"},
                                                {E::local_shutdown, "local_shutdown"},
                                                {E::ping_send_error, "ping_send_error"},
                                                {E::command_send_error, "command_send_error"},
                                                {E::auth_failed, "auth_failed"},
                                                {E::receive_error, "receive_error"},
                                                {E::peer_closed, "peer_closed"},
                                                {E::connect_error, "connect_error"},
                                                {E::ping_timeout, "ping_timeout"},
                                                {E::pong_recovered, "pong_recovered"}})
            .declared_in("ozmira_shared::nats::nats_payload::tessaro");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::ConnectionStatusEvent> {
    using T = ozmira_shared::nats::nats_payload::ConnectionStatusEvent;
    static constexpr auto decl =
        record<T>("ConnectionStatusEvent")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("status", &T::status),
                     field("reason_code", &T::reason_code).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::WsPingStatsEvent> {
    using T = ozmira_shared::nats::nats_payload::WsPingStatsEvent;
    static constexpr auto decl =
        record<T>("WsPingStatsEvent")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" WebSocket ping statistics for broker workers.")
            .members(field("rtt_ms", &T::rtt_ms).described_as(PrimitiveKind::u32),
                     field("missed_pongs", &T::missed_pongs).described_as(PrimitiveKind::u32));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::WorkerConnectionStatus> {
    using T = ozmira_shared::nats::nats_payload::WorkerConnectionStatus;
    static constexpr auto decl =
        record<T>("WorkerConnectionStatus")
            .deny_unknown_members()
            .members(field("target", &T::target), field("status", &T::status));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ConnectionStatus);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ConnectionReasonCode);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ConnectionStatusEvent);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ConnectionStatusWorkerEvent);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::WsPingStatsEvent);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::WorkerConnectionStatus);
