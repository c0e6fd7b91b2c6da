// The adapters a sign-in starts: which instances are selected, at most three started at once with
// every step reported, a failure that stops only its own instance, and the rollback that unloads
// them all again. A real nats-server, the fake worker and the real runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coordination_app.hpp"
#include "services/config_services/adapter_startup_service.hpp"

namespace ozmira_halvo {
namespace {

namespace dto = dtos::broker_connection_dtos;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using dto::AdapterRuntimePhase;
using test_support::coordination_outcome;
using test_support::CoordinationApp;

TEST(LoginStartupSelection, OnlyFlaggedInstancesOfTheThreeExactTypesInTheirOrder) {
    struct Case {
        std::string type;
        std::optional<bool> load_on_login;
        bool selected;
    };
    const Case cases[] = {
        {"vkm", true, true},   {"cqg", true, true},          {"ctp", true, true},
        {"tt", true, false},   {"CQG", true, false},         {"VKM", true, false},
        {"cqg", false, false}, {"cqg", std::nullopt, false},
    };
    dto::AdapterManagementSnapshot snapshot;
    snapshot.revision = 4;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        domain::config_dm::AdapterInstanceConfig instance;
        instance.connection_id = "c" + std::to_string(i);
        instance.adapter_type = cases[i].type;
        instance.load_on_login = cases[i].load_on_login;
        snapshot.instances.push_back(instance);
        if (cases[i].selected) expected.push_back(instance.connection_id);
    }
    std::vector<std::string> got;
    for (const auto& request : services::config_services::select_login_adapters(snapshot)) {
        EXPECT_EQ(request.expected_revision, 4u);
        EXPECT_TRUE(request.load);
        got.push_back(request.connection_id);
    }
    EXPECT_EQ(got, expected);
}

// Every progress record the Login window would receive, and how many instances were being started
// at most at once (from "loading" until their last record).
struct ProgressLog {
    std::mutex mutex;
    std::vector<dtos::auth_dtos::ApplicationStartupProgress> records;
    std::map<std::string, std::size_t> steps;  // records that changed each worker
    std::size_t most_at_once = 0;

    services::config_services::AdapterStartupProgressSink sink() {
        return [this](const dtos::auth_dtos::ApplicationStartupProgress& progress) {
            std::lock_guard lock(mutex);
            std::size_t in_progress = 0;
            for (const auto& worker : progress.workers) {
                const bool starting =
                    worker.phase == AdapterRuntimePhase::loading ||
                    (worker.phase == AdapterRuntimePhase::loaded &&
                     worker.connection_status == BrokerConnectionStatus::connecting);
                if (starting) ++in_progress;
            }
            most_at_once = std::max(most_at_once, in_progress);
            if (!records.empty()) {
                for (std::size_t i = 0; i < progress.workers.size(); ++i)
                    if (progress.workers[i] != records.back().workers[i])
                        ++steps[progress.workers[i].connection_id];
            }
            records.push_back(progress);
        };
    }
};

// Instances started at once step their records from several threads: the records reach the sink
// in the order they were made, so that no instance seems to go back to an earlier state.
TEST(LoginStartupProgress, RecordsFromManyThreadsReachTheSinkInTheOrderTheyWereMade) {
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kCycles = 200;
    services::config_services::LoginStartupProgressTracker tracker;
    for (std::size_t t = 0; t < kThreads; ++t) {
        dtos::auth_dtos::ApplicationStartupWorker worker;
        worker.connection_id = "w" + std::to_string(t);
        tracker.progress.workers.push_back(std::move(worker));
    }
    ProgressLog log;
    const std::optional<services::config_services::AdapterStartupProgressSink> sink = log.sink();
    // Each step changes its worker's entry, so delivered in order a worker changes once a step.
    const std::pair<AdapterRuntimePhase, BrokerConnectionStatus> cycle[] = {
        {AdapterRuntimePhase::loading, BrokerConnectionStatus::configured},
        {AdapterRuntimePhase::loaded, BrokerConnectionStatus::connecting},
        {AdapterRuntimePhase::loaded, BrokerConnectionStatus::connected},
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string id = "w" + std::to_string(t);
            for (std::size_t i = 0; i < kCycles; ++i)
                for (const auto& [phase, status] : cycle)
                    services::config_services::login_startup_progress_step(tracker, sink, id, phase,
                                                                           status);
        });
    for (auto& thread : threads) thread.join();
    // The first record is the first step itself: the log counts changes from there on.
    ASSERT_EQ(log.records.size(), kThreads * kCycles * 3);
    for (std::size_t t = 0; t < kThreads; ++t) {
        const std::string id = "w" + std::to_string(t);
        const std::size_t own_first =
            log.records.front().workers[t].phase == AdapterRuntimePhase::unloaded ? 0 : 1;
        EXPECT_EQ(log.steps[id] + own_first, kCycles * 3) << id;
        EXPECT_EQ(log.records.back().workers[t].connection_status,
                  BrokerConnectionStatus::connected)
            << id;
    }
}

