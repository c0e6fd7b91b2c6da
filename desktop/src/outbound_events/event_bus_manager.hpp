// The one way typed events reach the web views: each push turns its record into a value tree
// once (the trading events into the same text without one), writes the back end's emission time
// into every latency record inside it, and emits it under its topic to every window. A push that
// fails is "TA0001": logged (a warning), reported to the front end as a "system-error" on
// "sys:error" (never for a push that was itself on "sys:error", so the failure path cannot recurse)
// and returned to the caller, who may ignore it.
//
// Each push names its topic by the topic types beside the events, and each kind travels only on
// the topic its row of the kind-to-topic tables names and only the way that row says: a push of a
// kind on another topic, or of a kind that is never sent, is refused as "TA0001" the same way,
// before anything reaches a window.
//
// The bus keeps no state and no lock; any task or thread may push at any time. A few named events
// (login progress, adapter changes) are sent by their owners as they are (`emit_app_event`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::outbound_events {

using dtos::events_dtos::ErrorEvent;
using dtos::events_dtos::ErrorTopic;
using dtos::events_dtos::FrontendEvent;
using dtos::events_dtos::FrontendTopic;
using dtos::events_dtos::WsEvent;
using dtos::events_dtos::WsTopic;
using ozmira_shared::error::ApiError;

// ---- the steps of a push

// Every object member named exactly "latency" whose value is an object gets
// "backend_emitted_ms" = `now_ms`, unless it already has that member (whatever its value, null
// included). Walks the whole value once.
void stamp_backend_emitted_ms(ozmira_shared::codec::Value& value, std::uint64_t now_ms);

// "TA0001" with the field "detail" = `detail`, logged once as it is made.
ApiError serialization_failure_error(std::string_view detail);
ApiError emit_failure_error(std::string_view detail);

// The report of a failed push on "sys:error" (unstamped); nothing for a push on "sys:error".
void emit_bus_failure(const platform::shell::AppHandle& app, std::string_view topic,
                      const ApiError& failure);

// A push of a value already converted (or the conversion's failure) under a topic's text: stamp
// with one reading of the runtime's wall clock, then emit to every window. The typed pushes below
// check the kind's topic first; this step takes any name, and the shell refuses one no page can
// listen for.
ozmira_shared::Result<void> push_event_value(
    const platform::shell::AppHandle& app, std::string_view topic,
    ozmira_shared::Result<ozmira_shared::codec::Value, ozmira_shared::codec::Error> value);

// ---- the pushes

// The trading events (prices, depth, Greeks, surfaces, orders, fills, positions, telemetry):
// written as text in the same form, members by name and stamped, without a value tree.
ozmira_shared::Result<void> emit_ws_event(const platform::shell::AppHandle& app, WsTopic topic,
                                          WsEvent event);
// The same to the one window `window_label`, for what only that window's page lacks.
ozmira_shared::Result<void> emit_ws_event_to(const platform::shell::AppHandle& app,
                                             std::string window_label, WsTopic topic,
                                             WsEvent event);
void emit_error_event(const platform::shell::AppHandle& app, ErrorTopic topic, ErrorEvent event);

// For the kinds the event bus delivers (`FrontendDelivery::event_bus`).
ozmira_shared::Result<void> emit_frontend_event(const platform::shell::AppHandle& app,
                                                FrontendTopic topic, FrontendEvent event);

// The window services' events to one window (`FrontendDelivery::shell_emitter`): written as text
// (`kind` first, members in declaration order) and handed to the shell as they are, without
// latency stamps (they carry none). A failure (a kind that is not the shell emitter's or not on
// this topic included) is logged as "TA0001" and returned to the caller, who may ignore it;
// nothing is reported on "sys:error".
ozmira_shared::Result<void> emit_frontend_event_to(const platform::shell::AppHandle& app,
                                                   std::string window_label, FrontendTopic topic,
                                                   const FrontendEvent& event);

}  // namespace ozmira_halvo::outbound_events
