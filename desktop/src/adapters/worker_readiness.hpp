// Waiting until a freshly started worker answers: the readiness probe on sys.ready.req, and the
// same retrying request for the connection's endpoints on config.endpoints.upd.
//
// A worker subscribes to its subjects only after its own start-up, so nothing else may be sent to
// it before it answers. The probe asks up to ten times; every attempt gets 500 ms, measured from
// its start, and an attempt that fails sooner (the server saying that nobody listens yet) waits
// out the rest of its 500 ms before the 250 ms pause, so the ten attempts always give a slow
// worker the same 7.25 s. The caller chooses the codes: the request code for failures to send and
// of the transport, the reply code for replies that cannot be read, and the not-ready code and
// message of the final error. Only the outcome of an acknowledgement counts, never its data.
//
// Log lines (target ozmira_halvo::infra::adapters::worker_supervisor): WARN "⏳ Tessaro not
// ready yet (attempt n/10): [CODE] message" for each failed attempt before the last, ERROR "❌
// Tessaro was not ready after 10 attempts: [CODE] message" for the last, INFO "✅ Tessaro became
// ready after n attempts." for a success after the first attempt.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::infra::adapters {

struct ReadinessCodes {
    std::string request_code;
    std::string reply_code;
    std::string not_ready_code;
    std::string not_ready_message;
};

struct ReadinessTiming {
    int attempts = 10;
    std::chrono::milliseconds attempt_deadline{500};
    std::chrono::milliseconds pause{250};
};

// A freshly started worker's two waits: the readiness probe, then the endpoints. The drivers keep
// the defaults; tests of a worker that never answers pass shorter ones.
struct WorkerStartTiming {
    ReadinessTiming probe{};
    ReadinessTiming endpoints{};
};

// Sends `body` (JSON text) on `subject` until one attempt is acknowledged with ok = true. Without
// a shared client the connection manager's error is returned at once and nothing is sent. After
// the last failed attempt: the not-ready code's catalogue error with the not-ready message, no
// key and no fields (the attempts' own errors are only logged).
boost::asio::awaitable<ozmira_shared::Result<void>> await_worker_acknowledgement(
    std::shared_ptr<ozmira_shared::nats::nats_client::NatsConnectionManager> manager,
    std::string subject, std::string body, ReadinessCodes codes, ReadinessTiming timing = {});

// The readiness probe: payload null on the connection's sys.ready.req subject, through the
// application's NatsConnectionManager.
boost::asio::awaitable<ozmira_shared::Result<void>> await_tessaro_ready(
    platform::shell::AppHandle app, std::string subject, ReadinessCodes codes,
    ReadinessTiming timing = {});

}  // namespace ozmira_halvo::infra::adapters