TEST(LoginStartup, NothingSelectedReportsAnEmptyListOnce) {
    const auto id = test_support::unique_id("none");
    CoordinationApp f({{id, "cqg"}});
    REQUIRE_NATS(f);
    ProgressLog log;
    auto started = f.test.block_on(
        services::config_services::start_login_adapters(f.test.app, f.session_key, log.sink()));
    ASSERT_TRUE(started) << coordination_outcome(started);
    EXPECT_TRUE(started->requests.empty());
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_TRUE(log.records[0].workers.empty());
    EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id));
}

// Five CQG instances and a CTP one whose bundle was never verified: at most three start at once,
// each CQG one is loaded (its worker started) and then connected; they have no stored record, so
// the connect fails and the coordinator retires them again; the CTP load is refused at once.
// Nothing of one instance stops another, and the start-up itself succeeds.
TEST(LoginStartup, AtMostThreeAtOnceEachFailureItsOwnAndTheRollbackUnloadsAll) {
    std::vector<std::pair<std::string, std::string>> instances;
    std::set<std::string> selected;
    for (int i = 0; i < 5; ++i) instances.emplace_back(test_support::unique_id("five"), "cqg");
    instances.emplace_back(test_support::unique_id("bundle"), "ctp");
    for (const auto& [id, type] : instances) selected.insert(id);
    CoordinationApp f(instances, selected);
    REQUIRE_NATS(f);
    ProgressLog log;
    auto started = f.test.block_on(
        services::config_services::start_login_adapters(f.test.app, f.session_key, log.sink()));
    ASSERT_TRUE(started) << coordination_outcome(started);
    ASSERT_EQ(started->requests.size(), instances.size());

    EXPECT_LE(log.most_at_once, services::config_services::kLoginAdaptersAtOnce);
    ASSERT_FALSE(log.records.empty());
    for (const auto& worker : log.records.front().workers) {
        EXPECT_EQ(worker.phase, AdapterRuntimePhase::unloaded);
        EXPECT_EQ(worker.connection_status, BrokerConnectionStatus::configured);
    }
    const auto& last = log.records.back();
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const auto& [id, type] = instances[i];
        SCOPED_TRACE(id);
        EXPECT_EQ(last.workers[i].connection_id, id);
        EXPECT_EQ(last.workers[i].display_name, id);
        EXPECT_FALSE(last.workers[i].connection_status) << "no record is stored";
        if (type == "cqg") {
            // Loading, loaded and connecting, then the phase the failed connect left.
            EXPECT_EQ(log.steps[id], 3u);
            EXPECT_EQ(last.workers[i].phase, AdapterRuntimePhase::failed);
        } else {
            EXPECT_EQ(log.steps[id], 2u);
            EXPECT_EQ(last.workers[i].phase, AdapterRuntimePhase::unloaded);
        }
        EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id));
    }

    // The rollback unloads every listed instance, whatever its start-up did.
    auto request = f.test.block_on(services::config_services::request_adapter_lifecycle(
        f.test.app, {started->requests[0].expected_revision, "cqg", instances[0].first, true},
        f.session_key));
    ASSERT_TRUE(request) << coordination_outcome(request);
    ASSERT_TRUE(f.worker_of(TessaroKind::cqg, instances[0].first));
    f.test.block_on(services::config_services::rollback_login_adapters(f.test.app, f.session_key,
                                                                       started->requests));
    for (const auto& [id, type] : instances) {
        EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id)) << id;
        EXPECT_EQ(f.phase(id), AdapterRuntimePhase::unloaded) << id;
    }
}

