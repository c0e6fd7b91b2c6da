// One VKM websocket session: everything a login's authenticated connection needs, built afresh
// for every session (subjects, publishers, lanes, router, the client's hooks, the pinned TLS),
// then the websocket client run until it returns. The session never restarts itself: the client
// reconnects, the re-login recovers an expired token, and the task service replaces the session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "adapters/vkm/api/device_info/device_data.hpp"
#include "adapters/vkm/services/context/vkm_worker_context.hpp"
#include "adapters/vkm/services/session/login_service.hpp"
#include "main/app_config.hpp"

namespace tessaro::adapters::vkm::services::session::ws {

// What a session reads besides its login: the worker configuration (read anew for every
// session, as the worker reads it at start) and the re-login's retry rule.
struct VkmWsSessionOptions {
    std::function<Result<AppConfig, ConfigError>()> load_config = [] {
        return ::tessaro::load_app_config();
    };
    login_service::VkmReloginPolicy relogin;
    // The client's waits; tests shorten nothing here but may.
    std::chrono::milliseconds reconnect_delay{std::chrono::seconds(5)};
    std::chrono::milliseconds heartbeat_interval{std::chrono::seconds(10)};
    // The device-data collection (the outside library); tests put a slow one in its place.
    api::device_info::VkmDeviceCollect collect_device_data =
        infra::device_info::collect_vkm_device_data;
};

// The session body: returns when the session is over (setup failed, the client returned, or the
// task was stopped). Failures are logged; a failed TLS preparation and an error the client
// returns are also published on the session's error subject.
boost::asio::awaitable<void> run_vkm_ws_session(context::VkmWorkerContext& context,
                                                VkmWsSessionOptions options,
                                                context::VkmWsSessionInputs inputs,
                                                std::string token, std::uint64_t generation);

// A worker context whose task service runs `run_vkm_ws_session` with `options`.
std::unique_ptr<context::VkmWorkerContext> new_vkm_worker_context(
    VkmWsSessionOptions options = {}, ws_task_service::VkmWsTaskDurations durations = {});

}  // namespace tessaro::adapters::vkm::services::session::ws
