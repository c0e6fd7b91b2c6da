// The sign-in's adapter start-up beside its bare peer, in the same run. Run by hand:
// build/<dir>/bench/adapter_startup/bench_adapter_startup
//
// - LoginStartup: start_login_adapters for eight CQG instances marked to load at sign-in, each
//   loaded (worker started, readiness probed) and connected through "adapter_connections", until
//   all are connected; the retire-all that takes them down again is not timed.
// - BareStartAndProbe: the same eight workers started by the supervisor and probed for readiness,
//   three at a time, without the queues, fences, snapshots and connects around them.
// Goal: LoginStartup at most 10 % above BareStartAndProbe.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "coordination_app.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/config_services/adapter_startup_service.hpp"

namespace {

namespace oz = ozmira_halvo;
using oz::test_support::CoordinationApp;

constexpr int kInstances = 8;

struct StartupBench {
    StartupBench() {
        std::set<std::string> selected;
        for (int i = 0; i < kInstances; ++i) {
            ids.push_back(oz::test_support::unique_id("bench"));
            instances.emplace_back(ids.back(), "cqg");
            selected.insert(ids.back());
        }
        app = std::make_unique<CoordinationApp>(instances, selected);
        if (app->ready()) app->make_connectable(ids);
    }

    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::string>> instances;
    std::unique_ptr<CoordinationApp> app;
};

void LoginStartup(benchmark::State& state) {
    StartupBench bench;
    auto& f = *bench.app;
    if (!f.ready()) {
        state.SkipWithError("nats-server is not installed");
        return;
    }
    for (auto _ : state) {
        auto started = f.test.block_on(
            oz::services::config_services::start_login_adapters(f.test.app, f.session_key, {}));
        state.PauseTiming();
        int connected = 0;
        for (const auto& id : bench.ids) {
            auto record = f.broker.records->get(id);
            if (record && record->status ==
                              oz::domain::broker_connection_dm::BrokerConnectionStatus::connected)
                ++connected;
        }
        if (!started || connected != kInstances) {
            state.SkipWithError("not every instance connected");
            break;
        }
        (void)f.submit(oz::dtos::broker_connection_dtos::AdapterConnectionRequest::retire_all());
        state.ResumeTiming();
    }
}

// One bare lane: the next worker started and probed until none is left.
boost::asio::awaitable<void> bare_lane(CoordinationApp& f, const std::vector<std::string>& ids,
                                       std::shared_ptr<std::atomic<std::size_t>> next,
                                       std::shared_ptr<std::atomic<int>> ready) {
    for (;;) {
        const auto index = next->fetch_add(1);
        if (index >= ids.size()) co_return;
        const auto& id = ids[index];
        auto if_failed = oz::domain::config_dm::adapter_management_error("outcomeUnknown");
        auto starting =
            oz::infra::adapters::ensure_worker_task(f.test.app, "cqg", id, std::move(if_failed));
        if (!co_await std::move(starting)) continue;
        auto scope = ozmira_shared::nats::broker_subject_scope("broker", "cqg", id);
        auto subject = ozmira_shared::nats::sys_ready_req_subject(*scope);
        const oz::infra::adapters::ReadinessCodes codes{"AM0001", "AM0001", "AM0001",
                                                        "Adapter worker did not become ready"};
        auto probing = oz::infra::adapters::await_tessaro_ready(f.test.app, *subject, codes);
        if (co_await std::move(probing)) ++*ready;
    }
}

boost::asio::awaitable<int> bare_start(CoordinationApp& f, const std::vector<std::string>& ids) {
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    auto ready = std::make_shared<std::atomic<int>>(0);
    const auto executor = co_await boost::asio::this_coro::executor;
    std::vector<ozmira_shared::async::TaskHandle<void>> lanes;
    for (int i = 0; i < 3; ++i)
        lanes.push_back(ozmira_shared::async::spawn(executor, bare_lane(f, ids, next, ready)));
    for (auto& lane : lanes) (void)co_await lane.join();
    co_return ready->load();
}

void BareStartAndProbe(benchmark::State& state) {
    StartupBench bench;
    auto& f = *bench.app;
    if (!f.ready()) {
        state.SkipWithError("nats-server is not installed");
        return;
    }
    // The user's instances installed as the configuration in use, as the sign-in leaves them.
    if (!f.snapshot()) {
        state.SkipWithError("no snapshot");
        return;
    }
    for (auto _ : state) {
        const int ready = f.test.block_on(bare_start(f, bench.ids));
        state.PauseTiming();
        if (ready != kInstances) {
            state.SkipWithError("not every worker became ready");
            break;
        }
        const auto steps = f.test.app.state<oz::infra::adapters::AdapterWorkflowSteps>();
        for (const auto& id : bench.ids)
            (void)f.test.block_on(steps->disconnect_worker_with_ack(f.test.app, "cqg", id));
        state.ResumeTiming();
    }
}

BENCHMARK(LoginStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BareStartAndProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
