// The websocket client against the simulator: a login through the real login exchange, the pinned
// TLS connector, the session's lanes and the router, on a runtime whose clock the test moves. Real
// sockets run in real time; the client's own waits (reconnect delay, heartbeat, write and connect
// limits) read the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "adapters/vkm/api/connection/ws_router.hpp"
#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "adapters/vkm/services/session/login_service.hpp"
#include "adapters/vkm/services/session/ws_frames.hpp"
#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "adapters/vkm/websocket/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "vkm_sim.hpp"

namespace vkm_ws_test {

namespace async = ozmira_shared::async;
namespace websocket = tessaro::adapters::vkm::infra::websocket;
namespace conn = tessaro::adapters::vkm::api::connection;
namespace frames = tessaro::adapters::vkm::services::session::ws_frames;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState;
using Reason = std::optional<ConnectionReasonCode>;

// Statuses as reported, with the virtual time of each.
class StatusLog {
public:
    struct Entry {
        ConnectionStatus status;
        Reason reason;
        async::Clock::time_point at;
        // Leaves the time out, so expected entries can be written without one; tests that care
        // about timing compare `at` themselves.
        friend bool operator==(const Entry& a, const Entry& b) {
            return a.status == b.status && a.reason == b.reason;
        }
    };

    // Called from the runtime's threads while the test thread reads. The lock is released before
    // notifying, so a woken waiter doesn't run straight into a held mutex.
    void add(ConnectionStatus status, Reason reason, async::Clock::time_point at) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back({status, reason, at});
        }
        changed_.notify_all();
    }
    // True once at least `count` entries exist, at once if they already do, and false after 30 s
    // of real time. More may have arrived, so an exact number needs its own check.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return entries_.size() >= count; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    // Returns a copy made under the lock, so callers can index it while new entries are being
    // added. Two calls may see different lengths.
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// Builds an expected entry; its time stays at the default, which the comparison ignores.
inline StatusLog::Entry status(ConnectionStatus s, Reason r = std::nullopt) {
    return {s, r, {}};
}

// Errors the router handed back that no classifier claimed.
class ErrorLog {
public:
    // Follows the same scheme as the status log: append under the lock, then notify after
    // releasing it.
    void add(const ApiError& error) {
        {
            std::lock_guard lock(mutex_);
            errors_.push_back(error);
        }
        changed_.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return errors_.size() >= count; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        errors_.clear();
    }
    std::vector<ApiError> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ApiError> errors_;
};

class VkmWsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-ws-").value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root_ / "cache").c_str(), 1);
        // login() sends this same name and password, so the two have to be changed together.
        sim.set_user("trader", {"s3cret", {"A1"}});
        endpoint = NetworkEndpoint{"127.0.0.1", sim.port()};
    }
    void TearDown() override {
        // Also covers a test that left early on a failed assertion with its client still running.
        // After stop() or join() the handle is empty and the wait is skipped.
        shutdown_tx.send(true);
        if (client_) (void)rt.block_on(client_->join_for(std::chrono::hours(1)));
        // The session, the logs and the shutdown value are declared after the runtime and so
        // destroyed before it. Stopping it here keeps its threads from touching them afterwards.
        rt.shutdown();
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        std::filesystem::remove_all(root_);
    }

    std::string login() {
        ozmira_shared::nats::nats_payload::AuthLoginRequest request;
        request.username = "trader";
        request.password = "s3cret";
        auto result = rt.block_on(
            tessaro::adapters::vkm::services::session::login_service::vkm_login_exchange(endpoint,
                                                                                         request));
        EXPECT_TRUE(result && *result);
        return (*result)->find("token")->as_string();
    }

    std::optional<websocket::TlsConnector> pinned_connector() {
        auto connector =
            rt.block_on(tessaro::adapters::vkm::infra::rest::build_vkm_ws_tls_connector(endpoint));
        EXPECT_TRUE(connector && *connector);
        return **connector;
    }

    // The session's configuration: the auth frame with `token`, the ping frame, the router, the
    // statuses of both the client and the router in `statuses`.
    websocket::VkmWsClientConfig config(std::string token) {
        // The sending halves go to the session and the receiving halves to the client, which joins
        // the two. The receivers are moved into the client at the start, so every start needs a
        // fresh config().
        auto lanes = websocket::new_vkm_ws_lanes();
        session.reset(std::move(lanes.first));
        websocket::VkmWsClientConfig out;
        out.url = tessaro::adapters::vkm::infra::rest::vkm_ws_url(endpoint, "ws");
        out.command_receivers = std::move(lanes.second);
        out.session_state = &session;
        // The token is passed as the third argument here and left out for the ping, which is why
        // only the authentication frame has a "token" member.
        out.auth_message_builder = [token]() -> std::optional<std::string> {
            return frames::write_vkm_ws_envelope("session:authenticate", Value(nullptr), token)
                .value();
        };
        out.ping_tick = [] {
            return frames::write_vkm_ws_envelope("ping", Value(nullptr)).value();
        };
        conn::VkmWsRouterHandlers handlers;
        handlers.queue_status = [this](ConnectionStatus s, Reason r) {
            statuses.add(s, r, clock->now());
        };
        // The hooks hold their own references, so a client keeps its router even after a later
        // config() replaces the fixture's.
        router = std::make_shared<conn::VkmWsRouter>(std::move(handlers), session);
        out.on_connected = [r = router] { r->connected(); };
        out.router = [r = router](const websocket::WsFrame& frame) { return r->route(frame); };
        // Writes to the same log as the router's handler, so the entries of both stand in the
        // order they were reported.
        out.on_status = [this](ConnectionStatus s, Reason r) { statuses.add(s, r, clock->now()); };
        out.on_router_error = [this](const ApiError& error) { router_errors.add(error); };
        return out;
    }

    // Requires the shutdown value to be false and any earlier client to have been stopped or
    // joined, since emplace replaces its handle.
    void start(websocket::VkmWsClientConfig config) {
        client_.emplace(
            rt.spawn(websocket::run_vkm_ws_client(std::move(config), shutdown_tx.subscribe())));
    }

    Result<void> stop() {
        // The value stays true afterwards, so a test that starts another client must send false
        // first.
        shutdown_tx.send(true);
        auto joined = rt.block_on(client_->join_for(std::chrono::hours(1)));
        client_.reset();
        EXPECT_TRUE(joined && *joined);
        // The outer layers tell whether the task was joined and finished; the inner one is the
        // client's own result. If the join failed, the expectation above has already marked the
        // test as failed, and Ok is just a placeholder.
        return joined && *joined ? std::move(**joined) : Result<void>(Ok);
    }

    // Like stop() but without asking for a shutdown, for clients expected to end by themselves.
    Result<void> join() {
        auto joined = rt.block_on(client_->join_for(std::chrono::hours(1)));
        client_.reset();
        EXPECT_TRUE(joined && *joined);
        return joined && *joined ? std::move(**joined) : Result<void>(Ok);
    }

    // Waits until the earliest virtual deadline is `at` (the task has reached that wait), then
    // moves the clock there.
    void advance_to(async::Clock::time_point at) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Compares for equality, so an earlier deadline still pending keeps this waiting as well.
        // The loop polls because the task reaches its wait in real time on another thread.
        while (clock->next_deadline() != at) {
            // A fatal assertion returns from this helper but not from the test, so after a timeout
            // the clock stays put and the caller carries on.
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no task waits for that instant";
            std::this_thread::yield();
        }
        clock->advance_to(at);
    }

    // Must be declared before the runtime, whose initializer takes it; both then share the one
    // clock that the test moves.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1, .clock = clock}};
    ozmira_sim::vkm::VkmSim sim;
    NetworkEndpoint endpoint;
    VkmWsSessionState session;
    std::shared_ptr<conn::VkmWsRouter> router;
    async::Watch<bool> shutdown_tx{false};
    StatusLog statuses;
    ErrorLog router_errors;

private:
    std::filesystem::path root_;
    std::optional<async::TaskHandle<Result<void>>> client_;
};

}  // namespace vkm_ws_test
