// What the strategy contract change tests share: valid contracts, the worker's reply texts, the
// page's view of an answer and of the cache, and the application they run against: signed in, one
// VKM connection serving, a real NATS server where scripted responders answer for the worker (the
// list's answer settable by the test), the command frame on the headless shell, and the
// application's runtime on a virtual clock that only the test moves.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "../adapter_drivers/driver_support.hpp"
#include "../command_frame/command_harness.hpp"
#include "../worker_supervisor/support.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "services/strategy_services/strategy_contract_write_frame.hpp"

namespace ozmira_halvo::services::strategy_services::write_test {

using namespace std::chrono_literals;
using command_frame_test::CommandAnswer;
using command_frame_test::CommandHarness;
using command_frame_test::invocation;
using ozmira_shared::testing::FakeReply;
using ozmira_shared::testing::FakeResponder;
using test_support::eventually;
using TessaroKind = domain::broker_connection_dm::TessaroKind;

inline StrategyContract writable_spread(std::string name) {
    StrategyLegContract leg;
    leg.leg_id = 1;
    leg.exchange_name = "CME";
    leg.contract_name = "ZC";
    leg.contract_date = "202512";
    leg.lots_multiplier = 1;
    leg.support_multiplier = -1;
    leg.active_region = "-1";
    leg.min_move = 1;
    StrategyContract contract;
    contract.contract_name = std::move(name);
    contract.contract_date = "202512";
    contract.price_formula = "p1";
    contract.tick_size = 0.25;
    contract.min_active_vol = 1;
    contract.max_vol = "10";
    contract.leg_contracts = {leg, leg};
    contract.leg_contracts[1].leg_id = 2;
    return contract;
}

inline std::string contract_text(const StrategyContract& contract) {
    return ozmira_shared::codec::write_text(contract).value();
}

inline std::string worker_ok(const std::string& data) {
    return R"({"ok":true,"data":)" + data + "}";
}

inline std::string worker_error_reply(std::string_view code, std::string_view message) {
    return R"({"ok":false,"error":{"errorCode":")" + std::string(code) + R"(","errorMsg":")" +
           std::string(message) + R"(","errorAction":null}})";
}

// The page's view of an answer: "<names> r<revision>", or "error <code>" with the field "detail"
// after a colon when there is one.
inline std::string create_summary(const CommandAnswer& answer) {
    auto value = ozmira_shared::codec::parse_value(answer.json);
    if (!value) return "unreadable " + answer.json;
    if (!answer.ok) {
        auto error = ozmira_shared::codec::read_value<ozmira_shared::error::ApiError>(*value);
        if (!error) return "unexpected " + answer.json;
        std::string text = "error " + error->error_code;
        for (const auto& field : error->error_fields)
            if (field.key == "detail") text += ": " + field.value;
        return text;
    }
    auto list =
        ozmira_shared::codec::read_value<StrategyContractList>(*value->find("result")).value();
    std::string names;
    for (const auto& contract : list.contracts) names += contract.contract_name + ",";
    return names + " r" + std::to_string(list.revision);
}

// The cache as the next reader finds it: names, revision, and whether it serves readers.
inline std::string cached_list_summary(StrategyContractState& state) {
    const auto snapshot = state.strategy_contract_list_snapshot();
    std::string names;
    for (const auto& contract : snapshot.list.contracts) names += contract.contract_name + ",";
    return names + " r" + std::to_string(snapshot.list.revision) +
           (snapshot.ready ? " ready" : " stale");
}

// One worker answer, decided on the responder's thread.
using WorkerAnswer = std::function<std::optional<FakeReply>(const std::string& body)>;

struct WriteFixture {
    // First, so that they outlive the responders' threads and the tasks the runtime still unwinds
    // as it shuts down, which may emit.
    std::mutex list_mutex;
    std::string list_reply;  // guarded by list_mutex
    std::mutex events_mutex;
    std::vector<std::string> events;       // the kinds on "frontend:strategy-contracts"
    std::vector<std::string> event_texts;  // the same events as sent
    // Called with each kind on "frontend:strategy-contracts" as it is emitted, on the emitting
    // thread; set before the change it watches is sent.
    std::function<void(const std::string&)> on_strategy_event;
    std::shared_ptr<ozmira_shared::async::VirtualClock> clock =
        std::make_shared<ozmira_shared::async::VirtualClock>();
    // The shell outlives the application's runtime: answers of tasks still unwinding reach it.
    CommandHarness harness;
    test_support::DriverApp driver{ozmira_shared::async::RuntimeOptions{
        .worker_threads = 2, .blocking_threads = 2, .clock = clock}};
    std::string id = test_support::unique_id("vkm");
    std::unique_ptr<FakeResponder> list_worker;
    std::unique_ptr<FakeResponder> create_worker;
    std::unique_ptr<FakeResponder> update_worker;
    std::unique_ptr<FakeResponder> delete_worker;