// Instances that can connect: each ends loaded and connected, reported in three steps after the
// first record, beside a CTP one whose load is refused (its bundle was never verified); without a
// progress channel the start-up runs the same.
TEST(LoginStartup, SelectedInstancesAreLoadedThenConnected) {
    for (const bool with_channel : {true, false}) {
        SCOPED_TRACE(with_channel ? "with a progress channel" : "without one");
        std::vector<std::pair<std::string, std::string>> instances;
        std::vector<std::string> ids;
        for (int i = 0; i < 4; ++i) {
            ids.push_back(test_support::unique_id("up"));
            instances.emplace_back(ids.back(), "cqg");
        }
        const auto refused = test_support::unique_id("refused");
        instances.emplace_back(refused, "ctp");
        std::set<std::string> selected(ids.begin(), ids.end());
        selected.insert(refused);
        CoordinationApp f(instances, selected);
        REQUIRE_NATS(f);
        f.make_connectable(ids);
        ProgressLog log;
        std::optional<services::config_services::AdapterStartupProgressSink> sink;
        if (with_channel) sink = log.sink();
        auto started = f.test.block_on(
            services::config_services::start_login_adapters(f.test.app, f.session_key, sink));
        ASSERT_TRUE(started) << coordination_outcome(started);
        EXPECT_EQ(log.records.empty(), !with_channel);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(ids[i]);
            EXPECT_TRUE(f.worker_of(TessaroKind::cqg, ids[i]));
            EXPECT_EQ(f.phase(ids[i]), AdapterRuntimePhase::loaded);
            EXPECT_EQ(f.broker.records->get(ids[i])->status, BrokerConnectionStatus::connected)
                << f.broker.records->get(ids[i])->last_error.value_or("");
            if (with_channel) {
                EXPECT_EQ(log.steps[ids[i]], 3u);
                EXPECT_EQ(log.records.back().workers[i].phase, AdapterRuntimePhase::loaded);
                EXPECT_EQ(log.records.back().workers[i].connection_status,
                          BrokerConnectionStatus::connected);
            }
        }
        EXPECT_FALSE(f.worker_of(TessaroKind::ctp, refused));
        EXPECT_EQ(f.phase(refused), AdapterRuntimePhase::unloaded);
        if (with_channel) {
            EXPECT_EQ(log.steps[refused], 2u) << "loading, then what the refusal left";
        }
        EXPECT_LE(log.most_at_once, services::config_services::kLoginAdaptersAtOnce);
        // The sign-out's retire-all takes them down again.
        auto retired = f.submit(dto::AdapterConnectionRequest::retire_all());
        EXPECT_TRUE(retired) << coordination_outcome(retired);
        for (const auto& id : ids) EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id)) << id;
    }
}

TEST(LoginStartup, AnEndedSessionStartsNothing) {
    const auto id = test_support::unique_id("gone");
    CoordinationApp f({{id, "cqg"}}, {id});
    REQUIRE_NATS(f);
    const auto key = f.session_key;
    f.broker.session->end("token-1");
    ProgressLog log;
    auto started = f.test.block_on(
        services::config_services::start_login_adapters(f.test.app, key, log.sink()));
    EXPECT_FALSE(started);
    EXPECT_TRUE(log.records.empty());
    EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id));
}

}  // namespace
}  // namespace ozmira_halvo
