// One outright add from the command service to its answer, beside its bare peers in the same run.
// Run by hand: build/<dir>/bench/orders/bench_order_ops
//
// - OutrightCommand: submit_outright_order_ops for one add, a real nats-server, the real journal
//   and the fake worker program answering at once; p50 and p99 reported as counters (us).
// - BareRequestReply: a NATS request to the same worker on the same server, answered at once.
// - ThreeBareAtomicWrites: three atomic replaces of a journal record's bytes (intent, sent mark,
//   outcome). Goal: the command's p50 at most 0.3 ms beyond the sum of the two peers.
// - OutrightCommand50: 50 adds in flight at once; goal: at least 80% of the bare writes' rate
//   divided by 3 (reported as items per second beside ThreeBareAtomicWrites' rate).
//
// The journal and the peer's writes go under the temporary folder: on a machine whose disk is
// busy with other work, TMPDIR=/dev/shm keeps fsync stalls out of both sides alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "fake_worker.hpp"
#include "infra/persistence/file_system.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/outright_order_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace np = ozmira_shared::nats::nats_payload;
namespace svc = ozmira_halvo::services::orders_services;
namespace jc = ozmira_halvo::state::orders_state::journal_command;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisor;
using ozmira_halvo::infra::adapters::TessaroKind;

// The process id keeps two runs at once apart: with pid 4242 the connection is "bench-4242", and
// so are the subjects built from it.
const std::string kOpsConnection = "bench-" + std::to_string(::getpid());