    // Signed in, one VKM connection serving and configured as `configured_type`, and (when
    // `listed`) the worker's list (`initial`, else "Listed") read by the list command: revision
    // 2, ready.
    explicit WriteFixture(bool listed = true, const std::string& configured_type = "vkm",
                          const std::vector<StrategyContract>& initial = {}) {
        if (!driver.ready()) return;
        harness.app = driver.test.app;
        driver.test.core->shell = &harness.shell();
        (void)driver.broker.sign_in("alice", "app-token");
        driver.broker.add_connection(id, TessaroKind::vkm);
        driver.broker.session->store_adapter_login({"vkm", id, "trader"},
                                                   {"trader", "broker-token", {}});
        driver.configure(id, configured_type);
        driver.test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                if (event != "frontend:strategy-contracts") return;
                auto value = ozmira_shared::codec::parse_value(json);
                const auto kind = value && value->find("kind") ? value->find("kind")->as_string()
                                                               : std::string(json);
                {
                    std::lock_guard lock(events_mutex);
                    events.push_back(kind);
                    event_texts.emplace_back(json);
                }
                if (on_strategy_event) on_strategy_event(kind);
            }));
        worker_lists(initial.empty() ? std::vector{writable_spread("Listed")} : initial);
        list_worker = start("contract-list", [this](const std::string&) {
            std::lock_guard lock(list_mutex);
            return std::optional<FakeReply>(FakeReply{list_reply});
        });
        if (listed && list_worker) {
            std::string names;
            for (const auto& contract : initial) names += contract.contract_name + ",";
            EXPECT_EQ(create_summary(harness.call(invocation("strategy_contract_list"))),
                      (initial.empty() ? std::string("Listed,") : names) + " r2");
            std::lock_guard lock(events_mutex);
            events.clear();
            event_texts.clear();
        }
    }
    ~WriteFixture() { harness.settle(); }
    WriteFixture(const WriteFixture&) = delete;
    WriteFixture& operator=(const WriteFixture&) = delete;
    bool ready() const { return driver.ready() && list_worker != nullptr; }

    std::unique_ptr<FakeResponder> start(const std::string& action, WorkerAnswer script) {
        auto started =
            FakeResponder::start(driver.server->url(), driver.server->password(),
                                 "broker.vkm." + id + ".strategy." + action + ".req", script);
        EXPECT_TRUE(started) << (started ? "" : started.error());
        return started ? std::move(*started) : nullptr;
    }
    // What the worker's list holds from now on, in `group` (none: without one).
    void worker_lists(const std::vector<StrategyContract>& contracts,
                      const std::optional<std::string>& group = "G") {
        std::string body = R"({"contracts":[)";
        for (std::size_t i = 0; i < contracts.size(); ++i)
            body += (i ? "," : "") + contract_text(contracts[i]);
        body += "]";
        if (group) body += R"(,"st_group":)" + ozmira_shared::codec::write_text(*group).value();
        std::lock_guard lock(list_mutex);
        list_reply = worker_ok(body + "}");
    }
    void worker_answers(WorkerAnswer script) {
        create_worker = start("contract-create", std::move(script));
    }
    std::size_t creates_sent() const {
        return create_worker ? create_worker->received().size() : 0;
    }

    std::shared_ptr<command_frame_test::AnswerSlot> send(const StrategyContract& contract) {
        return harness.send(invocation("strategy_contract_create",
                                       R"({"contract":)" + contract_text(contract) + "}"));
    }
    CommandAnswer create(const StrategyContract& contract) {
        auto answer = send(contract)->wait(30s);
        EXPECT_TRUE(answer) << "the create was never answered";
        return answer.value_or(CommandAnswer{false, "(no answer)"});
    }
    // The worker's answers to updates.
    void worker_updates(WorkerAnswer script) {
        update_worker = start("contract-update", std::move(script));
    }
    CommandAnswer update(std::string_view name, std::string_view date,
                         const StrategyContract& modified, std::uint64_t expected_revision) {
        const auto args = R"({"originalContractName":)" +
                          ozmira_shared::codec::write_text(std::string(name)).value() +
                          R"(,"originalContractDate":)" +
                          ozmira_shared::codec::write_text(std::string(date)).value() +
                          R"(,"modifiedStrategyContract":)" + contract_text(modified) +
                          R"(,"expectedRevision":)" + std::to_string(expected_revision) + "}";
        auto answer = harness.send(invocation("strategy_contract_update", args))->wait(30s);
        EXPECT_TRUE(answer) << "the update was never answered";
        return answer.value_or(CommandAnswer{false, "(no answer)"});
    }
    // The worker's answers to deletes.
    void worker_deletes(WorkerAnswer script) {
        delete_worker = start("contract-delete", std::move(script));
    }
    CommandAnswer erase(const std::vector<std::string>& keys, std::uint64_t expected_revision) {
        const auto args = R"({"contracts":)" + ozmira_shared::codec::write_text(keys).value() +
                          R"(,"expectedRevision":)" + std::to_string(expected_revision) + "}";
        auto answer = harness.send(invocation("strategy_contract_delete", args))->wait(30s);
        EXPECT_TRUE(answer) << "the delete was never answered";
        return answer.value_or(CommandAnswer{false, "(no answer)"});
    }
    StrategyContractState& strategy() { return *driver.broker.strategy; }
    std::vector<std::string> event_texts_seen() {
        std::lock_guard lock(events_mutex);
        return event_texts;
    }
    std::vector<std::string> events_seen() {
        std::lock_guard lock(events_mutex);
        return events;
    }
};

#define REQUIRE_WRITE_WORKER(fixture) \
    if (!(fixture).ready()) GTEST_SKIP() << "nats-server is not installed"

using EventKinds = std::vector<std::string>;

}  // namespace ozmira_halvo::services::strategy_services::write_test
