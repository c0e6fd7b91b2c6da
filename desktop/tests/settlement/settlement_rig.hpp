// The settlement service's tests' application: a real NATS server, fake workers answering
// "account.session.req" as scripted, a signed-in user, the settlement and position states and a
// recorder of every push; and the snapshots the workers answer with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../adapter_drivers/driver_support.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/trading_account_services/settlement_service.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::settlement_test {

using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::dtos::accounts::SettlementDecision;
using ozmira_shared::dtos::accounts::SettlementSession;
using services::trading_account_services::request_settlement_session;
using test_support::FakeWorkerStep;
namespace np = ozmira_shared::nats::nats_payload;

inline constexpr const char* kSessionSubject = "account.session.req";

// A session snapshot of `session_id` at `revision` whose one packet holds `contract` for account
// "investor", stamped with `packet_connection` when given.
inline SettlementSession session_of(const std::string& session_id, std::uint32_t revision,
                                    const std::string& contract,
                                    std::optional<std::string> packet_connection = std::nullopt) {
    np::TraderAccountPosition row;
    row.trader_account = "investor";
    row.contract_name = contract;
    row.buys = 2;
    SettlementSession session;
    session.session_id = session_id;
    session.revision = revision;
    session.trading_day = "20261229";
    session.readiness = ozmira_shared::dtos::accounts::TradingReadiness::action_required;
    session.statement = "statement text";
    session.statement_day = "20261228";
    session.statement_id = "st-1";
    session.accounts = {"investor"};
    session.positions = {{std::move(packet_connection), "investor", {row}}};
    return session;
}

inline std::string ack_of(const std::string& data) {
    return R"({"ok":true,"data":)" + data + "}";
}
inline std::string ack_of(const SettlementSession& session) {
    return ack_of(ozmira_shared::codec::write_text(session).value());
}
// The snapshot's text without its member `name` (and the comma before it).
inline std::string without_member(const SettlementSession& session, const std::string& name) {
    auto text = ozmira_shared::codec::write_text(session).value();
    const auto at = text.find(",\"" + name + "\":");
    EXPECT_NE(at, std::string::npos) << text;
    auto end = text.find(",\"", at + 1);
    if (end == std::string::npos) end = text.size() - 1;
    return text.erase(at, end - at);
}

// A signed-in program with the settlement states and a recorder of every push.
struct SettlementSessions : test_support::DriverApp {
    SettlementSessions() {
        if (!ready()) return;
        identity = broker.sign_in("alice");
        test.app.manage(settlement);
        test.app.manage(positions);
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                std::lock_guard lock(mutex);
                pushes.push_back(std::string(event) + " " + std::string(json));
            }));
        // A lost connection's retirement reaches the provider routes and their caches.
        test_support::manage_provider_routing_states(test.app);
    }

    // A connected connection of `kind` whose worker runs and answers the settlement requests with
    // `steps`, in order; its id.
    std::string start(TessaroKind kind, std::vector<FakeWorkerStep> steps) {
        const auto name = std::string(domain::broker_connection_dm::tessaro_kind_name(kind));
        auto id = test_support::unique_id(name);
        test_support::FakeWorkerScript script;
        script.rules.push_back(test_support::rule(kSessionSubject, std::move(steps)));
        workers.script(name, id, script);
        revision = broker.add_connection(id, kind);
        EXPECT_TRUE(supervisor->spawn_worker(kind, id, {server->url(), server->password()}));
        EXPECT_TRUE(answers(name, id)) << id << " never answered";
        return id;
    }
    bool answers(const std::string& kind, const std::string& id) {
        auto client =
            ozmira_shared::nats::nats_client::NatsClient::connect(server->client_settings());
        if (!client) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            auto reply =
                test.block_on(client->request("broker." + kind + "." + id + ".sys.ready.req", "",
                                              std::chrono::milliseconds(200)));
            if (reply && !reply->no_responders) return true;
        }
        return false;
    }

    ozmira_shared::Result<SettlementSession> ask(
        const std::string& id, std::optional<SettlementDecision> decision = std::nullopt) {
        return test.block_on(request_settlement_session(test.app, id, std::move(decision)));
    }
    std::size_t asked(TessaroKind kind, const std::string& id) const {
        return workers
            .requests(std::string(domain::broker_connection_dm::tessaro_kind_name(kind)), id,
                      kSessionSubject)
            .size();
    }
    // The position rows as "<connection> <contract>".
    std::vector<std::string> rows() const {
        std::vector<std::string> lines;
        for (const auto& row : state::trades_state::trader_positions_snapshot(*positions).positions)
            lines.push_back(row.connection_id.value_or("-") + " " + row.contract_name);
        return lines;
    }
    std::size_t pushed() {
        std::lock_guard lock(mutex);
        return pushes.size();
    }

    // Waits (up to 30 s) until the connection's worker was asked at least `count` times.
    bool wait_asked(TessaroKind kind, const std::string& id, std::size_t count) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (asked(kind, id) < count) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Waits (up to 30 s) until `done` holds.
    template <class F>
    static bool wait_until(F&& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::vector<std::string> pushed_events() {
        std::lock_guard lock(mutex);
        return pushes;
    }
    // The settlement route of the connection's running CTP worker under the last revision.
    state::trading_account_state::SettlementRoute route_of(const std::string& id) const {
        return {identity, "ctp", id, supervisor->find_worker("ctp", id)->worker_generation,
                revision};
    }

    std::string identity;
    std::uint64_t revision = 0;
    std::shared_ptr<state::trading_account_state::SettlementState> settlement =
        std::make_shared<state::trading_account_state::SettlementState>();
    std::shared_ptr<state::trades_state::TraderPositionState> positions =
        std::make_shared<state::trades_state::TraderPositionState>();
    std::mutex mutex;
    std::vector<std::string> pushes;
};

inline std::string settlement_key_of(const ozmira_shared::Result<SettlementSession>& answer) {
    return answer ? std::string("ok") : answer.error().error_key.value_or("(no key)");
}
inline std::optional<std::string> settlement_field_of(const ozmira_shared::error::ApiError& error,
                                                      std::string_view name) {
    for (const auto& field : error.error_fields)
        if (field.key == name) return field.value;
    return std::nullopt;
}

}  // namespace ozmira_halvo::settlement_test