// The signed-in program's state for orders on one vkm connection, with its fake worker running.
struct OrderOpsBench {
    // Each step that fails returns early and leaves `ready` false. The benchmarks that need the
    // server or the worker test that flag and skip themselves, so a missing nats-server shows as a
    // skipped run and not as a crash.
    OrderOpsBench() {
        core->runtime = &runtime;
        auto started = ozmira_shared::testing::NatsTestServer::start();
        if (!started) return;
        server = std::move(*started);
        app.manage(ozmira_shared::nats::nats_client::NatsConnectionManager::new_disconnected(
            server->client_settings()));
        app.manage(lifecycle);
        app.manage(session);
        app.manage(records);
        app.manage(fence);
        app.manage(accounts);
        app.manage(std::make_shared<ozmira_halvo::state::orders_state::OrderAlertState>());
        app.manage(std::make_shared<ozmira_halvo::state::orders_state::OrderState>());
        // The sink drops each event it is handed, so no delivery cost enters the measured command.
        app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
        (void)session->try_begin({"bench", "bench-token", {}});
        // Connection id, kind and user name here must match the account owner key below, and "ACC"
        // must match the trader account that `add` writes into each order.
        ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = kOpsConnection;
        record.adapter_kind = TessaroKind::vkm;
        record.broker_username = "trader";
        records->upsert(record);
        accounts->trading_account_replace_all(
            {ozmira_halvo::state::trading_account_state::AccountOwnerKey::Source::session,
             TessaroKind::vkm, kOpsConnection, "trader"},
            {"ACC"});
        root = fs::temp_directory_path() / ("bench-order-ops-" + std::to_string(::getpid()));
        // The system can hand out a process id again, so a folder left by a killed run may bear
        // this name. Clearing it makes the journal start empty.
        fs::remove_all(root);
        auto journal = svc::open_operation_journal(app, root, {});
        if (!journal) return;
        app.manage(*journal);
        // The hashed text is the same "bench" the session was begun with above. The owner is then
        // opened in the journal before the first order is submitted.
        owner = *ozmira_shared::codec::sha256_hex("bench");
        if (!runtime.block_on(svc::submit_journal_command(app, owner, jc::OpenOwner{}))) return;

        ozmira_halvo::test_support::FakeWorkerScript script;
        script.quiet = true;
        // The scripted answer reports the adapter step as sent and received while the provider is
        // still pending: an acceptance by the worker, with no word from a provider.
        ozmira_halvo::test_support::FakeWorkerStep accept;
        accept.reply_text =
            R"({"ok":true,"data":{"operation_id":"$operation_id","progress":{"milestones":)"
            R"({"backend":{"sent":false,"received":false},"adapter":{"sent":true,"received":true},)"
            R"("provider":{"sent":false,"received":false}},"worker":"accepted","provider":"pending"}}})";
        accept.echo_operation_id = true;
        script.rules.push_back({"outright-order.ops.req", {accept}});
        // This rule serves both the readiness polls below and BM_BareRequestReply, so the bare
        // peer talks to the same worker process as the measured command.
        script.rules.push_back({"sys.ready.req", {ozmira_halvo::test_support::reply_step("{}")}});
        // The script is filed under the same kind and connection that `spawn_worker` is given
        // below, and is in place before the worker starts.
        workers.script("vkm", kOpsConnection, script);
        supervisor = std::make_shared<BrokerWorkerSupervisor>(
            ozmira_halvo::infra::adapters::BrokerWorkerSupervisorOptions{
                workers.program_folders()});
        app.manage(supervisor);
        if (!supervisor->spawn_worker(TessaroKind::vkm, kOpsConnection,
                                      {server->url(), server->password()}))
            return;
        auto client = runtime.block_on(
            app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->client());
        // There are two layers to test: what `block_on` returned, and the client result inside it.
        // The same double test recurs at each request below.
        if (!client || !*client) return;
        nats = **client;
        // The worker is ready once it answers its readiness request.
        for (int i = 0; i < 1'500 && !ready; ++i) {
            // The number of tries bounds the wait, not a clock. If requests fail at once, 1,500
            // pauses of 20 ms give about 30 s; if each used its full 500 ms, the loop could last
            // 1,500 x 520 ms, or 13 minutes.
            auto answered = runtime.block_on(
                nats->request(ready_subject(), "{}", std::chrono::milliseconds(500)));
            ready = answered && *answered;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The order matters: the journal is drained while the runtime can still run its tasks, the
    // managed states are cleared only after the runtime has shut down, and the folder goes last.
    // The journal test is needed because setup may have stopped before the journal was managed.
    ~OrderOpsBench() {
        if (app.try_state<svc::OrderOperationState>()) svc::drain_operation_journal(app);
        supervisor.reset();
        runtime.shutdown();
        core->states.clear();
        fs::remove_all(root);
    }

    // For pid 4242 this gives "broker.vkm.bench-4242.sys.ready.req", which ends in the subject of
    // the second scripted rule.
    std::string ready_subject() const { return "broker.vkm." + kOpsConnection + ".sys.ready.req"; }

    // Callers pass a fresh `n` for each order they submit, as it is the only part that differs: 7
    // gives the client order id "bench|7". It reads no fixture state, so it works even when setup
    // failed.
    np::OutrightOrderRequest add(int n) const {
        np::NewOutrightOrder order;
        order.trader_account = "ACC";
        order.exchange_name = "CME";
        order.contract_name = "ES";
        order.contract_date = "202703";
        order.lots = 1;
        order.price1 = 100.0;
        order.client_order_id = "bench|" + std::to_string(n);
        np::OutrightOrderRequest request;
        request.action = np::OutrightOrderAction{order};
        return request;
    }

    // Declared first, so it is destroyed last: `core` keeps a plain pointer to it. Its two worker
    // threads and two blocking threads also carry the 50 orders in flight.
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    // Must stay above `session`, `records` and `accounts`, whose initialisers call
    // `transition_gate()` on it; members are built in the order of declaration.
    std::shared_ptr<ozmira_halvo::services::application_services::AppLifecycleCoordinator>
        lifecycle = std::make_shared<
            ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<ozmira_halvo::state::auth_state::SessionState> session =
        std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
            lifecycle->transition_gate());
    std::shared_ptr<ozmira_halvo::state::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>(
            lifecycle->transition_gate());
    std::shared_ptr<ozmira_halvo::state::broker_state::MetadataRouteFenceState> fence =
        std::make_shared<ozmira_halvo::state::broker_state::MetadataRouteFenceState>();
    std::shared_ptr<ozmira_halvo::state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<ozmira_halvo::state::trading_account_state::TradingAccountState>(
            lifecycle->transition_gate());
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    ozmira_halvo::test_support::FakeWorkerFolder workers;
    std::shared_ptr<BrokerWorkerSupervisor> supervisor;
    // Empty until setup gets a client. `ready` can become true only after that, so a benchmark
    // that has tested `ready` may dereference it.
    std::optional<ozmira_shared::nats::nats_client::NatsClient> nats;
    fs::path root;
    std::string owner;
    bool ready = false;
};

// Built on the first call and shared by all benchmarks of the run. Each one calls it before its
// timed loop, so starting the server and the worker is not measured.
OrderOpsBench& order_ops_bench() {
    static OrderOpsBench bench;
    return bench;
}

// Sorts the caller's samples in place. With 2,000 samples p50 is the one at index 1,000 and p99
// the one at index 1,980; with none, no counters are set.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Shared by both command benchmarks so that no client order id repeats within the run: 2,000
// single orders and 40 x 50 in flight make 4,000. The first is 1, as 0 is used for the bare
// writes' sample text.
std::atomic<int> order_counter{0};

void BM_OutrightCommand(benchmark::State& state) {
    auto& bench = order_ops_bench();
    if (!bench.ready) {
        state.SkipWithError("no nats-server or fake worker");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        // Each pass is timed by hand because the library reports a mean, not percentiles. The
        // sample includes building the request.
        const auto start = std::chrono::steady_clock::now();
        auto answer = bench.runtime.block_on(
            svc::submit_outright_order_ops(bench.app, bench.add(++order_counter), std::nullopt));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!answer || !*answer) state.SkipWithError("the order was not accepted");
    }
    report_percentiles(state, micros);
}
// The journal holds 10,000 unsettled operations per owner: the runs stay well below.
BENCHMARK(BM_OutrightCommand)->Iterations(2'000)->Unit(benchmark::kMicrosecond);

void BM_BareRequestReply(benchmark::State& state) {
    auto& bench = order_ops_bench();
    if (!bench.ready) {
        state.SkipWithError("no nats-server or fake worker");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Goes through the same `block_on` and the same server as the command, so what the command
        // takes beyond this is not the round trip.
        auto answer = bench.runtime.block_on(
            bench.nats->request(bench.ready_subject(), "{}", std::chrono::seconds(5)));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!answer || !*answer) state.SkipWithError("no answer");
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_BareRequestReply)->Iterations(2'000)->Unit(benchmark::kMicrosecond);

void BM_ThreeBareAtomicWrites(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / ("bench-three-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Only `add` is used here, so this benchmark has no `ready` test and runs without a server.
    np::OutrightOrderRequest request = order_ops_bench().add(0);
    const std::string bytes =
        std::string(2'000, ' ') + *ozmira_shared::codec::write_pretty(request);
    int n = 0;
    for (auto _ : state) {
        // The names wrap round, so at most 5,000 files exist: pass 1 writes "1.json", pass 5,000
        // writes "0.json" and pass 5,001 replaces "1.json".
        const fs::path target = folder / (std::to_string(++n % 5'000) + ".json");
        // The temporary file sits beside its target because a rename is atomic only within one
        // file system.
        auto temporary = target;
        temporary += ".tmp";
        for (int i = 0; i < 3; ++i) {
            if (!ozmira_halvo::infra::persistence::replace_file_atomically(target, temporary,
                                                                           bytes))
                state.SkipWithError("write failed");
        }
    }
    // One item is a group of three writes, so this rate is already the write rate divided by 3. At
    // 3,000 writes a second it shows 1,000, and the goal for BM_OutrightCommand50 is then 800
    // orders a second.
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(folder);
}
// Real time is needed as the writes mostly wait on the disk: CPU time would leave that out and
// inflate the items per second.
BENCHMARK(BM_ThreeBareAtomicWrites)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OutrightCommand50(benchmark::State& state) {
    auto& bench = order_ops_bench();
    if (!bench.ready) {
        state.SkipWithError("no nats-server or fake worker");
        return;
    }
    constexpr int kInFlight = 50;
    for (auto _ : state) {
        // A pass starts all 50 orders and then joins them all, so it lasts as long as its slowest
        // order and no order runs on into the next pass.
        std::vector<ozmira_shared::async::TaskHandle<ozmira_shared::Result<void>>> running;
        running.reserve(kInFlight);
        for (int i = 0; i < kInFlight; ++i)
            running.push_back(bench.runtime.spawn(svc::submit_outright_order_ops(
                bench.app, bench.add(++order_counter), std::nullopt)));
        for (auto& task : running) {
            auto answer = bench.runtime.block_on(task.join());
            // Three layers here: `block_on`, the joined task, and the command's own result.
            if (!answer || !*answer || !**answer) state.SkipWithError("an order was not accepted");
        }
    }
    state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_OutrightCommand50)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
