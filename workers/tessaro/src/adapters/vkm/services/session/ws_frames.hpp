// The text frames the worker writes on the VKM websocket, and websocket errors published as error
// events.
//
// A frame is one compact JSON object whose members are in ascending key order: `data` (the
// command's payload, null for authentication and ping), `event`, `request_guid` (a new version-4
// UUID for every frame) and, for "session:authenticate" only, `token`.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::vkm::services::session::ws_frames {

using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;

// The frame text; fails only when no UUID can be drawn (the system's random source refused).
Result<std::string, std::string> write_vkm_ws_envelope(std::string_view event, const Value& data,
                                                       std::optional<std::string_view> token = {});

// Publishes `error` (its JSON form) on `subject` from a task of its own on `executor`; the caller
// never waits. A failed publication logs "failed to publish VKM WS error event" with the error and
// `context`.
void spawn_vkm_ws_error_event(const boost::asio::any_io_executor& executor,
                              ozmira_shared::nats::nats_client::NatsClient client,
                              std::string subject, const ApiError& error, std::string_view context);

}  // namespace tessaro::adapters::vkm::services::session::ws_frames
