// The application the connect workflow tests run against: the driver tests' application (a real
// NATS server, the worker supervisor over the fake worker program, the runtime configuration),
// signed in, with the connection extras (listener sets, account registry, journal), and helpers to
// script a VKM worker's login and to tell what a connection left behind.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../adapter_drivers/driver_support.hpp"
#include "../broker_connections/connections_fixture.hpp"
#include "adapters/vkm/login.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::test_support {

inline FakeWorkerPublish worker_event(std::string subject, std::string body,
                                      std::uint64_t delay_ms = 0) {
    FakeWorkerPublish publish;
    publish.subject = std::move(subject);
    publish.body_text = std::move(body);
    publish.delay_ms = delay_ms;
    return publish;
}

// A status event naming the worker that sends it (the session listener drops any other).
inline constexpr const char* kWorkerConnectedStatus = R"({"target":$target,"status":"connected"})";

// A VKM worker that takes its endpoints and answers the login after `login_delay_ms` with a token
// and the accounts "A1" and "A2", then reports its websocket session connected.
inline std::vector<FakeWorkerRule> vkm_login_rules(std::uint64_t login_delay_ms = 0) {
    auto login = reply_step(
        R"({"ok":true,"data":{"token":"vkm-token","userDetails":{"trader_accs":["A1","A2"]}}})",
        login_delay_ms);
    login.publish = {worker_event("sys.conn.evt", kWorkerConnectedStatus)};
    return {rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
            rule("auth.login.req", {std::move(login)})};
}

// The events pushed to the windows, in order: "<event> <json>".
struct PushedEvents {
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Hands `watcher` the name of every event pushed from now on, on the pushing thread before the
    // push returns, outside the lock: what held as each event went out. Pushes may come until the
    // application is gone, so it must own what it reads (shared owners, not a test's locals).
    void watch(std::function<void(std::string_view event)> watcher) {
        std::lock_guard lock(mutex);
        watching = std::move(watcher);
    }
    void push(std::string_view event, std::string_view json) {
        std::function<void(std::string_view)> watcher;
        {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(event) + " " + std::string(json));
            watcher = watching;
        }
        if (watcher) watcher(event);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(std::string_view event)> watching;
};

struct ConnectApp : RuntimeApp {
    ConnectApp() {
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [events = events](const std::optional<std::string>&, std::string_view event,
                              std::string_view json) { events->push(event, json); }));
        // What a worker's tick and a retirement pass.
        manage_provider_routing_states(test.app);
    }

    void script_vkm(std::vector<FakeWorkerRule> rules,
                    std::optional<int> exit_at_start = std::nullopt) const {
        FakeWorkerScript script;
        script.rules = std::move(rules);
        script.exit_at_start = exit_at_start;
        workers.script("vkm", id, script);
    }

    infra::adapters::vkm::VkmLoginInputs vkm_inputs() const {
        return {test.app,
                *broker.records->get(id),
                "pw",
                {{"10.1.1.1", 8443}, {"10.1.1.2", 8444}},
                dtos::auth_dtos::LoginProgressContext{"req-1", session_key, id, revision}};
    }

    // Whether the worker was sent a request on the subject ending in `tail`.
    bool worker_was_asked(const std::string& tail) const {
        for (const auto& request : workers.requests("vkm", id))
            if (request.subject.ends_with(tail)) return true;
        return false;
    }
    bool wait_until_asked(const std::string& tail,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!worker_was_asked(tail)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // What a connection keeps while its VKM session is up: a broker session, accounts, a worker.
    bool holds_broker_session() const {
        return broker.session->adapter_session_for("vkm", id).has_value();
    }
    bool worker_runs() const { return supervisor->find_worker(TessaroKind::vkm, id).has_value(); }

    std::string id = unique_id("vkm");
    std::uint64_t revision = 0;
    std::shared_ptr<PushedEvents> events = std::make_shared<PushedEvents>();
};

}  // namespace ozmira_halvo::test_support
