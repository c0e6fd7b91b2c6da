// The back end's device-data request ("server:request_device_data") and its answer: the type and
// the request id are read under the many spellings the back end uses, the type's label (from the
// enum mappings) decides what to collect, the outside library collects it, and the answer goes
// back on the control lane without waiting. Every step is recorded in the device-data debug log;
// a request that cannot be served is not answered and its error goes back to the router.
//
// In a session the requests are served off the router (`VkmDeviceDataRunner`): the library call
// blocks for as long as the library likes, and the connection must keep reading, writing and
// answering to its stop meanwhile.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "adapters/vkm/infra/device_info/collector.hpp"
#include "adapters/vkm/state/ws_session_state.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace tessaro::adapters::vkm::api::device_info {

using ozmira_shared::codec::Value;
using tessaro::adapters::vkm::infra::device_info::DeviceDataKind;

// The label of a request type in the cached enum mappings (`server_request_device_data_type`
// under the type's decimal text); none when no table is cached or the key is missing.
using VkmDeviceTypeLabel = std::function<std::optional<std::string>(std::int32_t type)>;

// Collects the data of a kind (the outside library; blocking).
using VkmDeviceCollect = std::function<Result<std::string>(DeviceDataKind)>;

// {request_guid, has_data, top_level_keys, data_keys}.
Value summarize_device_data_request(const Value& message);

// "ctp"/"ksft": CtpSystemInfo, "ufx": HundsunUfx (after every character that is not an ASCII
// letter or digit becomes "_" and letters are lower-cased); anything else or none: unsupported.
std::optional<DeviceDataKind> classify_device_data_kind(const std::optional<std::string>& label);

// Serves one request to its end on the caller's thread, the collection included.
Result<void> handle_vkm_device_data_request(
    const Value& message, state::ws_session_state::VkmWsSessionState& session,
    const VkmDeviceTypeLabel& label,
    const VkmDeviceCollect& collect = infra::device_info::collect_vkm_device_data);

// Where a request's failure goes: the router's error path (logged and published by the session),
// which it would have taken had the router served the request itself.
using VkmDeviceDataFailure = std::function<void(const ozmira_shared::error::ApiError&)>;

// One session's device-data requests, served off the message router: `queue` hands a request over
// without waiting, and one task serves them in arrival order, one collection at a time on the
// blocking pool, queueing each answer on the control lane. Destroying the runner (the session
// ends or is stopped) ends the task at once: a collection under way is abandoned, its result
// dropped, and nothing of that request is logged, queued or reported afterwards. The destructor
// waits at most for a step that is already touching the session (a log line, a queueing), never
// for the library.
class VkmDeviceDataRunner {
public:
    VkmDeviceDataRunner(const boost::asio::any_io_executor& executor,
                        state::ws_session_state::VkmWsSessionState& session,
                        VkmDeviceTypeLabel label, VkmDeviceDataFailure on_failure,
                        VkmDeviceCollect collect = infra::device_info::collect_vkm_device_data);
    ~VkmDeviceDataRunner();
    VkmDeviceDataRunner(const VkmDeviceDataRunner&) = delete;
    VkmDeviceDataRunner& operator=(const VkmDeviceDataRunner&) = delete;

    // Hands a request (copied) to the task; never waits.
    void queue(const Value& message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::adapters::vkm::api::device_info
